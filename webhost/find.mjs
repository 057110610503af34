// SPDX-License-Identifier: MIT
// Find in the whole letter, for the page's worker: the module renders the
// letter as text a page at a time in the chosen character set and counts
// the matches of each page (search.cpp), in slices of time so that the
// worker still answers for pages; the page shown finds its marks again in
// its own text.  Case is ignored unless asked for.
import { ZavarError } from './core.mjs';

// Pages searched between looks at the clock.
const searchPagesPerStep = 16;
const searchSliceMilliseconds = 10;
// Reports while searching come this often at most.
const searchReportMilliseconds = 200;
// The longest text searched for (the module takes it on its stack).
export const longestQuery = 10000;

// A code point's lower case where that is one code point as long as it,
// else the point itself: lowering keeps every character's place.
export function lowerPoint(point) {
    const original = String.fromCodePoint(point);
    const lower = original.toLowerCase();
    return lower.length === original.length && [...lower].length === 1 ? lower.codePointAt(0) : point;
}

export function lowerText(text) {
    let lowered = '';
    for (const character of text)
        lowered += String.fromCodePoint(lowerPoint(character.codePointAt(0)));
    return lowered;
}

// Where the `nth` (from 0) non-overlapping occurrence of `needle` starts
// in `text`, or -1.
function nthOccurrence(text, needle, nth) {
    let at = text.indexOf(needle);
    for (let i = 0; i < nth && at >= 0; ++i)
        at = text.indexOf(needle, at + needle.length);
    return at;
}

function searchFunctionsOf(module) {
    const c = (name, result, args) => module.cwrap(name, result, args);
    return {
        create: c('zavar_find_new', 'number', ['number', 'number', 'string', 'number', 'string', 'number']),
        open: c('zavar_find_open', 'number', ['number']),
        step: c('zavar_find_step', 'number', ['number', 'number']),
        position: c('zavar_find_position', 'number', ['number']),
        found: c('zavar_find_found', 'number', ['number']),
        foundSize: c('zavar_find_found_size', 'number', ['number']),
        destroy: c('zavar_find_delete', null, ['number']),
    };
}
const searchFunctions = new WeakMap();

// One search of one document (the worker's: its reader, blocks, file and
// page length).  Reports go to `post` as {type: 'found', id, docId,
// total, done, fraction, first, error}; `first` is the index of the first
// match on or after page `fromPage` (or of the first match, when none is),
// once known.  `inWords` says what went wrong when the search stops.
export class Search {
    constructor(zavar, doc, { id, query, matchCase, fromPage, charset }, post, inWords = error => error.message) {
        if (query.length > longestQuery)
            throw new RangeError(`Find takes at most ${longestQuery.toLocaleString('en')} characters.`);
        const { module } = zavar;
        module.zavarLowerCase ??= lowerPoint;
        if (!searchFunctions.has(module))
            searchFunctions.set(module, searchFunctionsOf(module));
        this.c = searchFunctions.get(module);
        Object.assign(this, { zavar, doc, id, post, inWords, fromPage, matchCase });
        this.needle = matchCase ? query : lowerText(query);
        this.pages = [];   // pages with matches, in order
        this.before = [];  // matches before each of those pages
        this.total = 0;
        this.first = undefined;
        this.done = false;
        this.reported = 0;
        this.source = zavar.nextSource++;
        zavar.readers.set(this.source, doc.read);
        this.pointer = this.c.create(this.source, Math.min(doc.file.size, 0xFFFFFFFF), charset, doc.pageLines, this.needle, matchCase ? 0 : 1);
        if (this.pointer === 0) {
            this.close();
            throw new ZavarError('no-memory');
        }
        const opened = this.c.open(this.pointer);
        if (opened !== 1)
            this.fail(opened);
        this.wake = new MessageChannel();
        this.wake.port1.onmessage = () => this.slice();
        this.wake.port2.postMessage(null);
    }

    fail(outcome) {
        this.close();
        throw outcome < 0 ? new ZavarError('read-failed') : new Error('The letter could not be searched in this character set.');
    }

    // Searches for a slice of time, reports, and goes on later.
    slice() {
        if (this.pointer === 0)
            return;
        const until = performance.now() + searchSliceMilliseconds;
        const firstBefore = this.first;
        let more = 1;
        try {
            do {
                this.doc.blocks.readAhead(this.c.position(this.pointer) >>> 0);
                more = this.c.step(this.pointer, searchPagesPerStep);
                if (more < 0)
                    this.fail(more);
                this.collect();
            } while (more === 1 && performance.now() < until);
        } catch (error) {
            // A module that failed is not called again, not even to free this.
            this.pointer = 0;
            this.post({ ...this.report(), error: this.inWords(error) });
            return;
        }
        this.done = more === 0;
        if (this.done)
            this.first ??= this.total > 0 ? 0 : undefined;
        if (this.done || this.first !== firstBefore || performance.now() - this.reported >= searchReportMilliseconds) {
            this.reported = performance.now();
            this.post(this.report());
        }
        if (this.done)
            this.close();
        else
            this.wake.port2.postMessage(null);
    }

    // Takes the pages with matches that the module found since last time.
    collect() {
        const size = this.c.foundSize(this.pointer);
        const start = this.c.found(this.pointer) >>> 2;
        const found = this.zavar.module.HEAPU32;
        for (let i = this.pages.length * 2; i < size; i += 2) {
            const page = found[start + i];
            if (this.first === undefined && page >= this.fromPage)
                this.first = this.total;
            this.pages.push(page);
            this.before.push(this.total);
            this.total += found[start + i + 1];
        }
    }

    report() {
        const size = this.doc.file.size;
        const position = this.pointer !== 0 ? this.c.position(this.pointer) >>> 0 : 0;
        const fraction = this.done || size === 0 ? 1 : Math.min(1, position / size);
        return { type: 'found', id: this.id, docId: this.doc.id, total: this.total, done: this.done, fraction, first: this.first };
    }

    // The page of match `index` (from 0), and which of that page's it is.
    locate(index) {
        if (!(index >= 0 && index < this.total))
            throw new Error(`There is no match ${index + 1}.`);
        let low = 0, high = this.pages.length - 1;
        while (low < high) {
            const middle = (low + high + 1) >> 1;
            if (this.before[middle] <= index)
                low = middle;
            else
                high = middle - 1;
        }
        return { page: this.pages[low], nth: index - this.before[low] };
    }

    // Where in the page's `text` its `nth` match lies: {start, length} in
    // UTF-16 units, or null.
    mark(text, nth) {
        const start = nthOccurrence(this.matchCase ? text : lowerText(text), this.needle, nth);
        return start < 0 ? null : { start, length: this.needle.length };
    }

    // Stops the search; what it found stays for locate() and mark().
    close() {
        if (this.pointer !== 0) {
            this.c.destroy(this.pointer);
            this.pointer = 0;
        }
        this.zavar.readers.delete(this.source);
        this.wake?.port1.close();
    }
}
