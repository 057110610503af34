// SPDX-License-Identifier: MIT
// What binds the page and where it runs: its Content-Security-Policy
// binds the worker that reads the letter (a fetch from it to another
// origin is refused), the page works when the policy comes as a header
// and says in words when the policy forbids its module; offline through
// its service worker, which still shows a rebuilt site at the next load;
// and as one file opened from disk.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, cpSync, readdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, describe, test } from 'node:test';

import { makeLetter, writeLargeLetter } from './support/letters.mjs';
import { nativeOutput, pageOutput } from './support/native.mjs';
import { paths } from './support/paths.mjs';
import { serve } from './support/server.mjs';
import { expectPage, openLetter, openViewer, viewerSuite, viewerTest as helperTest, withoutPicker } from './support/viewer.mjs';

const letters = {};
const env = viewerSuite(async ({ files }) => {
    letters.small = files.file('small.ltr', makeLetter({ lines: 150, seed: 41 }));
    // Large enough for the worker to read ahead through its helper.
    letters.large = `${files.dir}/large.ltr`;
    writeLargeLetter(letters.large, 8e6);
    env.elsewhere = await serve(files.dir);
});
after(() => env.elsewhere?.close());
const viewerTest = (...args) => helperTest(env, ...args);

const metaPolicy = () => readFileSync(join(paths.site, 'index.html'), 'utf8')
    .match(/http-equiv="Content-Security-Policy" content="([^"]*)"/)[1];

// Runs a fetch of `url` in every worker of the page: what each made of it.
async function fetchFromWorkers(viewer, url) {
    const workers = viewer.page.workers();
    assert.ok(workers.length >= 1, 'the page has its worker');
    return Promise.all(workers.map(worker => worker.evaluate(url =>
        fetch(url).then(() => 'fetched', () => 'refused'), url)));
}

// `python3 -m http.server` on 127.0.0.1, on a port the system picks.
async function pythonServer(folder) {
    const child = spawn('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '--directory', folder, '0'],
        { stdio: ['ignore', 'pipe', 'ignore'] });
    const port = await new Promise((resolve, reject) => {
        let said = '';
        child.stdout.on('data', data => {
            said += data;
            const found = / port (\d+) /.exec(said);
            if (found)
                resolve(Number(found[1]));
        });
        child.on('exit', () => reject(new Error(`python3 -m http.server ended: ${said}`)));
    });
    return { origin: `http://127.0.0.1:${port}`, close: () => child.kill() };
}

async function saveAsText(viewer) {
    const [download] = await Promise.all([viewer.page.waitForEvent('download'),
        viewer.page.getByRole('button', { name: 'Save as text' }).click()]);
    return readFileSync(await download.path(), 'utf8');
}

describe('the policy', () => {
    viewerTest('binds the workers: a fetch to another origin from them is refused', async viewer => {
        await openLetter(viewer, letters.large);
        await expectPage(viewer, letters.large, 1);
        await viewer.page.getByText(/^Page 1 of \d+$/).waitFor();
        const other = `${env.elsewhere.origin}/small.ltr`;
        const answers = await fetchFromWorkers(viewer, other);
        assert.deepEqual(answers, answers.map(() => 'refused'));
        assert.deepEqual(env.elsewhere.asked, [], 'nothing reached the other origin');
    });

    test('works when it comes as a header of every file', async () => {
        const server = await serve(paths.site, { 'content-security-policy': metaPolicy() });
        const viewer = await openViewer({ ...env, server }, { script: withoutPicker });
        try {
            await openLetter(viewer, letters.small);
            await expectPage(viewer, letters.small, 1);
            assert.equal(await saveAsText(viewer), pageOutput(letters.small, {}));
        } finally {
            await viewer.close();
            await server.close();
        }
    });

    test('that forbids WebAssembly is told in words', async () => {
        const policy = metaPolicy().replace(" 'wasm-unsafe-eval'", '');
        const server = await serve(paths.site, { 'content-security-policy': policy });
        const context = await env.browser.newContext();
        try {
            const page = await context.newPage();
            await page.goto(`${server.origin}/`);
            await page.getByLabel('Open letter').setInputFiles(letters.small);
            const status = page.getByRole('status');
            await status.getByText('This browser did not let the viewer start its WebAssembly module').waitFor();
            const shown = await page.locator('body').innerText();
            assert.doesNotMatch(shown, /CompileError|Aborted|RuntimeError|wasm-unsafe-eval/);
        } finally {
            await context.close();
            await server.close();
        }
    });
});

describe('offline and from disk', () => {
    test('once opened, the page opens again with its server gone, and can be installed', async () => {
        const server = await serve(paths.site);
        const context = await env.browser.newContext();
        try {
            const page = await context.newPage();
            await page.goto(`${server.origin}/`);
            await page.evaluate(() => navigator.serviceWorker.ready);
            const cdp = await context.newCDPSession(page);
            const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
            // A test's browser context is off the record, which no page can change.
            assert.deepEqual(installabilityErrors.filter(e => e.errorId !== 'in-incognito'), []);
            await server.close();
            await page.reload();
            await page.waitForFunction(() => document.querySelectorAll('#charset option').length > 1);
            await page.getByLabel('Open letter').setInputFiles(letters.small);
            const viewer = { page, document: page.getByRole('document', { name: 'Page of the letter' }) };
            await expectPage(viewer, letters.small, 1);
        } finally {
            await context.close();
            await server.close();
        }
    });

    // The site's index.html cannot load its module from disk: it says what
    // to do instead.  Served, and as one file from disk, the words are gone.
    test('the site\'s index.html opened from file:// says in words what to do; nowhere else', async () => {
        const context = await env.browser.newContext();
        try {
            const page = await context.newPage();
            await page.goto(pathToFileURL(join(paths.site, 'index.html')).href);
            const words = page.locator('#unserved');
            await words.waitFor({ state: 'visible' });
            const said = await words.innerText();
            for (const expected of [/letter-viewer\.html/, /serve this folder/, /python3 -m http\.server/])
                assert.match(said, expected);
            const box = await words.boundingBox();
            assert.ok(box.y + box.height <= 640, 'in view on opening');
            const single = join(env.files.dir, 'letter-viewer.html');
            copyFileSync(join(paths.site, '..', 'letter-viewer.html'), single);
            for (const url of [`${env.server.origin}/`, pathToFileURL(single).href]) {
                await page.goto(url);
                await page.waitForFunction(() => document.querySelectorAll('#charset option').length > 1);
                assert.equal(await words.count(), 0, url);
            }
        } finally {
            await context.close();
        }
    });

    // Served as the README says, by Python's file server, whose answers
    // carry a Last-Modified date and nothing of freshness: a browser may
    // keep such a file for a tenth of its age without asking.  A site
    // built a day ago, then rebuilt (each build an hour newer), is seen
    // new at the next load of either kind, and is what the page keeps for
    // offline.
    test('a rebuilt site is seen at the next load, and kept for offline', async () => {
        const site = join(env.files.dir, 'rebuilt');
        cpSync(paths.site, site, { recursive: true });
        const built = hours => {
            const when = new Date(Date.now() - 86400e3 + hours * 3600e3);
            for (const name of readdirSync(site))
                utimesSync(join(site, name), when, when);
        };
        const rebuild = n => {
            const index = readFileSync(join(paths.site, 'index.html'), 'utf8');
            writeFileSync(join(site, 'index.html'), index.replace('<title>', `<meta name="build" content="${n}">\n<title>`));
            writeFileSync(join(site, 'viewer.css'), `${readFileSync(join(paths.site, 'viewer.css'), 'utf8')}:root { --build: ${n}; }\n`);
            built(n);
        };
        built(0);
        const server = await pythonServer(site);
        const context = await env.browser.newContext();
        try {
            const page = await context.newPage();
            await page.goto(`${server.origin}/`);
            await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
            const build = () => page.evaluate(() => [document.querySelector('meta[name="build"]')?.content ?? 'first',
                getComputedStyle(document.documentElement).getPropertyValue('--build').trim() || 'first']);
            let seen = 'first';
            for (const [n, load] of [[2, () => page.reload()], [3, () => page.goto(`${server.origin}/`)]]) {
                await load();
                assert.deepEqual(await build(), [seen, seen], 'the build before');
                rebuild(n);
                await load();
                seen = String(n);
                assert.deepEqual(await build(), [seen, seen], `build ${n} seen after one load`);
                await page.waitForFunction(() => document.querySelectorAll('#charset option').length > 1);
            }
            server.close();
            await page.reload();
            assert.deepEqual(await build(), [seen, seen], 'the last build seen, offline');
            await page.waitForFunction(() => document.querySelectorAll('#charset option').length > 1);
        } finally {
            await context.close();
            server.close();
        }
    });

    test('the one-file page shows and saves letters from file:// with no server', async () => {
        const single = join(env.files.dir, 'letter-viewer.html');
        copyFileSync(join(paths.site, '..', 'letter-viewer.html'), single);
        const viewer = await openViewer(env, { url: pathToFileURL(single).href, script: withoutPicker });
        try {
            await openLetter(viewer, letters.large);
            await expectPage(viewer, letters.large, 1);
            await viewer.page.getByRole('button', { name: 'Next page' }).click();
            await expectPage(viewer, letters.large, 2);
            await viewer.page.getByLabel('Character set').selectOption('cp1252');
            await expectPage(viewer, letters.large, 2, { charset: 'cp1252' });
            assert.ok(await saveAsText(viewer) === nativeOutput(letters.large, { charset: 'cp1252' }), 'saved as zavar-view writes it');
            assert.deepEqual(await fetchFromWorkers(viewer, `${env.elsewhere.origin}/small.ltr`), viewer.page.workers().map(() => 'refused'));
        } finally {
            await viewer.close();
        }
        assert.deepEqual(env.elsewhere.asked, []);
    });
});
