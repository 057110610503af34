// SPDX-License-Identifier: MIT
// Where the builds are: the web build's site and Node package, and the
// native viewer the outputs are compared with.  Each can be overridden.
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../../../', import.meta.url));

export const paths = {
    site: process.env.ZAVAR_WEB_SITE ?? `${root}build/web/site`,
    npm: process.env.ZAVAR_WEB_NPM ?? `${root}build/web/npm`,
    viewer: process.env.ZAVAR_VIEW ?? `${root}build/default/viewer/zavar-view`,
    examples: `${root}examples`,
};

for (const [name, path] of Object.entries(paths))
    if (!existsSync(path))
        throw new Error(`${name} not found at ${path}: build it first (see .ci/web)`);
