// SPDX-License-Identifier: MIT
// Where a save goes, as a sink of pieces: write(bytes) settles once the
// piece is taken, close() once all are, abort() gives the save up, and
// `finished` says in words what the page can know at the end; stopped(error)
// is called when the browser stops a download while no write waits.
//   - a file the user picks (File System Access), written as pieces come;
//   - else a download streamed through the page's service worker, which
//     answers the download's request with the pieces as the browser reads
//     on, so neither the tab nor the browser holds the file whole;
//   - else (no service worker: the page opened from disk) Blobs joined
//     into a download at the end.
// A download is only handed to the browser: whether it reaches the disk
// is the browser's to say.

export async function openSink(name, format, stopped) {
    if ('showSaveFilePicker' in window)
        return fileSink(name, format);
    const worker = await serviceWorker();
    return worker ? streamedDownload(worker, name, format, stopped) : blobDownload(name, format);
}

const delay = milliseconds => new Promise(resolve => setTimeout(resolve, milliseconds));

// The service worker that controls the page.  One that runs without
// controlling it (a page reloaded past the caches, or opened while the
// worker was starting) is asked to take it over; none, where none runs.
async function serviceWorker() {
    const container = navigator.serviceWorker;
    if (container === undefined || !location.protocol.startsWith('http'))
        return null;
    if (container.controller !== null)
        return container.controller;
    const registration = await Promise.race([container.ready, delay(3000)]);
    if (!registration?.active)
        return null;
    const changed = new Promise(resolve => container.addEventListener('controllerchange', resolve, { once: true }));
    registration.active.postMessage({ type: 'claim' });
    await Promise.race([changed, delay(3000)]);
    return container.controller;
}

// A failed write or close, in words.  A stream gives no reason when it is
// aborted or refused by the browser (its promises reject with undefined).
export function failure(error) {
    if (error?.stopped)
        return error.message;
    return error instanceof Error || error instanceof DOMException
        ? `The file could not be written: ${error.message}`
        : 'The file could not be written.';
}

const types = { text: 'text/plain;charset=utf-8', html: 'text/html;charset=utf-8' };
const handedOver = name => `${name} was handed to the browser to download.`;

async function fileSink(name, format) {
    const description = format === 'html' ? 'HTML document' : 'Text';
    const accept = format === 'html' ? { 'text/html': ['.html'] } : { 'text/plain': ['.txt'] };
    const handle = await window.showSaveFilePicker({ suggestedName: name, types: [{ description, accept }] });
    const writable = await handle.createWritable();
    return {
        write: bytes => writable.write(bytes), close: () => writable.close(), abort: () => writable.abort(),
        finished: `Saved ${name}.`,
    };
}

function blobDownload(name, format) {
    let parts = [];
    return {
        // Each piece goes to its own Blob, which the browser keeps outside the page.
        write: async bytes => { parts.push(new Blob([bytes])); },
        close: async () => {
            const link = document.createElement('a');
            link.href = URL.createObjectURL(new Blob(parts, { type: types[format] }));
            link.download = name;
            parts = [];
            link.click();
            setTimeout(() => URL.revokeObjectURL(link.href), 60000);
        },
        abort: async () => { parts = []; },
        finished: handedOver(name),
    };
}

// How long the service worker may take to answer the opening of a
// download, and the browser to ask for it.
const startMilliseconds = 10000;

function stoppedError(name) {
    return Object.assign(new Error(`The browser stopped the download of ${name}.`), { stopped: true });
}

// The service worker's answers about this download (by its token), each
// type resolving what waits for it; a download the browser stops rejects
// every write and the close.
async function streamedDownload(worker, name, format, onStopped) {
    const token = crypto.randomUUID();
    const container = navigator.serviceWorker;
    const taking = [];          // writes waiting for their piece to be taken
    let waiting = null;         // {type, resolve, reject} of an opening step or the close
    let stopped = null;         // the error once the browser stopped the download
    let frame = null;           // whose navigation is the download
    const failAll = error => {
        container.removeEventListener('message', listen);
        frame?.remove();
        for (const write of taking.splice(0))
            write.reject(error);
        waiting?.reject(error);
        waiting = null;
    };
    const listen = ({ data }) => {
        if (data?.token !== token)
            return;
        if (data.type === 'download-taken') {
            taking.shift()?.resolve();
        } else if (data.type === 'download-cancelled') {
            stopped = stoppedError(name);
            const told = taking.length > 0 || waiting !== null;
            failAll(stopped);
            if (!told)
                onStopped(stopped);
        } else if (waiting?.type === data.type) {
            if (data.type === 'download-done') {
                container.removeEventListener('message', listen);
                frame.remove();
            }
            waiting.resolve();
            waiting = null;
        }
    };
    const answer = type => new Promise((resolve, reject) => {
        waiting = { type, resolve, reject };
        if (type !== 'download-done') {
            setTimeout(() => {
                if (waiting?.type === type)
                    failAll(new Error('the browser did not start the download'));
            }, startMilliseconds);
        }
    });
    const send = (message, transfer = []) => worker.postMessage({ ...message, token }, transfer);
    container.addEventListener('message', listen);
    container.startMessages();
    try {
        const ready = answer('download-ready');
        send({ type: 'download-open', name, format });
        await ready;
        // A frame's navigation, which the service worker answers (a link's
        // download would go past it to the server).
        const started = answer('download-started');
        frame = document.createElement('iframe');
        frame.hidden = true;
        frame.title = `Download of ${name}`;
        frame.src = `download/${token}`;
        document.body.append(frame);
        await started;
    } catch (error) {
        send({ type: 'download-abort' });
        frame?.remove();
        throw error;
    }
    return {
        write: bytes => new Promise((resolve, reject) => {
            if (stopped !== null) {
                reject(stopped);
                return;
            }
            taking.push({ resolve, reject });
            // The piece's memory goes with it when it is the whole of its buffer.
            const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
            send({ type: 'download-piece', bytes }, whole ? [bytes.buffer] : []);
        }),
        close: () => {
            if (stopped !== null)
                return Promise.reject(stopped);
            const done = answer('download-done');
            send({ type: 'download-end' });
            return done;
        },
        abort: async () => {
            send({ type: 'download-abort' });
            failAll(new Error('The save was cancelled.'));
        },
        finished: handedOver(name),
    };
}
