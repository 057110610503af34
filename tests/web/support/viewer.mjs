// SPDX-License-Identifier: MIT
// The viewer page in headless Chromium for the page's suites: one browser
// and server per file, a fresh context per test that checks, however the
// test ends, that the page raised no error and asked nothing of another
// origin; and the steps a user takes, by role and name.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { launch } from './browser.mjs';
import { scratch } from './letters.mjs';
import { nativeDetected, nativeOutput } from './native.mjs';
import { paths } from './paths.mjs';
import { serve } from './server.mjs';

// Starts what the file's tests share: env.server, env.browser, env.files.
export function viewerSuite(setUp = () => {}) {
    const env = {};
    before(async () => {
        env.files = scratch();
        env.server = await serve(paths.site);
        env.browser = await launch();
        await setUp(env);
    });
    after(async () => {
        await env.browser?.close();
        await env.server?.close();
        env.files?.remove();
    });
    return env;
}

// A fresh page of the viewer.  options: context (for newContext), script
// (run in every page before its own), url (else the server's page).
export async function openViewer(env, { context: contextOptions = {}, script, url } = {}) {
    const context = await env.browser.newContext({ acceptDownloads: true, ...contextOptions });
    if (script !== undefined)
        await context.addInitScript(script);
    const page = await context.newPage();
    const requests = [];
    const failures = [];
    context.on('request', request => requests.push(request.url()));
    page.on('pageerror', error => failures.push(error.message));
    await page.goto(url ?? `${env.server.origin}/`);
    // From disk, the page's origin is opaque and its files are file: URLs.
    const origin = url?.startsWith('file:') ? 'file://' : env.server.origin;
    const blobs = url?.startsWith('file:') ? 'blob:null/' : `blob:${origin}/`;
    // The character sets come from the module once its worker is up.
    await page.waitForFunction(() => document.querySelectorAll('#charset option').length > 1);
    return {
        page,
        context,
        document: page.getByRole('document', { name: 'Page of the letter' }),
        status: page.getByRole('status'),
        async close() {
            await context.close();
            assert.deepEqual(failures, [], 'errors in the page');
            // The worker's blob: URLs belong to the page's origin too.
            const elsewhere = requests.filter(url => !url.startsWith(`${origin}/`) && !url.startsWith(blobs));
            assert.deepEqual(elsewhere, [], 'requests beyond the page\'s origin');
        },
    };
}

// A test on a fresh viewer page, closed (and checked) however it ends.
export function viewerTest(env, name, ...rest) {
    const body = rest.pop();
    const [options] = rest;
    test(name, async () => {
        const viewer = await openViewer(env, options);
        try {
            await body(viewer);
        } finally {
            await viewer.close();
        }
    });
}

// Waits until the page says it shows page `n` ("Page n of m" or "Page n,
// counting pages…").
export async function shown(viewer, n) {
    await viewer.page.getByText(new RegExp(`^Page ${n}( of \\d+|, counting pages…)$`)).waitFor();
}

export async function counted(viewer, pages, timeout = 30000) {
    await viewer.page.getByText(new RegExp(`^Page \\d+ of ${pages}$`)).waitFor({ timeout });
}

// Waits for page `n` made with `options`, then compares it.
export async function expectPage(viewer, file, n, options = {}) {
    await shown(viewer, n);
    // Detect, the page's default, shows the page zavar-view --detect names.
    const asked = options.charset ?? 'auto';
    const charset = asked === 'auto' ? nativeDetected(file) : asked;
    const made = { charset, view: options.format ?? 'text', lines: String(options.pageLines ?? 66) };
    await viewer.page.waitForFunction(made => {
        const { charset, view, lines } = document.getElementById('letter').dataset;
        return charset === made.charset && view === made.view && lines === made.lines;
    }, made);
    assert.equal(await viewer.document.textContent(), nativeOutput(file, { page: n, ...options, charset }), `page ${n} ${JSON.stringify(options)}`);
}

export async function openLetter(viewer, file) {
    await viewer.page.getByLabel('Open letter').setInputFiles(file);
}

// Enters `value` in a number field, then Enter or leaving the field.
export async function enter(viewer, label, value, commit = 'Enter') {
    const field = viewer.page.getByRole('spinbutton', { name: label, exact: true });
    await field.fill(String(value));
    await field.press(commit);
}

// Removes the File System Access picker, so saves take the Blob path of
// browsers without it.
export const withoutPicker = 'delete window.showSaveFilePicker;';
