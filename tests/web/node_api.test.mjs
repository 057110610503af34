// SPDX-License-Identifier: MIT
// The Node API of the web build against the native viewer: the same
// letters, options and output, byte for byte, in every format, whole and
// through a render stream; its errors; and the build folder as an npm
// package.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { allBytesLetter, makeLetter, scratch, scratchWith } from './support/letters.mjs';
import { nativeFailure, nativeOutput } from './support/native.mjs';
import { paths } from './support/paths.mjs';

const { charsets, open, ZavarError } = await import(join(paths.npm, 'index.mjs'));
const zavar = await open();
const formats = ['text', 'html', 'json', 'trace'];

// Letters that reach each branch of the body: CR LF, dot commands, code
// page bytes, trailing spaces, a last line without its line feed, a body
// that is exactly a page long, a header and nothing else.  A stream reads
// a whole letter 256 lines at a time: the long ones end inside a piece and
// on the last line of one.
const unended = (lines, seed) => Buffer.concat([makeLetter({ lines, seed }), Buffer.from('.FO last line  ', 'latin1')]);
const letters = {
    'plain.ltr': makeLetter({ lines: 150, seed: 3 }),
    'crlf.ltr': makeLetter({ lines: 150, seed: 4, crlf: true }),
    'ascii.ltr': makeLetter({ lines: 40, seed: 9, highBytes: false }),
    'exact.ltr': makeLetter({ lines: 66, seed: 11 }),
    'unended.ltr': unended(5, 12),
    'long.ltr': unended(700, 21),
    'boundary.ltr': makeLetter({ lines: 512, seed: 22, crlf: true }),
    'header-only.ltr': Buffer.from('Memo;3,nothing follows\n', 'latin1'),
    'bytes.ltr': allBytesLetter(),
};

// Options as the viewer's arguments: the whole letter and single pages,
// including the page after an exact fill and one far past the end.
const cases = [
    {}, { page: 1 }, { page: 2 }, { page: 3, pageLines: 20 }, { page: 2, pageLines: 1 }, { page: 99 },
    { pageLines: 7 }, { charset: 'cp850' }, { charset: 'KOI8-R', page: 2, pageLines: 10 }, { page: 3, pageLines: 256 },
];

const collect = async stream => {
    const pieces = [];
    for await (const piece of stream)
        pieces.push(piece);
    return Buffer.concat(pieces).toString('utf8');
};

let files;
before(() => {
    files = scratchWith(letters);
});
after(() => files.remove());

describe('render() gives what zavar-view writes', () => {
    for (const format of formats)
        test(format, async () => {
            for (const [name, bytes] of Object.entries(letters))
                for (const options of cases) {
                    const path = join(files.dir, name);
                    const expected = nativeOutput(path, { format, ...options });
                    // The viewer's HTML title is the file's own name.
                    const all = { format, ...options, title: name };
                    assert.equal(zavar.render(bytes, all), expected, `${name} ${JSON.stringify(options)}`);
                    assert.equal(await collect(zavar.createRenderStream(bytes, all)), expected, `stream: ${name} ${JSON.stringify(options)}`);
                }
        });

    test('raw bytes, as bytes', () => {
        const path = join(files.dir, 'bytes.ltr');
        const expected = execFileSync(paths.viewer, ['--charset', 'raw', path]);
        assert.deepEqual(Buffer.from(zavar.renderBytes(letters['bytes.ltr'], { charset: 'raw' })), expected);
    });

    test('takes an ArrayBuffer, a typed array or a view into a larger buffer', () => {
        const bytes = letters['crlf.ltr'];
        const expected = zavar.render(bytes);
        const padded = Buffer.concat([Buffer.from('xxxx'), bytes, Buffer.from('yyyy')]);
        const inside = new DataView(padded.buffer, padded.byteOffset + 4, bytes.length);
        const copy = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
        assert.equal(zavar.render(inside), expected);
        assert.equal(zavar.render(copy), expected);
        assert.equal(zavar.render(new Uint8Array(copy)), expected);
    });
});

describe('errors', () => {
    // A file the viewer refuses is a ZavarError with a code.
    const refused = [
        ['empty', Buffer.alloc(0)],
        ['no semicolon', Buffer.from('just some text\nand more\n')],
        ['header cut before its line feed', Buffer.from('Letter;12,rest')],
        ['no comma', Buffer.from('Letter;12')],
    ];
    for (const [what, bytes] of refused)
        test(`not a letter: ${what}`, () => {
            const path = files.file('refused.bin', bytes);
            assert.notEqual(nativeFailure(path).status, 0);
            assert.throws(() => zavar.render(bytes), e => e instanceof ZavarError && e.code === 'not-letter');
        });

    test('options the viewer refuses', () => {
        const bad = [{ charset: 'no-such-set' }, { charset: 'UTF-8' }, { format: 'pdf' }, { format: 'json', charset: 'raw' }];
        for (const options of bad)
            assert.throws(() => zavar.render(letters['plain.ltr'], options),
                e => e instanceof ZavarError && e.code === 'bad-options' && e.message.length > 0, JSON.stringify(options));
    });

    test('every character set it names converts every byte as the native viewer does', () => {
        const path = join(files.dir, 'bytes.ltr');
        const names = charsets.map(({ name }) => name);
        // The DOS code pages, some of which only the module's own tables hold.
        for (const name of ['cp437', 'cp737', 'cp850', 'cp852', 'cp857', 'cp858', 'cp865', 'cp866', 'cp1253', 'cp1258',
            'ISO-8859-3', 'ISO-8859-4', 'ISO-8859-5', 'ISO-8859-7', 'ISO-8859-9', 'ISO-8859-13', 'ISO-8859-16'])
            assert.ok(names.includes(name), `${name} named`);
        for (const name of names) {
            assert.ok(zavar.knowsCharset(name), `${name} known to the module`);
            for (const format of ['text', 'json'])
                assert.equal(zavar.render(letters['bytes.ltr'], { charset: name, format }), nativeOutput(path, { charset: name, format }),
                    `${name} ${format}`);
        }
        // The built-in tables answer to their IBM names too, in any case.
        assert.equal(zavar.render(letters['bytes.ltr'], { charset: 'ibm852' }), nativeOutput(path, { charset: 'cp852' }));
    });
});

test('installs with npm install PATH and imports by its name, with its types', () => {
    const project = scratch();
    try {
        writeFileSync(join(project.dir, 'package.json'), JSON.stringify({ name: 'consumer', private: true, type: 'module' }));
        // Copied as a packed package, not linked, whatever npm's default: so a
        // file the package needs but does not list is missing here too.
        execFileSync('npm', ['install', '--install-links', '--no-audit', '--no-fund', '--offline', paths.npm],
            { cwd: project.dir, stdio: 'pipe' });
        const script = project.file('use.mjs', `import { open } from 'zavar-avo';
const zavar = await open();
process.stdout.write(zavar.render(Buffer.from('A;1,\\nHello \\x82\\n', 'latin1'), { format: 'json' }));`);
        assert.equal(execFileSync('node', [script], { cwd: project.dir, encoding: 'utf8' }),
            '{"line": 1, "text": "Hello é", "command": null}\n');
        const installed = join(project.dir, 'node_modules', 'zavar-avo');
        const manifest = JSON.parse(readFileSync(join(installed, 'package.json'), 'utf8'));
        const types = readFileSync(join(installed, manifest.types), 'utf8');
        for (const name of ['open', 'render', 'renderBytes', 'knowsCharset', 'charsets', 'ZavarError'])
            assert.match(types, new RegExp(`\\b${name}\\b`), `declared: ${name}`);
    } finally {
        project.remove();
    }
});
