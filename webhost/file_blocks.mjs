// SPDX-License-Identifier: MIT
// A File as the worker's streams read it: aligned blocks of 1 MiB read
// through FileReaderSync and kept for the streams of one document to share.
// The first read is the file's 64 KiB head, enough for a first page, so
// that page does not wait for a whole block.  While a count reads on, a
// second worker reads the blocks ahead of it (through FileReaderSync too),
// so reading the file overlaps counting it.
const blockSize = 1 << 20;
const headSize = 64 << 10;
// Blocks read ahead of the count, and blocks kept in all.
const aheadBlocks = 4;
const blocksKept = 2 * aheadBlocks + 4;

const readers = new Map();
let nextReader = 1;
let prefetcher = null;

// The prefetching worker's script: it reads blocks and hands each over as
// {reader, index, buffer}, buffer null when the read failed (the worker's
// own read of the block then reports the failure).
function prefetch() {
    const reader = new FileReaderSync();
    onmessage = ({ data: { reader: id, file, index, start, size } }) => {
        let buffer = null;
        try {
            buffer = reader.readAsArrayBuffer(file.slice(start, start + size));
        } catch {
            buffer = null;
        }
        postMessage({ reader: id, index, buffer }, buffer ? [buffer] : []);
    };
}

// From a blob: URL, so the worker's policy binds it too.
function startPrefetcher() {
    const script = new Blob([`(${prefetch})();`], { type: 'text/javascript' });
    prefetcher = new Worker(URL.createObjectURL(script));
    prefetcher.onmessage = ({ data: { reader, index, buffer } }) => readers.get(reader)?.arrived(index, buffer);
}

export class FileBlocks {
    constructor(file) {
        this.file = file;
        this.id = nextReader++;
        this.reader = new FileReaderSync();
        this.head = null;
        this.blocks = new Map();  // in order of last use
        this.pending = new Set();
        readers.set(this.id, this);
    }

    // Bytes from `position` to the end of the block that holds it, at
    // most `size`; null when the file can no longer be read.
    read(position, size) {
        try {
            if (position < headSize && !this.blocks.has(0)) {
                this.head ??= this.readSync(0, headSize);
                return this.head.subarray(position, position + size);
            }
            const offset = position % blockSize;
            return this.block(Math.floor(position / blockSize)).subarray(offset, offset + size);
        } catch {
            return null;
        }
    }

    // Asks for the blocks after the one holding `position`.
    readAhead(position) {
        const first = Math.floor(position / blockSize) + 1;
        const last = Math.min(first + aheadBlocks, Math.ceil(this.file.size / blockSize));
        for (let index = first; index < last; ++index) {
            if (this.blocks.has(index) || this.pending.has(index))
                continue;
            if (prefetcher === null)
                startPrefetcher();
            this.pending.add(index);
            prefetcher.postMessage({ reader: this.id, file: this.file, index, start: index * blockSize, size: blockSize });
        }
    }

    arrived(index, buffer) {
        if (this.pending.delete(index) && buffer !== null && !this.blocks.has(index))
            this.keep(index, new Uint8Array(buffer));
    }

    close() {
        readers.delete(this.id);
    }

    readSync(start, size) {
        return new Uint8Array(this.reader.readAsArrayBuffer(this.file.slice(start, start + size)));
    }

    block(index) {
        let bytes = this.blocks.get(index);
        if (bytes === undefined) {
            bytes = this.readSync(index * blockSize, blockSize);
            this.pending.delete(index);
        }
        this.keep(index, bytes);
        return bytes;
    }

    keep(index, bytes) {
        this.blocks.delete(index);
        if (this.blocks.size === blocksKept)
            this.blocks.delete(this.blocks.keys().next().value);
        this.blocks.set(index, bytes);
    }
}
