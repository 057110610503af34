// SPDX-License-Identifier: MIT
// Types of the Node API of zavar-avo.

import type { FileHandle } from 'node:fs/promises';
import type { Readable } from 'node:stream';

export type Format = 'text' | 'html' | 'json' | 'trace';

/**
 * Options of a rendering.  An option left out, undefined or null takes its
 * default.  A value of the wrong type is a TypeError; a page or pageLines
 * that is not a whole number in its range is a RangeError; a format or
 * charset the module does not know is a ZavarError with code 'bad-options'.
 */
export interface RenderOptions {
    /** Output format; default 'text'. */
    format?: Format | null;
    /**
     * Code page of the letter's bytes 128-255, any one-byte set the module's iconv knows; default
     * 'cp437'.  'raw' passes bytes as they are (text and trace only); 'auto' renders in the DOS code
     * page that detect() finds.  The trace ignores it.
     */
    charset?: string | null;
    /** The page to render, from 1 to 4294967295; 0 (the default) renders the whole letter. */
    page?: number | null;
    /** Lines per page, from 1 to maxPageLines (10000); default 66. */
    pageLines?: number | null;
    /** Title of the HTML document; default ''. */
    title?: string | null;
}

/** Options of lines(): the records are the JSON Lines format's, so format and title do not apply. */
export type LinesOptions = Omit<RenderOptions, 'format' | 'title'>;

/** Options of pageCount(): only the page length counts. */
export type CountOptions = Pick<RenderOptions, 'pageLines'>;

/** A letter in memory: an ArrayBuffer (or SharedArrayBuffer), a typed array, a DataView or a Buffer. */
export type LetterBytes = ArrayBufferLike | ArrayBufferView;

/**
 * A letter in memory, or a file: a path (string or file: URL) that is opened and closed by the call,
 * or an open FileHandle that stays the caller's.  A file must be a regular one; it is read in
 * windows of 1 MiB, never whole.
 */
export type LetterSource = LetterBytes | string | URL | FileHandle;

/** One line of the letter, as the JSON Lines format gives it. */
export interface LineRecord {
    /** The line's number, from 1. */
    line: number;
    /** Its text, converted from the character set. */
    text: string;
    /** The dot command that the line is ('.FO', ...), or null. */
    command: string | null;
}

/** The records of lines(), and the page that charset 'auto' chose for them. */
export interface LineRecords extends AsyncIterableIterator<LineRecord> {
    /**
     * The DOS code page charset 'auto' chose, as detect() names it ('cp852'), once the first
     * record has been asked for (the letter is then open); null before, and for a charset named.
     */
    readonly detected: string | null;
}

/**
 * Why a letter could not be rendered.  'not-letter': the file ends inside the header.
 * 'no-memory': the output does not fit the module's memory (or, for render(), one string).
 * 'read-failed': the file could not be opened or read, is no regular file, or is 4 GiB or more.
 * 'bad-options': an unknown format or character set, or 'raw' with html or json.
 * 'output-failed' is kept for hosts that handle every code: output held in memory never fails so.
 */
export type ErrorCode = 'not-letter' | 'no-memory' | 'output-failed' | 'read-failed' | 'bad-options';

export class ZavarError extends Error {
    readonly name: 'ZavarError';
    readonly code: ErrorCode;
    /** For a path the system would not open ('read-failed'): the system's error, with its own code ('ENOENT'). */
    readonly cause?: NodeJS.ErrnoException;
    /** The system's error number, call and path, where the system refused the file. */
    readonly errno?: number;
    readonly syscall?: string;
    readonly path?: string;
}

/** The defaults of zavar-view. */
export const defaults: Readonly<{ format: 'text'; charset: 'cp437'; page: 0; pageLines: 66; title: '' }>;

/** The character sets the module converts exactly as zavar-view does: the DOS code pages first. */
export const charsets: ReadonlyArray<Readonly<{ name: string; label: string }>>;

/** What detect() found: the code page, how sure (0 to 1), and each distinct reading, best first. */
export interface Detection {
    charset: string;
    confidence: number;
    candidates: Array<[string, number]>;
}

/** The most lines a page may hold: 10000. */
export const maxPageLines: number;

/**
 * The module.  Every call checks its arguments first: a letter that is not of the types named is a
 * TypeError.  render, renderBytes and pageCount work while the caller waits; a render stream reads
 * a few hundred lines at a time as its reader asks, so its memory stays small for any letter.
 */
export interface Zavar {
    /** The output for `bytes`, decoded from UTF-8: what zavar-view writes.  Throws ZavarError. */
    render(bytes: LetterBytes, options?: RenderOptions | null): string;
    /** The output as bytes, for the 'raw' character set or output too long for one string. */
    renderBytes(bytes: LetterBytes, options?: RenderOptions | null): Uint8Array;
    /**
     * The DOS code page the letter was written in, from the first 64 KiB of its text, as
     * zavar-view --detect finds it: 'cp437' for plain ASCII or too little text.  Throws ZavarError.
     */
    detect(bytes: LetterBytes): Detection;
    /** Pages of pageLines lines that the letter fills; 1 for a letter without lines.  Throws ZavarError. */
    pageCount(bytes: LetterBytes, options?: CountOptions | null): number;
    /**
     * The letter's lines, one record at a time.  The source is opened at the first record; a
     * ZavarError comes from the iteration.  Breaking off the loop closes a file it opened.
     */
    lines(source: LetterSource, options?: LinesOptions | null): LineRecords;
    /**
     * The output as a byte stream, the same bytes as renderBytes.  A ZavarError is the stream's
     * 'error'; destroying the stream closes a file it opened.
     */
    createRenderStream(source: LetterSource, options?: RenderOptions | null): Readable;
    /** Whether the module converts the character set `name`. */
    knowsCharset(name: string): boolean;
}

/** Loads the WebAssembly module from beside this package's files. */
export function open(): Promise<Zavar>;
