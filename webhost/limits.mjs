// SPDX-License-Identifier: MIT
// The options' defaults and the most lines a page holds, as the module
// takes them: the Node API, the worker and the page all read them here.

// The defaults of zavar-view.
export const defaults = Object.freeze({ format: 'text', charset: 'cp437', page: 0, pageLines: 66, title: '' });

// The most lines a page holds, in the page and the module alike: more
// costs time and memory and shows nothing a reader can take in.
export const maxPageLines = 10000;
