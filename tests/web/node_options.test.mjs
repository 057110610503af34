// SPDX-License-Identifier: MIT
// The Node API's options and arguments as careless callers pass them:
// undefined and null take the default; a page or page length that the
// command line refuses is a RangeError naming the option, in every call
// that takes options; a value of the wrong type, or a letter that is not
// bytes, a TypeError; messages speak of options, never of command-line
// flags.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeLetter, scratch } from './support/letters.mjs';
import { nativeFailure, nativeOutput } from './support/native.mjs';
import { paths } from './support/paths.mjs';

const { open, ZavarError, maxPageLines } = await import(join(paths.npm, 'index.mjs'));
const zavar = await open();
const letter = makeLetter({ lines: 150, seed: 31 });

// Every call that takes options, made at once; the streams' errors come
// when they are called, before anything is read.
const calls = {
    render: options => zavar.render(letter, options),
    renderBytes: options => zavar.renderBytes(letter, options),
    pageCount: options => zavar.pageCount(letter, options),
    createRenderStream: options => zavar.createRenderStream(letter, options).destroy(),
    lines: options => zavar.lines(letter, options).return(),
};

const noFlags = message => !/--|-[a-z]\b/.test(message);

let files;
let path;
before(() => {
    files = scratch();
    path = files.file('letter.ltr', letter);
});
after(() => files.remove());

describe('undefined and null', () => {
    test('take the default, for each option and for the options themselves', () => {
        const expected = nativeOutput(path);
        for (const value of [undefined, null]) {
            assert.equal(zavar.render(letter, value), expected);
            assert.equal(zavar.render(letter, { format: value, charset: value, page: value, pageLines: value, title: value }), expected);
        }
        assert.equal(zavar.render(letter, { page: null, pageLines: 20, charset: undefined }), nativeOutput(path, { pageLines: 20 }));
        assert.equal(zavar.pageCount(letter, { pageLines: undefined }), zavar.pageCount(letter, { pageLines: 66 }));
    });
});

describe('numbers out of range', () => {
    // What the command line refuses, as its arguments; the module refuses
    // the same values.
    const refusedByViewer = [
        ['page', -1], ['page', 1.5], ['page', NaN], ['page', 2 ** 32],
        ['pageLines', 2 ** 32 + 10], ['pageLines', 0], ['pageLines', -66], ['pageLines', 2.5],
        ['pageLines', maxPageLines + 1], ['pageLines', 1e9],
    ];
    // What the module refuses beyond that: numbers no argument spells.
    const refusedByModule = [['page', Infinity]];

    test('the command line refuses them too', () => {
        for (const [name, value] of refusedByViewer) {
            const { status } = nativeFailure(path, { [name]: value });
            assert.equal(status, 2, `${name} ${value}`);
        }
    });

    test('are a RangeError naming the option, in every call', () => {
        for (const [name, value] of [...refusedByViewer, ...refusedByModule])
            for (const [call, run] of Object.entries(calls))
                assert.throws(() => run({ [name]: value }),
                    e => e instanceof RangeError && e.message.includes(name) && e.message.includes(String(value)) && noFlags(e.message),
                    `${call} ${name} ${value}`);
    });

    test('the bounds themselves are taken', () => {
        assert.equal(maxPageLines, 10000);
        for (const options of [{ page: 2 ** 32 - 1 }, { pageLines: maxPageLines }, { page: 1, pageLines: 1 }])
            assert.equal(zavar.render(letter, options), nativeOutput(path, options), JSON.stringify(options));
    });
});

describe('values of the wrong type', () => {
    test('options of the wrong type are a TypeError naming the option, in every call', () => {
        const wrong = [['page', '2'], ['pageLines', 10n], ['format', 3], ['charset', { name: 'cp850' }], ['title', 7],
            ['page', [1]], ['pageLines', true]];
        for (const [name, value] of wrong)
            for (const [call, run] of Object.entries(calls))
                assert.throws(() => run({ [name]: value }), e => e instanceof TypeError && e.message.includes(name),
                    `${call} ${name} ${typeof value}`);
        for (const options of ['html', 5, true])
            assert.throws(() => zavar.render(letter, options), TypeError, String(options));
    });

    test('a letter that is not bytes is a TypeError; the streams take paths as well', () => {
        const notBytes = ['Letter;1,\nhello\n', null, undefined, 42, new Blob([letter]), [...letter.subarray(0, 32)], {}];
        for (const value of notBytes)
            for (const call of ['render', 'renderBytes', 'pageCount'])
                assert.throws(() => zavar[call](value), TypeError, `${call} ${String(value).slice(0, 20)}`);
        for (const value of notBytes.slice(1))
            for (const call of ['createRenderStream', 'lines'])
                assert.throws(() => zavar[call](value), TypeError, `${call} ${String(value).slice(0, 20)}`);
    });
});

test('the options the viewer refuses by name are bad-options, said in terms of options', () => {
    const bad = [{ charset: 'no-such-set' }, { format: 'pdf' }, { format: 'json', charset: 'raw' }, { format: 'html', charset: 'RAW' }];
    for (const options of bad)
        assert.throws(() => zavar.render(letter, options),
            e => e instanceof ZavarError && e.code === 'bad-options' && noFlags(e.message) && e.message.length > 0,
            JSON.stringify(options));
});
