// SPDX-License-Identifier: MIT
// The Node API of the web module:
//   import { open } from 'zavar-avo';
//   const zavar = await open();
//   const text = zavar.render(bytes, { format: 'html', charset: 'cp850' });
// Output is exactly what zavar-view writes for the same options.
import { readFile } from 'node:fs/promises';

import { defaults, loadZavar, ZavarError } from './core.mjs';

export { defaults, ZavarError };
export { charsets } from './charsets.mjs';

// A reader over bytes in memory.
function readerOver(bytes) {
    const view = ArrayBuffer.isView(bytes)
        ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength)
        : new Uint8Array(bytes);
    return { size: view.byteLength, read: (position, size) => view.subarray(position, position + size) };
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
        knowsCharset: name => zavar.knowsCharset(name),
    };
}
