'use strict';
// Makes static/logo.png from static/logo.svg with the browser the tests use:
//   node scripts/render_logo.js
// Run it after changing the SVG and commit both files.
const path = require('node:path');
const { chromium } = require('playwright-core');

(async () => {
  const root = path.join(__dirname, '..');
  const browser = await chromium.launch({ executablePath: process.env.MORVELTA_CHROMIUM || '/usr/bin/chromium' });
  const page = await browser.newPage({ viewport: { width: 300, height: 84 }, deviceScaleFactor: 1 });
  await page.goto('file://' + path.join(root, 'static', 'logo.svg'));
  await page.screenshot({ path: path.join(root, 'static', 'logo.png'), omitBackground: true });
  await browser.close();
})();
