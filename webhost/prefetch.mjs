// SPDX-License-Identifier: MIT
// Reads blocks of a File for the page's worker, ahead of its count, and
// hands each over: {reader, index, buffer}, buffer null when the read failed.
const reader = new FileReaderSync();

onmessage = ({ data: { reader: id, file, index, start, size } }) => {
    let buffer = null;
    try {
        buffer = reader.readAsArrayBuffer(file.slice(start, start + size));
    } catch {
        // The worker's own read of the block reports the failure.
    }
    postMessage({ reader: id, index, buffer }, buffer ? [buffer] : []);
};
