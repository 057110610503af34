// SPDX-License-Identifier: MIT
// The letter viewer page: controls, and the worker that reads the letter.
// The page only shows what the worker answers; the file never leaves it.

import { charsets } from './charsets.mjs';
import { FindBar } from './find_bar.mjs';
import { failure, openSink } from './save_sinks.mjs';
import { defaults, maxPageLines } from './limits.mjs';

const $ = id => document.getElementById(id);
const ui = {
    file: $('file'), fileName: $('file-name'), previous: $('previous'), next: $('next'), page: $('page'),
    position: $('position'), counting: $('counting'), lines: $('lines'), charset: $('charset'), detected: $('detected'), view: $('view'),
    wrap: $('wrap'), smaller: $('smaller'), larger: $('larger'), printPage: $('print-page'),
    printLetter: $('print-letter'), saveText: $('save-text'), saveHtml: $('save-html'), format: $('format'),
    saving: $('saving'), saveProgress: $('save-progress'), saveState: $('save-state'), cancelSave: $('cancel-save'),
    status: $('status'), legend: $('legend'), letter: $('letter'), printPages: $('print-letter-pages'),
    menu: $('menu'), menuButton: $('menu-button'),
};

// The script runs: the words for a page opened from disk are not needed.
$('unserved').remove();

// The page field takes seven digits, as the address's #page=N does.
const maxPage = 9999999;
const maxPrintedPages = 1000;
const fontScales = [70, 80, 90, 100, 115, 130, 150, 175, 200];
const defaultTitle = document.title;

// What is open: the file, the page shown, the pages once counted, and the
// request that made the worker's document (its counting reports name it).
const state = {
    file: null, docId: 0, docPageLines: 0, page: 1, asked: 1, pages: null, countStopped: false, pageLines: defaults.pageLines,
    fontScale: 100, firstPage: pageInFragment(), fromHistory: false, save: null, printId: 0, pageTyped: false,
};
let nextId = 1;
// Only the answer to the latest request for a page is shown.
let latestId = 0;

// --- The worker: started from a blob: URL, so the page's policy binds it.

function bytesOf(base64) {
    return Uint8Array.from(atob(base64), c => c.charCodeAt(0));
}

// The worker's script and the module's bytes: from the page itself when
// it carries them (the single-file page), else from beside it.
async function workerFiles() {
    const embedded = $('worker-source');
    if (embedded !== null)
        return [new TextDecoder().decode(bytesOf(embedded.textContent)), bytesOf($('module-source').textContent).buffer];
    const fetched = await Promise.all(['worker.js', 'zavar_avo.wasm'].map(async name => {
        const response = await fetch(name);
        if (!response.ok)
            throw new Error(name);
        return response;
    }));
    return Promise.all([fetched[0].text(), fetched[1].arrayBuffer()]);
}

async function startWorker() {
    const [script, wasm] = await workerFiles();
    const started = new Worker(URL.createObjectURL(new Blob([script], { type: 'text/javascript' })));
    started.onmessage = ({ data }) => answers[data.type](data);
    started.onerror = () => say('The viewer could not start: its worker failed to load.');
    started.postMessage({ type: 'init', wasm }, [wasm]);
    return started;
}

const worker = startWorker();
worker.catch(() => say('The viewer could not start: its files could not be loaded.'));

function post(message) {
    worker.then(w => w.postMessage(message), () => {});
}

function ask(message) {
    const id = nextId++;
    if (message.type !== 'charsets' && message.type !== 'save' && message.type !== 'pages' && message.type !== 'find')
        latestId = id;
    post({ ...message, id });
    return id;
}

const find = new FindBar(ask, () => state.page);

// --- Remembered settings and the page in the URL's fragment.

const storageKey = 'letter-viewer-settings';

function remembered() {
    try {
        return JSON.parse(localStorage.getItem(storageKey)) ?? {};
    } catch {
        return {};
    }
}

function remember() {
    const settings = { pageLines: state.pageLines, charset: ui.charset.value, view: ui.view.value,
        wrap: ui.wrap.checked, fontScale: state.fontScale };
    try {
        localStorage.setItem(storageKey, JSON.stringify(settings));
    } catch {
        // Storage refused (private mode, file:// settings): settings last the visit.
    }
}

function pageInFragment() {
    const match = /^#page=(\d{1,7})$/.exec(location.hash);
    return match && Number(match[1]) >= 1 ? Number(match[1]) : null;
}

// Each page turn is a step in the history, so Back and Forward turn back;
// an opened letter and a step through the history replace the entry.
function markPage(page, replace) {
    const fragment = `#page=${page}`;
    if (location.hash === fragment)
        return;
    if (replace)
        history.replaceState(null, '', fragment);
    else
        history.pushState(null, '', fragment);
}

// --- Showing pages.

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
    state.page = state.asked = state.firstPage ?? 1;
    state.firstPage = null;
    ui.fileName.textContent = file.name;
    document.title = `${file.name} – ${defaultTitle}`;
    find.forget();
    say(`Opening ${file.name}…`);
    newDocument(ask({ type: 'open', file, page: state.page, ...settings() }));
}

function show(page, { fromHistory = false } = {}) {
    if (state.file === null)
        return;
    state.asked = page;
    state.fromHistory = fromHistory;
    ask({ type: 'show', page });
}

// A turn of `step` pages from the page last asked for, not the one shown:
// quick presses each turn a page before the worker answers.  Null past
// either end.
function turnedTo(step) {
    const page = state.asked + step;
    return state.file !== null && page >= 1 && (state.pages === null || page <= state.pages) ? page : null;
}

function turn(step) {
    const page = turnedTo(step);
    if (page !== null)
        show(page);
}

function applySettings() {
    remember();
    showViewControls();
    if (state.file === null)
        return;
    // A new page length shows the page holding the first line shown, so
    // the reader keeps their place: of the page last asked for, which a
    // quick reader turned to before its answer came.
    let page = state.asked;
    if (state.pageLines !== state.docPageLines)
        page = Math.floor((state.asked - 1) * state.docPageLines / state.pageLines) + 1;
    state.asked = page;
    const id = ask({ type: 'settings', page, ...settings() });
    if (state.pageLines !== state.docPageLines)
        newDocument(id);
    if (ui.view.value === 'text')
        find.restart();
}

function plural(n, word) {
    return `${n.toLocaleString('en')} ${word}${n === 1 ? '' : 's'}`;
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
    ui.page.max = state.pages ?? 9999999;
}

function enableControls() {
    const open = state.file !== null;
    const focused = document.activeElement;
    ui.page.disabled = ui.printPage.disabled = ui.printLetter.disabled = !open;
    ui.saveText.disabled = ui.saveHtml.disabled = !open || state.save !== null;
    ui.previous.disabled = !open || state.page <= 1;
    ui.next.disabled = !open || (state.pages !== null && state.page >= state.pages);
    find.enable(open && ui.view.value === 'text');
    // A paging button that ends the way it turns hands its focus on, to
    // the other one or else the Page field, rather than to the page's body.
    if ((focused === ui.previous || focused === ui.next) && focused.disabled) {
        const other = focused === ui.previous ? ui.next : ui.previous;
        (other.disabled ? ui.page : other).focus();
    }
}

// On a narrow screen the controls above the paging fold behind the menu
// button; wider, they always show and the button is not shown.
function openMenu(open) {
    const focusInside = ui.menu.contains(document.activeElement);
    ui.menu.classList.toggle('closed', !open);
    ui.menuButton.setAttribute('aria-expanded', String(open));
    if (focusInside && ui.menu.getClientRects().length === 0)
        ui.menuButton.focus();
}

// The character set changes nothing in the trace, which shows bytes.
function showViewControls() {
    const trace = ui.view.value === 'trace';
    ui.charset.disabled = trace;
    ui.legend.hidden = !trace || state.file === null;
    ui.letter.classList.toggle('wrap', ui.wrap.checked);
    document.documentElement.style.setProperty('--letter-scale', String(state.fontScale / 100));
}

function showPage(answer, opened = false) {
    const turned = answer.page !== state.page || opened;
    state.page = state.asked = answer.page;
    if (answer.pages !== null)
        state.pages = answer.pages;
    // A page number being typed stays as typed, for its Enter.
    if (opened || !state.pageTyped)
        ui.page.value = answer.page;
    if (opened)
        state.pageTyped = false;
    ui.letter.textContent = answer.text;
    // What the text was made with, for whoever reads the page's markup.
    Object.assign(ui.letter.dataset, { charset: answer.charset, view: answer.view, lines: answer.pageLines });
    ui.detected.textContent = answer.detected ? `Detected: ${answer.detected}` : '';
    ui.letter.hidden = false;
    const mark = find.decorate(ui.letter, answer);
    // Before the next frame, not now: the text shows without waiting for
    // a layout of its own.
    const replace = opened || state.fromHistory;
    requestAnimationFrame(() => {
        if (turned)
            toTopOfPage();
        // A match found is brought into view on its page.
        mark?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
        markPage(answer.page, replace);
    });
    state.fromHistory = false;
    if (answer.asked !== answer.page)
        say(`Page ${answer.asked} is past the end of the letter, which has ${plural(answer.page, 'page')}: ` +
            'this is its last page.');
    else
        say('');
    describePosition();
    enableControls();
    showViewControls();
}

// A new page is read from its first line.
function toTopOfPage() {
    ui.letter.scrollTop = 0;
    ui.letter.scrollLeft = 0;
    if (ui.letter.getBoundingClientRect().top < 0)
        ui.letter.scrollIntoView({ block: 'start' });
}

// The document could not be made: nothing of the letter is shown.
function closeLetter() {
    state.file = null;
    ui.letter.hidden = true;
    ui.letter.textContent = '';
    ui.format.textContent = '';
    ui.detected.textContent = '';
    ui.position.textContent = '';
    ui.counting.hidden = true;
    document.title = defaultTitle;
    enableControls();
    showViewControls();
    openMenu(true);
}

// --- Saving, in pieces as the worker renders them.

function savedName(title, format) {
    return title.replace(/\.[^.]*$/, '') + (format === 'html' ? '.html' : '.txt');
}

async function startSave(format) {
    if (state.file === null || state.save !== null)
        return;
    const name = savedName(state.file.name, format);
    const save = { id: 0, name, written: Promise.resolve(), sink: null, file: state.file };
    state.save = save;
    enableControls();
    try {
        save.sink = await openSink(name, format, error => { if (state.save === save) stopSave(failure(error)); });
    } catch (error) {
        endSave(error?.name === 'AbortError' ? '' : `The file could not be opened for saving: ${error?.message ?? 'the browser gave no reason'}`);
        return;
    }
    if (state.file !== save.file) {
        save.sink.abort().catch(() => {});
        endSave('');
        return;
    }
    save.id = ask({ type: 'save', format, charset: ui.charset.value, title: state.file.name });
    ui.saveProgress.value = 0;
    ui.saveState.textContent = `Saving ${name}…`;
    ui.saving.hidden = false;
}

function endSave(message) {
    state.save = null;
    ui.saving.hidden = true;
    say(message);
    enableControls();
}

// Pieces are written in order; each written one shows how far the file
// has come and lets the worker go on.  A save given up has no more to say
// (its file's abort rejects the write it was waiting for).
function writePiece({ id, bytes, fraction }) {
    const save = state.save;
    if (save?.id !== id)
        return;
    save.written = save.written.then(() => save.sink.write(bytes)).then(() => {
        if (state.save === save)
            ui.saveProgress.value = fraction;
        post({ type: 'written', id });
    });
    save.written.catch(error => { if (state.save === save) stopSave(failure(error)); });
}

function finishSave({ id }) {
    const save = state.save;
    if (save?.id !== id)
        return;
    save.written.then(() => save.sink.close()).then(
        () => { if (state.save === save) endSave(save.sink.finished); },
        error => { if (state.save === save) stopSave(failure(error)); });
}

function stopSave(message) {
    const save = state.save;
    if (save === null)
        return;
    post({ type: 'cancel', id: save.id });
    save.sink?.abort().catch(() => {});
    endSave(message);
}

// --- Printing: the page shown, or the whole letter a page per sheet.

function printPage() {
    document.body.dataset.print = 'page';
    window.print();
}

function printLetter() {
    state.printId = ask({ type: 'pages', from: 1, to: maxPrintedPages + 1 });
}

function printPages({ id, texts }) {
    if (id !== state.printId)
        return;
    const sheets = texts.slice(0, maxPrintedPages).map(text => {
        const sheet = document.createElement('pre');
        sheet.className = 'sheet';
        sheet.textContent = text;
        return sheet;
    });
    ui.printPages.replaceChildren(...sheets);
    say(texts.length > maxPrintedPages
        ? `The letter has more than ${plural(maxPrintedPages, 'page')}: only its first ${plural(maxPrintedPages, 'page')} are printed. ` +
          'Save it as text or HTML to print the rest.'
        : `Printing ${plural(sheets.length, 'page')}.`);
    document.body.dataset.print = 'letter';
    window.print();
}

window.addEventListener('afterprint', () => {
    delete document.body.dataset.print;
    ui.printPages.replaceChildren();
});

// --- Answers from the worker.

const answers = {
    charsets({ names }) {
        // Detect, the letter's own DOS code page, comes first and by default.
        const wanted = remembered().charset;
        const chosen = names.includes(wanted) ? wanted : 'auto';
        const offered = [{ name: 'auto', label: 'Detect' }, ...charsets.filter(({ name }) => names.includes(name))];
        ui.charset.replaceChildren(...offered.map(({ name, label }) =>
            new Option(name === 'auto' ? label : `${name} (${label})`, name, name === chosen, name === chosen)));
    },
    opened(answer) {
        if (answer.id !== latestId)
            return;
        ui.format.textContent = `Format: ${answer.formatName}`;
        ui.counting.value = 0;
        showPage(answer, true);
        // The letter comes first once it is open.
        openMenu(false);
    },
    page(answer) {
        if (answer.id === latestId)
            showPage(answer);
    },
    pages: printPages,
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
    piece: writePiece,
    saved: finishSave,
    error({ id, docId, message, closed }) {
        if (state.save !== null && id === state.save.id) {
            stopSave(message);
            return;
        }
        // Answers to requests name them; counting names its document.
        const current = id !== undefined ? id === latestId || id === state.printId : docId === state.docId;
        if (!current)
            return;
        if (id === state.docId || closed) {
            closeLetter();
        } else if (id === undefined) {
            // The count stopped: the pages read so far stay readable.
            state.countStopped = true;
            describePosition();
        }
        say(message);
    },
};

ask({ type: 'charsets', candidates: charsets.map(({ name }) => name) });

// --- Controls.

// A number field takes effect on Enter and when it loses focus, once.
function onCommit(input, commit) {
    input.addEventListener('change', commit);
    input.addEventListener('keydown', event => {
        if (event.key === 'Enter')
            commit();
    });
}

ui.page.addEventListener('input', () => { state.pageTyped = true; });
onCommit(ui.page, () => {
    state.pageTyped = false;
    if (state.file === null)
        return;
    const page = Number(ui.page.value);
    if (ui.page.value === '' || !Number.isInteger(page) || page < 1 || page > maxPage) {
        say(`Page must be a whole number from 1 to ${maxPage.toLocaleString('en')}.`);
        ui.page.value = state.page;
        return;
    }
    if (page !== state.asked)
        show(page);
});
// The Lines per page field's value, where it changed: on Enter, on
// leaving the field, and before a page is turned to.
function commitPageLines() {
    if (ui.lines.value === String(state.pageLines))
        return;
    const lines = Number(ui.lines.value);
    if (!Number.isInteger(lines) || lines < 1 || lines > maxPageLines) {
        say(`Lines per page must be a whole number from 1 to ${maxPageLines.toLocaleString('en')}.`);
        ui.lines.value = state.pageLines;
        return;
    }
    if (lines !== state.pageLines) {
        state.pageLines = lines;
        applySettings();
    }
}
onCommit(ui.lines, commitPageLines);

function scaleFont(step) {
    const at = fontScales.indexOf(state.fontScale);
    state.fontScale = fontScales[Math.min(fontScales.length - 1, Math.max(0, (at < 0 ? 3 : at) + step))];
    ui.smaller.disabled = state.fontScale === fontScales[0];
    ui.larger.disabled = state.fontScale === fontScales.at(-1);
    showViewControls();
    if (step !== 0)
        remember();
}

ui.charset.addEventListener('change', applySettings);
ui.view.addEventListener('change', applySettings);
ui.wrap.addEventListener('change', () => {
    showViewControls();
    remember();
});
ui.smaller.addEventListener('click', () => scaleFont(-1));
ui.larger.addEventListener('click', () => scaleFont(1));
// Emptied after each open, so that choosing the same file again (changed
// on disk, or after another was dropped) opens it again.
ui.file.addEventListener('change', () => {
    openFile(ui.file.files[0]);
    ui.file.value = '';
});
ui.previous.addEventListener('click', () => turn(-1));
ui.next.addEventListener('click', () => turn(1));
ui.menuButton.addEventListener('click', () => openMenu(ui.menu.classList.contains('closed')));
ui.saveText.addEventListener('click', () => startSave('text'));
ui.saveHtml.addEventListener('click', () => startSave('html'));
ui.cancelSave.addEventListener('click', () => stopSave('The save was cancelled.'));
ui.printPage.addEventListener('click', printPage);
ui.printLetter.addEventListener('click', printLetter);

document.addEventListener('keydown', event => {
    const step = { PageDown: 1, PageUp: -1 }[event.key];
    // A page length typed in its field and not yet entered applies first:
    // the turn is from the page holding the first line shown, in that length.
    if (step !== undefined)
        commitPageLines();
    if (step !== undefined && turnedTo(step) !== null) {
        event.preventDefault();
        turn(step);
    } else if (event.key === 'Escape' && ui.menuButton.getClientRects().length > 0 && state.file !== null &&
               (ui.menu.contains(document.activeElement) || document.activeElement === ui.menuButton)) {
        openMenu(false);
    } else if ((event.ctrlKey || event.metaKey) && !event.altKey && ['+', '=', '-'].includes(event.key)) {
        event.preventDefault();
        scaleFont(event.key === '-' ? -1 : 1);
    }
});

// Back and Forward (and a fragment typed in) turn to the page they name.
window.addEventListener('popstate', () => {
    const page = pageInFragment();
    if (page !== null && state.file !== null && page !== state.page)
        show(page, { fromHistory: true });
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

// The settings of the last visit.
{
    const last = remembered();
    if (Number.isInteger(last.pageLines) && last.pageLines >= 1 && last.pageLines <= maxPageLines)
        state.pageLines = last.pageLines;
    ui.lines.value = state.pageLines;
    if (last.view === 'trace' || last.view === 'text')
        ui.view.value = last.view;
    ui.wrap.checked = last.wrap === true;
    state.fontScale = fontScales.includes(last.fontScale) ? last.fontScale : 100;
    scaleFont(0);
}

// Kept for offline use where the page is served.
if ('serviceWorker' in navigator && location.protocol.startsWith('http'))
    navigator.serviceWorker.register('sw.js').catch(() => {});
