// SPDX-License-Identifier: MIT
// Types of the Node API of zavar-avo.

export type Format = 'text' | 'html' | 'json' | 'trace';

export interface RenderOptions {
    /** Output format; default 'text'. */
    format?: Format;
    /** Code page of the letter's bytes 128-255, any name iconv knows; default 'cp437'.  'raw' passes bytes as they are (text and trace). */
    charset?: string;
    /** The page to render, from 1; 0 (the default) renders the whole letter. */
    page?: number;
    /** Lines per page, at least 1; default 66. */
    pageLines?: number;
    /** Title of the HTML document. */
    title?: string;
}

/** Why a letter could not be rendered. */
export type ErrorCode = 'not-letter' | 'no-memory' | 'output-failed' | 'read-failed' | 'bad-options';

export class ZavarError extends Error {
    readonly code: ErrorCode;
}

export const defaults: Readonly<Required<RenderOptions>>;

/** The character sets the module converts exactly as zavar-view does: the DOS code pages first. */
export const charsets: ReadonlyArray<Readonly<{ name: string; label: string }>>;

export interface Zavar {
    /** The output for `bytes`, decoded from UTF-8; throws ZavarError. */
    render(bytes: ArrayBuffer | ArrayBufferView, options?: RenderOptions): string;
    /** The output as bytes, for the 'raw' character set. */
    renderBytes(bytes: ArrayBuffer | ArrayBufferView, options?: RenderOptions): Uint8Array;
    /** Whether the module converts the character set `name`. */
    knowsCharset(name: string): boolean;
}

/** Loads the WebAssembly module from beside this package's files. */
export function open(): Promise<Zavar>;
