// SPDX-License-Identifier: MIT
// The letter viewer page in headless Chromium, driven by role and name as
// a user would: every page it shows is compared with what zavar-view
// writes for the same file and options.
import assert from 'node:assert/strict';
import { readFileSync, truncateSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { describe } from 'node:test';

import { allBytesLetter, makeLetter, writeLargeLetter } from './support/letters.mjs';
import { detectionLetters, nativeOutput, pageOutput } from './support/native.mjs';
import { paths } from './support/paths.mjs';
import { counted, enter, expectPage, openLetter, shown, viewerSuite, viewerTest as helperTest, withoutPicker }
    from './support/viewer.mjs';

const { charsets } = await import(join(paths.npm, 'charsets.mjs'));
const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

const letters = {};
const detection = detectionLetters();
const env = viewerSuite(({ files }) => {
    for (const [i, { bytes }] of detection.entries())
        letters[`detect${i}`] = files.file(`detect-${i}.ltr`, bytes);
    letters.long = files.file('long.ltr', makeLetter({ lines: 230, seed: 21 }));
    letters.crlf = files.file('crlf.ltr', makeLetter({ lines: 90, seed: 22, crlf: true }));
    letters.exact = files.file('exact.ltr', makeLetter({ lines: 132, seed: 23 }));
    letters.bytes = files.file('bytes.ltr', allBytesLetter());
    letters.notLetter = files.file('notes.txt', Buffer.from('plain notes, no header here\n'));
    letters.truncated = files.file('cut.ltr', Buffer.from('Letter;12'));
});
const viewerTest = (...args) => helperTest(env, ...args);

describe('reading a letter', () => {
    // Detect, the default: the page zavar-view -c auto finds, named beside
    // the control, on the letter's last page too.
    for (const [i, { name, text, page }] of detection.entries())
        viewerTest(`Detect reads the ${name} letter in ${page} on every page and says so`, async viewer => {
            const file = letters[`detect${i}`];
            await openLetter(viewer, file);
            await expectPage(viewer, file, 1);
            await viewer.page.locator('#detected').getByText(`Detected: ${page}`, { exact: true }).waitFor();
            const last = Math.ceil(text.split('\n').length / 66);
            if (last > 1) {
                await enter(viewer, 'Page', last);
                await expectPage(viewer, file, last);
                assert.equal(await viewer.document.textContent(), nativeOutput(file, { charset: 'auto', page: last }));
            }
        });

    viewerTest('opened by the file input, paged forward and back by button, key and the Page field', async viewer => {
        await openLetter(viewer, letters.long);
        await expectPage(viewer, letters.long, 1);
        await viewer.page.getByText('Format: PC File 5.0 - Letter').waitFor();
        await counted(viewer, 4);
        await viewer.page.getByRole('button', { name: 'Next page' }).click();
        await expectPage(viewer, letters.long, 2);
        await viewer.page.keyboard.press('PageDown');
        await expectPage(viewer, letters.long, 3);
        await viewer.page.getByRole('button', { name: 'Previous page' }).click();
        await expectPage(viewer, letters.long, 2);
        await viewer.page.keyboard.press('PageUp');
        await expectPage(viewer, letters.long, 1);
        assert.equal(await viewer.page.getByRole('button', { name: 'Previous page' }).isDisabled(), true);
        await enter(viewer, 'Page', 4);
        await expectPage(viewer, letters.long, 4);
        assert.equal(await viewer.page.getByRole('button', { name: 'Next page' }).isDisabled(), true);
        await enter(viewer, 'Page', 2, 'Tab');
        await expectPage(viewer, letters.long, 2);
    });

    viewerTest('opened by dropping a file on the page, starting again at page 1', async viewer => {
        await openLetter(viewer, letters.long);
        await enter(viewer, 'Page', 3);
        await expectPage(viewer, letters.long, 3);
        const bytes = [...readFileSync(letters.crlf)];
        const dataTransfer = await viewer.page.evaluateHandle(({ name, bytes }) => {
            const transfer = new DataTransfer();
            transfer.items.add(new File([new Uint8Array(bytes)], name));
            return transfer;
        }, { name: 'crlf.ltr', bytes });
        await viewer.page.dispatchEvent('main', 'drop', { dataTransfer });
        await counted(viewer, 2);
        await expectPage(viewer, letters.crlf, 1);
        await viewer.page.getByRole('button', { name: 'Next page' }).click();
        await expectPage(viewer, letters.crlf, 2);
    });

    viewerTest('lines per page and character set take effect without reloading the page', async viewer => {
        await openLetter(viewer, letters.long);
        await counted(viewer, 4);
        await enter(viewer, 'Lines per page', 20);
        await counted(viewer, 12);
        await expectPage(viewer, letters.long, 1, { pageLines: 20 });
        await enter(viewer, 'Page', 12);
        await expectPage(viewer, letters.long, 12, { pageLines: 20 });
        // Line 221, the first shown, is on page 32 of 7 lines.
        await enter(viewer, 'Lines per page', 7, 'Tab');
        await expectPage(viewer, letters.long, 32, { pageLines: 7 });
        await viewer.page.getByLabel('Character set').selectOption('cp850');
        await viewer.page.getByRole('button', { name: 'Previous page' }).click();
        await expectPage(viewer, letters.long, 31, { pageLines: 7, charset: 'cp850' });
    });

    viewerTest('every character set offered converts as the native viewer does', async viewer => {
        await openLetter(viewer, letters.bytes);
        await expectPage(viewer, letters.bytes, 1);
        const offered = await viewer.page.locator('#charset option').evaluateAll(options => options.map(o => o.value));
        // Detect, then all of the module's list, the DOS code pages first, none dropped.
        assert.deepEqual(offered, ['auto', ...charsets.map(({ name }) => name)]);
        assert.deepEqual(offered.slice(1, 15), ['cp437', 'cp737', 'cp850', 'cp852', 'cp855', 'cp857', 'cp858', 'cp860',
            'cp861', 'cp862', 'cp863', 'cp865', 'cp866', 'cp869']);
        for (const charset of offered) {
            await viewer.page.getByLabel('Character set').selectOption(charset);
            await expectPage(viewer, letters.bytes, 1, { charset });
        }
    });

    viewerTest('the trace view shows the filter\'s calls of each page', async viewer => {
        await openLetter(viewer, letters.crlf);
        await viewer.page.getByLabel('View').selectOption({ label: 'Trace' });
        await expectPage(viewer, letters.crlf, 1, { format: 'trace' });
        await viewer.page.getByRole('button', { name: 'Next page' }).click();
        await expectPage(viewer, letters.crlf, 2, { format: 'trace' });
        await viewer.page.getByRole('button', { name: 'Previous page' }).click();
        await expectPage(viewer, letters.crlf, 1, { format: 'trace' });
    });

    viewerTest('a page past the end shows the last page, and says so', async viewer => {
        await openLetter(viewer, letters.exact);
        await counted(viewer, 2);
        for (const n of [3, 40]) {
            await enter(viewer, 'Page', n);
            await viewer.status.getByText(`Page ${n} is past the end of the letter, which has 2 pages: this is its last page.`).waitFor();
            await expectPage(viewer, letters.exact, 2);
        }
        await enter(viewer, 'Page', 1);
        await expectPage(viewer, letters.exact, 1);
        assert.equal(await viewer.status.textContent(), '');
    });
});

describe('errors in words', () => {
    for (const [what, name] of [['a file that is not a letter', 'notLetter'], ['a truncated header', 'truncated']])
        viewerTest(what, async viewer => {
            await openLetter(viewer, letters.long);
            await expectPage(viewer, letters.long, 1);
            await openLetter(viewer, letters[name]);
            await viewer.status.getByText('This file is not a letter: it ends inside the header.').waitFor();
            assert.equal(await viewer.document.count(), 0, 'no page of the earlier letter left shown');
            assert.equal(await viewer.page.getByRole('button', { name: 'Save as text' }).isDisabled(), true);
            await openLetter(viewer, letters.crlf);
            await expectPage(viewer, letters.crlf, 1);
            assert.equal(await viewer.status.textContent(), '');
        });

    viewerTest('a file that can no longer be read while it is counted', async viewer => {
        const doomed = `${env.files.dir}/doomed.ltr`;
        writeLargeLetter(doomed, 30e6);
        await openLetter(viewer, doomed);
        await shown(viewer, 1);
        truncateSync(doomed, 100);
        await viewer.status.getByText('The file could not be read.').waitFor();
        // The count has stopped, and says so by no longer counting.
        await viewer.page.getByText(/^Page 1$/).waitFor();
        assert.equal(await viewer.page.getByRole('progressbar', { name: 'Counting pages' }).count(), 0);
    });
});

viewerTest('a 50 MB letter: the first page is shown before the count ends, the last one is right', async viewer => {
    const big = `${env.files.dir}/big.ltr`;
    writeLargeLetter(big, 50e6);
    // What the page says when it first shows text.
    await viewer.page.evaluate(() => {
        new MutationObserver((_, observer) => {
            window.firstPage = { countingShown: !document.getElementById('counting').hidden, position: document.getElementById('position').textContent };
            observer.disconnect();
        }).observe(document.getElementById('letter'), { childList: true, characterData: true, subtree: true });
    });
    await openLetter(viewer, big);
    await shown(viewer, 1);
    const first = await viewer.page.evaluate(() => window.firstPage);
    assert.deepEqual(first, { countingShown: true, position: 'Page 1, counting pages…' });
    assert.equal(await viewer.document.textContent(), pageOutput(big, { page: 1 }));
    const position = viewer.page.getByText(/^Page 1 of \d+$/);
    await position.waitFor({ timeout: 120000 });
    const pages = Number((await position.textContent()).match(/of (\d+)/)[1]);
    assert.equal(await viewer.page.getByRole('progressbar', { name: 'Counting pages' }).count(), 0, 'progress bar hidden');
    for (const [n, expected] of [[pages, pages], [pages + 1, pages], [2, 2]]) {
        await enter(viewer, 'Page', n);
        await expectPage(viewer, big, expected);
    }
});

viewerTest('saves the whole letter as text and as HTML in the chosen character set', { script: withoutPicker }, async viewer => {
    await openLetter(viewer, letters.long);
    await viewer.page.getByLabel('Character set').selectOption('cp1252');
    for (const [button, name, format] of [['Save as text', 'long.txt', 'text'], ['Save as HTML', 'long.html', 'html']]) {
        const [download] = await Promise.all([
            viewer.page.waitForEvent('download'),
            viewer.page.getByRole('button', { name: button }).click(),
        ]);
        assert.equal(download.suggestedFilename(), name);
        const saved = readFileSync(await download.path(), 'utf8');
        assert.equal(saved, nativeOutput(letters.long, { format, charset: 'cp1252' }), button);
    }
});

describe('access', () => {
    viewerTest('the policy allows no connection beyond the page\'s own origin', async viewer => {
        const policy = await viewer.page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
        assert.match(policy, /default-src 'none'/);
        assert.match(policy, /connect-src 'self'(;|$)/);
        // A connection attempted from the page is refused by the policy.
        const violated = await viewer.page.evaluate(() => new Promise(resolve => {
            document.addEventListener('securitypolicyviolation', event => resolve(event.effectiveDirective), { once: true });
            fetch('http://example.invalid/').catch(() => {});
        }));
        assert.equal(violated, 'connect-src');
    });

    viewerTest('every control is reached by Tab and shows its focus', async viewer => {
        await openLetter(viewer, letters.long);
        await enter(viewer, 'Page', 2);
        await shown(viewer, 2);
        // A click on the heading puts the starting point of Tab at the top.
        await viewer.page.getByRole('heading', { name: 'Letter viewer' }).click();
        const reached = [];
        for (let i = 0; i < 24; ++i) {
            await viewer.page.keyboard.press('Tab');
            reached.push(await viewer.page.evaluate(() => {
                const element = document.activeElement;
                if (element === document.body)
                    return null;  // past the last control
                const style = getComputedStyle(element);
                return { id: element.id, outline: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 };
            }));
        }
        reached.splice(reached.indexOf(null));
        const ids = reached.map(r => r.id);
        for (const id of ['file', 'previous', 'page', 'next', 'lines', 'charset', 'view', 'find', 'find-previous', 'find-next',
            'match-case', 'wrap', 'smaller', 'larger', 'print-page', 'print-letter', 'save-text', 'save-html', 'letter'])
            assert.ok(ids.includes(id), `${id} reached by Tab (${ids})`);
        assert.deepEqual(reached.filter(r => !r.outline), [], 'focus visible');
    });

    viewerTest('works 320 pixels wide', { context: { viewport: { width: 320, height: 640 } } }, async viewer => {
        await openLetter(viewer, letters.long);
        await expectPage(viewer, letters.long, 1);
        const inside = async names => {
            assert.ok(await viewer.page.evaluate(() => document.documentElement.scrollWidth <= 320), 'no sideways scrolling of the page');
            for (const name of names) {
                const box = await viewer.page.getByRole('button', { name, exact: true }).boundingBox();
                assert.ok(box.x >= 0 && box.x + box.width <= 320, `${name} inside the width`);
            }
        };
        await inside(['Menu', 'Previous page', 'Next page']);
        await viewer.page.getByRole('button', { name: 'Menu' }).click();
        await inside(['Save as text', 'Save as HTML', 'Print letter', 'Next match']);
        await viewer.page.getByRole('button', { name: 'Next page' }).click();
        await expectPage(viewer, letters.long, 2);
    });

    // The engine is injected as a script of its own, which the page's
    // policy would refuse.  Wide, and narrow with the menu folded and open.
    const layouts = [['wide', { width: 1280, height: 720 }, false], ['320 wide', { width: 320, height: 640 }, false],
        ['320 wide, the menu open', { width: 320, height: 640 }, true]];
    for (const [layout, viewport, menu] of layouts)
        viewerTest(`axe-core finds no serious or critical violation with a letter open, ${layout}`, { context: { bypassCSP: true, viewport } },
            async viewer => {
                await openLetter(viewer, letters.long);
                await counted(viewer, 4);
                if (menu)
                    await viewer.page.getByRole('button', { name: 'Menu' }).click();
                await viewer.page.addScriptTag({ path: axePath });
                const violations = await viewer.page.evaluate(async () => (await window.axe.run()).violations
                    .filter(v => v.impact === 'serious' || v.impact === 'critical')
                    .map(v => `${v.id}: ${v.nodes.map(n => n.target).join(', ')}`));
                assert.deepEqual(violations, []);
            });
});
