// SPDX-License-Identifier: MIT
// Node module benchmark, in one run: a 4 GB letter rendered as text
// through createRenderStream from its path, the output dropped, against
// zavar-view writing the same file to /dev/null; and the stream's peak
// memory above where it was once the module was loaded.  Prints figures;
// asserts nothing.
//   node tests/web/bench_node.mjs [bytes]
import { execFileSync, spawnSync } from 'node:child_process';
import { openSync, statSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import { scratch, writeRepeatedLetter } from './support/letters.mjs';
import { paths } from './support/paths.mjs';

const size = Number(process.argv[2] ?? 4e9);
const peakScript = fileURLToPath(new URL('support/stream_peak.mjs', import.meta.url));

function timeNative(file) {
    const start = process.hrtime.bigint();
    const run = spawnSync(paths.viewer, [file], { stdio: ['ignore', openSync('/dev/null', 'w'), 'inherit'] });
    if (run.status !== 0)
        throw new Error(`zavar-view failed on ${file}`);
    return Number(process.hrtime.bigint() - start) / 1e6;
}

const files = scratch();
try {
    const file = `${files.dir}/large.ltr`;
    writeRepeatedLetter(file, size);
    const bytes = statSync(file).size;
    const stream = JSON.parse(execFileSync('node', [peakScript, file, '{}'], { encoding: 'utf8' }));
    const native = timeNative(file);
    const mb = b => b / 1e6;
    const line = (label, text) => console.log(`${label.padEnd(40)}${text}`);
    console.log(`Node module benchmark, one run, a ${bytes} byte letter as text`);
    line('createRenderStream from its path', `${(stream.milliseconds / 1e3).toFixed(1)} s  ${(mb(bytes) / (stream.milliseconds / 1e3)).toFixed(0)} MB/s`);
    line('zavar-view to /dev/null', `${(native / 1e3).toFixed(1)} s  ${(mb(bytes) / (native / 1e3)).toFixed(0)} MB/s`);
    line('stream against native', `${(stream.milliseconds / native).toFixed(2)} x the native time`);
    line('stream memory growth', `${(stream.growth / 2 ** 20).toFixed(0)} MB  (aim at most 64 MB)`);
} finally {
    files.remove();
}
