// SPDX-License-Identifier: MIT
// The native viewer's output, for comparison: zavar-view run on a file
// with the given options (no shell: arguments go as they are).
import { execFileSync, spawnSync } from 'node:child_process';

import { paths } from './paths.mjs';

// Options as the Node API takes them, as zavar-view's arguments.
export function viewerArguments({ format, charset, page, pageLines } = {}) {
    const args = [];
    if (format !== undefined)
        args.push('--format', format);
    if (charset !== undefined)
        args.push('--charset', charset);
    if (page !== undefined && page !== 0)
        args.push('--page', String(page));
    if (pageLines !== undefined)
        args.push('--page-lines', String(pageLines));
    return args;
}

// What zavar-view writes on standard output for `file`, as a string.
export function nativeOutput(file, options) {
    return execFileSync(paths.viewer, [...viewerArguments(options), file], { encoding: 'utf8', maxBuffer: 1 << 30 });
}

// What the page shows and saves for `file`: zavar-view's output with the
// page's default character set, Detect, unless another is named.
export function pageOutput(file, options = {}) {
    return nativeOutput(file, { ...options, charset: options.charset ?? 'auto' });
}

// The code page zavar-view --detect names for `file`: the page's Detect.
export function nativeDetected(file) {
    const line = execFileSync(paths.viewer, ['--detect', file], { encoding: 'utf8' });
    return line.slice(line.lastIndexOf(': ') + 2).split(' ')[0];
}

// Its exit status and error line, for files it refuses.
export function nativeFailure(file, options) {
    const run = spawnSync(paths.viewer, [...viewerArguments(options), file], { encoding: 'utf8' });
    return { status: run.status, stderr: run.stderr };
}

// `text` as bytes of code page `page`: each character the byte that
// zavar-view reads as it in that page (CR and LF as they are), from its
// reading of every byte from 32 up.
const readings = new Map();
export function encodeIn(text, page) {
    if (!readings.has(page)) {
        const all = Buffer.concat([Buffer.from('All;5,bytes\n'), Buffer.from([...Array(224).keys()].map(b => b + 32))]);
        const read = [...execFileSync(paths.viewer, ['--charset', page, '-'], { input: all, encoding: 'utf8' }).replace(/\n$/, '')];
        readings.set(page, new Map(read.map((ch, i) => [ch, i + 32])));
    }
    const byteOf = readings.get(page);
    return Buffer.from([...text].map(ch => {
        const byte = ch === '\r' ? 13 : ch === '\n' ? 10 : byteOf.get(ch);
        if (byte === undefined)
            throw new Error(`${JSON.stringify(ch)} is no character of ${page}`);
        return byte;
    }));
}

// Letters for charset auto, each with the page it is written in: plain
// ASCII (cp437, as without auto), Polish, Russian, and one whose first
// twelve pages are plain and whose later ones are Polish, within the sample.
export function detectionLetters() {
    const plain = 'Nothing but plain words in this line.\r\n';
    const polish = 'Zażółć gęślą jaźń, pchnąć w tę łódź jeża lub ośm skrzyń fig. Dziękujemy za list.\r\n';
    const russian = 'Съешь же ещё этих мягких французских булок, да выпей чаю. Спасибо за письмо.\r\n';
    return [
        { name: 'plain ASCII', text: plain.repeat(5), page: 'cp437' },
        { name: 'Polish', text: polish.repeat(5), page: 'cp852' },
        { name: 'Russian', text: russian.repeat(5), page: 'cp866' },
        { name: 'plain first pages', text: plain.repeat(800) + polish.repeat(300), page: 'cp852' },
    ].map(({ name, text, page }) =>
        ({ name, text, page, bytes: Buffer.concat([Buffer.from(`Letter;5,${name}\r\n`), encodeIn(text, page)]) }));
}
