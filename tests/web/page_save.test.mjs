// SPDX-License-Identifier: MIT
// Saving from the page, in pieces: to a file through the File System
// Access API's writable stream (here a file of the origin's private file
// system stands in for the one the user picks) and, where a browser has
// no picker, to a download streamed through the page's service worker, or
// to Blobs downloaded at the end where no service worker runs.  All are
// compared with zavar-view; a save waits for the file it writes, can be
// cancelled, and leaves the pages readable while it runs; a download is
// only said to be handed to the browser, and one the browser stops is
// said to be stopped.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe } from 'node:test';

import { makeLetter, writeLargeLetter } from './support/letters.mjs';
import { nativeOutput, pageOutput } from './support/native.mjs';
import { expectPage, openLetter, viewerSuite, viewerTest as helperTest, withoutPicker } from './support/viewer.mjs';

const letters = {};
const env = viewerSuite(({ files }) => {
    // Several pieces of output, and bytes above 127 for the character set.
    letters.large = `${files.dir}/large.ltr`;
    writeLargeLetter(letters.large, 3e6);
    // Many more pieces than the worker may send ahead of the file.
    letters.longer = `${files.dir}/longer.ltr`;
    writeLargeLetter(letters.longer, 12e6);
    letters.small = files.file('small.ltr', makeLetter({ lines: 150, seed: 31 }));
});
const viewerTest = (...args) => helperTest(env, ...args);

// The picker answers with a file of the origin's private file system.
const privatePicker = `
    window.showSaveFilePicker = async ({ suggestedName }) => {
        window.picked = suggestedName;
        const folder = await navigator.storage.getDirectory();
        return folder.getFileHandle(suggestedName, { create: true });
    };`;

// Pieces that reach the page, counted as they arrive from the worker.
const countPieces = `
    window.pieces = 0;
    const PageWorker = Worker;
    window.Worker = class extends PageWorker {
        constructor(...args) {
            super(...args);
            this.addEventListener('message', ({ data }) => { if (data.type === 'piece') ++window.pieces; });
        }
    };`;

// A picker whose file takes pieces only when the test lets it: each write
// waits for window.release().  As the browser's own, abort() rejects the
// write that waits with undefined.
const heldPicker = `
    window.written = 0;
    window.aborted = false;
    let open = null, refuse = null;
    window.release = () => { open?.(); };
    window.showSaveFilePicker = async () => ({
        createWritable: async () => ({
            write: () => new Promise((resolve, reject) => {
                open = () => { ++window.written; resolve(); };
                refuse = reject;
            }),
            close: async () => {},
            abort: async () => { window.aborted = true; refuse?.(undefined); },
        }),
    });`;

// Pieces from the worker held back after the first, until window.release()
// lets the next one through: a download that stays in progress.
const heldPieces = withoutPicker + `
    window.release = () => {};
    const PageWorker = Worker;
    window.Worker = class extends PageWorker {
        set onmessage(handler) {
            const held = [];
            let passed = 0;
            window.release = () => { const event = held.shift(); if (event) handler(event); };
            super.onmessage = event => {
                if (event.data.type === 'piece' && passed++ > 0)
                    held.push(event);
                else
                    handler(event);
            };
        }
    };`;

// The page's service worker controls it: downloads stream through it.
async function controlled(viewer) {
    await viewer.page.waitForFunction(() => navigator.serviceWorker.controller !== null);
}

async function savedFile(viewer) {
    return viewer.page.evaluate(async () => {
        const folder = await navigator.storage.getDirectory();
        return (await (await folder.getFileHandle(window.picked)).getFile()).text();
    });
}

async function saved(viewer, name) {
    await viewer.status.getByText(`Saved ${name}.`).waitFor({ timeout: 60000 });
}

const button = (viewer, name) => viewer.page.getByRole('button', { name });

describe('saving', () => {
    viewerTest('to a picked file, written in pieces, as text and HTML in the chosen character set',
        { script: privatePicker }, async viewer => {
            await openLetter(viewer, letters.large);
            await expectPage(viewer, letters.large, 1);
            await viewer.page.getByLabel('Character set').selectOption('cp850');
            for (const [name, format] of [['Save as text', 'text'], ['Save as HTML', 'html']]) {
                await button(viewer, name).click();
                const file = `large.${format === 'html' ? 'html' : 'txt'}`;
                await saved(viewer, file);
                assert.equal(await viewer.page.evaluate(() => window.picked), file);
                assert.ok((await savedFile(viewer)) === nativeOutput(letters.large, { format, charset: 'cp850' }), `${name} equals zavar-view`);
            }
        });

    // Streamed, the download is the service worker's answer to a request
    // of the page's own origin; without one, a blob: URL of the page.  A
    // page reloaded past the caches, which its service worker does not
    // control, has it take the page over.
    const streamed = origin => new RegExp(`^${origin}/download/[-0-9a-f]{36}$`);
    for (const [way, context, url, prepare] of [
        ['streamed through the service worker', {}, streamed, controlled],
        ['from Blobs where no service worker runs', { serviceWorkers: 'block' }, origin => new RegExp(`^blob:${origin}/`), () => {}],
        ['streamed from a page reloaded past the caches', {}, streamed, async viewer => {
            await controlled(viewer);
            const cdp = await viewer.context.newCDPSession(viewer.page);
            await cdp.send('Page.reload', { ignoreCache: true });
            await viewer.page.waitForFunction(() => document.querySelectorAll('#charset option').length > 1);
            assert.equal(await viewer.page.evaluate(() => navigator.serviceWorker.controller), null, 'not controlled');
        }],
    ]) {
        viewerTest(`without a picker, as a download ${way}, said to be handed to the browser`,
            { script: withoutPicker, context }, async viewer => {
                await prepare(viewer);
                await openLetter(viewer, letters.large);
                await expectPage(viewer, letters.large, 1);
                for (const [name, file, format] of [['Save as HTML', 'large.html', 'html'], ['Save as text', 'large.txt', 'text']]) {
                    const [download] = await Promise.all([viewer.page.waitForEvent('download', { timeout: 60000 }), button(viewer, name).click()]);
                    assert.equal(download.suggestedFilename(), file);
                    assert.match(download.url(), url(env.server.origin));
                    assert.ok(readFileSync(await download.path(), 'utf8') === pageOutput(letters.large, { format }), `${name} equals zavar-view`);
                    await viewer.status.getByText(`${file} was handed to the browser to download.`).waitFor();
                    assert.equal(await button(viewer, name).isDisabled(), false);
                }
            });
    }

    // A name that no header carries as it is still names the download.
    viewerTest('a streamed download keeps a name of quotes, accents and a line break', { script: withoutPicker }, async viewer => {
        const name = 'Brief "an" Jürgen\n; 100%.ltr';
        await viewer.page.getByLabel('Open letter').setInputFiles({ name, mimeType: 'application/octet-stream',
            buffer: readFileSync(letters.small) });
        await expectPage(viewer, letters.small, 1);
        await controlled(viewer);
        const [download] = await Promise.all([viewer.page.waitForEvent('download'), button(viewer, 'Save as text').click()]);
        assert.match(download.url(), /\/download\//);
        assert.ok(readFileSync(await download.path(), 'utf8') === pageOutput(letters.small, {}), 'equals zavar-view');
        // The exact name, not its ASCII stand-in; what a file name cannot
        // hold (the quotes, the line break) is the browser's to replace.
        const named = download.suggestedFilename();
        assert.match(named, /^Brief .an. Jürgen.; 100%\.txt$/);
        assert.doesNotMatch(named, /["\n]/);
    });

    // Whoever stops a download in progress, it ends as stopped on both
    // sides: the page says so and lets a save start again, the browser's
    // download fails rather than ending short as if complete.
    for (const [who, stop, message] of [
        ['the browser', (viewer, download) => download.cancel(), 'The browser stopped the download of longer.txt.'],
        ['the reader', viewer => button(viewer, 'Cancel').click(), 'The save was cancelled.'],
    ]) {
        viewerTest(`a streamed download stopped by ${who}`, { script: heldPieces }, async viewer => {
            await openLetter(viewer, letters.longer);
            await expectPage(viewer, letters.longer, 1);
            await controlled(viewer);
            const [download] = await Promise.all([viewer.page.waitForEvent('download'), button(viewer, 'Save as text').click()]);
            await viewer.page.getByRole('progressbar', { name: 'Saving' }).waitFor();
            await stop(viewer, download);
            // The browser learns that it stopped when it reads on.
            await viewer.page.evaluate(() => window.release());
            await viewer.status.getByText(message).waitFor();
            assert.notEqual(await download.failure(), null, 'the download failed');
            assert.equal(await button(viewer, 'Save as text').isDisabled(), false);
            for (let n = 0; n < 3; ++n)
                await viewer.page.evaluate(() => window.release());
            await viewer.page.waitForTimeout(300);
            assert.equal(await viewer.status.textContent(), message);
        });
    }

    viewerTest('while it runs: progress and Cancel, the buttons wait, pages turn, pieces wait for the file',
        { script: heldPicker + countPieces }, async viewer => {
            await openLetter(viewer, letters.longer);
            await expectPage(viewer, letters.longer, 1);
            await button(viewer, 'Save as text').click();
            const progress = viewer.page.getByRole('progressbar', { name: 'Saving' });
            await progress.waitFor();
            await viewer.page.getByText('Saving longer.txt…').waitFor();
            assert.equal(await button(viewer, 'Save as text').isDisabled(), true);
            assert.equal(await button(viewer, 'Save as HTML').isDisabled(), true);
            // Pages are read while the save waits for its file.
            await button(viewer, 'Next page').click();
            await expectPage(viewer, letters.longer, 2);
            // Two pieces written; the worker runs no further ahead than a few.
            await viewer.page.evaluate(() => window.release());
            await viewer.page.waitForFunction(() => window.written === 1 && window.pieces > 1);
            await viewer.page.evaluate(() => window.release());
            await viewer.page.waitForTimeout(500);
            const pieces = await viewer.page.evaluate(() => window.pieces);
            assert.ok(pieces <= 2 + 4, `${pieces} pieces sent with 2 written`);
            assert.ok(await progress.evaluate(bar => bar.value > 0 && bar.value < 1), 'progress shown');
            await button(viewer, 'Cancel').click();
            await viewer.status.getByText('The save was cancelled.').waitFor();
            assert.equal(await viewer.page.evaluate(() => window.aborted), true, 'the file is abandoned');
            assert.equal(await progress.count(), 0);
            assert.equal(await button(viewer, 'Save as text').isDisabled(), false);
            await viewer.page.evaluate(() => window.release());
            await viewer.page.waitForTimeout(300);
            assert.equal(await viewer.page.evaluate(() => window.pieces), pieces, 'no piece after the cancel');
        });

    viewerTest('a picker closed by the user saves nothing and says nothing', {
        script: 'window.showSaveFilePicker = async () => { throw new DOMException("closed", "AbortError"); };',
    }, async viewer => {
        await openLetter(viewer, letters.small);
        await expectPage(viewer, letters.small, 1);
        await button(viewer, 'Save as HTML').click();
        await viewer.page.waitForFunction(() => !document.getElementById('save-html').disabled);
        assert.equal(await viewer.status.textContent(), '');
    });

    // The browser's writable gives an error or, aborted or refused, nothing.
    for (const [refusal, said] of [
        ["new DOMException('the disk is full', 'QuotaExceededError')", 'The file could not be written: the disk is full'],
        ['undefined', 'The file could not be written.'],
    ]) {
        viewerTest(`a file that cannot be written says so (${refusal}), and saving can start again`, {
            script: `window.showSaveFilePicker = async () => ({ createWritable: async () => ({
                write: () => Promise.reject(${refusal}), close: async () => {}, abort: async () => {} }) });`,
        }, async viewer => {
            await openLetter(viewer, letters.small);
            await expectPage(viewer, letters.small, 1);
            await button(viewer, 'Save as text').click();
            await viewer.status.getByText(said, { exact: true }).waitFor();
            assert.equal(await button(viewer, 'Save as text').isDisabled(), false);
            assert.equal(await viewer.page.getByRole('progressbar', { name: 'Saving' }).count(), 0);
        });
    }
});
