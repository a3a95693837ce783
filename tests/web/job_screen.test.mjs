// The job screen as a user meets it, on the real main page against the real
// native side: a re-run that would drop edited lines asks first, a failed job
// offers only what can work and is still there after a restart, the
// continuous view heads each run of one speaker once, and a pasted local path
// goes the way of a dropped file.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';
import { openMain } from './failure_screens.mjs';
import { APP_VERSION, GENERATED_MODEL, placeRecogniser } from './generated_models.mjs';
import { TestHost, launchBrowser } from './harness.mjs';

let browser;
let host;
const media = mkdtempSync(path.join(tmpdir(), 'velmora-jobscreen-'));

// A failure as the native worker keeps it in the history.
const FAILED = path.join(media, 'Битый.mp3');
const failedEntry = { key: FAILED, file: FAILED, created_at: 1765000100, utterances: [], names: [], error: 'Файл не читается как аудио или видео' };

before(async () => {
  browser = await launchBrowser();
  host = await TestHost.start({
    prepare: (dataDir) => {
      placeRecogniser(dataDir);
      const config = { model: { asr_model: GENERATED_MODEL }, onboarding: { completed: true }, ui: { notes_seen: APP_VERSION } };
      writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify(config));
      mkdirSync(path.join(dataDir, 'transcripts'), { recursive: true });
      writeFileSync(path.join(dataDir, 'transcripts', '1765000100-Битый.json'), JSON.stringify(failedEntry));
    },
  });
});

after(async () => {
  await browser?.close();
  await host?.stop();
  rmSync(media, { recursive: true, force: true });
});

const callsOf = (win, cmd) => host.calls.filter((c) => c.page === win.id && c.key === cmd).length;

async function waitCalls(win, cmd, count, timeout = 15000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline && callsOf(win, cmd) < count) await win.page.waitForTimeout(100);
  assert.equal(callsOf(win, cmd), count, cmd);
}

// One job from the queue to its end, as the native worker reports it; the
// screen follows it. `between` runs while lines are streaming in.
async function runJob(win, file, utterances, names, between) {
  const { page } = win;
  const key = file;
  host.emit('job:queued', { key, name: path.basename(file) });
  host.emit('job:start', { key, name: path.basename(file) });
  await page.waitForSelector('[data-screen="job"]');
  host.emit('job:words', { key, pct: 0.5, words: [{ text: utterances[0].text, start: utterances[0].start }] });
  await page.waitForSelector(`[data-transcript] >> text=${utterances[0].text}`);
  if (between) await between();
  host.emit('job:speakers', { key, utterances, names, duration_sec: 20 });
  host.emit('job:saved', { key, created_at: 1765000000 });
  host.emit('job:done', { key, name: path.basename(file), file, created_at: 1765000000, utterances, names, duration_sec: 20, elapsed_sec: 2 });
  await page.waitForSelector('input[aria-label="Поиск по расшифровке"]');
}

test('a re-run is not offered while the job runs, and asks before it replaces the lines', async () => {
  const file = path.join(media, 'Планёрка.wav');
  writeFileSync(file, Buffer.alloc(44));
  const win = await openMain(host, browser);
  const { page } = win;
  try {
    await page.waitForTimeout(1000);
    const redo = page.locator('button:text-is("Распознать заново")');
    await runJob(win, file, [{ start: 0, end: 2, speaker: 0, text: 'Начнём' }, { start: 3, end: 5, speaker: 1, text: 'Давайте' }], ['Анна', 'Иван'], async () => {
      assert.equal(await redo.count(), 0, 'no re-run while the job runs');
    });
    await redo.click();
    const model = page.locator(`[data-screen="job"] [data-model="${GENERATED_MODEL}"]`);
    await model.click();
    await page.waitForSelector('[role="dialog"] >> text=Распознать заново?');
    assert.ok((await page.textContent('[role="dialog"]')).includes('правки пропадут'));
    await page.click('[role="dialog"] button:text-is("Отмена")');
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });
    assert.equal(callsOf(win, 'regenerate'), 0, 'cancelling keeps the lines');
    await redo.click();
    await model.click();
    await page.click('[role="dialog"] button[data-confirm]');
    await waitCalls(win, 'regenerate', 1);
    assert.deepEqual(win.errors, []);
  } finally {
    await win.close();
  }
});

test('the continuous view heads a run of one speaker once', async () => {
  const file = path.join(media, 'Доклад.wav');
  writeFileSync(file, Buffer.alloc(44));
  const win = await openMain(host, browser);
  const { page } = win;
  try {
    await page.waitForTimeout(1000);
    // One speaker's speech split at two pauses, then another's.
    await runJob(win, file, [
      { start: 0, end: 2, speaker: 0, text: 'Первая часть' },
      { start: 3, end: 5, speaker: 0, text: 'вторая часть' },
      { start: 6, end: 8, speaker: 0, text: 'третья часть' },
      { start: 9, end: 11, speaker: 1, text: 'Вопрос из зала' },
    ], ['Докладчик', 'Слушатель']);
    const headings = await page.locator('[data-transcript] button.ui-button', { hasText: /^(Докладчик|Слушатель)$/ }).allTextContents();
    assert.deepEqual(headings, ['Докладчик', 'Слушатель']);
    assert.ok((await page.textContent('[data-transcript]')).includes('третья часть'));
  } finally {
    await win.close();
  }
});

test('a failed job shows its reason, offers no copy, export or view switch, and is in the history after a restart', async () => {
  const win = await openMain(host, browser);
  const { page } = win;
  try {
    await page.click('button[aria-label="История"]');
    const row = page.locator('.history-row', { hasText: 'Битый.mp3' });
    await row.waitFor();
    await row.click();
    await page.waitForSelector(`[data-screen="job"] [data-error] >> text=${failedEntry.error}`);
    for (const absent of ['button[aria-label="Скопировать расшифровку"]', 'button:has-text("Экспорт")', '[data-view]', 'button[aria-label="Спикеры"]']) {
      assert.equal(await page.locator(`[data-screen="job"] ${absent}`).count(), 0, absent);
    }
    assert.deepEqual(win.errors, []);
  } finally {
    await win.close();
  }
});

test('a pasted absolute path or file:// address of a media file is queued like a drop', async () => {
  const plain = path.join(media, 'Вставка.wav');
  const spaced = path.join(media, 'С пробелом.mp3');
  const quoted = path.join(media, 'Из файлового менеджера.wav');
  for (const f of [plain, spaced, quoted]) writeFileSync(f, Buffer.alloc(44));
  const win = await openMain(host, browser);
  const { page } = win;
  const field = page.locator('textarea[placeholder="Файл, ссылка на видео или аудио..."]');
  try {
    await page.waitForTimeout(1000);
    for (const [i, text] of [plain, pathToFileURL(spaced).href, `'${quoted}'`].entries()) {
      await field.fill(text);
      await field.press('Enter');
      await waitCalls(win, 'enqueue_paths', i + 1);
      await page.waitForFunction(() => document.querySelector('textarea[placeholder^="Файл, ссылка"]').value === '', null, { timeout: 5000 })
        .catch(async () => assert.fail(`the field still holds "${await field.inputValue()}" after ${text}: ${JSON.stringify(win.errors)} ${await page.locator('[role="status"]').allTextContents()}`));
    }
    const snapshot = await page.evaluate(() => window.__VL__.core.invoke('queue_snapshot'));
    const keys = [snapshot.active && snapshot.active.key, ...snapshot.pending.map((p) => p.key)].filter(Boolean);
    for (const f of [plain, spaced, quoted]) assert.ok(keys.includes(f), JSON.stringify(keys));
    // A path of no media file is refused by the native side, in its words, and the text stays.
    await field.fill(path.join(media, 'нет-такого.wav'));
    await field.press('Enter');
    await page.waitForSelector('[role="status"][data-kind="err"] >> text=не найдено поддерживаемых аудио- или видеофайлов');
    assert.equal(await field.inputValue(), path.join(media, 'нет-такого.wav'));
    assert.equal(await page.locator('text=не похоже на ссылку').count(), 0);
  } finally {
    await win.close();
  }
});

// Every control the user may click on the job screen, where it stands: toasts
// come and go over the screen, so none of them may hide or shift one.
const controlPlaces = (page) => page.$$eval('[data-screen="job"] :is(button, input, [role="button"], [role="tab"])', (all) => all
  .map((el) => { const r = el.getBoundingClientRect(); return { name: el.getAttribute('aria-label') || el.title || el.textContent.trim().slice(0, 30), x: r.x, y: r.y, w: r.width, h: r.height }; })
  .filter((r) => r.w > 0 && r.h > 0));
// Where each toast rests: its layout place in the column, whatever its
// entrance's slide (which starts off to the right) has left to go.
const toastPlaces = (page) => page.$$eval('[role="status"][data-kind]', (all) => all.map((el) => {
  const column = el.parentElement.getBoundingClientRect();
  return { x: column.x + el.offsetLeft, y: column.y + el.offsetTop, w: el.offsetWidth, h: el.offsetHeight };
}));
const overlaps = (a, b) => a.x < b.x + b.w && a.x + a.w > b.x && a.y < b.y + b.h && a.y + a.h > b.y;

for (const size of [{ width: 1360, height: 900 }, { width: 1100, height: 640 }]) {
  test(`three toasts over the job screen at ${size.width}×${size.height} hide and move none of its controls`, async () => {
    const file = path.join(media, `Тосты ${size.width}.wav`);
    writeFileSync(file, Buffer.alloc(44));
    const win = await openMain(host, browser);
    const { page } = win;
    try {
      await page.setViewportSize(size);
      await page.waitForTimeout(1000);
      await runJob(win, file, [{ start: 0, end: 2, speaker: 0, text: 'Раз' }, { start: 3, end: 5, speaker: 1, text: 'Два' }], ['Анна', 'Иван']);
      const before = await controlPlaces(page);
      const copy = page.locator('button[aria-label="Скопировать расшифровку"]');
      for (let i = 0; i < 3; i++) await copy.click();
      // Three toasts, their entrance over.
      await page.waitForFunction(() => {
        const toasts = [...document.querySelectorAll('[role="status"][data-kind]')];
        return toasts.length === 3 && toasts.every((t) => !t.getAnimations().length);
      });
      const toasts = await toastPlaces(page);
      assert.deepEqual(await controlPlaces(page), before, 'nothing moved');
      for (const t of toasts) {
        const hidden = before.filter((c) => overlaps(c, t)).map((c) => c.name);
        assert.deepEqual(hidden, [], `a toast at ${JSON.stringify(t)} covers controls`);
      }
    } finally {
      await win.close();
    }
  });
}
