// A browser page at the program's page origin whose requests are answered
// from web/ as files, with no program behind it: for tests of the page
// modules that need the browser's own canvas.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { PAGE_ORIGIN } from './harness.mjs';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
const MIME = {
  html: 'text/html', js: 'text/javascript', css: 'text/css', json: 'application/json', jpg: 'image/jpeg', png: 'image/png', svg: 'image/svg+xml',
  woff2: 'font/woff2',
};

export async function staticPage(browser) {
  const page = await browser.newPage();
  await page.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== PAGE_ORIGIN) return route.abort();
    if (url.pathname === '/') return route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>modules</title>' });
    try {
      const body = readFileSync(path.join(web, decodeURIComponent(url.pathname)));
      return route.fulfill({ status: 200, contentType: MIME[url.pathname.split('.').pop()] || 'application/octet-stream', body });
    } catch {
      return route.fulfill({ status: 404, body: '' });
    }
  });
  await page.goto(PAGE_ORIGIN + '/');
  return page;
}
