// SPDX-License-Identifier: MIT
// Every host on the same letters and options: the Node module, the native
// viewer and the Python package give the same output, the same page
// count, and refuse the same values with the same words, each in its own
// names of the options.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeLetter, scratch } from './support/letters.mjs';
import { detectionLetters, nativeFailure, nativeOutput, viewerArguments } from './support/native.mjs';
import { paths } from './support/paths.mjs';

const { open, ZavarError } = await import(join(paths.npm, 'index.mjs'));
const zavar = await open();

// The Python package beside the native viewer, asked for `expression`s of
// zavar_avo on the letter file `path`: each answer as JSON, or the error.
const pythonPackage = join(paths.viewer, '..', '..', 'python');
function python(path, expressions, input = undefined) {
    const script = `
import json, sys, zavar_avo
path = sys.argv[1]
answers = []
for expression in json.loads(sys.argv[2]):
    try:
        answers.append({"value": eval(expression)})
    except Exception as error:
        answers.append({"error": type(error).__name__, "message": str(error)})
print(json.dumps(answers))`;
    const run = spawnSync('python3', ['-c', script, path, JSON.stringify(expressions)],
        { encoding: 'utf8', input, env: { ...process.env, PYTHONPATH: pythonPackage } });
    assert.equal(run.status, 0, run.stderr);
    return JSON.parse(run.stdout);
}

let files;
before(() => {
    files = scratch();
});
after(() => files.remove());

// Letters where hosts differed: none of lines, one line, a page and one
// line more, a last line without its line end.
const letters = {
    empty: Buffer.from('X;5,Y\r\n', 'latin1'),
    oneLine: Buffer.from('X;5,Y\r\nonly line\r\n', 'latin1'),
    pageAndOne: makeLetter({ lines: 67, seed: 5 }),
    noLineEnd: Buffer.from('X;5,Y\r\nfirst\r\nlast', 'latin1'),
};

describe('page counts', () => {
    for (const [name, bytes] of Object.entries(letters))
        test(`${name}: the same count in Node and Python, and the viewer shows each counted page`, () => {
            const path = files.file(`${name}.ltr`, bytes);
            const counts = [1, 20, 66].map(pageLines => zavar.pageCount(bytes, { pageLines }));
            const answers = python(path, [1, 20, 66].map(n => `zavar_avo.page_count(path, page_lines=${n})`));
            assert.deepEqual(answers.map(a => a.value), counts);
            assert.ok(counts.every(count => count >= 1), 'a letter has at least its first page');
            for (const [i, pageLines] of [1, 20, 66].entries()) {
                const last = nativeOutput(path, { page: counts[i], pageLines });
                assert.equal(zavar.render(bytes, { page: counts[i], pageLines }), last);
                assert.equal(nativeOutput(path, { page: counts[i] + 1, pageLines }), '');
            }
        });
});

describe('character sets', () => {
    // Every byte from 128 up, in lines of 16.
    const high = Buffer.concat([Buffer.from('X;5,Y\r\n', 'latin1'),
        ...Array.from({ length: 8 }, (_, row) => Buffer.from([...Array.from({ length: 16 }, (_, i) => 128 + row * 16 + i), 13, 10]))]);
    const path = () => files.file('high.ltr', high);

    test('a name on Node\'s list converts every byte as the viewer and Python do', () => {
        const [python437, python11] = python(path(), ['zavar_avo.render(path)', 'zavar_avo.render(path, charset="ISO-8859-11")']);
        assert.equal(zavar.render(high), nativeOutput(path()));
        assert.equal(zavar.render(high), python437.value);
        assert.equal(zavar.render(high, { charset: 'ISO-8859-11' }), nativeOutput(path(), { charset: 'ISO-8859-11' }));
        assert.equal(zavar.render(high, { charset: 'ISO-8859-11' }), python11.value);
    });

    test('a name outside Node\'s list is refused there, not read another way', () => {
        for (const name of ['TIS-620', 'latin1', 'UTF-8']) {
            assert.equal(zavar.knowsCharset(name), false, name);
            assert.throws(() => zavar.render(high, { charset: name }),
                e => e instanceof ZavarError && e.code === 'bad-options' &&
                    e.message.startsWith(`invalid value '${name}' for option charset: `), name);
        }
    });
});

// A whole letter streamed 256 lines at a time, and page by page in the
// viewer and Python: where the last piece ends exactly at the end of the
// letter, with or without a line end, the trace holds the calls of the
// whole letter and no more.
describe('traces that end where a piece ends', () => {
    const cases = [
        { lines: 256, last: 'abc', lineEnd: false },
        { lines: 256, last: 'abc', lineEnd: true },
        { lines: 256, last: 'ab', lineEnd: false },
        { lines: 512, last: 'a longer last line', lineEnd: false },
        { lines: 512, last: '.FO footer', lineEnd: false },
        { lines: 255, last: 'abc', lineEnd: false },
        { lines: 257, last: 'abcd', lineEnd: false },
    ];
    const afterOpening = text => text.split('\n').slice(3).join('\n');
    for (const { lines, last, lineEnd } of cases)
        test(`${lines} lines, the last ${JSON.stringify(last)}${lineEnd ? ' with' : ' without'} a line end`, async () => {
            const body = Array.from({ length: lines - 1 }, (_, i) => `line ${i + 1}\r\n`).join('') + last + (lineEnd ? '\r\n' : '');
            const bytes = Buffer.from(`X;5,Y\r\n${body}`, 'latin1');
            const path = files.file('paged.ltr', bytes);
            const whole = nativeOutput(path, { format: 'trace' });
            assert.equal(zavar.render(bytes, { format: 'trace' }), whole);
            const chunks = [];
            for await (const chunk of zavar.createRenderStream(path, { format: 'trace' }))
                chunks.push(chunk);
            assert.equal(Buffer.concat(chunks).toString('latin1'), whole);
            const pages = Math.ceil(lines / 256);
            const shown = Array.from({ length: pages + 1 }, (_, i) => nativeOutput(path, { format: 'trace', page: i + 1, pageLines: 256 }));
            assert.equal(shown.map((page, i) => (i === 0 ? page : afterOpening(page))).join(''), whole);
            const [pythonPages] = python(path, [`[zavar_avo.render(path, format="trace", page=n, page_lines=256) for n in range(1, ${pages + 2})]`]);
            assert.deepEqual(pythonPages.value, shown);
        });
});

// Charset auto: the same page found, the same confidence, and the same
// output in every host, from a file and from standard input (the
// viewer's "-", a pipe in Python), whole and as lines.
describe("charset 'auto'", () => {
    const cases = detectionLetters();
    const viewer = (args, input) => {
        const run = spawnSync(paths.viewer, args, { input, encoding: 'utf8', maxBuffer: 1 << 28 });
        assert.equal(run.status, 0, run.stderr);
        return run.stdout;
    };
    const records = json => json.split('\n').filter(Boolean).map(JSON.parse).map(r => [r.line, r.text, r.command]);
    const linesOf = expression =>
        `(lambda it: [[list(line) for line in it], it.detected])(zavar_avo.lines(${expression}, charset="auto"))`;

    for (const { name, text, page, bytes } of cases)
        test(`${name}: ${page} in the viewer, Node and Python, from a file and from standard input`, async () => {
            const path = files.file(`${name.replaceAll(' ', '-')}.ltr`, bytes);
            const expected = { text: nativeOutput(path, { charset: page }), json: nativeOutput(path, { format: 'json', charset: page }) };
            assert.ok(page === 'cp437' || expected.text.includes(text.slice(-40, -2)), 'the letter in its own page');

            const found = zavar.detect(bytes);
            assert.equal(found.charset, page);
            const [next = ['none', 0]] = found.candidates.slice(1);
            assert.equal(viewer(['--detect', path]),
                `${path}: ${page} ${found.confidence.toFixed(2)}, next ${next[0]} ${next[1].toFixed(2)}\n`);

            for (const format of ['text', 'json']) {
                const args = viewerArguments({ format, charset: 'auto' });
                assert.equal(viewer([...args, path]), expected[format], `viewer ${format}`);
                assert.equal(viewer([...args, '-'], bytes), expected[format], `viewer ${format} from standard input`);
                assert.equal(zavar.render(bytes, { format, charset: 'auto' }), expected[format], `Node ${format}`);
            }
            const nodeLines = zavar.lines(path, { charset: 'auto' });
            const got = [];
            for await (const { line, text: shown, command } of nodeLines)
                got.push([line, shown, command]);
            assert.deepEqual([got, nodeLines.detected], [records(expected.json), page], 'Node lines()');

            const [rendered, renderedBytes, json, detected, lines] = python(path, [
                'zavar_avo.render(path, charset="auto")',
                'zavar_avo.render_bytes(path, charset="auto").decode()',
                'zavar_avo.render(path, format="json", charset="auto")',
                'zavar_avo.detect(path)',
                linesOf('path'),
            ]).map(answer => answer.value);
            assert.deepEqual([rendered, renderedBytes, json], [expected.text, expected.text, expected.json], 'Python render');
            assert.equal(detected[0], found.charset);
            assert.deepEqual(detected[2].map(([charset]) => charset), found.candidates.map(([charset]) => charset));
            for (const [i, [, confidence]] of detected[2].entries())
                assert.ok(Math.abs(confidence - found.candidates[i][1]) < 1e-4, `the confidence in ${detected[2][i][0]}`);
            assert.deepEqual(lines, [records(expected.json), page], 'Python lines()');
            const [piped] = python(path, [linesOf('sys.stdin.buffer')], bytes);
            assert.deepEqual(piped.value, lines, 'Python lines() from standard input');
            const [pipedText] = python(path, ['zavar_avo.render_bytes(sys.stdin.buffer, charset="auto").decode()'], bytes);
            assert.equal(pipedText.value, expected.text, 'Python render_bytes() from standard input');
        });

    test('conversions of a folder of letters: the viewer\'s -O and Python\'s convert write each in its page', () => {
        const inputs = cases.map(({ bytes }, i) => files.file(`convert-${i}.ltr`, bytes));
        const out = join(files.dir, 'converted');
        viewer(['-q', '-c', 'auto', '-O', join(out, 'viewer'), ...inputs]);
        const [converted] = python(inputs[0], [
            `[r.error for r in zavar_avo.convert(${JSON.stringify(inputs)}, ${JSON.stringify(join(out, 'python'))}, charset="auto")]`]);
        assert.deepEqual(converted.value, cases.map(() => null));
        for (const [i, path] of inputs.entries()) {
            const expected = nativeOutput(path, { charset: cases[i].page });
            const name = `convert-${i}.txt`;
            assert.equal(readFileSync(join(out, 'viewer', name), 'utf8'), expected, `viewer -O ${name}`);
            assert.equal(readFileSync(join(out, 'python', name), 'utf8'), expected, `Python convert ${name}`);
        }
    });
});

describe('strings holding NUL or lone surrogates', () => {
    const bytes = letters.oneLine;

    test('an option name holding a NUL is refused by Node and Python in the same words', () => {
        const path = files.file('nul.ltr', bytes);
        const cases = [['format', 'text\0'], ['charset', 'cp437\0x']];
        const answers = python(path, cases.map(([name, value]) => `zavar_avo.render(path, ${name}=${JSON.stringify(value)})`));
        for (const [i, [name, value]] of cases.entries()) {
            const words = 'a name holds no NUL character';
            assert.equal(answers[i].error, 'ValueError');
            assert.ok(answers[i].message.endsWith(`for ${name}: ${words}`), answers[i].message);
            // Both show the NUL as Python's repr does.
            const shownValue = value.replace('\0', '\\x00');
            assert.equal(answers[i].message, `invalid value '${shownValue}' for ${name}: ${words}`);
            assert.throws(() => zavar.render(bytes, { [name]: value }),
                e => e instanceof ZavarError && e.code === 'bad-options' &&
                    e.message === `invalid value '${shownValue}' for option ${name}: ${words}`, name);
        }
    });

    test('titles: NUL, lone surrogates and escapes are the same HTML in Node and Python', () => {
        const path = files.file('titled.ltr', bytes);
        const titles = ['a\0b', 'lone \ud800 high', 'low \udc80 alone', 'pair \ud83d\ude00 whole', 'caf\u00e9 <&>'];
        const answers = python(path, titles.map(t => `zavar_avo.render(path, format="html", title=${JSON.stringify(t)})`));
        for (const [i, title] of titles.entries())
            assert.equal(zavar.render(bytes, { format: 'html', title }), answers[i].value, JSON.stringify(title));
        // A title of plain text is the viewer's own, the file's name.
        assert.equal(zavar.render(bytes, { format: 'html', title: 'titled.ltr' }), nativeOutput(path, { format: 'html' }));
    });
});

describe('refusals say the same words in every host', () => {
    const path = () => files.file('words.ltr', letters.oneLine);
    const cases = [
        { node: { format: 'json', charset: 'raw' }, python: 'format="json", charset="raw"', viewer: ['-t', 'json', '-c', 'raw'],
          words: "invalid value 'raw' for %s: raw bytes are no text: they serve the text and trace formats only", name: ['charset', 'charset', '--charset'] },
        { node: { charset: 'no-such-set' }, python: 'charset="no-such-set"', viewer: ['-c', 'no-such-set'],
          words: "invalid value 'no-such-set' for %s: unknown character set 'no-such-set'", name: ['charset', 'charset', '--charset'] },
    ];
    for (const c of cases)
        test(JSON.stringify(c.node), () => {
            const [answer] = python(path(), [`zavar_avo.render_bytes(path, ${c.python})`]);
            assert.equal(answer.error, 'ValueError');
            assert.equal(answer.message, c.words.replace('%s', c.name[1]));
            assert.throws(() => zavar.render(letters.oneLine, c.node),
                e => e.code === 'bad-options' && e.message === c.words.replace('%s', `option ${c.name[0]}`));
            const run = spawnSync(paths.viewer, [...c.viewer, path()], { encoding: 'utf8' });
            assert.equal(run.status, 2);
            assert.equal(run.stderr.split('\n')[0], `zavar-view: ${c.words.replace('%s', c.name[2])}`);
        });
});

test('the viewer refuses what Node refuses as a number out of range', () => {
    const path = files.file('range.ltr', letters.oneLine);
    assert.equal(nativeFailure(path, { page: 1, pageLines: 10001 }).status, 2);
    const [answer] = python(path, ['zavar_avo.render(path, page_lines=10001)']);
    assert.equal(answer.message, 'invalid value 10001 for page_lines: 1 to 10000');
    assert.throws(() => zavar.render(letters.oneLine, { pageLines: 10001 }), RangeError);
});
