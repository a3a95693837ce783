// Every way ✕ can end leaves the page answering clicks: the window may come
// back to the same page (minimised where no tray can hold it, which the page
// tells once before it goes), so the page must not stay frozen in its closing
// state.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { TestHost, Window, launchBrowser } from './harness.mjs';

const VERSION = /project\(velmora VERSION (\d+\.\d+)/.exec(readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8'))[1];

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function waitFor(what, check, timeout = 15000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline && !check()) await new Promise((r) => setTimeout(r, 100));
  assert.ok(check(), what);
}

// The test host has no notification area, as on a bare openbox desktop.
const PATHS = [
  { name: 'a background feature on and no tray: the window is minimised', settings: { dictation: { enabled: true } }, op: 'minimize' },
  { name: 'nothing in the background: the program quits', settings: {}, op: 'exit' },
];

for (const path_ of PATHS) {
  test(`after ✕ the page answers clicks — ${path_.name}`, async () => {
    const host = await TestHost.start({
      prepare: (dataDir) =>
        writeFileSync(
          path.join(dataDir, 'config.json'),
          JSON.stringify({ onboarding: { completed: true }, ui: { notes_seen: VERSION }, ...path_.settings }),
        ),
    });
    const win = await Window.open(host, browser, 'main');
    try {
      const { page } = win;
      const readies = () => host.calls.filter((c) => c.page === win.id && c.key === 'ui_close_ready').length;
      await page.setViewportSize({ width: 1360, height: 900 });
      await page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
      await page.waitForTimeout(1000);
      await page.click('button[aria-label="Закрыть окно"]');
      if (path_.op === 'minimize') {
        // Told once where the window goes, before it goes.
        await page.waitForSelector('[role="status"] >> text=Чтобы вернуть окно, запустите Вельмору ещё раз.', { timeout: 15000 });
        assert.equal(host.windowOps.some((o) => o.label === 'main' && o.action === 'minimize'), false, 'told before it goes');
      }
      const log = () => readFileSync(path.join(host.dataDir, 'logs', 'app.log'), 'utf8');
      const done = () =>
        path_.op === 'exit' ? log().includes('закрытие: интерфейс подтвердил') : host.windowOps.some((o) => o.label === 'main' && o.action === path_.op);
      await waitFor(`the close went its way (${path_.op})`, done);
      // Brought back (restore, second launch): the same page takes the next click.
      await page.click('button[aria-label="История"]', { timeout: 5000 });
      await page.waitForSelector('[data-screen="history"]', { state: 'visible', timeout: 5000 });
      assert.equal(await page.evaluate(() => document.querySelector('.vl-frame').inert), false);
      // …and a second ✕ is asked again, not swallowed, without the notice told once.
      await page.click('button[aria-label="Закрыть окно"]');
      await waitFor('the second close is answered too', () => readies() === 2);
      await page.waitForTimeout(500);
      assert.ok(await page.locator('[role="status"] >> text=Окно свернётся').count() <= 1, 'told once: the first notice only');
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
      await host.stop();
    }
  });
}
