// SPDX-License-Identifier: MIT
// Debian's chromium, found on PATH, driven by playwright-core: headless,
// nothing fetched in the background, a fresh profile (playwright makes one
// per launch, or one on disk where asked), and the sandbox off only where
// it cannot run (as root).
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

export function chromiumPath() {
    return process.env.CHROMIUM ?? execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

// Chromium names downloads in the locale's character set, and a C locale
// (a bare root session, CI's fresh root) turns a name of accents into
// "download": the tests run it in UTF-8, as people's desktops are.
function chromiumEnv() {
    const locale = process.env.LC_ALL || process.env.LC_CTYPE || process.env.LANG || '';
    return /utf-?8/i.test(locale) ? process.env : { ...process.env, LC_ALL: 'C.UTF-8' };
}

function chromiumArgs() {
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'];
    if (process.getuid?.() === 0)
        args.push('--no-sandbox');
    return args;
}

export async function launch() {
    return chromium.launch({ executablePath: chromiumPath(), args: chromiumArgs(), env: chromiumEnv() });
}

// A browser with its profile on disk in `folder`, as people run it (a
// fresh context keeps its storage in memory): its one context.
export async function launchProfile(folder) {
    return chromium.launchPersistentContext(folder, { executablePath: chromiumPath(), args: chromiumArgs(),
        env: chromiumEnv(), acceptDownloads: true });
}
