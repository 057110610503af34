// SPDX-License-Identifier: MIT
// Reading page by page, as the page's worker does: the positions told at
// page starts lead back to those pages with no read from the start, and a
// page read after a seek is the native viewer's page, line numbers
// included.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { scratch, writeLargeLetter } from './support/letters.mjs';
import { nativeOutput } from './support/native.mjs';
import { paths } from './support/paths.mjs';

const { loadZavar } = await import(join(paths.npm, 'core.mjs'));
const zavar = await loadZavar({ wasmBinary: readFileSync(join(paths.npm, 'zavar_avo.wasm')) });

let files, path, bytes;
before(() => {
    files = scratch();
    path = join(files.dir, 'three-mib.ltr');
    writeLargeLetter(path, 3 << 20);
    bytes = readFileSync(path);
});
after(() => files.remove());

// A reader over the bytes that notes where each read starts.
function loggedReader() {
    const positions = [];
    const read = (position, size) => {
        positions.push(position);
        return bytes.subarray(position, position + size);
    };
    return { read, positions };
}

// Where every page starts, by counting with a stream of its own.
function pageStarts(pageLines) {
    const counter = zavar.openLetter(loggedReader().read, bytes.length, { pageLines });
    const starts = [undefined, counter.tell()];
    while (counter.readPage(false).more)
        starts.push(counter.tell());
    counter.close();
    return starts;
}

test('a seek to a told page start reads from there and gives that page', () => {
    const pageLines = 40;
    const starts = pageStarts(pageLines);
    assert.ok(starts.length > 100, 'a letter of many pages');
    for (const format of ['text', 'json', 'trace']) {
        const { read, positions } = loggedReader();
        const view = zavar.openLetter(read, bytes.length, { format, pageLines, page: 2 });
        try {
            // From the end backwards, as a reader paging back does.
            for (const n of [starts.length - 1, starts.length - 2, Math.floor(starts.length / 2), 3, 2]) {
                positions.length = 0;
                assert.ok(view.seek(starts[n], (n - 1) * pageLines));
                const { text } = view.readPage(true);
                assert.equal(text, nativeOutput(path, { format, page: n, pageLines }), `${format} page ${n}`);
                assert.ok(positions.every(p => p >= starts[n] - 2048), `${format} page ${n}: reads from its start, not before`);
            }
        } finally {
            view.close();
        }
    }
});

test('a count and a view over one letter keep apart', () => {
    const pageLines = 66;
    const starts = pageStarts(pageLines);
    const counter = zavar.openLetter(loggedReader().read, bytes.length, { pageLines });
    const view = zavar.openLetter(loggedReader().read, bytes.length, { pageLines, page: 2 });
    try {
        // The count runs on while pages it has passed are shown.
        for (let n = 1; n < starts.length - 1; ++n) {
            assert.ok(counter.readPage(false).more);
            assert.equal(counter.tell(), starts[n + 1]);
            if (n % 25 === 0) {
                view.seek(starts[n], (n - 1) * pageLines);
                assert.equal(view.readPage(true).text, nativeOutput(path, { page: n, pageLines }), `page ${n}`);
            }
        }
    } finally {
        counter.close();
        view.close();
    }
});

// A save takes many pages out of the module at once: what is gathered
// between takes, however many pages that is, and the tail after the last
// page join to the whole output, with no byte lost or repeated.
test('pages gathered in the module and taken in any grouping join to the whole output', () => {
    const decoder = new TextDecoder();
    for (const [format, pageLines, groups] of [
        ['text', 100, [1, 3, 2, 7]],
        ['html', 66, [5, 1]],
        ['json', 2000, [2]],
    ]) {
        // The viewer titles its HTML with the file's name.
        const letter = zavar.openLetter(loggedReader().read, bytes.length, { format, pageLines, title: 'three-mib.ltr' });
        const parts = [];
        try {
            let more = true;
            for (let n = 0; more; ++n) {
                for (let page = 0; page < groups[n % groups.length] && more; ++page)
                    more = letter.gatherPage(true);
                if (!more)
                    letter.gatherFinish();
                const size = letter.gathered();
                const piece = letter.takeOutput();
                assert.equal(piece.length, size, `${format}: the piece is all that was gathered`);
                assert.equal(letter.gathered(), 0, `${format}: a take leaves nothing behind`);
                parts.push(decoder.decode(piece));
            }
        } finally {
            letter.close();
        }
        assert.ok(parts.length > 2, `${format}: several pieces`);
        assert.ok(parts.join('') === nativeOutput(path, { format }), `${format}: the pieces join to zavar-view's output`);
    }
});
