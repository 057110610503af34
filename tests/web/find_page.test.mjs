// SPDX-License-Identifier: MIT
// Find in the whole letter, in the page in headless Chromium, driven by
// role, name and key as a user would: each match is shown on the page
// zavar-view writes for it, marked at its place there.
import assert from 'node:assert/strict';
import { copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { makeLetter, writeLargeLetter } from './support/letters.mjs';
import { expectedMatches, nativePages } from './support/matches.mjs';
import { nativeOutput, pageOutput } from './support/native.mjs';
import { paths } from './support/paths.mjs';
import { counted, enter, expectPage, openLetter, openViewer, viewerSuite, viewerTest as helperTest } from './support/viewer.mjs';

const letters = {};
const env = viewerSuite(({ files }) => {
    letters.long = files.file('long.ltr', makeLetter({ lines: 230, seed: 21 }));
    // In cp866: ПРИВЕТ привет, then ПрИвЕт on a line of its own.
    letters.cyrillic = files.file('cyrillic.ltr', Buffer.from([...Buffer.from('Words;1,two lines\n'),
        0x8F, 0x90, 0x88, 0x82, 0x85, 0x92, 0x20, 0xAF, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2, 0x0A, 0x8F, 0xE0, 0x88, 0xA2, 0x85, 0xE2, 0x0A]));
});
const viewerTest = (...args) => helperTest(env, ...args);

// Waits for "Match k of n" (k from 1) with match k marked on its page:
// the page is the viewer's, the mark at the match's place on it.
async function expectMatch(viewer, file, options, matches, k) {
    const [page, start] = matches[k - 1];
    await viewer.page.locator('#matches').getByText(`Match ${k} of ${matches.length}`, { exact: true }).waitFor();
    await expectPage(viewer, file, page, options);
    const mark = await viewer.page.locator('#letter mark').evaluate(mark => {
        const before = document.createRange();
        before.setStart(document.getElementById('letter'), 0);
        before.setEndBefore(mark);
        return { start: before.toString().length, text: mark.textContent };
    });
    assert.equal(mark.start, start, `match ${k}`);
    return mark.text;
}

describe('find in the whole letter', () => {
    viewerTest('from the page shown, Enter, Shift+Enter and F3 go from match to match, round at the ends', async viewer => {
        const options = { pageLines: 20 };
        const matches = expectedMatches(nativePages(letters.long, options), 'MEETING', false);
        assert.ok(matches.length > 4 && new Set(matches.map(([page]) => page)).size > 3, 'matches on several pages');
        await openLetter(viewer, letters.long);
        await enter(viewer, 'Lines per page', 20);
        await counted(viewer, 12);
        await enter(viewer, 'Page', 3);
        await expectPage(viewer, letters.long, 3, options);
        const field = viewer.page.getByRole('searchbox', { name: 'Find' });
        await field.fill('MEETING');
        await field.press('Enter');
        let k = matches.findIndex(([page]) => page >= 3) + 1;
        assert.equal((await expectMatch(viewer, letters.long, options, matches, k)).toLowerCase(), 'meeting');
        const steps = [['Enter', 1], ['F3', 1], ['Shift+Enter', -1], ['Shift+F3', -1]];
        for (const [key, step] of steps) {
            await viewer.page.keyboard.press(key);
            k += step;
            await expectMatch(viewer, letters.long, options, matches, k);
        }
        // F3 works wherever the focus is; the buttons do the same.
        await viewer.page.getByRole('heading', { name: 'Letter viewer' }).click();
        await viewer.page.keyboard.press('F3');
        await expectMatch(viewer, letters.long, options, matches, ++k);
        await viewer.page.getByRole('button', { name: 'Previous match' }).click();
        await expectMatch(viewer, letters.long, options, matches, --k);
        for (let i = k; i > 1; --i)
            await viewer.page.getByRole('button', { name: 'Previous match' }).click();
        await expectMatch(viewer, letters.long, options, matches, 1);
        await field.press('Shift+Enter');
        await expectMatch(viewer, letters.long, options, matches, matches.length);
        await field.press('Enter');
        await expectMatch(viewer, letters.long, options, matches, 1);
        // Turning the page leaves the mark behind.
        await viewer.page.getByRole('button', { name: 'Next page' }).click();
        await expectPage(viewer, letters.long, matches[0][0] + 1, options);
        assert.equal(await viewer.page.locator('#letter mark').count(), 0);
    });

    // What follows a match found: a search with none takes its mark off.
    const failing = [['another word', 'zebra', false], ['the same word, matching case', 'mEeTiNg', true]];
    for (const [what, query, matchCase] of failing)
        viewerTest(`a find with no match after one with matches leaves no mark: ${what}`, async viewer => {
            await openLetter(viewer, letters.long);
            await expectPage(viewer, letters.long, 1);
            const field = viewer.page.getByRole('searchbox', { name: 'Find' });
            await field.fill('MEETING');
            await field.press('Enter');
            const matches = expectedMatches(nativePages(letters.long, {}), 'MEETING', false);
            await expectMatch(viewer, letters.long, {}, matches, 1);
            await field.fill(query);
            if (matchCase)
                await viewer.page.getByLabel('Match case').check();
            await field.press('Enter');
            await viewer.page.locator('#matches').getByText(`No match for “${query}”`, { exact: true }).waitFor();
            assert.equal(await viewer.page.locator('#letter mark').count(), 0);
            await expectPage(viewer, letters.long, matches[0][0]);
        });

    viewerTest('in the chosen character set, matching case when asked; not in the trace view', async viewer => {
        await openLetter(viewer, letters.cyrillic);
        await viewer.page.getByLabel('Character set').selectOption('cp866');
        await expectPage(viewer, letters.cyrillic, 1, { charset: 'cp866' });
        const field = viewer.page.getByRole('searchbox', { name: 'Find' });
        await field.fill('ПРИВЕТ');
        await field.press('Enter');
        const options = { charset: 'cp866' };
        const pages = nativePages(letters.cyrillic, options);
        const all = expectedMatches(pages, 'ПРИВЕТ', false);
        assert.equal(all.length, 3);
        assert.equal(await expectMatch(viewer, letters.cyrillic, options, all, 1), 'ПРИВЕТ');
        await field.press('Enter');
        assert.equal(await expectMatch(viewer, letters.cyrillic, options, all, 2), 'привет');
        await viewer.page.getByLabel('Match case').check();
        await expectMatch(viewer, letters.cyrillic, options, expectedMatches(pages, 'ПРИВЕТ', true), 1);
        // Another character set reads other letters from the same bytes.
        await viewer.page.getByLabel('Match case').uncheck();
        await viewer.page.getByLabel('Character set').selectOption('cp1251');
        await viewer.page.locator('#matches').getByText('No match for “ПРИВЕТ”').waitFor();
        await field.fill('nothing like it');
        await field.press('Enter');
        await viewer.page.locator('#matches').getByText('No match for “nothing like it”').waitFor();
        await viewer.page.getByLabel('View').selectOption({ label: 'Trace' });
        await expectPage(viewer, letters.cyrillic, 1, { charset: 'cp1251', format: 'trace' });
        assert.equal(await field.isDisabled(), true);
        assert.equal(await viewer.page.locator('#matches').textContent(), '');
    });
});

// Every non-overlapping match of `query` in the native viewer's whole
// output, line by line (no match spans a line, so none spans a page).
function nativeTotal(file, query) {
    const needle = query.toLowerCase();
    let total = 0;
    for (const line of pageOutput(file).split('\n').map(text => text.toLowerCase()))
        for (let at = line.indexOf(needle); at >= 0; at = line.indexOf(needle, at + needle.length))
            ++total;
    return total;
}

viewerTest('a 30 MB letter searched while it is counted: the first match comes first, then the whole count', async viewer => {
    const big = `${env.files.dir}/big.ltr`;
    writeLargeLetter(big, 30e6);
    await viewer.page.evaluate(() => {
        window.said = [];
        new MutationObserver(() => window.said.push(document.getElementById('matches').textContent))
            .observe(document.getElementById('matches'), { childList: true, characterData: true, subtree: true });
    });
    await openLetter(viewer, big);
    await expectPage(viewer, big, 1);
    const field = viewer.page.getByRole('searchbox', { name: 'Find' });
    await field.fill('Crates Signed');
    await field.press('Enter');
    const total = nativeTotal(big, 'Crates Signed');
    assert.ok(total > 1000);
    await viewer.page.locator('#matches').getByText(`Match 1 of ${total.toLocaleString('en')}`, { exact: true }).waitFor({ timeout: 120000 });
    const said = await viewer.page.evaluate(() => window.said);
    const first = said.find(text => text.startsWith('Match 1 of'));
    assert.match(first, /^Match 1 of [\d,]+ so far, searching… \d+%$/);
    assert.equal(await viewer.page.locator('#letter mark').textContent(), 'crates signed');
    assert.equal(await viewer.page.locator('#matches').getAttribute('aria-busy'), 'false');
});

// The one-file page inlines the page's and the worker's modules; the find
// and the built-in code pages come with them.
test('the one-file page from file:// finds too, in a code page of the module\'s own tables', async () => {
    const single = join(env.files.dir, 'letter-viewer.html');
    copyFileSync(join(paths.site, '..', 'letter-viewer.html'), single);
    const viewer = await openViewer(env, { url: pathToFileURL(single).href });
    try {
        const options = { charset: 'cp852' };
        await openLetter(viewer, letters.long);
        await viewer.page.getByLabel('Character set').selectOption('cp852');
        await expectPage(viewer, letters.long, 1, options);
        const field = viewer.page.getByRole('searchbox', { name: 'Find' });
        await field.fill('INVOICE');
        await field.press('Enter');
        const matches = expectedMatches(nativePages(letters.long, options), 'INVOICE', false);
        await expectMatch(viewer, letters.long, options, matches, 1);
        await field.press('Enter');
        await expectMatch(viewer, letters.long, options, matches, 2);
    } finally {
        await viewer.close();
    }
});
