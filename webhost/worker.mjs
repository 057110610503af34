// SPDX-License-Identifier: MIT
// The page's worker: reads the chosen File through FileReaderSync in the
// module's 1 MiB windows, shows pages, counts them in the background and
// renders the whole letter for saving.  Nothing leaves the machine.
//
// Requests (from the page) carry an id that the answers repeat; counting
// reports carry the id of the request that made the document (docId):
//   {type: 'charsets', candidates}                   -> 'charsets' {names}
//   {type: 'open', file, charset, pageLines, view}   -> 'opened' | 'error'
//   {type: 'settings', page, charset, pageLines, view} -> 'page' | 'error'
//   {type: 'show', page}                             -> 'page' | 'error'
//   {type: 'save', format, charset, title}           -> 'saved' {title, bytes} | 'error'
//   {type: 'find', query, matchCase, fromPage}        -> 'found' {total, done, fraction, first}, repeated
//   {type: 'match', index}                           -> 'page' {match, mark} | 'error'
//   {type: 'progress', docId, fraction}, {type: 'counted', docId, pages}
import { loadZavar } from './core.mjs';
import { FileBlocks } from './file_blocks.mjs';
import { Search } from './find.mjs';

const zavarLoaded = loadZavar();
// Counting yields between slices of this many milliseconds, when blocks
// read ahead come in.
const sliceMilliseconds = 10;

// One file with one page length: where its pages start, found by a
// counting stream that reads ahead, and the view that shows them.
class Document {
    constructor(zavar, id, file, pageLines) {
        this.zavar = zavar;
        this.id = id;
        this.file = file;
        this.pageLines = pageLines;
        this.blocks = new FileBlocks(file);
        this.read = (position, size) => this.blocks.read(position, size);
        // starts[n]: the stream position where page n begins.
        this.counter = zavar.openLetter(this.read, file.size, { pageLines });
        this.formatName = this.counter.formatName;
        this.starts = [undefined, this.counter.tell()];
        this.pages = null;  // pages holding lines, once counted
        this.view = null;
    }

    // Settings of what is shown; the view stream that shows pages after
    // the first is opened when one is asked for.
    setView(charset, format) {
        this.stopSearch();
        this.view?.close();
        this.view = null;
        this.viewOptions = { charset, format, pageLines: this.pageLines };
    }

    // Counts one more page; false once the letter has ended.
    countPage() {
        if (this.pages !== null)
            return false;
        const { more } = this.counter.readPage(false);
        if (more) {
            this.starts.push(this.counter.tell());
            return true;
        }
        this.pages = Math.max(1, Math.ceil(this.counter.lines() / this.pageLines));
        this.counter.close();
        return false;
    }

    countedFraction() {
        return this.pages !== null ? 1 : this.file.size === 0 ? 0 : this.starts.at(-1) / this.file.size;
    }

    // The text of page `n`: what zavar-view writes for it.  A page past
    // the end is empty.
    pageText(n) {
        while (this.starts[n] === undefined && this.countPage())
            ;
        if (this.starts[n] === undefined)
            return '';
        if (n === 1)
            return this.firstPage();
        if (this.view === null)
            this.view = this.zavar.openLetter(this.read, this.file.size, { ...this.viewOptions, page: 2 });
        if (!this.view.seek(this.starts[n], (n - 1) * this.pageLines))
            throw new Error('The letter could not be read again at the start of that page.');
        return this.view.readPage(true).text;
    }

    // Page 1 from a stream of its own: it holds what the open writes.
    firstPage() {
        const letter = this.zavar.openLetter(this.read, this.file.size, this.viewOptions);
        try {
            return letter.readPage(true).text;
        } finally {
            letter.close();
        }
    }

    stopSearch() {
        this.search?.close();
        this.search = null;
    }

    close() {
        this.stopSearch();
        this.counter.close();
        this.view?.close();
        this.blocks.close();
    }
}

let current = null;
let countScheduled = false;
const wake = new MessageChannel();

// Counts in slices, yielding between them so requests come first.
wake.port1.onmessage = () => {
    countScheduled = false;
    const doc = current;
    if (doc === null || doc.pages !== null)
        return;
    const until = performance.now() + sliceMilliseconds;
    doc.blocks.readAhead(doc.starts.at(-1));
    try {
        while (performance.now() < until && doc.countPage())
            ;
    } catch (error) {
        postMessage({ type: 'error', docId: doc.id, message: error.message });
        return;
    }
    if (doc.pages !== null) {
        postMessage({ type: 'counted', docId: doc.id, pages: doc.pages });
    } else {
        postMessage({ type: 'progress', docId: doc.id, fraction: doc.countedFraction() });
        scheduleCount();
    }
};

function scheduleCount() {
    if (!countScheduled) {
        countScheduled = true;
        wake.port2.postMessage(null);
    }
}

function openDocument() {
    if (current === null)
        throw new Error('No letter is open.');
    return current;
}

// A page and the settings it was made with.
function pageAnswer(doc, id, page) {
    const text = doc.pageText(page);
    const { charset, format: view } = doc.viewOptions;
    const pastEnd = doc.starts[page] === undefined || page > (doc.pages ?? page);
    return { type: 'page', id, docId: doc.id, page, text, charset, view, pageLines: doc.pageLines, pages: doc.pages, pastEnd };
}

const handlers = {
    charsets(zavar, { candidates }) {
        return { type: 'charsets', names: candidates.filter(name => zavar.knowsCharset(name)) };
    },

    open(zavar, { id, file, charset, pageLines, view }) {
        current?.close();
        current = null;
        const doc = new Document(zavar, id, file, pageLines);
        doc.setView(charset, view);
        current = doc;
        const answer = pageAnswer(doc, id, 1);
        scheduleCount();
        return { ...answer, type: 'opened', formatName: doc.formatName };
    },

    settings(zavar, { id, page, charset, pageLines, view }) {
        let doc = openDocument();
        if (doc.pageLines !== pageLines) {
            doc.close();
            current = null;
            doc = new Document(zavar, id, doc.file, pageLines);
            current = doc;
        }
        doc.setView(charset, view);
        scheduleCount();
        return pageAnswer(doc, id, page);
    },

    show(zavar, { id, page }) {
        return pageAnswer(openDocument(), id, page);
    },

    find(zavar, { id, query, matchCase, fromPage }) {
        const doc = openDocument();
        doc.stopSearch();
        doc.search = new Search(zavar, doc, { id, query, matchCase, fromPage, charset: doc.viewOptions.charset }, report => postMessage(report));
        return doc.search.report();
    },

    // The page of match `index` (from 0) of the last search, and where on
    // it the match is.
    match(zavar, { id, index }) {
        const doc = openDocument();
        if (!doc.search)
            throw new Error('Nothing has been searched for in this letter.');
        const { page, nth } = doc.search.locate(index);
        const answer = pageAnswer(doc, id, page);
        return { ...answer, match: index, mark: doc.search.mark(answer.text, nth) };
    },

    save(zavar, { id, format, charset, title }) {
        const { file, read } = openDocument();
        const bytes = zavar.renderBytes(read, file.size, { format, charset, title });
        return { type: 'saved', id, format, title, bytes };
    },
};

onmessage = async ({ data }) => {
    try {
        const zavar = await zavarLoaded;
        const answer = handlers[data.type](zavar, data);
        postMessage(answer, answer.bytes ? [answer.bytes.buffer] : []);
    } catch (error) {
        postMessage({ type: 'error', id: data.id, message: error.message });
    }
};
