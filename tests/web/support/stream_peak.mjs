// SPDX-License-Identifier: MIT
// Reads a letter through the Node module in a process of its own, the
// output counted and dropped, and prints {growth, milliseconds, bytes,
// sha256}: growth is the peak resident memory above what it was once the
// module was loaded; sha256 only with --hash.  The reading is
// createRenderStream's bytes, or with --lines the records of lines(),
// counted in `records` and each hashed as its JSON text and a line feed.
//   node stream_peak.mjs FILE OPTIONS_JSON [--hash] [--lines]
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { paths } from './paths.mjs';

const [file, options, ...flags] = process.argv.slice(2);
const peak = () => Number(/VmHWM:\s+(\d+)/.exec(readFileSync('/proc/self/status', 'utf8'))[1]) * 1024;

const { open } = await import(join(paths.npm, 'index.mjs'));
const zavar = await open();
const before = peak();
const hash = flags.includes('--hash') ? createHash('sha256') : null;
const start = process.hrtime.bigint();
let bytes = 0;
let records;
if (flags.includes('--lines')) {
    records = 0;
    for await (const record of zavar.lines(file, JSON.parse(options))) {
        ++records;
        hash?.update(`${JSON.stringify(record)}\n`);
    }
} else {
    for await (const piece of zavar.createRenderStream(file, JSON.parse(options))) {
        bytes += piece.length;
        hash?.update(piece);
    }
}
const milliseconds = Number(process.hrtime.bigint() - start) / 1e6;
console.log(JSON.stringify({ growth: peak() - before, milliseconds, bytes, records, sha256: hash?.digest('hex') }));
