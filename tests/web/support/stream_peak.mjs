// SPDX-License-Identifier: MIT
// Renders a letter through the Node module's createRenderStream in a
// process of its own, the output counted and dropped, and prints
// {growth, milliseconds, bytes, sha256}: growth is the peak resident memory
// above what it was once the module was loaded; sha256 only with --hash.
//   node stream_peak.mjs FILE OPTIONS_JSON [--hash]
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { paths } from './paths.mjs';

const [file, options, hashed] = process.argv.slice(2);
const peak = () => Number(/VmHWM:\s+(\d+)/.exec(readFileSync('/proc/self/status', 'utf8'))[1]) * 1024;

const { open } = await import(join(paths.npm, 'index.mjs'));
const zavar = await open();
const before = peak();
const hash = hashed === '--hash' ? createHash('sha256') : null;
const start = process.hrtime.bigint();
let bytes = 0;
for await (const piece of zavar.createRenderStream(file, JSON.parse(options))) {
    bytes += piece.length;
    hash?.update(piece);
}
const milliseconds = Number(process.hrtime.bigint() - start) / 1e6;
console.log(JSON.stringify({ growth: peak() - before, milliseconds, bytes, sha256: hash?.digest('hex') }));
