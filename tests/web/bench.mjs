// SPDX-License-Identifier: MIT
// Web benchmark, in one run: in headless Chromium, the time from choosing
// a file to its first page shown, for a 50 KB and a 50 MB letter; and the
// page's counting throughput on the 50 MB letter against the native
// viewer's on the same file (zavar-view --page past the end, which counts
// every page and writes nothing); and on a 200 MB letter, find over the
// whole letter against counting it, in the same page.  Prints figures;
// asserts nothing.
//   node tests/web/bench.mjs [runs]
import { spawnSync } from 'node:child_process';
import { statSync } from 'node:fs';

import { launch } from './support/browser.mjs';
import { scratch, writeLargeLetter } from './support/letters.mjs';
import { paths } from './support/paths.mjs';
import { serve } from './support/server.mjs';

const runs = Number(process.argv[2] ?? 5);

const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// A fresh page whose worker is ready, with `file` opened and counted:
// window.marks holds when the file was chosen (the input's change), when
// its first page's text was shown and when the count ended.
async function openCounted(context, origin, file) {
    const page = await context.newPage();
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => document.querySelectorAll('#charset option').length > 1);
    await page.evaluate(() => {
        const marks = window.marks = {};
        document.getElementById('file').addEventListener('change', () => { marks.chosen = performance.now(); }, { capture: true });
        new MutationObserver(() => { marks.shown ??= performance.now(); })
            .observe(document.getElementById('letter'), { childList: true, characterData: true, subtree: true });
        new MutationObserver(() => {
            if (/ of \d+$/.test(document.getElementById('position').textContent))
                marks.counted ??= performance.now();
        }).observe(document.getElementById('position'), { childList: true, characterData: true, subtree: true });
    });
    await page.getByLabel('Open letter').setInputFiles(file);
    await page.waitForFunction(() => window.marks.counted !== undefined, null, { timeout: 300000 });
    return page;
}

async function inContext(browser, body) {
    const context = await browser.newContext();
    try {
        return await body(context);
    } finally {
        await context.close();
    }
}

// Milliseconds from the file input's change to the first page's text, and
// from there to the count's end.
function timeOpening(browser, origin, file) {
    return inContext(browser, async context => {
        const page = await openCounted(context, origin, file);
        const marks = await page.evaluate(() => window.marks);
        return { firstPage: marks.shown - marks.chosen, counting: marks.counted - marks.shown };
    });
}

// The letter counted, then searched for a word: milliseconds of each, from
// the first page shown to "Page 1 of N", and from Enter in the Find field
// to "Match 1 of N" for the whole letter.
function timeFind(browser, origin, file) {
    return inContext(browser, async context => {
        const page = await openCounted(context, origin, file);
        await page.evaluate(() => {
            const { marks } = window;
            document.getElementById('find').addEventListener('keydown', () => { marks.asked = performance.now(); }, { capture: true });
            new MutationObserver(() => {
                const found = document.getElementById('matches').textContent.match(/^Match 1 of ([\d,]+)$/);
                if (found && marks.asked !== undefined) {
                    marks.found ??= performance.now();
                    marks.matches = found[1];
                }
            }).observe(document.getElementById('matches'), { childList: true, characterData: true, subtree: true });
        });
        await page.getByLabel('Find').fill('Invoice');
        await page.getByLabel('Find').press('Enter');
        await page.waitForFunction(() => window.marks.found !== undefined, null, { timeout: 300000 });
        const marks = await page.evaluate(() => window.marks);
        return { counting: marks.counted - marks.shown, finding: marks.found - marks.asked, matches: marks.matches };
    });
}

function timeNative(file) {
    const start = process.hrtime.bigint();
    const run = spawnSync(paths.viewer, ['--page', '999999999', file], { stdio: 'ignore' });
    if (run.status !== 0)
        throw new Error(`zavar-view failed on ${file}`);
    return Number(process.hrtime.bigint() - start) / 1e6;
}

const files = scratch();
const server = await serve(paths.site);
const browser = await launch();
try {
    const small = `${files.dir}/small.ltr`;
    const large = `${files.dir}/large.ltr`;
    writeLargeLetter(small, 50e3);
    writeLargeLetter(large, 50e6);
    const results = {};
    for (const [name, file] of [['small', small], ['large', large]]) {
        const times = [];
        for (let i = 0; i < runs; ++i)
            times.push(await timeOpening(browser, server.origin, file));
        results[name] = {
            bytes: statSync(file).size,
            firstPage: median(times.map(t => t.firstPage)),
            counting: median(times.map(t => t.counting)),
        };
    }
    const native = median(Array.from({ length: runs }, () => timeNative(large)));
    const huge = `${files.dir}/huge.ltr`;
    writeLargeLetter(huge, 200e6);
    const finds = [];
    for (let i = 0; i < Math.min(runs, 3); ++i)
        finds.push(await timeFind(browser, server.origin, huge));
    const mb = bytes => bytes / 1e6;
    const { small: s, large: l } = results;
    const line = (label, text) => console.log(`${label.padEnd(40)}${text}`);
    console.log(`Web benchmark, median of ${runs} runs, Chromium headless, ${l.bytes} and ${s.bytes} byte letters`);
    line(`first page, ${(s.bytes / 1e3).toFixed(0)} KB letter`, `${s.firstPage.toFixed(1)} ms`);
    line(`first page, ${mb(l.bytes).toFixed(0)} MB letter`,
        `${l.firstPage.toFixed(1)} ms  (${(l.firstPage / s.firstPage).toFixed(2)} x the small one; aim <= 1.2)`);
    line('counting the 50 MB letter, page', `${l.counting.toFixed(0)} ms  ${(mb(l.bytes) / (l.counting / 1e3)).toFixed(0)} MB/s`);
    line('counting the 50 MB letter, native', `${native.toFixed(0)} ms  ${(mb(l.bytes) / (native / 1e3)).toFixed(0)} MB/s`);
    line('page against native', `${(l.counting / native).toFixed(2)} x the native time (aim <= 2)`);
    const counting200 = median(finds.map(f => f.counting));
    const finding200 = median(finds.map(f => f.finding));
    console.log(`Find, median of ${finds.length} runs, ${statSync(huge).size} byte letter, "Invoice" (${finds[0].matches} matches)`);
    line('counting the 200 MB letter, page', `${counting200.toFixed(0)} ms`);
    line('finding in the 200 MB letter, page', `${finding200.toFixed(0)} ms`);
    line('find against counting', `${(finding200 / counting200).toFixed(2)} x the counting time (target <= 2)`);
} finally {
    await browser.close();
    await server.close();
    files.remove();
}
