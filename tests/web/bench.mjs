// SPDX-License-Identifier: MIT
// Web benchmark, in one run: in headless Chromium, the time from choosing
// a file to its first page shown, for a 50 KB and a 50 MB letter; and the
// page's counting throughput on the 50 MB letter against the native
// viewer's on the same file (zavar-view --page past the end, which counts
// every page and writes nothing); the save of a 200 MB letter as text,
// from the click to the finished file, as a download and to a picked file,
// against zavar-view writing it to a file, in a browser whose profile is
// on disk as people's is; the memory of that browser's processes, by
// type, during the save of a 1 GB letter both ways and 5 s after its end;
// and on a 200 MB letter, find over the whole letter against counting it,
// in the same page.  Prints figures against their targets; asserts
// nothing.
//   node tests/web/bench.mjs [runs] [save runs] [scale]
// A scale below 1 shrinks the large letters (never under the small one's
// 50 KB), as CI does to prove the benchmark runs without paying for its
// full size.
// ZAVAR_BENCH_SAVE_MB and ZAVAR_BENCH_MEMORY_MB set the sizes of the
// saved letters in MB instead (0 leaves the memory out).
import { spawnSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

import { launch, launchProfile } from './support/browser.mjs';
import { scratch, writeLargeLetter } from './support/letters.mjs';
import { paths } from './support/paths.mjs';
import { serve } from './support/server.mjs';

const runs = Number(process.argv[2] ?? 5);
const saveRuns = Number(process.argv[3] ?? 3);
const scale = Number(process.argv[4] ?? 1);
if (!(scale > 0 && scale <= 1))
    throw new Error(`scale ${process.argv[4]}: a number above 0 and at most 1`);
// A large letter's size at this scale.
const scaled = bytes => Math.max(50e3, Math.round(bytes * scale));
const megabytes = (name, bytes) => process.env[name] !== undefined ? Number(process.env[name]) * 1e6 : scaled(bytes);
const saveBytes = megabytes('ZAVAR_BENCH_SAVE_MB', 200e6);
const memoryBytes = megabytes('ZAVAR_BENCH_MEMORY_MB', 1e9);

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

function processes() {
    const parents = new Map();
    for (const name of readdirSync('/proc').filter(n => /^\d+$/.test(n))) {
        try {
            const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
            parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
        } catch {
            // Ended while we looked.
        }
    }
    return parents;
}

// A process's arguments.  Chromium's child processes write theirs over as
// one line, spaces between.
function commandLine(pid) {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
}

// The processes of the browser whose profile is `folder`: the one started
// with it, and all it started.
function browserProcesses(folder) {
    const parents = processes();
    const flag = `--user-data-dir=${folder}`;
    const ours = new Set();
    for (const pid of parents.keys()) {
        try {
            const args = commandLine(pid);
            if (args.includes(flag) && !args.some(arg => arg.startsWith('--type=')))
                ours.add(pid);
        } catch {
            // Ended while we looked.
        }
    }
    for (let grown = true; grown;) {
        grown = false;
        for (const [pid, parent] of parents)
            if (!ours.has(pid) && ours.has(parent))
                grown = ours.add(pid);
    }
    return [...ours];
}

// Proportional set size in bytes of each process type of the browser
// (pages shared between processes counted once, in shares), and all.
function browserMemory(folder) {
    const types = { all: 0 };
    for (const pid of browserProcesses(folder)) {
        try {
            const pss = Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) * 1024;
            const args = commandLine(pid);
            const type = args.find(arg => arg.startsWith('--type='))?.slice(7) ?? 'browser';
            const sub = args.find(arg => arg.startsWith('--utility-sub-type='))?.split('.').at(-1);
            const name = sub ? `${type} (${sub})` : type;
            types[name] = (types[name] ?? 0) + pss;
            types.all += pss;
        } catch {
            // Ended while we looked.
        }
    }
    return types;
}

// The two ways a save goes: a download (browsers without a picker) and a
// picked file (a file of the origin's private file system stands in).
const sinks = {
    download: 'delete window.showSaveFilePicker;',
    picked: `window.showSaveFilePicker = async ({ suggestedName }) => {
        window.picked = suggestedName;
        return (await navigator.storage.getDirectory()).getFileHandle(suggestedName, { create: true });
    };`,
};

// Opens `file` in a fresh page of the on-disk profile, waits for its
// count, then saves it as text: milliseconds from the click to the
// finished file; with `memory`, the browser's memory by process type
// before the click, at its peak (sampled every 100 ms) and 5 s after the
// end.  The saved file is removed after.
async function timeSave(profile, origin, file, sink, memory = false) {
    const page = await profile.context.newPage();
    let sampler = null;
    try {
        await page.addInitScript(sinks[sink]);
        await page.goto(`${origin}/`);
        await page.waitForFunction(() => document.querySelectorAll('#charset option').length > 1);
        if (sink === 'download')
            await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
        await page.getByLabel('Open letter').setInputFiles(file);
        await page.getByText(/^Page 1 of \d+$/).waitFor({ timeout: 600000 });
        // What the page says at the save's end, kept: a page turned
        // meanwhile clears the message.
        await page.evaluate(() => new MutationObserver(() => {
            const said = document.getElementById('status').textContent;
            if (/^Saved |was handed to the browser|could not|stopped/.test(said))
                window.saveEnd ??= said;
        }).observe(document.getElementById('status'), { childList: true, characterData: true, subtree: true }));
        await new Promise(resolve => setTimeout(resolve, 500));
        const before = memory ? browserMemory(profile.folder) : null;
        let peak = before;
        sampler = memory ? setInterval(() => {
            const now = browserMemory(profile.folder);
            if (now.all > peak.all)
                peak = now;
        }, 100) : null;
        const start = process.hrtime.bigint();
        let finished, turn = null;
        if (sink === 'download') {
            const [download] = await Promise.all([page.waitForEvent('download', { timeout: 60000 }),
                page.getByRole('button', { name: 'Save as text' }).click()]);
            await download.path();
            finished = process.hrtime.bigint();
            await saveEnded(page, / was handed to the browser to download\.$/);
            await download.delete();
        } else {
            await page.getByRole('button', { name: 'Save as text' }).click();
            turn = await timePageTurn(page);
            await saveEnded(page, /^Saved /);
            finished = process.hrtime.bigint();
            await page.evaluate(async () => (await navigator.storage.getDirectory()).removeEntry(window.picked));
        }
        let after = null;
        if (memory) {
            await new Promise(resolve => setTimeout(resolve, 5000 - Number(process.hrtime.bigint() - finished) / 1e6));
            after = browserMemory(profile.folder);
        }
        return { ms: Number(finished - start) / 1e6, turn, before, peak, after };
    } finally {
        // Also when the save failed, so the benchmark ends with its error.
        clearInterval(sampler);
        await page.close();
    }
}

async function saveEnded(page, expected) {
    await page.waitForFunction(() => window.saveEnd !== undefined, null, { timeout: 600000 });
    const said = await page.evaluate(() => window.saveEnd);
    if (!expected.test(said))
        throw new Error(`the save ended with: ${said}`);
}

// Milliseconds from a click on "Next page" to page 2's text in the page,
// while a save runs; null when the save ended first.
async function timePageTurn(page) {
    // A small letter's save may end before its progress bar is seen.
    const progress = page.getByRole('progressbar', { name: 'Saving' });
    await progress.or(page.getByText(/^Saved /)).first().waitFor();
    if (!await progress.isVisible())
        return null;
    await new Promise(resolve => setTimeout(resolve, 300));
    await page.evaluate(() => {
        const marks = window.turn = {};
        document.getElementById('next').addEventListener('click', () => { marks.clicked = performance.now(); }, { capture: true, once: true });
        new MutationObserver((_, observer) => {
            marks.shown = performance.now();
            marks.saving = !document.getElementById('saving').hidden;
            observer.disconnect();
        }).observe(document.getElementById('letter'), { childList: true, characterData: true, subtree: true });
    });
    await page.getByRole('button', { name: 'Next page' }).click();
    await page.waitForFunction(() => window.turn.shown !== undefined);
    const { clicked, shown, saving } = await page.evaluate(() => window.turn);
    return saving ? shown - clicked : null;
}

// zavar-view writing the letter's text to a file.
function timeNativeSave(file, output) {
    const fd = openSync(output, 'w');
    try {
        const start = process.hrtime.bigint();
        const run = spawnSync(paths.viewer, [file], { stdio: ['ignore', fd, 'ignore'] });
        if (run.status !== 0)
            throw new Error(`zavar-view failed on ${file}`);
        return Number(process.hrtime.bigint() - start) / 1e6;
    } finally {
        closeSync(fd);
    }
}

const files = scratch();
const server = await serve(paths.site);
const browser = await launch();
try {
    const small = `${files.dir}/small.ltr`;
    const large = `${files.dir}/large.ltr`;
    writeLargeLetter(small, 50e3);
    writeLargeLetter(large, scaled(50e6));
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
    const mb = bytes => bytes / 1e6;
    const { small: s, large: l } = results;
    const line = (label, text) => console.log(`${label.padEnd(40)}${text}`);
    console.log(`Web benchmark, median of ${runs} runs, Chromium headless, ${l.bytes} and ${s.bytes} byte letters`);
    line(`first page, ${(s.bytes / 1e3).toFixed(0)} KB letter`, `${s.firstPage.toFixed(1)} ms`);
    line(`first page, ${mb(l.bytes).toFixed(0)} MB letter`,
        `${l.firstPage.toFixed(1)} ms  (${(l.firstPage / s.firstPage).toFixed(2)} x the small one; aim <= 1.2)`);
    const largeName = `the ${mb(l.bytes).toFixed(0)} MB letter`;
    line(`counting ${largeName}, page`, `${l.counting.toFixed(0)} ms  ${(mb(l.bytes) / (l.counting / 1e3)).toFixed(0)} MB/s`);
    line(`counting ${largeName}, native`, `${native.toFixed(0)} ms  ${(mb(l.bytes) / (native / 1e3)).toFixed(0)} MB/s`);
    line('page against native', `${(l.counting / native).toFixed(2)} x the native time (aim <= 2)`);

    // Saves, side by side with zavar-view in one run, in a browser whose
    // profile is on disk.
    const profileFolder = mkdtempSync(join(files.dir, 'profile-'));
    const profile = { folder: profileFolder, context: await launchProfile(profileFolder) };
    const save = `${files.dir}/save.ltr`;
    writeLargeLetter(save, saveBytes);
    const bytes = statSync(save).size;
    const nativeSaves = [], saves = { download: [], picked: [] }, turns = [];
    for (let i = 0; i < saveRuns; ++i) {
        nativeSaves.push(timeNativeSave(save, `${files.dir}/save.txt`));
        for (const sink of Object.keys(saves)) {
            const { ms, turn } = await timeSave(profile, server.origin, save, sink);
            saves[sink].push(ms);
            if (turn !== null)
                turns.push(turn);
        }
    }
    const nativeSave = median(nativeSaves);
    console.log(`Saves of a ${mb(bytes).toFixed(0)} MB letter as text, median of ${saveRuns}, click to finished file, profile on disk`);
    line('zavar-view to a file', `${nativeSave.toFixed(0)} ms`);
    for (const [sink, times] of Object.entries(saves))
        line(`page, ${sink === 'download' ? 'as a download' : 'to a picked file'}`,
            `${median(times).toFixed(0)} ms  (${(median(times) / nativeSave).toFixed(2)} x zavar-view; aim <= ${sink === 'download' ? 2 : 3})`);
    line('a page turn during the save', turns.length > 0
        ? `${Math.max(...turns).toFixed(0)} ms, the slowest of ${turns.length}  (aim < 200 ms)` : 'the save ended first');

    // Find over the same letter, against counting it in the same page.
    const finds = [];
    for (let i = 0; i < Math.min(runs, 3); ++i)
        finds.push(await timeFind(browser, server.origin, save));
    const counting200 = median(finds.map(f => f.counting));
    const finding200 = median(finds.map(f => f.finding));
    console.log(`Find, median of ${finds.length} runs, the ${mb(bytes).toFixed(0)} MB letter, "Invoice" (${finds[0].matches} matches)`);
    line(`counting the ${mb(bytes).toFixed(0)} MB letter, page`, `${counting200.toFixed(0)} ms`);
    line(`finding in the ${mb(bytes).toFixed(0)} MB letter, page`, `${finding200.toFixed(0)} ms`);
    line('find against counting', `${(finding200 / counting200).toFixed(2)} x the counting time (target <= 2)`);

    if (memoryBytes > 0) {
        writeLargeLetter(save, memoryBytes);
        const giga = mb(statSync(save).size).toFixed(0);
        console.log(`Memory of the browser's processes (proportional set size) during the save of a ${giga} MB letter as text,` +
            ' profile on disk: before the click, its growth at the peak and 5 s after the end');
        const mib = n => `${(n / 2 ** 20).toFixed(0)} MiB`;
        const signed = n => `${n < 0 ? '-' : '+'}${mib(Math.abs(n))}`;
        for (const sink of Object.keys(sinks)) {
            const { ms, before, peak, after } = await timeSave(profile, server.origin, save, sink, true);
            console.log(`  ${sink === 'download' ? 'as a download' : 'to a picked file'}, ${(ms / 1e3).toFixed(1)} s`);
            const types = [...new Set([...Object.keys(before), ...Object.keys(peak), ...Object.keys(after)])]
                .filter(type => type !== 'all').sort();
            for (const type of types)
                line(`    ${type}`, `${mib(before[type] ?? 0)}, ${signed((peak[type] ?? 0) - (before[type] ?? 0))}, ` +
                    `${signed((after[type] ?? 0) - (before[type] ?? 0))}`);
            line('    all together', `${mib(before.all)}, ${signed(peak.all - before.all)} (aim <= +300 MB), ` +
                `${signed(after.all - before.all)} (aim at most +50 MB)`);
        }
    }
    await profile.context.close();
} finally {
    await browser.close();
    await server.close();
    files.remove();
}
