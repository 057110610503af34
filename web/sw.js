// SPDX-License-Identifier: MIT
// The page's service worker: keeps the page's own files, so the viewer
// opens without the network.  Each request goes to the network first (so
// a new build is seen at once) and to the kept copy when that fails.
const cacheName = 'letter-viewer';
// The site's files: the build writes them in here (webhost/make_site.mjs).
const files = ['./'];

self.addEventListener('install', event => {
    event.waitUntil(caches.open(cacheName).then(cache => cache.addAll(files)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', event => event.waitUntil(self.clients.claim()));

async function answer(request) {
    const cache = await caches.open(cacheName);
    try {
        const response = await fetch(request);
        if (response.ok)
            await cache.put(request, response.clone());
        return response;
    } catch (error) {
        const kept = await cache.match(request, { ignoreSearch: true });
        if (kept === undefined)
            throw error;
        return kept;
    }
}

self.addEventListener('fetch', event => {
    const { request } = event;
    if (request.method === 'GET' && new URL(request.url).origin === self.location.origin)
        event.respondWith(answer(request));
});
