// A link whose page is gone, in the real main page against the real native
// side and the real yt-dlp on a loopback server: the row is named by the
// link's host and path, the failure is told in a Russian sentence, and
// yt-dlp's own words stay in the log.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { APP_VERSION } from './generated_models.mjs';
import { TestHost, Window, launchBrowser } from './harness.mjs';

const RAW = ['ERROR', 'HTTP Error', 'Traceback', 'yt-dlp', 'urlopen'];

let browser;
let host;
let server;

before(async () => {
  server = http.createServer((req, res) => {
    res.writeHead(404, { 'Content-Type': 'text/html' });
    res.end('<html><body>нет такой страницы</body></html>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  // A link job needs no models: only yt-dlp, found on the PATH.
  const settings = { onboarding: { completed: true }, ui: { notes_seen: APP_VERSION } };
  host = await TestHost.start({ prepare: (dataDir) => writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify(settings)) });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await new Promise((resolve) => server?.close(resolve));
});

const logText = () => readFileSync(path.join(host.dataDir, 'logs', 'app.log'), 'utf8');
const shownText = (win) => win.page.locator('body').innerText();

async function openMain() {
  const win = await Window.open(host, browser, 'main');
  await win.page.setViewportSize({ width: 1360, height: 900 });
  await win.page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
  return win;
}

test('a link whose page is gone ends in a Russian sentence and the row is named by the address', async () => {
  const link = `http://127.0.0.1:${server.address().port}/watch?v=abc`;
  const win = await openMain();
  try {
    await win.page.waitForTimeout(1000);
    await win.page.fill('textarea[aria-label="Ссылка"]', link);
    await win.page.keyboard.press('Enter');
    const sentence = 'по ссылке ничего нет: страница не найдена';
    await win.page.waitForSelector(`[data-error] >> text=${sentence}`, { timeout: 240000 })
      .catch(async (err) => assert.fail(`${err.message}\n${logText()}\n${await shownText(win)}\n${win.errors.join('\n')}`));
    const shown = await shownText(win);
    assert.ok(shown.includes(`127.0.0.1:${server.address().port}/watch`), shown);
    for (const raw of RAW) assert.ok(!shown.includes(raw), `the page shows "${raw}": ${shown}`);
    assert.match(logText(), /yt-dlp не скачал http:\/\/127\.0\.0\.1:\d+\/watch\?v=abc \(exit code: 1\): .*HTTP Error 404/);
  } finally {
    await win.close();
  }
});
