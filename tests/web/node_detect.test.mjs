// SPDX-License-Identifier: MIT
// detect() and charset 'auto' in the Node module against zavar-view's
// --detect and -c auto: letters in several DOS code pages, plain text, a
// letter too long for one sample, pages read one at a time, and no letter.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';

import { scratch } from './support/letters.mjs';
import { encodeIn, nativeOutput } from './support/native.mjs';
import { paths } from './support/paths.mjs';

const { open, ZavarError } = await import(join(paths.npm, 'index.mjs'));
const zavar = await open();
const folder = scratch();
after(() => folder.remove());

const sentences = {
    cp852: 'Zażółć gęślą jaźń, pchnąć w tę łódź jeża lub ośm skrzyń fig. Dziękujemy za list.\r\n',
    cp866: 'Съешь же ещё этих мягких французских булок, да выпей чаю. Спасибо за письмо.\r\n',
    cp737: 'Ξεσκεπάζω την ψυχοφθόρα βδελυγμία. Σας ευχαριστούμε για την επιστολή.\r\n',
    cp857: 'Pijamalı hasta yağız şoföre çabucak güvendi. Siparişiniz için teşekkür ederiz.\r\n',
};
const letters = Object.fromEntries(Object.entries(sentences).map(([page, text]) =>
    [page, Buffer.concat([Buffer.from('Letter;5,test\r\n'), encodeIn(text.repeat(3), page)])]));
letters.plain = Buffer.from('Letter;5,plain\r\nNothing but plain words here.\r\n');
letters.long = Buffer.concat([Buffer.from('Letter;5,long\r\n'), encodeIn(sentences.cp852.repeat(6000), 'cp852')]);

function onDisk(name) {
    const file = join(folder.dir, `${name}.ltr`);
    writeFileSync(file, letters[name]);
    return file;
}

describe('detect', () => {
    for (const name of Object.keys(letters))
        test(`${name}: the page, confidence and next best of zavar-view --detect`, () => {
            const file = onDisk(name);
            const found = zavar.detect(letters[name]);
            assert.equal(found.charset, name === 'plain' ? 'cp437' : name === 'long' ? 'cp852' : name);
            const [next = ['none', 0]] = found.candidates.slice(1);
            const line = `${file}: ${found.charset} ${found.confidence.toFixed(2)}, next ${next[0]} ${next[1].toFixed(2)}\n`;
            assert.equal(execFileSync(paths.viewer, ['--detect', file], { encoding: 'utf8' }), line);
            assert.deepEqual(found.candidates[0], [found.charset, found.confidence]);
        });

    test('no letter is a ZavarError, and bytes only are taken', () => {
        assert.throws(() => zavar.detect(Buffer.from('no header')), error => error instanceof ZavarError && error.code === 'not-letter');
        assert.throws(() => zavar.detect('a path'), TypeError);
    });
});

describe("charset 'auto'", () => {
    for (const name of Object.keys(letters))
        for (const format of ['text', 'html', 'json'])
            test(`${name} in ${format}: zavar-view -c auto`, () => {
                const file = onDisk(name);
                // The viewer titles HTML with the file's name.
                const title = `${name}.ltr`;
                assert.equal(zavar.render(letters[name], { format, charset: 'auto', title }), nativeOutput(file, { format, charset: 'auto' }));
            });

    // The JSON Lines of zavar-view -c auto as records, for each letter
    // from bytes and from a path, and the page chosen once a record is asked.
    const records = (file, charset) =>
        nativeOutput(file, { format: 'json', charset }).split('\n').filter(Boolean).map(record => JSON.parse(record));
    for (const name of Object.keys(letters))
        test(`${name}: lines() are zavar-view's JSON Lines of -c auto, and say the page chosen`, async () => {
            const file = onDisk(name);
            const expected = records(file, 'auto');
            assert.deepEqual(expected, records(file, zavar.detect(letters[name]).charset));
            for (const source of [letters[name], file]) {
                const lines = zavar.lines(source, { charset: 'auto' });
                assert.equal(lines.detected, null, 'nothing is read before the first record');
                const got = [];
                for await (const record of lines)
                    got.push(record);
                assert.deepEqual(got, expected);
                assert.equal(lines.detected, zavar.detect(letters[name]).charset);
            }
            const named = zavar.lines(letters[name], { charset: 'cp437' });
            await named.next();
            assert.equal(named.detected, null, 'a charset named is no detection');
            await named.return();
        });

    test('a render stream and pages read one by one are the named page', async () => {
        const file = onDisk('long');
        const chunks = [];
        for await (const chunk of zavar.createRenderStream(file, { charset: 'auto' }))
            chunks.push(chunk);
        assert.equal(Buffer.concat(chunks).toString('utf8'), nativeOutput(file, { charset: 'cp852' }));
        assert.equal(zavar.render(letters.long, { charset: 'auto', page: 40, pageLines: 10 }),
            nativeOutput(file, { charset: 'cp852', page: 40, pageLines: 10 }));
    });
});
