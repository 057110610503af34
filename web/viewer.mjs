// SPDX-License-Identifier: MIT
// The letter viewer page: controls, and the worker that reads the letter.
// The page only shows what the worker answers; the file never leaves it.

import { charsets } from './charsets.mjs';
import { FindBar } from './find_bar.mjs';

const $ = id => document.getElementById(id);
const ui = {
    file: $('file'), previous: $('previous'), next: $('next'), page: $('page'), position: $('position'),
    counting: $('counting'), lines: $('lines'), charset: $('charset'), view: $('view'),
    saveText: $('save-text'), saveHtml: $('save-html'), format: $('format'), status: $('status'),
    letter: $('letter'),
};

const worker = new Worker(new URL('worker.mjs', import.meta.url), { type: 'module' });

// What is open: the file, the page shown, the pages once counted, and the
// request that made the worker's document (its counting reports name it).
const state = { file: null, docId: 0, docPageLines: 0, page: 1, pages: null, countStopped: false, pageLines: 66 };
let nextId = 1;
// Only the answer to the latest request for a page is shown.
let latestId = 0;
const saves = new Set();

function ask(message) {
    const id = nextId++;
    if (message.type === 'save')
        saves.add(id);
    else if (message.type !== 'charsets' && message.type !== 'find')
        latestId = id;
    worker.postMessage({ ...message, id });
    return id;
}

const find = new FindBar(ask, () => state.page);

// A new document, counted afresh, for the file and lines per page.
function newDocument(id) {
    state.docId = id;
    state.docPageLines = state.pageLines;
    state.pages = null;
    state.countStopped = false;
}

function say(text) {
    ui.status.textContent = text;
}

function settings() {
    return { charset: ui.charset.value, pageLines: state.pageLines, view: ui.view.value };
}

function openFile(file) {
    if (!file)
        return;
    state.file = file;
    state.page = 1;
    find.forget();
    say(`Opening ${file.name}…`);
    newDocument(ask({ type: 'open', file, ...settings() }));
}

function show(page) {
    if (state.file === null || !Number.isInteger(page) || page < 1) {
        ui.page.value = state.page;
        return;
    }
    ask({ type: 'show', page });
}

function applySettings() {
    if (state.file === null)
        return;
    const id = ask({ type: 'settings', page: state.page, ...settings() });
    if (state.pageLines !== state.docPageLines)
        newDocument(id);
    if (ui.view.value === 'text')
        find.restart();
}

function describePosition() {
    const counting = state.pages === null && !state.countStopped;
    ui.counting.hidden = !counting;
    if (counting)
        ui.position.textContent = `Page ${state.page}, counting pages…`;
    else if (state.pages === null)
        ui.position.textContent = `Page ${state.page}`;
    else
        ui.position.textContent = `Page ${state.page} of ${state.pages}`;
}

function enableControls() {
    const open = state.file !== null;
    ui.page.disabled = !open;
    ui.saveText.disabled = ui.saveHtml.disabled = !open;
    ui.previous.disabled = !open || state.page <= 1;
    ui.next.disabled = !open || (state.pages !== null && state.page >= state.pages);
    find.enable(open && ui.view.value === 'text');
}

function showPage(answer) {
    state.page = answer.page;
    if (answer.pages !== null)
        state.pages = answer.pages;
    ui.page.value = answer.page;
    ui.letter.textContent = answer.text;
    find.decorate(ui.letter, answer);
    // What the text was made with, for whoever reads the page's markup.
    Object.assign(ui.letter.dataset, { charset: answer.charset, view: answer.view, lines: answer.pageLines });
    ui.letter.hidden = false;
    if (answer.pastEnd)
        say(`Page ${answer.page} is past the end of the letter` +
            (state.pages !== null ? `, which has ${state.pages} page${state.pages === 1 ? '' : 's'}.` : '.'));
    else
        say('');
    describePosition();
    enableControls();
}

// The document could not be made: nothing of the letter is shown.
function closeLetter() {
    state.file = null;
    ui.letter.hidden = true;
    ui.letter.textContent = '';
    ui.format.textContent = '';
    ui.position.textContent = '';
    ui.counting.hidden = true;
    enableControls();
}

function save(answer) {
    const html = answer.format === 'html';
    const blob = new Blob([answer.bytes], { type: html ? 'text/html;charset=utf-8' : 'text/plain;charset=utf-8' });
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = answer.title.replace(/\.[^.]*$/, '') + (html ? '.html' : '.txt');
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
}

const answers = {
    charsets({ names }) {
        ui.charset.replaceChildren(...charsets.filter(({ name }) => names.includes(name)).map(({ name, label }) =>
            new Option(`${name} (${label})`, name, name === 'cp437', name === 'cp437')));
    },
    opened(answer) {
        if (answer.id !== latestId)
            return;
        ui.format.textContent = `Format: ${answer.formatName}`;
        ui.counting.value = 0;
        showPage(answer);
    },
    page(answer) {
        if (answer.id === latestId)
            showPage(answer);
    },
    progress({ docId, fraction }) {
        if (docId === state.docId)
            ui.counting.value = fraction;
    },
    counted({ docId, pages }) {
        if (docId !== state.docId)
            return;
        state.pages = pages;
        describePosition();
        enableControls();
    },
    found(report) {
        find.found(report);
    },
    saved(answer) {
        saves.delete(answer.id);
        save(answer);
    },
    error({ id, docId, message }) {
        // Answers to requests name them; counting names its document.
        const current = id !== undefined ? id === latestId || saves.delete(id) : docId === state.docId;
        if (!current)
            return;
        if (id === state.docId) {
            closeLetter();
        } else if (id === undefined) {
            // The count stopped: the pages read so far stay readable.
            state.countStopped = true;
            describePosition();
        }
        say(message);
    },
};

worker.onmessage = ({ data }) => answers[data.type](data);
worker.onerror = event => say(`The viewer could not start: ${event.message ?? 'its worker failed'}.`);
ask({ type: 'charsets', candidates: charsets.map(({ name }) => name) });

// A number field takes effect on Enter and when it loses focus.
function onCommit(input, commit) {
    input.addEventListener('change', commit);
    input.addEventListener('keydown', event => {
        if (event.key === 'Enter')
            commit();
    });
}

onCommit(ui.page, () => {
    const page = Number(ui.page.value);
    if (page !== state.page)
        show(page);
});
onCommit(ui.lines, () => {
    const lines = Number(ui.lines.value);
    if (!Number.isInteger(lines) || lines < 1) {
        say('Lines per page must be a whole number from 1 up.');
        ui.lines.value = state.pageLines;
        return;
    }
    if (lines !== state.pageLines) {
        state.pageLines = lines;
        applySettings();
    }
});
ui.charset.addEventListener('change', applySettings);
ui.view.addEventListener('change', applySettings);
ui.file.addEventListener('change', () => openFile(ui.file.files[0]));
ui.previous.addEventListener('click', () => show(state.page - 1));
ui.next.addEventListener('click', () => show(state.page + 1));
ui.saveText.addEventListener('click', () =>
    ask({ type: 'save', format: 'text', charset: ui.charset.value, title: state.file.name }));
ui.saveHtml.addEventListener('click', () =>
    ask({ type: 'save', format: 'html', charset: ui.charset.value, title: state.file.name }));

document.addEventListener('keydown', event => {
    if (event.key === 'PageDown' && !ui.next.disabled) {
        event.preventDefault();
        show(state.page + 1);
    } else if (event.key === 'PageUp' && !ui.previous.disabled) {
        event.preventDefault();
        show(state.page - 1);
    }
});

// Dropping a file anywhere opens it.
document.addEventListener('dragover', event => {
    event.preventDefault();
    document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', event => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    openFile(event.dataTransfer.files[0]);
});
