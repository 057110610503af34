// SPDX-License-Identifier: MIT
// Find in the whole letter: the field, its buttons and "Match K of N".
// The worker searches the letter and answers with the page of a match
// and where the match is on it; the bar marks it in the page shown.
//   Enter, F3: next match; Shift+Enter, Shift+F3: previous.

const matchNumbers = new Intl.NumberFormat('en');

export class FindBar {
    // `ask` sends a request to the worker and returns its id; `pageShown`
    // is the number of the page on screen.
    constructor(ask, pageShown) {
        Object.assign(this, { ask, pageShown });
        const $ = id => document.getElementById(id);
        this.ui = { field: $('find'), previous: $('find-previous'), next: $('find-next'), matchCase: $('match-case'), matches: $('matches'),
            letter: $('letter') };
        this.search = null;  // {id, query, matchCase, total, done, fraction, first, error}
        this.current = -1;   // the match shown, from 0
        this.goToFirst = false;
        this.ui.field.addEventListener('keydown', event => {
            if (event.key === 'Enter') {
                event.preventDefault();
                this.go(event.shiftKey ? -1 : 1);
            }
        });
        this.ui.field.addEventListener('input', () => {
            if (this.ui.field.value === '')
                this.forget();
        });
        this.ui.matchCase.addEventListener('change', () => this.search && this.go(1));
        this.ui.next.addEventListener('click', () => this.go(1));
        this.ui.previous.addEventListener('click', () => this.go(-1));
        document.addEventListener('keydown', event => {
            if (event.key === 'F3' && !this.ui.field.disabled) {
                event.preventDefault();
                this.go(event.shiftKey ? -1 : 1);
            }
        });
    }

    // Find works on an open letter in the text view.
    enable(enabled) {
        for (const control of [this.ui.field, this.ui.previous, this.ui.next, this.ui.matchCase])
            control.disabled = !enabled;
        if (!enabled)
            this.forget();
    }

    forget() {
        this.search = null;
        this.current = -1;
        this.unmark();
        this.describe();
    }

    // Takes an earlier search's mark off the page shown: it is no answer
    // to the search that follows.
    unmark() {
        const { letter } = this.ui;
        if (letter.querySelector('mark') !== null)
            letter.textContent = letter.textContent;
    }

    // The letter is read anew (another character set or page length): the
    // same search is made again, and the next Enter goes to its first
    // match from the page shown.
    restart() {
        if (this.search !== null)
            this.start(false);
    }

    start(goToFirst) {
        const query = this.ui.field.value;
        const matchCase = this.ui.matchCase.checked;
        const id = this.ask({ type: 'find', query, matchCase, fromPage: this.pageShown() });
        this.search = { id, query, matchCase, total: 0, done: false, fraction: 0, first: undefined, error: null };
        this.current = -1;
        this.unmark();
        this.goToFirst = goToFirst;
        this.describe();
    }

    go(direction) {
        const { search } = this;
        if (this.ui.field.value === '' || this.ui.field.disabled)
            return;
        if (search === null || search.query !== this.ui.field.value || search.matchCase !== this.ui.matchCase.checked) {
            this.start(true);
        } else if (this.current < 0) {
            if (search.first !== undefined)
                this.show(search.first);
            else
                this.goToFirst = true;
        } else if (search.total > 0) {
            const index = this.current + direction;
            // Past either end it wraps round, once the whole letter is searched.
            if (index >= 0 && index < search.total)
                this.show(index);
            else if (search.done)
                this.show((index + search.total) % search.total);
        }
    }

    show(index) {
        this.current = index;
        this.ask({ type: 'match', index });
        this.describe();
    }

    // A report of the worker's search.
    found(report) {
        if (this.search === null || report.id !== this.search.id)
            return;
        Object.assign(this.search, { total: report.total, done: report.done, fraction: report.fraction, first: report.first, error: report.error ?? null });
        if (this.goToFirst && report.first !== undefined) {
            this.goToFirst = false;
            this.show(report.first);
        }
        this.describe();
    }

    // Marks the match in a page the worker sent for one; the mark, or null.
    decorate(letter, answer) {
        if (!answer.mark || answer.match !== this.current)
            return null;
        const { start, length } = answer.mark;
        const mark = document.createElement('mark');
        mark.textContent = answer.text.slice(start, start + length);
        letter.replaceChildren(answer.text.slice(0, start), mark, answer.text.slice(start + length));
        return mark;
    }

    describe() {
        const { search } = this;
        let text = '';
        if (search?.error)
            text = search.error;
        else if (search !== null) {
            const total = matchNumbers.format(search.total) + (search.done ? '' : ' so far');
            const searching = search.done ? '' : `, searching… ${Math.floor(search.fraction * 100)}%`;
            if (search.total === 0)
                text = search.done ? `No match for “${search.query}”` : `Searching… ${Math.floor(search.fraction * 100)}%`;
            else if (this.current < 0)
                text = `${total} match${search.total === 1 ? '' : 'es'}${searching}`;
            else
                text = `Match ${matchNumbers.format(this.current + 1)} of ${total}${searching}`;
        }
        this.ui.matches.textContent = text;
        // Screen readers hear the count once the whole letter is searched.
        this.ui.matches.setAttribute('aria-busy', String(search !== null && !search.done && !search.error));
    }
}
