// SPDX-License-Identifier: MIT
// The package's TypeScript declarations against what the module does: a
// program that uses every call as the README shows compiles under strict
// TypeScript with Node 18's types, the misuses the module refuses do not,
// and the names declared are the names the module exports and the object
// open() gives.
import assert from 'node:assert/strict';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import ts from 'typescript';

import { scratch } from './support/letters.mjs';
import { paths } from './support/paths.mjs';

const typeRoots = [fileURLToPath(new URL('node_modules/@types', import.meta.url))];

// Each @ts-expect-error line must be an error, or the compile fails.
const consumer = `
import { open as openFile } from 'node:fs/promises';
import { defaults, maxPageLines, open, ZavarError, type ErrorCode, type LineRecord, type LineRecords, type Zavar } from 'zavar-avo';

const zavar: Zavar = await open();
const bytes = Buffer.from('A;1,\\nHello\\n', 'latin1');
const text: string = zavar.render(bytes, { format: 'html', charset: null, page: undefined, pageLines: 22, title: 'Memo' });
const raw: Uint8Array = zavar.renderBytes(new Uint8Array(bytes), null);
const pages: number = zavar.pageCount(bytes.buffer, { pageLines: maxPageLines });
for await (const record of zavar.lines('letter.ltr', { charset: 'cp850', page: 2, pageLines: null })) {
    const line: LineRecord = record;
    const command: string | null = record.command;
}
const detectedLines: LineRecords = zavar.lines(bytes, { charset: 'auto' });
for await (const record of detectedLines) {
    const chosen: string | null = detectedLines.detected;
}
// @ts-expect-error the page chosen is the module's to say
detectedLines.detected = 'cp852';
const handle = await openFile('letter.ltr');
zavar.createRenderStream(handle, { format: defaults.format }).pipe(process.stdout);
zavar.createRenderStream(new URL('file:///tmp/letter.ltr'), { format: 'trace' }).on('error', error => {
    if (error instanceof ZavarError) {
        const code: ErrorCode = error.code;
        const systemCode: string | undefined = error.cause?.code;
        const call: string | undefined = error.syscall;
    }
});
const known: boolean = zavar.knowsCharset('cp437');

// @ts-expect-error a string is no letter for render()
zavar.render('A;1,\\n');
// @ts-expect-error pageCount() takes bytes only
zavar.pageCount('letter.ltr');
// @ts-expect-error no such format
zavar.render(bytes, { format: 'pdf' });
// @ts-expect-error a page is a number
zavar.render(bytes, { page: '2' });
// @ts-expect-error lines() are JSON Lines records: no format
zavar.lines(bytes, { format: 'text' });
// @ts-expect-error a Blob is no letter
zavar.createRenderStream(new Blob([]));
`;

let project;
let program;
before(() => {
    project = scratch();
    writeFileSync(join(project.dir, 'package.json'), JSON.stringify({ name: 'consumer', private: true, type: 'module' }));
    mkdirSync(join(project.dir, 'node_modules'));
    symlinkSync(paths.npm, join(project.dir, 'node_modules', 'zavar-avo'), 'dir');
    const file = project.file('use.ts', consumer);
    program = ts.createProgram([file], {
        strict: true, noEmit: true, target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.NodeNext,
        moduleResolution: ts.ModuleResolutionKind.NodeNext, types: ['node'], typeRoots, noUnusedLocals: false,
    });
});
after(() => project.remove());

test('a program using every call compiles, and every misuse is an error', () => {
    const diagnostics = ts.getPreEmitDiagnostics(program)
        .map(d => ts.flattenDiagnosticMessageText(d.messageText, '\n') + (d.file ? ` (${d.file.fileName}:${d.file.getLineAndCharacterOfPosition(d.start).line + 1})` : ''));
    assert.deepEqual(diagnostics, []);
});

test('the names declared are the names the module has', async () => {
    const checker = program.getTypeChecker();
    const types = program.getSourceFiles().find(file => /zavar-avo\/index\.d\.ts$|npm\/index\.d\.ts$/.test(file.fileName));
    const declared = checker.getExportsOfModule(checker.getSymbolAtLocation(types));
    const values = declared.filter(symbol => symbol.flags & ts.SymbolFlags.Value).map(symbol => symbol.name).sort();
    const module = await import(join(paths.npm, 'index.mjs'));
    assert.deepEqual(values, Object.keys(module).sort());
    const zavarType = checker.getDeclaredTypeOfSymbol(declared.find(symbol => symbol.name === 'Zavar'));
    const zavar = await module.open();
    assert.deepEqual(zavarType.getProperties().map(p => p.name).sort(), Object.keys(zavar).sort());
    assert.deepEqual({ ...module.defaults }, { format: 'text', charset: 'cp437', page: 0, pageLines: 66, title: '' });
});
