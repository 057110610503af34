// SPDX-License-Identifier: MIT
// The page's service worker: keeps the page's own files, so the viewer
// opens without the network, and answers the page's downloads with a
// stream of the pieces the page hands it, so that neither the tab nor the
// browser holds a saved file whole.
const cacheName = 'letter-viewer';
// The site's files: the build writes them in here (webhost/make_site.mjs).
const files = ['./'];

self.addEventListener('install', event => {
    event.waitUntil(caches.open(cacheName)
        .then(cache => cache.addAll(files.map(file => new Request(file, { cache: 'no-cache' }))))
        .then(() => self.skipWaiting()));
});

self.addEventListener('activate', event => event.waitUntil(self.clients.claim()));

// Each file from the server when it can be reached, asked again past the
// browser's HTTP cache; the kept copy only when the server cannot be
// reached.  A plain file server says nothing of freshness, so the browser
// would keep its files as long as its heuristics like (in its caches and
// in the tab's own, which never asks this worker): each answer says it
// must be asked for again.
async function answer(request) {
    const cache = await caches.open(cacheName);
    try {
        const response = await fetch(request, { cache: 'no-cache' });
        if (response.ok)
            await cache.put(request, response.clone());
        return askAgain(response);
    } catch (error) {
        const kept = await cache.match(request, { ignoreSearch: true });
        if (kept === undefined)
            throw error;
        return askAgain(kept);
    }
}

function askAgain(response) {
    if (response.type !== 'basic' || !response.ok)
        return response;
    const headers = new Headers(response.headers);
    headers.set('cache-control', 'no-cache');
    return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
}

// --- Downloads: the page opens one by a message, then asks for its URL
// (download/TOKEN); the answer's body is a stream that takes each piece
// when the browser reads on, and tells the page so, which is what keeps
// the page from sending more than the browser writes.

const downloadPath = new URL('download/', self.location.href).pathname;
const downloads = new Map();
// Pieces the worker keeps ahead of the browser's reading.
const piecesKept = 2;

// A name in a Content-Disposition header: in ASCII with anything a header
// or a quoted string cannot carry replaced, and exactly in UTF-8.
function disposition(name) {
    const ascii = name.replace(/[^\x20-\x7e]|["\\%]/g, '_');
    const exact = encodeURIComponent(name).replace(/['()*]/g, c => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
    return `attachment; filename="${ascii}"; filename*=UTF-8''${exact}`;
}

class Download {
    constructor(client, token, name, type) {
        this.client = client;
        this.token = token;
        this.name = name;
        this.type = type;
        this.pieces = [];
        this.ended = false;
        this.controller = null;  // the body's, once the browser asked for it
        this.pulled = null;      // resolves the body's pull that waits for a piece
    }

    tell(type) {
        this.client.postMessage({ type, token: this.token });
    }

    response() {
        this.tell('download-started');
        const body = new ReadableStream({
            start: controller => { this.controller = controller; },
            pull: () => new Promise(resolve => {
                this.pulled = resolve;
                this.feed();
            }),
            cancel: () => {
                downloads.delete(this.token);
                this.tell('download-cancelled');
            },
        }, { highWaterMark: 0 });
        return new Response(body, { headers: {
            'content-type': this.type, 'content-disposition': disposition(this.name),
            'x-content-type-options': 'nosniff', 'cache-control': 'no-store',
        } });
    }

    // The next piece, or the end once the browser has read every byte,
    // when the body asks for more.  A piece is taken once it is among the
    // first few waiting, so the page sends the next while the browser
    // reads this one.
    feed() {
        if (this.pulled === null || (this.pieces.length === 0 && !this.ended))
            return;
        if (this.pieces.length > 0) {
            this.controller.enqueue(this.pieces.shift());
            if (this.pieces.length >= piecesKept)
                this.tell('download-taken');
        } else {
            this.controller.close();
            downloads.delete(this.token);
            this.tell('download-done');
        }
        const resolve = this.pulled;
        this.pulled = null;
        resolve();
    }

    piece(bytes) {
        this.pieces.push(bytes);
        if (this.pieces.length <= piecesKept)
            this.tell('download-taken');
        this.feed();
    }

    end() {
        this.ended = true;
        this.feed();
    }

    // The browser's download fails, rather than ending as if complete.
    abort() {
        downloads.delete(this.token);
        this.pieces = [];
        this.controller?.error(new Error('The save was cancelled.'));
    }
}

const contentTypes = { text: 'text/plain;charset=utf-8', html: 'text/html;charset=utf-8' };

self.addEventListener('message', event => {
    const { data, source } = event;
    const download = downloads.get(data?.token);
    if (data?.type === 'claim') {
        event.waitUntil(self.clients.claim());
    } else if (data?.type === 'download-open' && typeof data.token === 'string' && typeof data.name === 'string' &&
        contentTypes[data.format] !== undefined && download === undefined) {
        downloads.set(data.token, new Download(source, data.token, data.name, contentTypes[data.format]));
        source.postMessage({ type: 'download-ready', token: data.token });
    } else if (download !== undefined && data.type === 'download-piece' && data.bytes instanceof Uint8Array) {
        download.piece(data.bytes);
    } else if (download !== undefined && data.type === 'download-end') {
        download.end();
    } else if (download !== undefined && data.type === 'download-abort') {
        download.abort();
    }
});

function downloadResponse(url) {
    const download = downloads.get(url.pathname.slice(downloadPath.length));
    if (download === undefined || download.controller !== null)
        return new Response('No such download.', { status: 404, headers: { 'content-type': 'text/plain;charset=utf-8' } });
    return download.response();
}

self.addEventListener('fetch', event => {
    const { request } = event;
    const url = new URL(request.url);
    if (request.method !== 'GET' || url.origin !== self.location.origin)
        return;
    if (url.pathname.startsWith(downloadPath))
        event.respondWith(downloadResponse(url));
    else
        event.respondWith(answer(request));
});
