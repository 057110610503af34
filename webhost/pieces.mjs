// SPDX-License-Identifier: MIT
// A letter's output in pieces, and its count of pages, for a letter of any
// size: the letter is read a few hundred lines at a time, so only that
// much output is held at once.  The pieces joined are what renderBytes
// gives for the same options.
import { resolveOptions } from './core.mjs';
import { maxPageLines } from './limits.mjs';

// Lines read for each piece of a whole letter.
export const pieceLines = 256;

// The output as Uint8Arrays, some of them empty.
export function* renderPieces(zavar, reader, size, options) {
    const resolved = resolveOptions(options);
    const whole = resolved.page === 0;
    const letter = zavar.openLetter(reader, size, whole ? { ...resolved, pageLines: pieceLines } : resolved);
    try {
        if (whole) {
            yield* letterPieces(letter, resolved.format === 'trace');
        } else {
            yield* onePage(letter, resolved.page);
            yield letter.finish();
        }
    } finally {
        letter.close();
    }
}

// The filter opens every read with three setting calls.  A whole letter
// is one read, so the trace of a later piece leaves its three out.
const readOpeningCalls = 3;

// A whole letter, opened at page 1: each page as it is read, then the
// document's tail.  Each page is read only when it is asked for, so a
// caller can prepare the letter's bytes first.
export function* letterPieces(letter, trace = false) {
    for (let more = true, first = true; more; first = false) {
        const piece = letter.readPageBytes(true);
        more = piece.more;
        yield trace && !first ? afterLines(piece.bytes, readOpeningCalls) : piece.bytes;
    }
    yield letter.finish();
}

function afterLines(bytes, count) {
    let start = 0;
    for (let n = 0; n < count; ++n)
        start = bytes.indexOf(0x0a, start) + 1;
    return bytes.subarray(start);
}

// Page `page` alone: the renderer reads past the pages before it.
function* onePage(letter, page) {
    if (letter.skipTo(page))
        yield letter.readPageBytes(true).bytes;
}

// Pages of options.pageLines lines that the letter fills, at least 1 (a
// letter with no lines shows one empty page).
export function countPages(zavar, reader, size, options) {
    const { pageLines } = resolveOptions(options);
    // Counting needs no page length: lines are read in the largest pages.
    const letter = zavar.openLetter(reader, size, { pageLines: maxPageLines });
    try {
        while (letter.readPageBytes(false).more)
            ;
        return zavar.pageCount(letter.lines(), pageLines);
    } finally {
        letter.close();
    }
}
