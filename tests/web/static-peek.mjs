// Development aid: the pages from the folder in a plain browser (no program), with a screenshot.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from './harness.mjs';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
const MIME = { html: 'text/html', js: 'text/javascript', css: 'text/css', png: 'image/png', woff2: 'font/woff2', svg: 'image/svg+xml', jpg: 'image/jpeg' };
const out = process.argv[2] || '/tmp/peek.png';
const browser = await launchBrowser();
const page = await browser.newPage({ viewport: { width: 1360, height: 900 } });
const errors = [];
page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') errors.push(m.type() + ': ' + m.text()); });
page.on('pageerror', (e) => errors.push('pageerror: ' + e));
await page.route('**/*', (route) => {
  const u = new URL(route.request().url());
  let p = decodeURIComponent(u.pathname);
  if (p === '/') p = '/index.html';
  try {
    const body = readFileSync(path.join(web, p));
    route.fulfill({ status: 200, contentType: MIME[p.split('.').pop()] || 'application/octet-stream', body });
  } catch {
    route.fulfill({ status: 404, body: '' });
  }
});
await page.goto('http://vl.localhost/');
await page.waitForTimeout(800);
for (const step of process.argv.slice(3)) {
  await page.click(step).catch((e) => errors.push('click ' + step + ': ' + e.message.split('\n')[0]));
  await page.waitForTimeout(400);
}
await page.screenshot({ path: out });
console.log(errors.join('\n') || 'no errors');
await browser.close();
