// SPDX-License-Identifier: MIT
// A static file server for the page's folder on 127.0.0.1, on a port of
// its own, that remembers every path asked for; `headers` go with every
// answer.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';

const types = {
    '.html': 'text/html; charset=utf-8', '.mjs': 'text/javascript', '.js': 'text/javascript',
    '.css': 'text/css', '.wasm': 'application/wasm', '.png': 'image/png', '.svg': 'image/svg+xml',
    '.webmanifest': 'application/manifest+json',
};

export async function serve(folder, headers = {}) {
    const asked = [];
    const server = createServer(async (request, response) => {
        const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
        asked.push(path);
        // Only names inside the folder: no '..' climbs out of it.
        const relative = normalize(path === '/' ? '/index.html' : path);
        if (relative.includes('..')) {
            response.writeHead(403).end();
            return;
        }
        try {
            const body = await readFile(join(folder, relative));
            response.writeHead(200, { ...headers, 'content-type': types[extname(relative)] ?? 'application/octet-stream' });
            response.end(body);
        } catch {
            response.writeHead(404).end();
        }
    });
    await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
    return {
        origin: `http://127.0.0.1:${server.address().port}`,
        asked,
        close: () => new Promise(resolve => server.close(resolve)),
    };
}
