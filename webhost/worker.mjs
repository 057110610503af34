// SPDX-License-Identifier: MIT
// The page's worker: reads the chosen File through FileReaderSync in the
// module's 1 MiB windows, shows pages, counts them in the background and
// renders the whole letter for saving, in pieces.  Nothing leaves the
// machine: the page starts this worker from a blob: URL, so the page's
// Content-Security-Policy binds it, and hands it the module's bytes.
//
// Requests (from the page) carry an id that the answers repeat; counting
// reports carry the id of the request that made the document (docId):
//   {type: 'init', wasm}                             (first; no answer)
//   {type: 'charsets', candidates}                   -> 'charsets' {names}
//   {type: 'open', file, charset, pageLines, view}   -> 'opened' | 'error'
//   {type: 'settings', page, charset, pageLines, view} -> 'page' | 'error'
//   {type: 'show', page}                             -> 'page' | 'error'
//   {type: 'pages', from, to}                        -> 'pages' {texts} | 'error'
//   {type: 'save', format, charset, title}           -> 'piece' {bytes, fraction}..., 'saved' | 'error'
//   {type: 'written', id}: a piece is written; {type: 'cancel', id}: the save stops
//   {type: 'find', query, matchCase, fromPage}        -> 'found' {total, done, fraction, first}, repeated
//   {type: 'match', index}                           -> 'page' {match, mark} | 'error'
//   {type: 'progress', docId, fraction}, {type: 'counted', docId, pages}
import { loadZavar } from './core.mjs';
import { FileBlocks } from './file_blocks.mjs';
import { Search } from './find.mjs';

// The module, once the page has handed its bytes over.
let wasmBytes = null;
let startModule;
let zavarLoaded = new Promise(resolve => { startModule = resolve; });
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
        this.asked = charset;
        this.viewOptions = { charset: this.resolve(charset), format, pageLines: this.pageLines };
    }

    // 'auto' is the code page that the letter's text says, found once for
    // the document, so every page, search and view reads it alike.
    resolve(charset) {
        if (charset !== 'auto')
            return charset;
        this.detected ??= this.zavar.detect(this.read, this.file.size).charset;
        return this.detected;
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

    // Whether page `n` holds lines of the letter (once pageText(n) has
    // looked for it).
    holds(n) {
        return this.starts[n] !== undefined && n <= (this.pages ?? n);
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

// The largest file the filter can read: its positions are 32-bit.
const largestFile = 2 ** 32 - 1;
// A save renders this many lines at a time, in slices of this many
// milliseconds (a page asked for meanwhile waits at most one), and keeps
// at most this many pieces of at most this size on their way to the
// page's file before waiting for it.
const saveLines = 2000;
const saveSliceMilliseconds = 30;
const piecesInFlight = 4;
const pieceBytes = 4 << 20;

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
        postMessage({ type: 'error', docId: doc.id, message: inWords(error) });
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

// A save of the whole letter: rendered a few thousand lines at a time,
// each piece posted to the page, which writes it and says so.  Slices
// yield like the count's, so pages are shown while it runs.
class Save {
    constructor(zavar, doc, id, { format, charset, title }) {
        this.id = id;
        this.doc = doc;
        this.letter = zavar.openLetter(doc.read, doc.file.size, { format, charset, title, pageLines: saveLines });
        this.inFlight = 0;
        this.ended = false;
        this.wake = new MessageChannel();
        this.wake.port1.onmessage = () => this.slice();
    }

    schedule() {
        if (!this.ended && this.inFlight < piecesInFlight)
            this.wake.port2.postMessage(null);
    }

    written() {
        const waiting = this.inFlight-- === piecesInFlight;
        if (waiting)
            this.schedule();
    }

    slice() {
        if (this.ended || this.inFlight >= piecesInFlight)
            return;
        try {
            this.post(this.render());
        } catch (error) {
            // In words first: a failed module ends the save without closing it.
            const message = inWords(error);
            this.stop();
            postMessage({ type: 'error', id: this.id, message });
        }
    }

    // Pages until a piece is full or the slice is over; the save ends
    // once the letter's tail is taken.  The pages gather in the module's
    // memory and come out as one piece, in one copy.
    render() {
        const until = performance.now() + saveSliceMilliseconds;
        let more = true;
        while (more && this.letter.gathered() < pieceBytes && performance.now() < until) {
            this.doc.blocks.readAhead(this.letter.tell());
            more = this.letter.gatherPage(true);
        }
        if (!more)
            this.letter.gatherFinish();
        const bytes = this.letter.takeOutput();
        if (!more)
            this.stop();
        return bytes;
    }

    post(bytes) {
        ++this.inFlight;
        const fraction = this.ended ? 1 : this.letter.tell() / Math.max(1, this.doc.file.size);
        postMessage({ type: 'piece', id: this.id, bytes, fraction }, [bytes.buffer]);
        if (this.ended)
            postMessage({ type: 'saved', id: this.id });
        else
            this.schedule();
    }

    stop() {
        if (this.ended)
            return;
        this.ended = true;
        this.letter.close();
        this.wake.port1.close();
        saves.delete(this.id);
    }
}

const saves = new Map();

// What went wrong, in words: the module's own failures are never shown
// as the engine's messages.
function inWords(error) {
    // The module's glue reports a refused compile as an abort naming it.
    if (error instanceof WebAssembly.CompileError || /CompileError/.test(error?.message ?? ''))
        return 'This browser did not let the viewer start its WebAssembly module, so no letter can be read here.';
    if (error instanceof WebAssembly.RuntimeError || /^Aborted\(/.test(error?.message ?? '')) {
        const message = 'The viewer ran out of memory while reading this letter; it has been closed.';
        restartModule(message);
        return message;
    }
    return error instanceof Error ? error.message : 'The letter could not be read.';
}

// A module that failed is not used again: the letter's streams and saves
// go with it, each save told why.
function restartModule(message) {
    current = null;
    for (const save of saves.values()) {
        save.ended = true;
        postMessage({ type: 'error', id: save.id, message });
    }
    saves.clear();
    zavarLoaded = loadModule();
}

function loadModule() {
    return loadZavar({ wasmBinary: wasmBytes, locateFile: name => name });
}

function openDocument() {
    if (current === null)
        throw new Error('No letter is open.');
    return current;
}

// A page and the settings it was made with; a page past the end of a
// counted letter is its last page.
function pageAnswer(doc, id, asked) {
    let text = doc.pageText(asked);
    const page = doc.holds(asked) ? asked : doc.pages;
    if (page !== asked)
        text = doc.pageText(page);
    const { charset, format: view } = doc.viewOptions;
    const detected = doc.asked === 'auto' ? doc.detected : null;
    return { type: 'page', id, docId: doc.id, page, asked, text, charset, detected, view, pageLines: doc.pageLines,
             pages: doc.pages };
}

const handlers = {
    charsets(zavar, { candidates }) {
        return { type: 'charsets', names: candidates.filter(name => zavar.knowsCharset(name)) };
    },

    open(zavar, { id, file, charset, pageLines, view, page = 1 }) {
        current?.close();
        current = null;
        if (file.size > largestFile)
            throw new Error(`${file.name}: File too large`);
        const doc = new Document(zavar, id, file, pageLines);
        doc.setView(charset, view);
        current = doc;
        const answer = pageAnswer(doc, id, page);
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
        doc.search = new Search(zavar, doc, { id, query, matchCase, fromPage, charset: doc.viewOptions.charset },
            report => postMessage(report), inWords);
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

    // Pages from..to for printing, each as zavar-view writes it, up to the
    // letter's last.
    pages(zavar, { id, from, to }) {
        const doc = openDocument();
        const texts = [];
        for (let n = from; n <= to; ++n) {
            const text = doc.pageText(n);
            if (!doc.holds(n))
                break;
            texts.push(text);
        }
        return { type: 'pages', id, from, texts };
    },

    save(zavar, { id, ...options }) {
        const save = new Save(zavar, openDocument(), id, options);
        saves.set(id, save);
        save.schedule();
        return null;
    },

    written(zavar, { id }) {
        saves.get(id)?.written();
        return null;
    },

    cancel(zavar, { id }) {
        saves.get(id)?.stop();
        return null;
    },
};

onmessage = async ({ data }) => {
    if (data.type === 'init') {
        wasmBytes = data.wasm;
        startModule(loadModule());
        return;
    }
    try {
        const zavar = await zavarLoaded;
        const answer = handlers[data.type](zavar, data);
        if (answer !== null)
            postMessage(answer);
    } catch (error) {
        const message = inWords(error);
        postMessage({ type: 'error', id: data.id, message, closed: current === null });
    }
};
