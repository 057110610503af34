// SPDX-License-Identifier: MIT
// Letters made for the tests and the benchmark: a header (bytes up to ';',
// a decimal number up to ',', the rest of that line), then body lines with
// LF or CR LF endings, dot-command lines and code-page bytes 128-255.
import { mkdtempSync, openSync, rmSync, writeSync, closeSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// A small deterministic generator, so every run makes the same letters.
function random(seed) {
    let x = seed >>> 0 || 1;
    return () => {
        x ^= x << 13;
        x ^= x >>> 17;
        x ^= x << 5;
        return (x >>> 0) / 2 ** 32;
    };
}

const words = ['Dear', 'reader', 'the', 'meeting', 'of', 'Tuesday', 'is', 'moved', 'to', 'room', '12,', 'and',
    'minutes', 'follow.', 'Regards', 'delivery', 'invoice', 'total:', '4', 'crates', 'signed'];
const commands = ['.GR', '.EG', '.FO', '.FF'];

// One body line: words, now and then a code-page byte, tabs, runs of
// spaces, trailing spaces, or a dot command.
function bodyLine(next, highBytes) {
    const roll = next();
    if (roll < 0.08)
        return `${commands[Math.floor(next() * 4)]} ${words[Math.floor(next() * words.length)]} heading`;
    if (roll < 0.14)
        return '';
    let line = roll < 0.2 ? '   ' : '';
    const count = 1 + Math.floor(next() * 12);
    for (let i = 0; i < count; ++i) {
        line += words[Math.floor(next() * words.length)];
        const gap = next();
        line += gap < 0.05 ? '\t' : gap < 0.1 ? '    ' : ' ';
        if (highBytes && next() < 0.25)
            line += String.fromCharCode(128 + Math.floor(next() * 128));
    }
    return line;
}

// Body lines as bytes (latin1: one byte per character of the string).
function body({ lines, seed, crlf = false, highBytes = true }) {
    const next = random(seed);
    const end = crlf ? '\r\n' : '\n';
    let text = '';
    for (let i = 0; i < lines; ++i)
        text += bodyLine(next, highBytes) + end;
    return Buffer.from(text, 'latin1');
}

function header(seed, number, crlf) {
    return Buffer.from(`Letter ${seed};${number},header rest of line${crlf ? '\r\n' : '\n'}`, 'latin1');
}

// A letter of `lines` body lines.
export function makeLetter({ lines = 200, seed = 1, crlf = false, highBytes = true, number = 7 } = {}) {
    return Buffer.concat([header(seed, number, crlf), body({ lines, seed, crlf, highBytes })]);
}

// A letter of at least `bytes` bytes, written in pieces to `path`.
export function writeLargeLetter(path, bytes, seed = 5) {
    const fd = openSync(path, 'w');
    try {
        writeSync(fd, header(seed, 3, true));
        for (let written = 0, piece = 0; written < bytes; ++piece)
            written += writeSync(fd, body({ lines: 100, seed: seed + piece, crlf: true }));
    } finally {
        closeSync(fd);
    }
}

// A letter of at least `bytes` bytes whose body is one block of about
// 1 MB written again and again: as fast to write as the disk takes it.
export function writeRepeatedLetter(path, bytes, seed = 6) {
    const block = body({ lines: 12000, seed, crlf: true });
    const fd = openSync(path, 'w');
    try {
        writeSync(fd, header(seed, 3, true));
        for (let written = 0; written < bytes;)
            written += writeSync(fd, block);
    } finally {
        closeSync(fd);
    }
}

// Every byte from 32 to 255, in lines of 16, for the character sets.
export function allBytesLetter() {
    let text = 'Bytes;3,every byte from 32\n';
    for (let b = 32; b < 256; b += 16) {
        for (let c = b; c < b + 16; ++c)
            text += String.fromCharCode(c) + ' ';
        text += '\n';
    }
    return Buffer.from(text, 'latin1');
}

// A scratch folder removed by the returned function.
export function scratch() {
    const dir = mkdtempSync(join(tmpdir(), 'zavar-web-'));
    return { dir, file: (name, bytes) => {
        const path = join(dir, name);
        writeFileSync(path, bytes);
        return path;
    }, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// A scratch folder holding `letters` (name: bytes) as files.
export function scratchWith(letters) {
    const files = scratch();
    for (const [name, bytes] of Object.entries(letters))
        files.file(name, bytes);
    return files;
}
