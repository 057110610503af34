// SPDX-License-Identifier: MIT
// The Node API at any size against the native viewer: createRenderStream
// over a path, a file: URL and a FileHandle gives zavar-view's output byte
// for byte; lines() gives its JSON Lines as records; pageCount() the pages
// it fills.  Files it cannot read, a stream left early, memory that stays
// flat over a large letter, and a letter too large for the module's memory.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, truncateSync } from 'node:fs';
import { open as openFile } from 'node:fs/promises';
import { constants } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { allBytesLetter, makeLetter, scratchWith, writeRepeatedLetter } from './support/letters.mjs';
import { nativeOutput, viewerArguments } from './support/native.mjs';
import { paths } from './support/paths.mjs';

const { open, ZavarError } = await import(join(paths.npm, 'index.mjs'));
const zavar = await open();

// Letters long and short, ending inside a piece of 256 lines and on the
// last line of one; the output of each is compared in node_api.test.mjs.
const letters = {
    'long.ltr': makeLetter({ lines: 700, seed: 21 }),
    'boundary.ltr': makeLetter({ lines: 512, seed: 22, crlf: true }),
    'unended.ltr': Buffer.concat([makeLetter({ lines: 300, seed: 23 }), Buffer.from('.GR no line feed  ', 'latin1')]),
    'short.ltr': makeLetter({ lines: 9, seed: 24 }),
    'header-only.ltr': Buffer.from('Memo;3,nothing follows\n', 'latin1'),
    'bytes.ltr': allBytesLetter(),
};

const native = (file, options) => execFileSync(paths.viewer, [...viewerArguments(options), file], { maxBuffer: 1 << 30 });
const collect = async stream => {
    const pieces = [];
    for await (const piece of stream)
        pieces.push(piece);
    return Buffer.concat(pieces);
};
const support = fileURLToPath(new URL('support', import.meta.url));
const openDescriptors = () => readdirSync('/proc/self/fd').length;

let files;
before(() => {
    files = scratchWith(letters);
});
after(() => files.remove());

describe('createRenderStream() over each kind of source', () => {
    test('from a path, a file: URL and an open FileHandle, which stays open', async () => {
        const path = join(files.dir, 'long.ltr');
        const expected = native(path, { format: 'json', charset: 'KOI8-R' });
        const options = { format: 'json', charset: 'KOI8-R' };
        assert.deepEqual(await collect(zavar.createRenderStream(path, options)), expected);
        assert.deepEqual(await collect(zavar.createRenderStream(pathToFileURL(path), options)), expected);
        const handle = await openFile(path);
        try {
            assert.deepEqual(await collect(zavar.createRenderStream(handle, options)), expected);
            assert.equal((await handle.stat()).size, letters['long.ltr'].length, 'the handle is still usable');
        } finally {
            await handle.close();
        }
    });

    // Each stream gives about 1 MB at a time, so these take turns.
    test('streams read side by side keep apart', async () => {
        const path = join(files.dir, 'three.ltr');
        writeRepeatedLetter(path, 3e6);
        const bytes = readFileSync(path);
        const formats = ['html', 'json', 'trace', 'text'];
        const got = await Promise.all(formats.map(format => collect(zavar.createRenderStream(bytes, { format, title: 'three.ltr' }))));
        formats.forEach((format, n) => assert.deepEqual(got[n], native(path, { format }), format));
    });

    test('raw bytes', async () => {
        const path = join(files.dir, 'bytes.ltr');
        assert.deepEqual(await collect(zavar.createRenderStream(path, { charset: 'raw' })), native(path, { charset: 'raw' }));
    });
});

describe('lines() and pageCount()', () => {
    test('lines() are the JSON Lines records, from bytes or a path', async () => {
        for (const [name, bytes] of Object.entries(letters))
            for (const options of [{}, { charset: 'cp1252' }, { page: 2, pageLines: 100 }]) {
                const expected = nativeOutput(join(files.dir, name), { format: 'json', ...options })
                    .split('\n').filter(line => line !== '').map(line => JSON.parse(line));
                const source = name === 'long.ltr' ? join(files.dir, name) : bytes;
                const got = [];
                for await (const record of zavar.lines(source, options))
                    got.push(record);
                assert.deepEqual(got, expected, `${name} ${JSON.stringify(options)}`);
            }
    });

    test('leaving a loop over lines() early closes the file it opened', async () => {
        const before = openDescriptors();
        for await (const record of zavar.lines(join(files.dir, 'long.ltr'))) {
            assert.equal(record.line, 1);
            break;
        }
        const stream = zavar.createRenderStream(join(files.dir, 'long.ltr'));
        await new Promise(resolve => stream.once('readable', resolve));
        stream.destroy();
        await new Promise(resolve => stream.once('close', resolve));
        assert.equal(openDescriptors(), before);
    });

    // Page N holds lines and page N + 1 is empty in the native viewer.
    test('pageCount() is the last page the native viewer fills', () => {
        for (const [name, bytes] of Object.entries(letters))
            for (const pageLines of [1, 7, 66, 256, 10000]) {
                const count = zavar.pageCount(bytes, { pageLines });
                const page = n => nativeOutput(join(files.dir, name), { format: 'json', page: n, pageLines });
                assert.equal(page(count + 1), '', `${name} ${pageLines}: page ${count + 1}`);
                if (name === 'header-only.ltr')
                    assert.equal(count, 1);
                else
                    assert.notEqual(page(count), '', `${name} ${pageLines}: page ${count}`);
            }
        assert.equal(zavar.pageCount(letters['boundary.ltr']), Math.ceil(512 / 66));
        assert.equal(zavar.pageCount(letters['header-only.ltr'], { pageLines: null }), 1);
    });
});

describe('errors of a stream', () => {
    const failure = stream => collect(stream).then(() => assert.fail('the stream ended without an error'), error => error);

    test('what the module refuses is the stream\'s error, a ZavarError with its code', async () => {
        const sparse = files.file('huge.ltr', Buffer.from('Big;1,\nline\n'));
        truncateSync(sparse, 2 ** 32);
        const refused = [
            [Buffer.from('no header here'), {}, 'not-letter'],
            [letters['short.ltr'], { charset: 'no-such-set' }, 'bad-options'],
            [files.dir, {}, 'read-failed'],
            [sparse, {}, 'read-failed'],
        ];
        for (const [source, options, code] of refused) {
            const error = await failure(zavar.createRenderStream(source, options));
            assert.ok(error instanceof ZavarError, `${source}: ${error}`);
            assert.equal(error.code, code, String(source));
        }
        assert.match((await failure(zavar.createRenderStream(sparse))).message, /File too large/);
    });

    // The system's refusal stays on the error: its code as the cause's, its
    // number and call as the error's own.
    test('a path the system will not open is read-failed from the stream and from lines(), the system\'s code kept', async () => {
        const linesFailure = source => (async () => {
            for await (const record of zavar.lines(source))
                assert.fail(`a record from ${source}: ${JSON.stringify(record)}`);
        })().then(() => assert.fail('lines() ended without an error'), error => error);
        const unopenable = [
            [join(files.dir, 'missing.ltr'), 'ENOENT'],
            [join(files.dir, 'short.ltr', 'inside-a-file.ltr'), 'ENOTDIR'],
        ];
        for (const [path, systemCode] of unopenable)
            for (const [call, error] of [['stream', await failure(zavar.createRenderStream(path))], ['lines', await linesFailure(path)]]) {
                const what = `${call} ${systemCode}`;
                assert.ok(error instanceof ZavarError, `${what}: ${error}`);
                assert.equal(error.code, 'read-failed', what);
                assert.equal(error.errno, -constants.errno[systemCode], what);
                assert.equal(error.syscall, 'open', what);
                assert.equal(error.path, path, what);
                assert.equal(error.cause?.code, systemCode, what);
                assert.match(error.message, new RegExp(`^The file could not be read: ${systemCode}`), what);
            }
    });
});

describe('large letters', () => {
    // Each reading in a process of its own, so that its peak resident
    // memory is the reading's: the stream's bytes are the native viewer's
    // (by hash), lines() gives a record for each of its JSON lines.
    test('a 200 MB letter streams, and its lines() are read, with at most 64 MB of memory growth', async () => {
        const path = join(files.dir, 'large.ltr');
        writeRepeatedLetter(path, 200e6);
        const options = { format: 'html', title: 'large.ltr' };
        const peakOf = (...args) => JSON.parse(execFileSync('node', [join(support, 'stream_peak.mjs'), path, ...args], { encoding: 'utf8' }));
        const stream = peakOf(JSON.stringify(options), '--hash');
        const expected = createHash('sha256');
        for await (const piece of spawn(paths.viewer, [...viewerArguments(options), path]).stdout)
            expected.update(piece);
        assert.equal(stream.sha256, expected.digest('hex'));
        const lines = peakOf('{}', '--lines');
        let nativeLines = 0;
        for await (const piece of spawn(paths.viewer, [...viewerArguments({ format: 'json' }), path]).stdout)
            for (let at = piece.indexOf(10); at >= 0; at = piece.indexOf(10, at + 1))
                ++nativeLines;
        assert.ok(nativeLines > 4e6, `${nativeLines} lines`);
        assert.equal(lines.records, nativeLines);
        for (const [reading, { growth }] of [['stream', stream], ['lines()', lines]])
            assert.ok(growth <= 64 * 2 ** 20, `${reading} grew by ${(growth / 2 ** 20).toFixed(0)} MB`);
    });

    // Lines of one character make HTML 13 times the letter's size.
    const tiny = bytes => {
        const letter = Buffer.alloc(bytes, 'a\n');
        letter.write('Tiny;1,\n');
        return letter;
    };
    const noMemory = e => e instanceof ZavarError && e.code === 'no-memory' && /stream/.test(e.message);

    test('output past the module\'s memory is no-memory, and the module still renders', () => {
        const letter = tiny(180e6);
        assert.throws(() => zavar.renderBytes(letter, { format: 'html' }), noMemory);
        assert.throws(() => zavar.render(letter, { format: 'html' }), noMemory);
        assert.equal(zavar.render(letters['short.ltr']), nativeOutput(join(files.dir, 'short.ltr')));
    });

    test('output past the longest string is no-memory from render(), whole from renderBytes()', () => {
        const letter = tiny(50e6);
        assert.throws(() => zavar.render(letter, { format: 'html' }), noMemory);
        assert.ok(zavar.renderBytes(letter, { format: 'html' }).length > 2 ** 29);
    });
});
