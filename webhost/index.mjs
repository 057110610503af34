// SPDX-License-Identifier: MIT
// The Node API of the web module:
//   import { open } from 'zavar-avo';
//   const zavar = await open();
//   const text = zavar.render(bytes, { format: 'html', charset: 'cp850' });
//   const { charset, confidence } = zavar.detect(bytes);   // or charset: 'auto'
//   zavar.createRenderStream('big.ltr', { format: 'json' }).pipe(process.stdout);
// Output is exactly what zavar-view writes for the same options.
import { readSync } from 'node:fs';
import { open as openFile, readFile } from 'node:fs/promises';
import { Readable } from 'node:stream';
import { types } from 'node:util';

import { kindOf, loadZavar, resolveOptions, ZavarError } from './core.mjs';
import { defaults, maxPageLines } from './limits.mjs';
import { countPages, pieceLines, renderPieces } from './pieces.mjs';

export { defaults, maxPageLines, ZavarError };
export { charsets } from './charsets.mjs';

// The filter's positions are 32-bit: a letter ends before 4 GiB.
const largestLetter = 2 ** 32 - 1;
// The module reads a file in windows of this many bytes.
const windowSize = 1 << 20;

const isBytes = value => types.isAnyArrayBuffer(value) || ArrayBuffer.isView(value);
// An open file of node:fs/promises, which Node does not export as a class.
const isFileHandle = value => typeof value?.fd === 'number' && typeof value.stat === 'function';
const isPath = value => typeof value === 'string' || value instanceof URL;

function checkSize(size) {
    if (size > largestLetter)
        throw new ZavarError('read-failed', 'File too large: a letter ends before 4 GiB.');
}

// A reader over bytes in memory.
function readerOver(bytes) {
    if (!isBytes(bytes))
        throw new TypeError(`the letter must be bytes (an ArrayBuffer, a typed array, a DataView or a Buffer), not ${kindOf(bytes)}`);
    const view = ArrayBuffer.isView(bytes)
        ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength)
        : new Uint8Array(bytes);
    checkSize(view.byteLength);
    return { size: view.byteLength, read: (position, size) => view.subarray(position, position + size) };
}

function checkSource(source) {
    if (!isBytes(source) && !isPath(source) && !isFileHandle(source))
        throw new TypeError(`the letter must be bytes, a path or a FileHandle, not ${kindOf(source)}`);
}

// A reader over an open file: windows read where the module asks, into
// one buffer that the module copies from at once.
async function readerOverFile(handle) {
    const stats = await handle.stat();
    if (!stats.isFile())
        throw new ZavarError('read-failed', 'The letter must be a regular file: its size is read first.');
    checkSize(stats.size);
    const window = Buffer.allocUnsafe(Math.min(stats.size, windowSize));
    const read = (position, size) =>
        window.subarray(0, readSync(handle.fd, window, 0, Math.min(size, window.length), position));
    return { size: stats.size, read };
}

// A file the system would not open or stat is read-failed, as the viewer
// says, with the system's own code, number and call kept beside it.
function readFailed(error) {
    if (error instanceof ZavarError || typeof error?.syscall !== 'string')
        return error;
    const failure = new ZavarError('read-failed', `The file could not be read: ${error.message}`, { cause: error });
    for (const name of ['errno', 'syscall', 'path'])
        if (error[name] !== undefined)
            failure[name] = error[name];
    return failure;
}

// The reader for a source, and what closes it: a path is opened and
// closed here, a FileHandle stays the caller's.
async function openSource(source) {
    if (isBytes(source))
        return { ...readerOver(source), close: async () => {} };
    if (isFileHandle(source))
        return { ...await readerOverFile(source).catch(error => { throw readFailed(error); }), close: async () => {} };
    const handle = await openFile(source, 'r').catch(error => { throw readFailed(error); });
    try {
        return { ...await readerOverFile(handle), close: () => handle.close() };
    } catch (error) {
        await handle.close();
        throw readFailed(error);
    }
}

// Pushes pieces until the stream has enough or the output ends.
function pushPieces(stream, pieces) {
    for (;;) {
        const { value, done } = pieces.next();
        if (done) {
            stream.push(null);
            return;
        }
        if (value.length > 0 && !stream.push(value))
            return;
    }
}

function renderStream(zavar, source, options) {
    checkSource(source);
    const resolved = resolveOptions(options);
    let file = null;
    let pieces = null;
    return new Readable({
        highWaterMark: windowSize,
        construct(callback) {
            openSource(source).then(opened => {
                file = opened;
                pieces = renderPieces(zavar, file.read, file.size, resolved);
                callback();
            }, callback);
        },
        read() {
            try {
                pushPieces(this, pieces);
            } catch (error) {
                this.destroy(error);
            }
        },
        destroy(error, callback) {
            pieces?.return();
            (file?.close() ?? Promise.resolve()).then(() => callback(error), callback);
        },
    });
}

// The letter's lines as records, as the JSON format shows them, read a
// few hundred at a time: only those are held.  Between them the event
// loop runs.  `opened` hears the page charset 'auto' chose once the
// letter is open.
async function* records(zavar, source, options, opened) {
    const file = await openSource(source);
    try {
        const whole = options.page === 0;
        const letter = zavar.openLines(file.read, file.size,
            { ...options, format: 'json', pageLines: whole ? pieceLines : options.pageLines });
        opened(letter.detected);
        try {
            // One page, or the whole letter a piece at a time.
            for (let more = whole || letter.skipTo(options.page); more;) {
                const page = letter.readLines();
                more = whole && page.more;
                yield* page.lines;
                await new Promise(setImmediate);
            }
            letter.finish();
        } finally {
            letter.close();
        }
    } finally {
        await file.close();
    }
}

// Loads the module from the .wasm beside this file: nothing is fetched.
export async function open() {
    const wasmBinary = await readFile(new URL('./zavar_avo.wasm', import.meta.url));
    const zavar = await loadZavar({ wasmBinary });
    return {
        render(bytes, options) {
            const { size, read } = readerOver(bytes);
            return zavar.render(read, size, options);
        },
        renderBytes(bytes, options) {
            const { size, read } = readerOver(bytes);
            return zavar.renderBytes(read, size, options);
        },
        detect(bytes) {
            const { size, read } = readerOver(bytes);
            return zavar.detect(read, size);
        },
        pageCount(bytes, options) {
            const { size, read } = readerOver(bytes);
            return countPages(zavar, read, size, options);
        },
        // Checks its arguments now; the file is opened at the first record,
        // and only then is the page that 'auto' chose known.
        lines(source, options) {
            checkSource(source);
            let detected = null;
            const iterator = records(zavar, source, resolveOptions(options), found => { detected = found; });
            return Object.defineProperty(iterator, 'detected', { get: () => detected, enumerable: true });
        },
        createRenderStream: (source, options) => renderStream(zavar, source, options),
        knowsCharset: name => zavar.knowsCharset(name),
    };
}
