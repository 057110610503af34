// SPDX-License-Identifier: MIT
// Build step of the page: the worker as one classic script (the module's
// glue, the shared code and the worker, with no imports, so that the page can start
// it from a blob: URL and its policy binds it), and the page as one
// self-contained HTML file that works when opened from disk.
//   node make_site.mjs NPM_DIR WEBHOST_DIR SITE_DIR SINGLE_HTML
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [npmDir, webhostDir, siteDir, singlePath] = process.argv.slice(2);
const read = path => readFileSync(path, 'utf8');

// A module's text as part of a classic script: its imports of sibling
// modules and its export keywords taken out, its own URL the worker's
// (pages opened from disk start classic workers only); anything else that
// imports or exports is refused.
function inlined(path) {
    const lines = read(path).replaceAll('import.meta.url', 'self.location.href').split('\n')
        .filter(line => !/^import .* from '\.\/[\w.]+';$/.test(line) && line !== 'export default createZavarModule;')
        .map(line => line.replace(/^export (?=(async )?(function|class|const|let)\b)/, ''));
    const left = lines.find(line => /^(import|export)\b/.test(line));
    if (left !== undefined)
        throw new Error(`${path}: cannot inline '${left}'`);
    return lines.join('\n');
}

const workerScript = [join(npmDir, 'zavar_avo.mjs'), join(webhostDir, 'core.mjs'),
    join(webhostDir, 'file_blocks.mjs'), join(webhostDir, 'find.mjs'), join(webhostDir, 'pieces.mjs'),
    join(webhostDir, 'worker.mjs')].map(inlined).join('\n');
writeFileSync(join(siteDir, 'worker.js'), workerScript);

const base64 = bytes => Buffer.from(bytes).toString('base64');
const hash = text => `'sha256-${createHash('sha256').update(text).digest('base64')}'`;

// Replaces `from`, which must occur once.
function replaceOnce(text, from, to) {
    const at = text.indexOf(from);
    if (at < 0 || text.indexOf(from, at + 1) >= 0)
        throw new Error(`index.html: '${from}' not found once`);
    return text.slice(0, at) + to + text.slice(at + from.length);
}

const css = read(join(siteDir, 'viewer.css'));
// The page's script with the modules it imports before it.
const script = ['charsets.mjs', 'find_bar.mjs', 'save_sinks.mjs', 'viewer.mjs'].map(name => inlined(join(siteDir, name))).join('\n');
if (/<\/script/i.test(script) || /<\/style/i.test(css))
    throw new Error('the page\'s script or style closes its element');
// Inline scripts and styles by their hashes; the worker from blob: only.
const policy = `default-src 'none'; script-src ${hash(script)} 'wasm-unsafe-eval'; worker-src blob:; ` +
    `connect-src 'none'; style-src ${hash(css)}; img-src data:; base-uri 'none'; form-action 'none'`;
let page = read(join(siteDir, 'index.html'));
page = page.replace(/(<meta http-equiv="Content-Security-Policy" content=")[^"]*"/, `$1${policy}"`);
page = replaceOnce(page, '<link rel="manifest" href="manifest.webmanifest">\n', '');
page = replaceOnce(page, 'href="favicon.svg"', `href="data:image/svg+xml;base64,${base64(readFileSync(join(siteDir, 'favicon.svg')))}"`);
page = replaceOnce(page, '<link rel="stylesheet" href="viewer.css">', `<style>${css}</style>`);
page = replaceOnce(page, '<script type="module" src="viewer.mjs"></script>', `<script type="module">${script}</script>`);
// The worker and the module as data the page reads, never runs itself.
page = replaceOnce(page, '</body>', `<script type="text/plain" id="worker-source">${base64(workerScript)}</script>\n` +
    `<script type="text/plain" id="module-source">${base64(readFileSync(join(npmDir, 'zavar_avo.wasm')))}</script>\n</body>`);
writeFileSync(singlePath, page);
