// SPDX-License-Identifier: MIT
// The WebAssembly module's C functions as JavaScript, shared by the Node
// API and the page's worker.  A letter is read through a reader function,
// (position, size) => Uint8Array of at most size bytes, or null when the
// file cannot be read; the module asks for windows of 1 MiB.
import createZavarModule from './zavar_avo.mjs';
import { defaults, maxPageLines } from './limits.mjs';

// The module's outcomes, as web_host.cpp numbers them.
const outcomes = ['done', 'not-letter', 'no-memory', 'output-failed', 'read-failed', 'bad-options'];

const messages = {
    'not-letter': 'This file is not a letter: it ends inside the header.',
    'no-memory': 'There is not enough memory to read this letter.',
    'output-failed': 'The output could not be delivered.',
    'read-failed': 'The file could not be read.',
};

// An error with a code from the outcomes above; `options.cause` is the
// error it stands for, where there is one.
export class ZavarError extends Error {
    constructor(code, message = messages[code], options = undefined) {
        super(message, options);
        this.name = 'ZavarError';
        this.code = code;
    }
}

// `options` with the default for each one undefined or null.  A value of
// the wrong type is a TypeError, a number out of range a RangeError, each
// naming the option; names that are no option are left out.
export function resolveOptions(options) {
    if (options !== undefined && options !== null && typeof options !== 'object')
        throw new TypeError(`options must be an object, not ${kindOf(options)}`);
    const resolved = {};
    for (const [name, fallback] of Object.entries(defaults)) {
        const value = options?.[name] ?? fallback;
        if (typeof value !== typeof fallback)
            throw new TypeError(`option ${name} must be a ${typeof fallback}, not ${kindOf(value)}`);
        resolved[name] = value;
    }
    checkWhole('page', resolved.page, 0, 2 ** 32 - 1);
    checkWhole('pageLines', resolved.pageLines, 1, maxPageLines);
    return resolved;
}

function checkWhole(name, value, min, max) {
    if (!Number.isInteger(value) || value < min || value > max)
        throw new RangeError(`option ${name} must be a whole number from ${min} to ${max}, not ${value}`);
}

const encoder = new TextEncoder();
const wellFormed = text => text.toWellFormed?.() ?? new TextDecoder().decode(encoder.encode(text));
const utf8Length = text => encoder.encode(text).length;

// What `value` is, for messages: "a string", "an Array", "null".
export function kindOf(value) {
    if (value === null)
        return 'null';
    const name = typeof value === 'object' ? value.constructor?.name ?? 'object' : typeof value;
    return `${/^[aeiou]/i.test(name) ? 'an' : 'a'} ${name}`;
}

// Output too large for the module's memory, or for one string.
const tooLarge = {
    bytes: 'There is not enough memory for the whole output of this letter: a render stream gives it in pieces.',
    string: 'The output of this letter is too long for one string: renderBytes or a render stream gives it.',
};

// Loads the module; `moduleOptions` go to emscripten (Node hands in the
// .wasm bytes as wasmBinary, so nothing is fetched).
export async function loadZavar(moduleOptions = {}) {
    const module = await createZavarModule(moduleOptions);
    return new Zavar(module);
}

export class Zavar {
    constructor(module) {
        this.module = module;
        this.readers = new Map();
        this.nextSource = 1;
        this.decoder = new TextDecoder('utf-8');
        module.zavarReadWindow = (source, position, dest, size) => this.readWindow(source, position, dest, size);
        const c = (name, result, args) => module.cwrap(name, result, args);
        this.c = {
            create: c('zavar_new', 'number',
                ['number', 'number', 'string', 'number', 'string', 'number', 'number', 'number', 'string', 'number']),
            error: c('zavar_error', 'string', ['number']),
            knowsCharset: c('zavar_knows_charset', 'number', ['string']),
            pageCount: c('zavar_page_count', 'number', ['number', 'number']),
            render: c('zavar_render', 'number', ['number']),
            detect: c('zavar_detect', 'number', ['number']),
            detected: c('zavar_detected', 'string', ['number']),
            open: c('zavar_open', 'number', ['number']),
            openLines: c('zavar_open_lines', 'number', ['number']),
            records: c('zavar_records', 'number', ['number']),
            recordsSize: c('zavar_records_size', 'number', ['number']),
            readPage: c('zavar_read_page', 'number', ['number', 'number']),
            skipTo: c('zavar_skip_to', 'number', ['number', 'number']),
            tell: c('zavar_tell', 'number', ['number']),
            seek: c('zavar_seek', 'number', ['number', 'number', 'number']),
            lines: c('zavar_lines', 'number', ['number']),
            finish: c('zavar_finish', 'number', ['number']),
            formatName: c('zavar_format_name', 'string', ['number']),
            output: c('zavar_output', 'number', ['number']),
            outputSize: c('zavar_output_size', 'number', ['number']),
            clearOutput: c('zavar_output_clear', null, ['number']),
            finish: c('zavar_finish', 'number', ['number']),
            destroy: c('zavar_delete', null, ['number']),
        };
    }

    readWindow(source, position, dest, size) {
        try {
            const bytes = this.readers.get(source)(position, size);
            if (!bytes)
                return -1;
            this.module.HEAPU8.set(bytes, dest);
            return bytes.length;
        } catch {
            return -1;
        }
    }

    // Whether the module converts character set `name`.
    knowsCharset(name) {
        return !wellFormed(name).includes('\0') && this.c.knowsCharset(name) === 1;
    }

    // The pages of `pageLines` lines that a letter of `lines` lines fills.
    pageCount(lines, pageLines) {
        return this.c.pageCount(lines, pageLines) >>> 0;
    }

    // The whole of the output `options` ask for, as bytes.
    renderBytes(reader, size, options = {}) {
        const session = this.session(reader, size, options);
        try {
            session.check(this.c.render(session.pointer), tooLarge.bytes);
            return session.takeBytes();
        } finally {
            session.close();
        }
    }

    // The DOS code page the letter was written in, from the sample of its
    // text: { charset, confidence, candidates: [[charset, confidence], ...] }.
    detect(reader, size) {
        const session = this.session(reader, size, {});
        try {
            session.check(this.c.detect(session.pointer));
            return JSON.parse(this.decode(session.takeBytes()));
        } finally {
            session.close();
        }
    }

    // The same, as a string (UTF-8 decoded).
    render(reader, size, options = {}) {
        return this.decode(this.renderBytes(reader, size, options));
    }

    decode(bytes) {
        try {
            return this.decoder.decode(bytes);
        } catch {
            throw new ZavarError('no-memory', tooLarge.string);
        }
    }

    // A letter open for reading page by page: the header is read.  What
    // the open writes (the trace's section call) belongs to page 1: it comes
    // with the first page read unless options.page says a later one is
    // shown first.
    openLetter(reader, size, options = {}, open = this.c.open) {
        const resolved = resolveOptions(options);
        const session = this.session(reader, size, { ...resolved, page: Math.max(1, resolved.page) });
        try {
            session.check(open(session.pointer));
        } catch (error) {
            session.close();
            throw error;
        }
        return new Letter(session);
    }

    // The same, for reading the letter's lines as records (readLines).
    openLines(reader, size, options = {}) {
        return this.openLetter(reader, size, options, this.c.openLines);
    }

    session(reader, size, options) {
        const o = resolveOptions(options);
        const source = this.nextSource++;
        this.readers.set(source, reader);
        // Each string goes with its length in UTF-8, so that a NUL in it is
        // seen, not cut at; a lone surrogate is U+FFFD, as in every host.
        const [format, charset, title] = [o.format, o.charset, o.title].map(wellFormed);
        const pointer = this.c.create(source, size, format, utf8Length(format), charset, utf8Length(charset),
            o.page, o.pageLines, title, utf8Length(title));
        if (pointer === 0) {
            this.readers.delete(source);
            throw new ZavarError('no-memory');
        }
        return new Session(this, source, pointer);
    }
}

// One session of the module, released by close().
class Session {
    constructor(zavar, source, pointer) {
        this.zavar = zavar;
        this.source = source;
        this.pointer = pointer;
    }

    // Throws for any outcome but done; `noMemory` says why memory ran out.
    check(outcome, noMemory = messages['no-memory']) {
        const code = outcomes[outcome];
        if (code === 'bad-options')
            throw new ZavarError(code, this.zavar.c.error(this.pointer));
        if (code === 'no-memory')
            throw new ZavarError(code, noMemory);
        if (code !== 'done')
            throw new ZavarError(code);
    }

    // The output so far, copied out of the module's memory, and cleared.
    takeBytes() {
        const { c, module } = this.zavar;
        const start = c.output(this.pointer);
        const size = c.outputSize(this.pointer);
        let bytes;
        try {
            bytes = module.HEAPU8.slice(start, start + size);
        } catch {
            throw new ZavarError('no-memory', tooLarge.bytes);
        }
        c.clearOutput(this.pointer);
        return bytes;
    }

    close() {
        if (this.pointer === 0)
            return;
        this.zavar.c.destroy(this.pointer);
        this.zavar.readers.delete(this.source);
        this.pointer = 0;
    }
}

// A letter read a page at a time.  Positions from tell() are page starts
// after a page that filled; seek() returns to one.
export class Letter {
    constructor(session) {
        this.session = session;
        this.c = session.zavar.c;
        this.formatName = this.c.formatName(session.pointer);
        // The page charset 'auto' chose, or null when one was named.
        this.detected = this.c.detected(session.pointer) || null;
    }

    // Reads the next page; with show, its text comes back too.  `more` is
    // false at the end of the letter.  Throws when the file failed.
    readPage(show = true) {
        const { more, bytes } = this.readPageBytes(show);
        return { more, text: show ? this.session.zavar.decode(bytes) : '' };
    }

    // The same, with the page's output as bytes.
    readPageBytes(show = true) {
        const more = this.gatherPage(show);
        return { more, bytes: show ? this.takeOutput() : new Uint8Array(0) };
    }

    // Reads the next page and leaves its output in the module's memory,
    // after what earlier pages left there, so that many pages are taken
    // out in one copy by takeOutput(); gathered() is its size so far.
    // False at the end of the letter.
    gatherPage(show = true) {
        const answer = this.c.readPage(this.session.pointer, show ? 1 : 0);
        if (answer === -1)
            throw new ZavarError('read-failed');
        if (answer === -2)
            throw new ZavarError('no-memory');
        return answer === 1;
    }

    // Of a letter from openLines(): reads the next page's lines, each as
    // { line, text, command } with command null for a line of text.
    readLines() {
        const more = this.gatherPage(true);
        const { c } = this;
        const { module, decoder } = this.session.zavar;
        const start = c.records(this.session.pointer) >>> 2;
        const numbers = module.HEAPU32.slice(start, start + (c.recordsSize(this.session.pointer) >>> 2));
        const bytes = this.takeOutput();
        const lines = [];
        for (let i = 0, at = 0; i < numbers.length; i += 3) {
            const [line, commandBytes, textBytes] = [numbers[i], numbers[i + 1], numbers[i + 2]];
            const command = commandBytes === 0 ? null : decoder.decode(bytes.subarray(at, at + commandBytes));
            at += commandBytes;
            lines.push({ line, text: decoder.decode(bytes.subarray(at, at + textBytes)), command });
            at += textBytes;
        }
        return { more, lines };
    }

    gathered() {
        return this.c.outputSize(this.session.pointer) >>> 0;
    }

    // The output gathered, as bytes, and cleared.
    takeOutput() {
        return this.session.takeBytes();
    }

    // Ends the letter: the rest of the document (HTML's tail), as bytes.
    finish() {
        this.gatherFinish();
        return this.takeOutput();
    }

    // The same, the tail left with the output gathered.
    gatherFinish() {
        this.session.check(this.c.finish(this.session.pointer));
    }

    // Reads the pages before page `page` (from 1) without showing them,
    // as the renderer does for one page; false when the letter ended first.
    skipTo(page) {
        const answer = this.c.skipTo(this.session.pointer, page);
        if (answer === -1)
            throw new ZavarError('read-failed');
        return answer === 1;
    }

    tell() {
        return this.c.tell(this.session.pointer) >>> 0;
    }

    seek(position, linesBefore) {
        return this.c.seek(this.session.pointer, position, linesBefore) === 1;
    }

    // Lines ended so far in the letter.
    lines() {
        return this.c.lines(this.session.pointer) >>> 0;
    }

    close() {
        this.session.close();
    }
}
