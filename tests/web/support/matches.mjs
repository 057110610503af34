// SPDX-License-Identifier: MIT
// What find should come upon, from the native viewer's pages: every
// match as [page, start], non-overlapping on each page, case lowered per
// character (where that keeps its length) unless it must match.
import { nativeOutput } from './native.mjs';

// The native viewer's pages of `file`, up to the first empty one.
export function nativePages(file, options) {
    const pages = [];
    for (let n = 1; ; ++n) {
        const text = nativeOutput(file, { ...options, page: n });
        if (text === '')
            return pages;
        pages.push(text);
    }
}

const lowerEach = text => [...text].map(c => (c.toLowerCase().length === c.length ? c.toLowerCase() : c)).join('');

export function expectedMatches(pages, query, matchCase) {
    const fold = matchCase ? text => text : lowerEach;
    const needle = fold(query);
    const matches = [];
    pages.forEach((text, i) => {
        const folded = fold(text);
        for (let at = folded.indexOf(needle); at >= 0; at = folded.indexOf(needle, at + needle.length))
            matches.push([i + 1, at]);
    });
    return matches;
}
