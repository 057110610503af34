// SPDX-License-Identifier: MIT
// Reading in the page as a user does: a turned page from its top, the
// position announced and bounded, fields that apply once, a narrow screen,
// wrapping, the dark scheme, the file's name, the trace's legend, files
// the command line refuses; printing; settings remembered, the page in
// the URL's fragment through Back, Forward and reload, and the text size.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { describe } from 'node:test';

import { makeLetter } from './support/letters.mjs';
import { nativeFailure, nativeOutput, pageOutput } from './support/native.mjs';
import { counted, enter, expectPage, openLetter, shown, viewerSuite, viewerTest as helperTest } from './support/viewer.mjs';

const letters = {};
const env = viewerSuite(({ files }) => {
    letters.long = files.file('long.ltr', makeLetter({ lines: 230, seed: 51 }));
    letters.wide = files.file('wide.ltr', Buffer.from(`Wide;4,lines\n${'a long line of words '.repeat(30)}\nshort\n`, 'latin1'));
    letters.lines = files.file('lines.ltr', makeLetter({ lines: 1100, seed: 52, highBytes: false }));
    letters.huge = `${files.dir}/huge.ltr`;
    // Sparse: past 4 GiB at no cost on disk.
    execFileSync('truncate', ['-s', String(2 ** 32 + 1), letters.huge]);
});
const viewerTest = (...args) => helperTest(env, ...args);

const button = (viewer, name) => viewer.page.getByRole('button', { name, exact: true });

// Every message the page posts to its worker, by type.
const countRequests = `
    window.requests = [];
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
        window.requests.push(message.type);
        return post.call(this, message, ...rest);
    };`;

describe('paging and reading', () => {
    viewerTest('a turned page shows from its top; the position is announced; the Page field is bounded and applies once',
        { script: countRequests, context: { viewport: { width: 800, height: 500 } } }, async viewer => {
            await openLetter(viewer, letters.long);
            await counted(viewer, 4);
            const position = viewer.page.locator('#position');
            assert.equal(await position.getAttribute('aria-live'), 'polite');
            assert.equal(await viewer.page.locator('#page').getAttribute('max'), '4');
            // Read to the end of page 1, then turn.
            await viewer.page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
            await viewer.page.keyboard.press('PageDown');
            await expectPage(viewer, letters.long, 2);
            const top = await viewer.document.evaluate(letter => letter.getBoundingClientRect().top);
            assert.ok(top > -1 && top < 500, `the new page's top is in view (${top})`);
            await viewer.page.evaluate(() => { window.requests = []; });
            await enter(viewer, 'Page', 3);
            await expectPage(viewer, letters.long, 3);
            await viewer.page.waitForTimeout(200);
            assert.deepEqual(await viewer.page.evaluate(() => window.requests), ['show'], 'Enter asks once');
            const field = viewer.page.getByRole('spinbutton', { name: 'Page', exact: true });
            await field.fill('1234567');
            assert.ok(await field.evaluate(f => f.scrollWidth <= f.clientWidth), 'seven digits fit');
        });

    viewerTest('a key press, or a click, turns one page however quickly they come', async viewer => {
        await openLetter(viewer, letters.lines);
        await enter(viewer, 'Lines per page', 1);
        await expectPage(viewer, letters.lines, 1, { pageLines: 1 });
        // Pressed as fast as the driver types, then all in one task (before
        // any answer can come); at the end a counted letter stops.
        await viewer.page.keyboard.press('PageDown');
        for (let i = 1; i < 10; ++i)
            await viewer.page.keyboard.press('PageDown');
        await expectPage(viewer, letters.lines, 11, { pageLines: 1 });
        const burst = (count, send) => viewer.page.evaluate(({ count, send }) => {
            for (let i = 0; i < count; ++i) {
                if (send === 'Next page')
                    document.getElementById('next').click();
                else
                    document.dispatchEvent(new KeyboardEvent('keydown', { key: send, bubbles: true, cancelable: true }));
            }
        }, { count, send });
        await burst(20, 'PageDown');
        await expectPage(viewer, letters.lines, 31, { pageLines: 1 });
        await burst(7, 'PageUp');
        await expectPage(viewer, letters.lines, 24, { pageLines: 1 });
        await burst(5, 'Next page');
        await expectPage(viewer, letters.lines, 29, { pageLines: 1 });
        await counted(viewer, 1100);
        await enter(viewer, 'Page', 1095);
        await expectPage(viewer, letters.lines, 1095, { pageLines: 1 });
        await burst(10, 'PageDown');
        await expectPage(viewer, letters.lines, 1100, { pageLines: 1 });
        assert.equal(await viewer.status.textContent(), '', 'no page past the end asked for');
    });

    // Enter on a paging button until it is disabled; where focus is then.
    const ends = [['Previous page', 3, 'next'], ['Next page', 2, 'previous']];
    for (const [name, from, kept] of ends)
        viewerTest(`focus stays on a control when "${name}" reaches the end`, async viewer => {
            await openLetter(viewer, letters.long);
            await counted(viewer, 4);
            await enter(viewer, 'Page', from);
            await shown(viewer, from);
            const control = button(viewer, name);
            await control.focus();
            while (!await control.isDisabled()) {
                const before = await viewer.page.locator('#position').textContent();
                await viewer.page.keyboard.press('Enter');
                await viewer.page.waitForFunction(before => document.getElementById('position').textContent !== before, before);
            }
            assert.equal(await viewer.page.evaluate(() => document.activeElement.id), kept);
            // Enter again turns back the other way.
            await viewer.page.keyboard.press('Enter');
            await shown(viewer, name === 'Previous page' ? 2 : 3);
        });

    viewerTest('a Page field value that is no page says what is wrong, in place of an older message', async viewer => {
        await openLetter(viewer, letters.long);
        await counted(viewer, 4);
        await enter(viewer, 'Page', 2);
        await shown(viewer, 2);
        for (const bad of ['0', '-1', '2.5', '', '10000000']) {
            await enter(viewer, 'Page', 9);
            await viewer.status.getByText('Page 9 is past the end of the letter', { exact: false }).waitFor();
            await enter(viewer, 'Page', bad);
            await viewer.status.getByText('Page must be a whole number from 1 to 9,999,999.', { exact: true }).waitFor();
            assert.equal(await viewer.page.getByLabel('Page', { exact: true }).inputValue(), '4', `after ${JSON.stringify(bad)}`);
            await shown(viewer, 4);
        }
        await enter(viewer, 'Page', 1);
        await expectPage(viewer, letters.long, 1);
        assert.equal(await viewer.status.textContent(), '');
    });

    // The first line shown, from page `from` of `before` lines, is on the
    // page shown after: lines 265-330 show from line 265 at one a page.
    const lengths = [[66, 5, 1, 265], [1, 300, 66, 5], [20, 12, 66, 4], [7, 3, 10, 2], [66, 17, 10000, 1]];
    viewerTest('a new page length keeps the first line shown in view, without a message', async viewer => {
        await openLetter(viewer, letters.lines);
        await counted(viewer, 17);
        for (const [before, from, after, expected] of lengths) {
            // The Page field entered at once after the new length, as a
            // reader does: the page is the one entered, in that length.
            await enter(viewer, 'Lines per page', before);
            await enter(viewer, 'Page', from);
            await expectPage(viewer, letters.lines, from, { pageLines: before });
            await enter(viewer, 'Lines per page', after);
            await expectPage(viewer, letters.lines, expected, { pageLines: after });
            const first = (from - 1) * before + 1;
            assert.ok((expected - 1) * after < first && first <= expected * after, `line ${first} on page ${expected}`);
            assert.equal(await viewer.status.textContent(), '', `${before} to ${after} lines`);
        }
    });

    // A reader quicker than the worker: a page length and a page asked for
    // at once.  Steps in one task of the page come before any answer can;
    // `waitForLength` lets the new length's answer come before the last step.
    // From page 1 of 66 lines; the page and length that must be shown.
    const inOneTask = (viewer, steps) => viewer.page.evaluate(steps => {
        for (const [kind, id, value] of steps) {
            const target = id === 'document' ? document : document.getElementById(id);
            if (kind === 'type') {
                target.focus();
                target.value = value;
                target.dispatchEvent(new Event('input', { bubbles: true }));
            } else {
                target.dispatchEvent(new KeyboardEvent('keydown', { key: value, bubbles: true, cancelable: true }));
            }
        }
    }, steps);
    const quick = [
        { name: 'a page number typed while the new length is on its way, entered once it came', page: 12, pageLines: 20,
          steps: [['type', 'lines', '20'], ['key', 'lines', 'Enter'], ['type', 'page', '12']], waitForLength: true,
          last: ['page', 'Enter'] },
        { name: 'a page number entered at once after a new length', page: 12, pageLines: 20,
          steps: [['type', 'lines', '20'], ['key', 'lines', 'Enter'], ['type', 'page', '12'], ['key', 'page', 'Enter']] },
        { name: 'a paging key pressed in the Lines field before its new length was entered', page: 2, pageLines: 20,
          steps: [['type', 'lines', '20'], ['key', 'lines', 'PageDown']] },
        { name: 'a new length entered while a turned page is on its way', page: 4, pageLines: 20,
          steps: [['key', 'document', 'PageDown'], ['type', 'lines', '20'], ['key', 'lines', 'Enter']] },
        { name: 'a paging key at once after a new length', page: 3, pageLines: 10,
          steps: [['type', 'lines', '10'], ['key', 'lines', 'Enter'], ['key', 'document', 'PageDown'], ['key', 'document', 'PageDown']] },
    ];
    for (const { name, page, pageLines, steps, waitForLength, last } of quick)
        viewerTest(`${name}: the page asked for, in the new length`, async viewer => {
            await openLetter(viewer, letters.lines);
            await counted(viewer, 17);
            await inOneTask(viewer, steps);
            if (waitForLength) {
                await viewer.page.waitForFunction(n => document.getElementById('letter').dataset.lines === String(n), pageLines);
                await viewer.page.getByRole('spinbutton', { name: 'Page', exact: true }).press(last[1]);
            }
            await expectPage(viewer, letters.lines, page, { pageLines });
            assert.equal(await viewer.page.locator('#page').inputValue(), String(page), 'the Page field says the page shown');
            assert.equal(await viewer.page.locator('#lines').inputValue(), String(pageLines));
            assert.equal(await viewer.status.textContent(), '');
        });

    viewerTest('choosing the same file again opens it again, after another was dropped', async viewer => {
        await openLetter(viewer, letters.long);
        await expectPage(viewer, letters.long, 1);
        assert.equal(await viewer.page.locator('#file').evaluate(input => input.files.length), 0, 'the control is emptied');
        const bytes = [...readFileSync(letters.wide)];
        const dataTransfer = await viewer.page.evaluateHandle(({ bytes }) => {
            const transfer = new DataTransfer();
            transfer.items.add(new File([new Uint8Array(bytes)], 'wide.ltr'));
            return transfer;
        }, { bytes });
        await viewer.page.dispatchEvent('main', 'drop', { dataTransfer });
        await expectPage(viewer, letters.wide, 1);
        // Through the file chooser, as a user picks it.
        const [chooser] = await Promise.all([viewer.page.waitForEvent('filechooser'), viewer.page.getByLabel('Open letter').click()]);
        await chooser.setFiles(letters.long);
        await expectPage(viewer, letters.long, 1);
        await viewer.page.locator('#file-name').getByText('long.ltr', { exact: true }).waitFor();
    });
});

describe('a narrow screen', () => {
    const narrow = { context: { viewport: { width: 320, height: 640 } } };

    viewerTest('at 320 x 640 the letter comes first: five lines and the paging bar in view, the rest behind the menu', narrow,
        async viewer => {
            const menu = button(viewer, 'Menu');
            // Nothing is open yet: the menu is, for "Open letter".
            assert.equal(await menu.getAttribute('aria-expanded'), 'true');
            await openLetter(viewer, letters.long);
            await expectPage(viewer, letters.long, 1);
            const { top, line, padding } = await viewer.document.evaluate(letter => ({ top: letter.getBoundingClientRect().top,
                line: parseFloat(getComputedStyle(letter).lineHeight), padding: parseFloat(getComputedStyle(letter).paddingTop) }));
            assert.ok(top + padding + 5 * line <= 640, `five lines in view (top ${top}, line ${line})`);
            for (const name of ['Previous page', 'Next page', 'Menu']) {
                const box = await button(viewer, name).boundingBox();
                assert.ok(box.y >= 0 && box.y + box.height <= top, `${name} above the letter`);
            }
            assert.equal(await menu.getAttribute('aria-expanded'), 'false');
            assert.equal(await viewer.page.getByLabel('Lines per page').isVisible(), false);
            // By keyboard: Tab reaches the menu button, Enter opens it,
            // Escape folds it and leaves focus on the button.
            await viewer.page.locator('body').focus();
            await viewer.page.keyboard.press('Tab');
            assert.equal(await viewer.page.evaluate(() => document.activeElement.id), 'menu-button');
            await viewer.page.keyboard.press('Enter');
            assert.equal(await menu.getAttribute('aria-expanded'), 'true');
            assert.equal(await menu.getAttribute('aria-controls'), 'menu');
            await viewer.page.keyboard.press('Tab');
            assert.equal(await viewer.page.evaluate(() => document.activeElement.id), 'file');
            await viewer.page.getByLabel('Lines per page').focus();
            await viewer.page.keyboard.press('Escape');
            assert.equal(await menu.getAttribute('aria-expanded'), 'false');
            assert.equal(await viewer.page.getByLabel('Lines per page').isVisible(), false);
            assert.equal(await viewer.page.evaluate(() => document.activeElement.id), 'menu-button');
            // The keys and the bar page on with the menu folded.
            await viewer.page.keyboard.press('PageDown');
            await expectPage(viewer, letters.long, 2);
            await button(viewer, 'Next page').click();
            await expectPage(viewer, letters.long, 3);
        });

    viewerTest('a file that is no letter opens the menu again for another', narrow, async viewer => {
        await openLetter(viewer, letters.long);
        await expectPage(viewer, letters.long, 1);
        await button(viewer, 'Menu').click();
        await openLetter(viewer, letters.huge);
        await viewer.status.getByText('huge.ltr: File too large').waitFor();
        assert.equal(await button(viewer, 'Menu').getAttribute('aria-expanded'), 'true');
        assert.equal(await viewer.page.getByLabel('Open letter').isVisible(), true);
    });

    viewerTest('wide, every control shows and there is no menu button', { context: { viewport: { width: 1280, height: 800 } } }, async viewer => {
        await openLetter(viewer, letters.long);
        await expectPage(viewer, letters.long, 1);
        assert.equal(await button(viewer, 'Menu').count(), 0);
        for (const label of ['Lines per page', 'Character set', 'Find', 'Open letter'])
            assert.equal(await viewer.page.getByLabel(label, { exact: true }).isVisible(), true, label);
    });
});

describe('look, files and settings', () => {

    viewerTest('"Wrap long lines" wraps the page, and the choice is remembered', async viewer => {
        await openLetter(viewer, letters.wide);
        await expectPage(viewer, letters.wide, 1);
        const overflows = () => viewer.document.evaluate(letter => letter.scrollWidth > letter.clientWidth);
        assert.equal(await overflows(), true);
        await viewer.page.getByLabel('Wrap long lines').check();
        assert.equal(await overflows(), false);
        await viewer.page.reload();
        assert.equal(await viewer.page.getByLabel('Wrap long lines').isChecked(), true);
    });

    for (const scheme of ['light', 'dark'])
        viewerTest(`follows prefers-color-scheme: ${scheme}`, { context: { colorScheme: scheme } }, async viewer => {
            await openLetter(viewer, letters.long);
            await expectPage(viewer, letters.long, 1);
            const brightness = await viewer.page.evaluate(() => [':root', '#letter', '#charset'].map(selector => {
                const element = document.querySelector(selector);
                const [r, g, b] = getComputedStyle(element).backgroundColor.match(/\d+/g).map(Number);
                const [ir, ig, ib] = getComputedStyle(element).color.match(/\d+/g).map(Number);
                return { back: (r + g + b) / 3, ink: (ir + ig + ib) / 3 };
            }));
            for (const { back, ink } of brightness)
                assert.ok(scheme === 'dark' ? back < 60 && ink > 180 : back > 200 && ink < 80, JSON.stringify(brightness));
        });

    viewerTest('a dropped file\'s name is shown and is the tab\'s title', async viewer => {
        const bytes = [...readFileSync(letters.long)];
        const dataTransfer = await viewer.page.evaluateHandle(({ bytes }) => {
            const transfer = new DataTransfer();
            transfer.items.add(new File([new Uint8Array(bytes)], 'Memo to <all>.ltr'));
            return transfer;
        }, { bytes });
        await viewer.page.dispatchEvent('main', 'drop', { dataTransfer });
        await expectPage(viewer, letters.long, 1);
        await viewer.page.locator('#file-name').getByText('Memo to <all>.ltr', { exact: true }).waitFor();
        assert.equal(await viewer.page.title(), 'Memo to <all>.ltr – Letter viewer');
    });

    viewerTest('the trace has a legend, and the character set waits while it is shown', async viewer => {
        await openLetter(viewer, letters.long);
        const legend = viewer.page.getByText('What the trace’s numbers mean');
        assert.equal(await legend.isVisible(), false);
        await viewer.page.getByLabel('View').selectOption('trace');
        await expectPage(viewer, letters.long, 1, { format: 'trace' });
        assert.equal(await legend.isVisible(), true);
        assert.equal(await viewer.page.getByLabel('Character set').isDisabled(), true);
        await viewer.page.getByLabel('View').selectOption('text');
        await expectPage(viewer, letters.long, 1);
        assert.equal(await viewer.page.getByLabel('Character set').isDisabled(), false);
    });

    viewerTest('a file past 4 GiB is refused as the command line refuses it', async viewer => {
        assert.match(nativeFailure(letters.huge).stderr, /huge\.ltr: File too large/);
        await openLetter(viewer, letters.huge);
        await viewer.status.getByText('huge.ltr: File too large').waitFor();
        assert.equal(await viewer.document.count(), 0);
    });

    viewerTest('lines per page from 1 to 10,000, with a message for anything else', async viewer => {
        await openLetter(viewer, letters.long);
        await counted(viewer, 4);
        for (const bad of [0, 10001, 1.5, 100000000]) {
            await enter(viewer, 'Lines per page', bad);
            await viewer.status.getByText('Lines per page must be a whole number from 1 to 10,000.').waitFor();
            assert.equal(await viewer.page.getByLabel('Lines per page').inputValue(), '66');
        }
        await enter(viewer, 'Lines per page', 10000);
        await counted(viewer, 1);
        await expectPage(viewer, letters.long, 1, { pageLines: 10000 });
    });
});

// window.print() records that it was called, and what the print shows.
const recordPrint = 'window.printed = 0; window.print = () => { ++window.printed; };';

describe('printing', () => {
    viewerTest('prints the letter without the controls: the page shown, or every page on a sheet of its own',
        { script: recordPrint }, async viewer => {
            await openLetter(viewer, letters.long);
            await enter(viewer, 'Lines per page', 60);
            await counted(viewer, 4);
            await viewer.page.emulateMedia({ media: 'print' });
            for (const hidden of ['header', '.controls'])
                assert.equal(await viewer.page.locator(hidden).isVisible(), false, `${hidden} not printed`);
            assert.equal(await viewer.document.isVisible(), true);
            await viewer.page.emulateMedia({ media: 'screen' });
            await button(viewer, 'Print letter').click();
            await viewer.page.waitForFunction(() => window.printed === 1);
            await viewer.page.emulateMedia({ media: 'print' });
            const sheets = await viewer.page.locator('.sheet').evaluateAll(all =>
                all.map(sheet => ({ text: sheet.textContent, visible: sheet.offsetParent !== null, breaks: getComputedStyle(sheet).breakAfter })));
            assert.equal(sheets.length, 4);
            sheets.forEach((sheet, i) => {
                assert.equal(sheet.text, pageOutput(letters.long, { page: i + 1, pageLines: 60 }), `sheet ${i + 1}`);
                assert.equal(sheet.visible, true);
                assert.equal(sheet.breaks, i < 3 ? 'page' : 'auto');
            });
            assert.equal(await viewer.document.isVisible(), false, 'the page shown is not printed twice');
        });

    viewerTest('a letter of more than 1,000 pages prints its first 1,000 and says so', { script: recordPrint }, async viewer => {
        await openLetter(viewer, letters.lines);
        await enter(viewer, 'Lines per page', 1);
        await counted(viewer, 1100);
        await button(viewer, 'Print letter').click();
        await viewer.status.getByText('The letter has more than 1,000 pages: only its first 1,000 pages are printed.', { exact: false }).waitFor();
        assert.equal(await viewer.page.locator('.sheet').count(), 1000);
        assert.equal(await viewer.page.locator('.sheet').nth(999).textContent(), pageOutput(letters.lines, { page: 1000, pageLines: 1 }));
    });
});

describe('remembered and linkable', () => {
    viewerTest('lines per page, character set, view, wrapping and text size last across visits', async viewer => {
        await enter(viewer, 'Lines per page', 20);
        await viewer.page.getByLabel('Character set').selectOption('cp850');
        await viewer.page.getByLabel('Wrap long lines').check();
        await button(viewer, 'Larger text').click();
        await viewer.page.getByLabel('View').selectOption('trace');
        await viewer.page.reload();
        await viewer.page.waitForFunction(() => document.querySelectorAll('#charset option').length > 1);
        assert.equal(await viewer.page.getByLabel('Lines per page').inputValue(), '20');
        assert.equal(await viewer.page.getByLabel('Character set').inputValue(), 'cp850');
        assert.equal(await viewer.page.getByLabel('View').inputValue(), 'trace');
        assert.equal(await viewer.page.getByLabel('Wrap long lines').isChecked(), true);
        await openLetter(viewer, letters.long);
        await expectPage(viewer, letters.long, 1, { pageLines: 20, format: 'trace', charset: 'cp850' });
        await viewer.page.getByLabel('View').selectOption('text');
        await expectPage(viewer, letters.long, 1, { pageLines: 20, charset: 'cp850' });
        assert.equal(await viewer.document.evaluate(letter => getComputedStyle(letter).getPropertyValue('--letter-scale') ||
            getComputedStyle(document.documentElement).getPropertyValue('--letter-scale')), '1.15');
    });

    viewerTest('the page is in the fragment: Back, Forward and reload return to it', async viewer => {
        await openLetter(viewer, letters.long);
        await expectPage(viewer, letters.long, 1);
        assert.match(viewer.page.url(), /#page=1$/);
        await button(viewer, 'Next page').click();
        await expectPage(viewer, letters.long, 2);
        await enter(viewer, 'Page', 4);
        await expectPage(viewer, letters.long, 4);
        assert.match(viewer.page.url(), /#page=4$/);
        await viewer.page.goBack();
        await expectPage(viewer, letters.long, 2);
        await viewer.page.goBack();
        await expectPage(viewer, letters.long, 1);
        await viewer.page.goForward();
        await expectPage(viewer, letters.long, 2);
        await viewer.page.reload();
        await viewer.page.waitForFunction(() => document.querySelectorAll('#charset option').length > 1);
        await openLetter(viewer, letters.long);
        await expectPage(viewer, letters.long, 2);
    });

    viewerTest('text size by buttons and by Ctrl + and Ctrl -', async viewer => {
        await openLetter(viewer, letters.long);
        await expectPage(viewer, letters.long, 1);
        const size = () => viewer.document.evaluate(letter => parseFloat(getComputedStyle(letter).fontSize));
        const start = await size();
        await button(viewer, 'Larger text').click();
        const larger = await size();
        assert.ok(larger > start, `${larger} > ${start}`);
        await viewer.document.focus();
        await viewer.page.keyboard.press('Control+-');
        await viewer.page.keyboard.press('Control+-');
        assert.ok(await size() < start);
        await viewer.page.keyboard.press('Control+=');
        assert.equal(await size(), start);
        for (let i = 0; i < 12; ++i)
            await viewer.page.keyboard.press('Control+-');
        assert.equal(await button(viewer, 'Smaller text').isDisabled(), true, 'a smallest size');
        await shown(viewer, 1);
    });
});
