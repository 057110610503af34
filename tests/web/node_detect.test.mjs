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
import { nativeOutput } from './support/native.mjs';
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
// Each code page's bytes for the characters of the sentences, from the
// native viewer's own reading of every byte in that page.
function encode(text, page) {
    const all = Buffer.concat([Buffer.from('All;5,bytes\n'), Buffer.from([...Array(224).keys()].map(b => b + 32))]);
    const file = join(folder.dir, `all-${page}.ltr`);
    writeFileSync(file, all);
    const read = [...nativeOutput(file, { charset: page }).replace(/\n$/, '')];
    const byteOf = new Map(read.map((ch, i) => [ch, i + 32]));
    return Buffer.from([...text].map(ch => ch === '\r' ? 13 : ch === '\n' ? 10 : byteOf.get(ch)));
}

const letters = Object.fromEntries(Object.entries(sentences).map(([page, text]) =>
    [page, Buffer.concat([Buffer.from('Letter;5,test\r\n'), encode(text.repeat(3), page)])]));
letters.plain = Buffer.from('Letter;5,plain\r\nNothing but plain words here.\r\n');
letters.long = Buffer.concat([Buffer.from('Letter;5,long\r\n'), encode(sentences.cp852.repeat(6000), 'cp852')]);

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
