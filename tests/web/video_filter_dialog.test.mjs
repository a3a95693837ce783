// The audio filter dialog of the "Видео" tab in the real main page against the
// real native side: the add menu opened by mouse and keyboard adds the chosen
// filter; a filter added in the same moment the dialog opens (before the page
// has drawn it) is the one selected, with its settings beside the list.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openMain } from './failure_screens.mjs';
import { TestHost, launchBrowser, pageErrors } from './harness.mjs';
import { APP_VERSION } from './generated_models.mjs';
import { makeScreenVideo, openVideoTab, panelTab, placeRecording } from './recordings.mjs';

const work = mkdtempSync(path.join(tmpdir(), 'velmora-video-filters-'));
let host;
let browser;

before(async () => {
  const video = makeScreenVideo(path.join(work, 'Видео'), 'Экран', { ms: 3000, camera: false });
  host = await TestHost.start({
    prepare: (dataDir) => {
      placeRecording(dataDir, { stem: 'Экран', title: 'Демо экрана', video, ms: 3000 });
      writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify({ onboarding: { completed: true }, ui: { notes_seen: APP_VERSION } }));
    },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  rmSync(work, { recursive: true, force: true });
});

// Opens the dialog of `track` and, in the same task, adds `added` after the `before` filters.
const openAndAdd = (page, track, before, added) =>
  page.evaluate(async ([t, b, a]) => {
    const { App } = await import('/src/app.js');
    const ed = App.instance.videoEd;
    ed.edit((p) => { p.sound.filters[t] = []; });
    for (const type of b) ed.filters.addFilter(t, type);
    ed.filters.close();
    ed.openFilters(t);
    ed.filters.addFilter(t, a);
  }, [track, before, added]);

describe('the filter dialog', () => {
  for (const c of [{ name: 'the mouse', pick: 'Компрессор' }, { name: 'the keyboard', pick: 'Лимитер' }]) {
    test(`"Добавить фильтр" opens its menu by ${c.name}, and the chosen filter is added and selected`, async () => {
      const win = await openMain(host, browser);
      const page = win.page;
      try {
        await openVideoTab(page, 'Демо экрана');
        await panelTab(page, 'Звук');
        await page.click(`button[aria-label="Фильтры звука: Звук ролика"]`);
        const dialog = page.locator('[role="dialog"][aria-modal="true"]');
        await dialog.locator('[role="button"]:has-text("Добавить фильтр")').waitFor();
        // The recording is shared by the cases: each adds to what the one before left.
        const before = await dialog.locator('[role="option"]').count();
        const row = dialog.locator('[role="button"]:has-text("Добавить фильтр")');
        if (c.name === 'the keyboard') {
          await row.focus();
          await page.keyboard.press('Enter');
        } else {
          await row.click();
        }
        const menu = dialog.locator('[role="menu"]');
        await menu.waitFor();
        // The built-in filters in catalogue order, then the plug-in section with the folder the user fills.
        assert.deepEqual(await menu.locator('[role="menuitem"]').allInnerTexts(),
          ['Усиление', 'Инверсия полярности', 'Шумоподавление', 'Шумовой гейт', 'Экспандер', 'Компрессор', 'Лимитер', '3-полосный эквалайзер']);
        await menu.locator('text=ПЛАГИНЫ VST').waitFor();
        await menu.locator('button[title^="Открыть папку плагинов"]').waitFor();
        await menu.locator(`[role="menuitem"]:text-is("${c.pick}")`).click();
        await menu.waitFor({ state: 'detached' });
        const selected = dialog.locator('[role="option"][aria-selected="true"]');
        await selected.waitFor();
        assert.match(await selected.innerText(), new RegExp(c.pick));
        assert.equal(await dialog.locator('[role="option"]').count(), before + 1);
        // The track's line in the sound panel follows the chain.
        await dialog.locator('button:text-is("Готово")').click();
        await page.waitForSelector(`button[aria-label="Фильтры звука: Звук ролика"]:has-text("${c.pick}")`);
        assert.deepEqual(pageErrors(win), []);
      } finally {
        await win.close();
      }
    });
  }

  const cases = [
    { name: 'an empty chain', track: 'mix', before: [], added: 'compressor', shown: 'Компрессор', rows: 1 },
    { name: 'a chain with filters (the first one selected on open)', track: 'mic', before: ['gain', 'limiter'], added: 'gate', shown: 'Шумовой гейт', rows: 3 },
  ];
  for (const c of cases) {
    test(`selects a filter added right after it opens: ${c.name}`, async () => {
      const win = await openMain(host, browser);
      const page = win.page;
      try {
        await openVideoTab(page, 'Демо экрана');
        await openAndAdd(page, c.track, c.before, c.added);
        const dialog = page.locator('[role="dialog"][aria-modal="true"]');
        await dialog.locator('text=Добавить фильтр').waitFor();
        await page.waitForFunction((n) => document.querySelectorAll('[role="dialog"] [role="option"]').length === n, c.rows);
        const selected = dialog.locator('[role="option"][aria-selected="true"]');
        assert.equal(await selected.count(), 1);
        assert.match(await selected.innerText(), new RegExp(c.shown));
        assert.equal(await dialog.locator('text=Выберите фильтр в списке.').count(), 0);
        assert.deepEqual(pageErrors(win), []);
      } finally {
        await win.close();
      }
    });
  }
});
