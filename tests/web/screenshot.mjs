// SPDX-License-Identifier: MIT
// Makes web/screenshot.png: the page showing page 2 of a sample letter in
// pages of 22 lines, counted.
//   node tests/web/screenshot.mjs [LETTER] [OUTPUT]
import { fileURLToPath } from 'node:url';

import { launch } from './support/browser.mjs';
import { paths } from './support/paths.mjs';
import { serve } from './support/server.mjs';

const letter = process.argv[2] ?? `${paths.examples}/memo.ltr`;
const output = process.argv[3] ?? fileURLToPath(new URL('../../web/screenshot.png', import.meta.url));

const server = await serve(paths.site);
const browser = await launch();
try {
    const page = await browser.newPage({ viewport: { width: 960, height: 720 } });
    await page.goto(`${server.origin}/`);
    await page.waitForFunction(() => document.querySelectorAll('#charset option').length > 1);
    await page.getByLabel('Lines per page').fill('22');
    await page.getByLabel('Lines per page').press('Enter');
    await page.getByLabel('Open letter').setInputFiles(letter);
    await page.getByRole('button', { name: 'Next page' }).click();
    await page.getByText(/^Page 2 of \d+$/).waitFor();
    await page.screenshot({ path: output, fullPage: true });
    console.log(`wrote ${output}`);
} finally {
    await browser.close();
    await server.close();
}
