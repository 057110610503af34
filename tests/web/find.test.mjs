// SPDX-License-Identifier: MIT
// Find in the whole letter, as the page's worker runs it, against the
// native viewer's pages: every match on the page the viewer writes, at its
// place there, case ignored per character unless asked for, in character
// sets from the module's iconv and from its built-in tables.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeLetter, scratch } from './support/letters.mjs';
import { expectedMatches, nativePages } from './support/matches.mjs';
import { paths } from './support/paths.mjs';

// The worker's search, from the module's shared code in the Node package.
const { loadZavar } = await import(join(paths.npm, 'core.mjs'));
const { Search } = await import(join(paths.npm, 'find.mjs'));
const zavar = await loadZavar({ wasmBinary: readFileSync(join(paths.npm, 'zavar_avo.wasm')) });

// Lines in a code page's bytes after a header: each given as bytes.
function bytesLetter(lines) {
    return Buffer.concat([Buffer.from('Words;1,lines of words\n'), ...lines.map(line => Buffer.concat([Buffer.from(line), Buffer.from('\n')]))]);
}

const cyrillic = bytesLetter([
    [0x8F, 0x90, 0x88, 0x82, 0x85, 0x92, 0x20, 0xAF, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2],  // in cp866: ПРИВЕТ привет
    [0x8F, 0xE0, 0x88, 0xA2, 0x85, 0xE2, 0x8F, 0xE0, 0x88, 0xA2, 0x85, 0xE2],        // ПрИвЕтПрИвЕт
    [0x41, 0x41, 0x41, 0x41, 0x41],                                                  // AAAAA
    [], [0x20, 0x20, 0xAF, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2, 0x20, 0x61, 0x61],
]);
// In cp857, İ (0x98) lowers to two characters; one lowered so would move
// every match after it on its line.
const turkish = bytesLetter([[0x98, 0x53, 0x54, 0x41, 0x4E, 0x42, 0x55, 0x4C, 0x20, 0x61, 0x61, 0x20, 0x98, 0x61, 0x61], [0x41, 0x61]]);
const greek = bytesLetter([[0x80, 0x81, 0x82, 0x20, 0x98, 0x99, 0x9A, 0x20, 0x80, 0x99, 0x82]]);  // in cp737: ΑΒΓ αβγ ΑβΓ

let files;
const letters = {};
before(() => {
    files = scratch();
    letters.long = files.file('long.ltr', makeLetter({ lines: 230, seed: 31 }));
    letters.cyrillic = files.file('cyrillic.ltr', cyrillic);
    letters.turkish = files.file('turkish.ltr', turkish);
    letters.greek = files.file('greek.ltr', greek);
});
after(() => files.remove());

// What the search takes of the worker's document over `bytes`.
function documentOver(bytes, pageLines = 66, read = (position, size) => bytes.subarray(position, position + size)) {
    return { id: 1, file: { size: bytes.length }, pageLines, blocks: { readAhead() {} }, read };
}

// A search of `bytes` run to its end.
function search(bytes, { charset = 'cp437', pageLines = 66, query, matchCase = false, fromPage = 1, read }) {
    const doc = documentOver(bytes, pageLines, read);
    return new Promise((resolve, reject) => {
        const reports = [];
        const running = new Search(zavar, doc, { id: 7, query, matchCase, fromPage, charset }, report => {
            reports.push(report);
            if (report.done || report.error)
                resolve({ running, reports, last: report });
        });
        setTimeout(() => reject(new Error('the search did not end')), 60000).unref();
    });
}

describe('the matches are those of the native viewer\'s pages', () => {
    const cases = [
        ['long', 'cp437', 20, 'MEETING', false],
        ['long', 'cp437', 20, 'Dear', true],
        ['long', 'cp850', 7, 'ROOM 12', false],
        ['cyrillic', 'cp866', 2, 'ПрИвЕт', false],
        ['cyrillic', 'cp866', 2, 'привет', true],
        ['cyrillic', 'cp866', 66, 'aa', false],
        ['cyrillic', 'cp1251', 2, 'привет', false],
        ['turkish', 'cp857', 66, 'AA', false],
        ['turkish', 'cp857', 66, 'i̇', false],
        ['greek', 'cp737', 66, 'αΒγ', false],
    ];
    for (const [name, charset, pageLines, query, matchCase] of cases)
        test(`${name} in ${charset}, ${pageLines} lines a page, "${query}"${matchCase ? ', matching case' : ''}`, async () => {
            const bytes = readFileSync(letters[name]);
            const pages = nativePages(letters[name], { charset, pageLines });
            const expected = expectedMatches(pages, query, matchCase);
            const { running, last } = await search(bytes, { charset, pageLines, query, matchCase });
            assert.equal(last.total, expected.length);
            const got = [];
            for (let index = 0; index < last.total; ++index) {
                const { page, nth } = running.locate(index);
                got.push([page, running.mark(pages[page - 1], nth)?.start]);
            }
            assert.deepEqual(got, expected);
            assert.equal(last.first, expected.length > 0 ? 0 : undefined);
        });

    test('case is ignored by default and kept when asked, and some searches find nothing', async () => {
        const bytes = readFileSync(letters.long);
        const lowered = await search(bytes, { query: 'dear' });
        const kept = await search(bytes, { query: 'dear', matchCase: true });
        assert.ok(lowered.last.total > 0);
        assert.equal(kept.last.total, 0);
        assert.equal(kept.last.first, undefined);
    });
});

test('the first match is the first on or after the page asked for, else the first of all', async () => {
    const bytes = readFileSync(letters.long);
    const pages = nativePages(letters.long, { pageLines: 10 });
    const expected = expectedMatches(pages, 'invoice', false);
    for (const fromPage of [1, 5, pages.length + 3]) {
        const { last } = await search(bytes, { pageLines: 10, query: 'invoice', fromPage });
        const first = expected.findIndex(([page]) => page >= fromPage);
        assert.equal(last.first, first >= 0 ? first : 0, `from page ${fromPage}`);
    }
});

test('a file that can no longer be read while it is searched says so', async () => {
    const bytes = readFileSync(letters.long);
    // The reader hands out the file's first 4 KiB, then fails.
    const { last } = await search(bytes, { pageLines: 5, query: 'meeting',
        read: (position, size) => (position >= 4096 ? null : bytes.subarray(position, Math.min(position + size, 4096))) });
    assert.equal(last.error, 'The file could not be read.');
    assert.equal(last.done, false);
});

test('a character set the module does not know and a text too long to search are refused in words', () => {
    const doc = documentOver(readFileSync(letters.long));
    assert.throws(() => new Search(zavar, doc, { id: 1, query: 'x', matchCase: false, fromPage: 1, charset: 'no-such-set' }, () => {}),
        { message: 'The letter could not be searched in this character set.' });
    assert.throws(() => new Search(zavar, doc, { id: 1, query: 'x'.repeat(10001), matchCase: false, fromPage: 1, charset: 'cp437' }, () => {}),
        { name: 'RangeError', message: 'Find takes at most 10,000 characters.' });
    // Nothing is left registered for the module to read.
    assert.equal([...zavar.readers.keys()].length, 0);
});
