// The main window's pages end to end: the real pages from the executable in
// Chromium, against the real native side on a temporary data folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { TestHost, Window, launchBrowser, waitUntil } from './harness.mjs';

// A data folder of a user past the first run who has read this version's notes: no dialog covers the page.
const VERSION = /project\(velmora VERSION (\d+\.\d+)/.exec(readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8'))[1];
function returningUser(dataDir) {
  writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify({ onboarding: { completed: true }, ui: { notes_seen: VERSION } }));
}

let host;
let browser;
const media = mkdtempSync(path.join(tmpdir(), 'velmora-media-'));

before(async () => {
  host = await TestHost.start({ prepare: returningUser });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  rmSync(media, { recursive: true, force: true });
});

async function openMain(on = host) {
  const win = await Window.open(on, browser, 'main');
  await win.page.setViewportSize({ width: 1360, height: 900 });
  await win.page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
  return win;
}

const callsOf = (win) => win.host.calls.filter((c) => c.page === win.id).map((c) => c.key);

async function waitCall(win, cmd, timeout = 15000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline && !callsOf(win).includes(cmd)) await win.page.waitForTimeout(100);
  assert.ok(callsOf(win).includes(cmd), `${cmd} was called`);
}

async function settle(win, ms = 1200) {
  await win.page.waitForTimeout(ms);
}

describe('start of the main page', () => {
  test('reports itself ready once per load, and the log tells how long it took', async () => {
    const readyLines = () => {
      const log = path.join(host.dataDir, 'logs', 'app.log');
      return existsSync(log) ? (readFileSync(log, 'utf8').match(/\[INFO\] интерфейс готов за \d+ мс\n/g) || []).length : 0;
    };
    const linesBefore = readyLines();
    const win = await openMain();
    try {
      await waitCall(win, 'ui_ready');
      await settle(win, 500);
      assert.equal(callsOf(win).filter((c) => c === 'ui_ready').length, 1);
      await win.page.reload();
      await win.page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
      await settle(win, 500);
      assert.equal(callsOf(win).filter((c) => c === 'ui_ready').length, 2);
      assert.equal(readyLines() - linesBefore, 2);
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
    }
  });

  test('subscribes to close requests before asking for one, loads its state, logs no error', async () => {
    const win = await openMain();
    try {
      await waitCall(win, 'ui_ready');
      await waitCall(win, 'video_take_open_request');
      await waitCall(win, 'history_page');
      const calls = callsOf(win);
      assert.equal(calls[0], 'plugin:event|listen', 'the close-request subscription comes first');
      const pending = calls.indexOf('ui_close_pending');
      assert.ok(pending > 0, 'ui_close_pending is asked');
      assert.ok(calls.indexOf('plugin:event|listen') < pending);
      for (const cmd of ['get_config', 'get_settings', 'get_integrations', 'list_models', 'models_status', 'app_version',
        'list_speakers', 'platform_info', 'get_update_status', 'video_export_status', 'video_take_open_request']) {
        assert.ok(calls.includes(cmd), `${cmd} is asked at start`);
      }
      const listens = calls.slice(0, calls.indexOf('ui_ready')).filter((c) => c === 'plugin:event|listen').length;
      assert.equal(listens, 1, 'the first screen subscribes to its events in one request');
      assert.equal(await win.page.title(), 'Velmora');
      // The title bar: the program's name and its version, as the native side reports it.
      const version = await win.page.evaluate(() => window.__VL__.core.invoke('app_version'));
      assert.match(version, /^\d+\.\d+/);
      await win.page.waitForSelector(`header button:text-is("v${version}")`);
      assert.equal((await win.page.textContent('header')).trim(), `Velmorav${version}`);
      assert.ok((await win.page.textContent('[data-screen="home"]')).includes('Перевести в текст'));
      // Refusals of commands not built yet end as toasts, never as page errors.
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
    }
  });

  test('draws its first screen before it reads the other screens, the video editor and the pages\' handlers, which come right after', async () => {
    const win = await openMain();
    try {
      await waitCall(win, 'ui_ready');
      const later = [
        ...['history', 'people', 'job', 'video', 'settings', 'onboarding', 'ai-setup'].map((n) => `/src/screens/${n}.js`),
        ...['video-editor', 'video-defaults', 'video-timeline', 'video-preview', 'filter-chains', 'vals-video'].map((n) => `/src/${n}.js`),
        ...['actions-settings', 'actions-ai', 'ai-run', 'actions-prompts', 'actions-rec', 'vals-settings'].map((n) => `/src/${n}.js`),
      ];
      await win.page.waitForFunction((names) => names.every((n) => performance.getEntriesByType('resource')
        .some((e) => new URL(e.name).pathname === n)), later, { timeout: 15000 });
      const started = await win.page.evaluate(() => performance.getEntriesByType('resource').map((e) => [new URL(e.name).pathname, e.startTime]));
      const at = (pathname) => started.find(([name]) => name === pathname)?.[1];
      const ready = at('/ui_ready');
      assert.ok(ready !== undefined, 'the ready call is among the requests');
      for (const name of later) assert.ok(at(name) > ready, `${name} is read after the first screen`);
      assert.ok(at('/src/screens/home.js') < ready, 'Home comes with the first screen');
      await win.page.click('button[aria-label="Настройки"]');
      await win.page.waitForSelector('[data-screen="settings"]', { timeout: 15000 });
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
    }
  });

  test('an export\'s events that come before the video editor\'s code wait for it, in their order', async () => {
    let release;
    const until = new Promise((resolve) => { release = resolve; });
    const win = await Window.open(host, browser, 'main', '/index.html', { late: { path: /^\/src\/video-editor\.js$/, until } });
    try {
      await win.page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
      await win.page.evaluate(() => {
        window.__exports = [];
        return window.__VL__.event.listen('video:export', (e) => window.__exports.push(e.payload));
      });
      host.emit('video:export', { key: '/записи/первый.mp4', state: 'running', pct: 0.5 });
      host.emit('video:export', { key: '/записи/первый.mp4', state: 'done', pct: 1, path: '/записи/первый.mp4' });
      host.emit('video:export', { key: '/записи/второй.mp4', state: 'cancelled' });
      await win.page.waitForFunction(() => window.__exports.length === 3, null, { timeout: 15000 });
      const said = () => win.page.evaluate(() => [...document.querySelectorAll('[role="status"]')].map((e) => e.textContent).join(' | '));
      assert.ok(!(await said()).includes('Ролик выгружен'), 'nothing is said before the editor is there');
      release();
      await win.page.waitForFunction(() => [...document.querySelectorAll('[role="status"]')].some((e) => e.textContent.includes('Выгрузка отменена')), null, { timeout: 15000 });
      const text = await said();
      assert.ok(text.includes('Ролик выгружен'), 'the finished export is told');
      assert.ok(text.indexOf('Ролик выгружен') < text.indexOf('Выгрузка отменена'), 'in the order the events came');
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
    }
  });

  test('reads the type faces of its first screen with the page, each once, before its program', async () => {
    const win = await openMain();
    try {
      await waitCall(win, 'ui_ready');
      await settle(win, 1500);
      const entries = await win.page.evaluate(() => performance.getEntriesByType('resource').map((e) => [new URL(e.name).pathname, e.startTime]));
      const preloaded = await win.page.evaluate(() => [...document.querySelectorAll('link[rel="preload"][as="font"]')].map((l) => new URL(l.href).pathname));
      const fonts = entries.filter(([name]) => name.endsWith('.woff2'));
      const app = entries.find(([name]) => name === '/src/app.js')[1];
      assert.ok(preloaded.length > 0);
      for (const name of preloaded) {
        const reads = fonts.filter(([n]) => n === name);
        assert.equal(reads.length, 1, `${name} is read once`);
        assert.ok(reads[0][1] < app, `${name} is asked for before the program`);
      }
      assert.deepEqual([...new Set(fonts.map(([n]) => n))].sort(), [...preloaded].sort(), 'the first screen uses the faces read with the page');
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
    }
  });

  test('the close button asks the page, which flushes its edits and answers ready', async () => {
    const win = await openMain();
    try {
      await settle(win, 1500);
      await win.page.click('button[aria-label="Закрыть окно"]');
      await waitCall(win, 'ui_close_ready');
      const ops = host.windowOps.filter((o) => o.label === 'main').map((o) => o.action);
      assert.ok(ops.includes('close_requested'));
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
    }
  });
});

test('a close request sent before the page existed is still answered', async () => {
  // A page of the same label that never answers makes the request and only keeps it alive…
  const early = await Window.open(host, browser, 'main', '/index.html', { quiet: true });
  await early.page.waitForFunction(() => document.documentElement.dataset.bridge === 'ready');
  await early.page.evaluate(async () => {
    const { core } = window.__VL__;
    await core.invoke('window_close');
    const { requestId } = await core.invoke('ui_close_pending');
    setInterval(() => core.invoke('ui_close_busy', { requestId }).catch(() => {}), 1000);
  });
  // …and the program's page, opened after it, picks it up through ui_close_pending.
  const win = await openMain();
  // What the native side did with the request, should it not end as asked.
  const told = () => {
    const log = path.join(host.dataDir, 'logs', 'app.log');
    const closeLines = existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter((l) => l.includes('закрытие')) : [];
    const ops = host.windowOps.map((op) => `${op.label}:${op.action}`);
    return `${closeLines.join('\n')}\n${ops.join(' ')}`;
  };
  try {
    await waitCall(win, 'ui_close_ready').catch((err) => {
      err.message += `\n${told()}`;
      throw err;
    });
    // ui_close_ready is carried out off the command thread: the request is
    // gone a moment after the call.
    const pendingNow = () => win.page.evaluate(() => window.__VL__.core.invoke('ui_close_pending'));
    const deadline = Date.now() + 10000;
    let pending = await pendingNow();
    while (pending !== null && Date.now() < deadline) {
      await win.page.waitForTimeout(100);
      pending = await pendingNow();
    }
    assert.equal(pending, null, `the request was carried out\n${told()}`);
    assert.deepEqual(win.errors, []);
  } finally {
    await win.close();
    await early.close();
  }
});

describe('the road of a file', () => {
  const file = path.join(media, 'Интервью.wav');
  writeFileSync(file, Buffer.alloc(44));

  test('a dropped file is queued by the native side and shown as waiting', async () => {
    const win = await openMain();
    try {
      await settle(win);
      const before = callsOf(win).length;
      host.drag(win, 'enter', [file]);
      await win.page.waitForSelector('text=Отпустите файл, чтобы начать', { timeout: 5000 });
      host.drag(win, 'drop', [file]);
      await win.page.waitForSelector('text=Отпустите файл, чтобы начать', { state: 'detached', timeout: 5000 });
      await waitCall(win, 'enqueue_paths');
      assert.ok(callsOf(win).slice(before).includes('enqueue_paths'));
      // The host has no recognition models: the queue keeps the file waiting for them.
      await win.page.click('button[aria-label="История"]');
      await win.page.waitForSelector('.history-row >> text=Интервью.wav');
      assert.ok((await win.page.textContent('.history-row')).includes('В очереди'));
      const snapshot = await win.page.evaluate(() => window.__VL__.core.invoke('queue_snapshot'));
      assert.deepEqual(snapshot.pending.map((p) => p.key), [file]);
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
    }
  });

  // What the native job saved for the events below: the record the page's edits and deletion reach.
  const record = {
    key: file, file, created_at: 1765000000, title: 'Интервью.wav', duration_sec: 6, speakers: 2, names: ['Анна', 'Иван'],
    utterances: [{ start: 0, end: 2, speaker: 0, text: 'Добрый день' }, { start: 3, end: 5, speaker: 1, text: 'Здравствуйте, коллеги' }],
  };
  const entryFile = (dataDir) => path.join(dataDir, 'transcripts', '1765000000-Интервью.json');

  // The events of one job from the queue to its end, as the native worker sends them;
  // `save` writes the record the worker saves before it reports job:saved.
  async function runJob(on, page, save) {
    on.emit('job:queued', { key: file, name: 'Интервью.wav' });
    await page.click('button[aria-label="История"]');
    await page.waitForSelector('.history-row >> text=Интервью.wav');
    assert.ok((await page.textContent('.history-row')).includes('В очереди'));

    on.emit('job:start', { key: file, name: 'Интервью.wav' });
    await page.waitForSelector('[data-screen="job"] [data-skeleton]');
    on.emit('job:stage', { key: file, stage: 'asr', pct: 0.4 });
    await page.waitForSelector('[data-progress] >> text=Распознаём речь…');
    assert.ok((await page.textContent('[data-progress]')).includes('40%'));

    on.emit('job:words', { key: file, pct: 0.6, words: [{ text: 'Добрый', start: 0 }, { text: 'день', start: 0.5 }, { text: 'коллеги', start: 3 }] });
    await page.waitForSelector('[data-transcript] >> text=Добрый день');

    const { utterances, names } = record;
    on.emit('job:speakers', { key: file, utterances, names, duration_sec: 6 });
    await page.waitForSelector('[data-transcript] >> text=Анна');
    if (save) save();
    on.emit('job:saved', { key: file, created_at: record.created_at });
    on.emit('job:done', { key: file, name: 'Интервью.wav', file, created_at: record.created_at, utterances, names, duration_sec: 6, elapsed_sec: 2 });
    await page.waitForSelector('input[aria-label="Поиск по расшифровке"]');
    const text = await page.textContent('[data-transcript]');
    assert.ok(text.includes('Иван') && text.includes('Здравствуйте, коллеги'));
  }

  // Where the rail and the screen's content stand: a passing bar must not move them.
  async function places(page, content) {
    const box = async (sel) => {
      const b = await page.locator(sel).first().boundingBox();
      return b && { x: Math.round(b.x), y: Math.round(b.y) };
    };
    return { rail: await box('button[aria-label="Настройки"]'), content: await box(content) };
  }

  // Edits the first line in the segments view and leaves the field.
  async function editFirstLine(page) {
    await page.click('[data-view="segments"]');
    const editor = page.locator('[role="textbox"]').first();
    await editor.click();
    await page.keyboard.press('End');
    await page.keyboard.type(', друзья');
    await page.locator('input[aria-label="Поиск по расшифровке"]').click();
  }

  test('job events fill a row: queued, stages, words, speakers, done; then edits and the history', async () => {
    const own = await TestHost.start({ prepare: returningUser });
    const win = await openMain(own);
    const page = win.page;
    try {
      await settle(win);
      await runJob(own, page, () => {
        mkdirSync(path.dirname(entryFile(own.dataDir)), { recursive: true });
        writeFileSync(entryFile(own.dataDir), JSON.stringify(record));
      });

      // Search inside the transcript.
      await page.fill('input[aria-label="Поиск по расшифровке"]', 'коллеги');
      await page.waitForFunction(() => document.querySelector('[data-find-label]').textContent === '1/1');
      await page.fill('input[aria-label="Поиск по расшифровке"]', '');

      // An edited line is written to the stored record; the saving note moves nothing on the screen.
      await page.click('[data-view="segments"]');
      const unsaved = await places(page, '[data-transcript]');
      await editFirstLine(page);
      await page.waitForSelector('[data-save-state="saved"]', { timeout: 15000 });
      assert.deepEqual(await places(page, '[data-transcript]'), unsaved);
      await waitCall(win, 'update_history');
      const stored = JSON.parse(readFileSync(entryFile(own.dataDir), 'utf8'));
      assert.equal(stored.utterances[0].text, 'Добрый день, друзья');
      assert.equal(stored.utterances[1].text, 'Здравствуйте, коллеги');
      assert.deepEqual(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('draft:'))), []);

      // Back (the job took the screen from home), then the history: the row is finished; search and the row menu.
      await page.click('button[aria-label="Назад к истории"]');
      await page.waitForSelector('[data-screen="home"]', { state: 'visible' });
      await page.click('button[aria-label="История"]');
      await page.waitForSelector('.history-row >> text=Интервью.wav');
      // A component's download shows its banner over the screen, pushing nothing down.
      const bare = await places(page, '.history-row');
      own.emit('models:progress', { file: 'ffmpeg', done: 1, total: 4 });
      await page.waitForSelector('[data-banner-strip] >> text=Готовим компоненты: ffmpeg — 25%');
      assert.deepEqual(await places(page, '.history-row'), bare);
      await page.fill('input[aria-label="Поиск"]', 'Интер');
      await waitCall(win, 'history_search');
      assert.equal(await page.locator('.history-row').count(), 1);
      await page.fill('input[aria-label="Поиск"]', 'нет такого');
      await page.waitForSelector('text=Ничего не найдено');
      await page.fill('input[aria-label="Поиск"]', '');

      // Open again from the history: the edit is there.
      await page.click('.history-row >> text=Интервью.wav');
      await page.waitForSelector('[data-job-name] >> text=Интервью.wav');
      await page.waitForSelector('[data-transcript] >> text=Добрый день, друзья');
      await page.click('button[aria-label="Назад к истории"]');

      // Delete through the row menu and the confirmation: the row and the stored record go.
      await page.hover('.history-row');
      await page.click('.history-row button[aria-label="Ещё"]');
      await page.waitForSelector('[data-anchored-pop] >> text=Удалить запись');
      await waitCall(win, 'history_files');
      await page.click('[data-anchored-pop] >> text=Удалить запись');
      await page.waitForSelector('[role="dialog"] >> text=Удалить запись из истории?');
      await page.click('[role="dialog"] button[data-confirm]');
      await waitCall(win, 'delete_history');
      await page.waitForFunction(() => document.querySelectorAll('.history-row').length === 0, null, { timeout: 10000 });
      // The row leaves at once on «Удалить»; the native side removes the stored record meanwhile.
      await waitUntil(() => !existsSync(entryFile(own.dataDir)), () => 'the stored record is still there');
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
      await own.stop();
    }
  });

  test('an edit the native side cannot store is kept in the draft journal and a deletion keeps the row', async () => {
    // This host has no record of the job: the native side refuses both.
    const win = await openMain();
    const page = win.page;
    try {
      await settle(win);
      await runJob(host, page);
      await editFirstLine(page);
      await page.waitForSelector('[data-save-state="error"]', { timeout: 15000 });
      // Each refused write says so; on a slow machine the typing can make two.
      const refusal = page.locator('[role="status"] .toast-text', { hasText: 'Не удалось сохранить все правки: ' }).first();
      await refusal.waitFor();
      assert.equal(await refusal.textContent(), 'Не удалось сохранить все правки: запись не найдена в истории');
      const drafts = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('draft:')));
      assert.equal(drafts.length, 1, 'the unsaved edit stays in the draft journal');

      await page.click('button[aria-label="Назад к истории"]');
      await page.click('button[aria-label="История"]');
      await page.hover('.history-row >> text=Интервью.wav');
      await page.click('.history-row button[aria-label="Ещё"]');
      await page.click('[data-anchored-pop] >> text=Удалить запись');
      await page.click('[role="dialog"] button[data-confirm]');
      await waitCall(win, 'delete_history');
      await page.waitForSelector('[role="status"] >> text=Не удалось удалить запись: запись не найдена в истории');
      assert.equal(await page.locator('.history-row', { hasText: 'Интервью.wav' }).count(), 1, 'a refused deletion keeps the row');
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
    }
  });

  test('a sent link is one row under the key the native side gives it', async () => {
    const win = await openMain();
    const page = win.page;
    try {
      await settle(win);
      const sent = 'HTTPS://Video.Example.TEST:443/a/./watch?v=1';
      await page.fill('textarea[placeholder="Файл, ссылка на видео или аудио..."]', '  ' + sent + '  ');
      await page.keyboard.press('Enter');
      await waitCall(win, 'transcribe_url');
      // The native link job reports under its own key (here it ends with an error, having no
      // yt-dlp to fetch with); its events land on the row the page made, and no second row appears.
      await page.waitForSelector('[data-error]', { timeout: 60000 });
      await page.click('button[aria-label="Назад к истории"]');
      await page.click('button[aria-label="История"]');
      await page.waitForSelector('.history-row >> text=watch');
      assert.equal(await page.locator('.history-row', { hasText: 'watch' }).count(), 1);
    } finally {
      await win.close();
    }
  });

  test('a failed job keeps its row with the error', async () => {
    const win = await openMain();
    try {
      await settle(win);
      const key = 'https://video.example.test/watch?v=1';
      host.emit('job:start', { key, name: 'watch' });
      await win.page.waitForSelector('[data-screen="job"] [data-skeleton]');
      host.emit('job:error', { key, message: 'YouTube просит войти', code: 'youtube_bot' });
      await win.page.waitForSelector('[data-error] >> text=Не получилось обработать файл');
      assert.ok(await win.page.isVisible('[data-error] >> text=Войти'));
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
    }
  });
});

describe('signing in to YouTube', () => {
  const toasts = (win) => win.page.locator('[role="status"]').allTextContents();

  test('a refused link is fetched again after the sign-in, with its toast; a failed sign-in says why', async () => {
    const win = await openMain();
    try {
      await settle(win);
      const refused = 'https://video.example.test/watch?v=bot';
      const failed = 'https://video.example.test/watch?v=gone';
      host.emit('job:start', { key: failed, name: 'gone' });
      host.emit('job:error', { key: failed, message: 'нет такого ролика', code: '' });
      host.emit('job:start', { key: refused, name: 'bot' });
      host.emit('job:error', { key: refused, message: 'YouTube просит войти', code: 'youtube_bot' });
      await win.page.waitForSelector('[data-error] >> text=Войти');

      host.emit('youtube:login', { ok: false, error: 'окно входа закрыто. ' + 'x'.repeat(300) });
      await win.page.waitForSelector('[role="status"] >> text=Вход в YouTube: окно входа закрыто');
      const shown = (await toasts(win)).find((t) => t.includes('Вход в YouTube: '));
      assert.ok(shown.includes('Вход в YouTube: окно входа закрыто. ' + 'x'.repeat(200 - 'окно входа закрыто. '.length)));
      assert.ok(!shown.includes('x'.repeat(201 - 'окно входа закрыто. '.length)));
      assert.ok(!callsOf(win).includes('transcribe_url'));

      host.emit('youtube:login', { ok: true, error: '' });
      await win.page.waitForSelector('[role="status"] >> text=Вы вошли в YouTube — скачиваю ещё раз');
      await waitCall(win, 'transcribe_url');
      await settle(win, 500);
      assert.equal(callsOf(win).filter((c) => c === 'transcribe_url').length, 1, 'only the refused link goes again');
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
    }
  });

  test('a sign-in with nothing to fetch again only says so', async () => {
    const win = await openMain();
    try {
      await settle(win);
      host.emit('youtube:login', { ok: true, error: '' });
      await win.page.waitForSelector('[role="status"] >> text=Вы вошли в YouTube');
      const shown = await toasts(win);
      assert.ok(shown.some((t) => t.includes('Вы вошли в YouTube')), shown.join(' | '));
      assert.ok(!shown.some((t) => t.includes('скачиваю ещё раз')), shown.join(' | '));
      assert.ok(!callsOf(win).includes('transcribe_url'));
    } finally {
      await win.close();
    }
  });
});

describe('speakers screen', () => {
  async function openPeople(on) {
    const win = await openMain(on);
    await settle(win);
    await win.page.click('button[aria-label="Спикеры"]');
    await win.page.waitForSelector('[data-screen="people"] >> text=Сохранённые голоса');
    return win;
  }

  test('a data folder without saved voices shows the empty note', async () => {
    const win = await openPeople(host);
    try {
      await win.page.waitForSelector('[data-screen="people"] >> text=Пока нет сохранённых голосов.');
      assert.equal(await win.page.locator('[data-voice]').count(), 0);
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
    }
  });

  test('the saved voices of the data folder are listed by name', async () => {
    const centroid = Array.from({ length: 192 }, (_, i) => (i % 7) / 7);
    const own = await TestHost.start({
      prepare: (dataDir) => {
        returningUser(dataDir);
        writeFileSync(path.join(dataDir, 'speakers.json'), JSON.stringify({
          embedder: '3dspeaker_speech_eres2netv2_sv_zh-cn_16k-common',
          speakers: [{ name: 'Анна Петрова', centroid, count: 3 }, { name: 'Борис', centroid: centroid.map((v) => 1 - v), count: 1 }],
        }));
      },
    });
    const win = await openPeople(own);
    try {
      await win.page.waitForSelector('[data-voice="Борис"]');
      const listed = await win.page.$$eval('[data-voice]', (els) => els.map((e) => e.dataset.voice).sort());
      assert.deepEqual(listed, ['Анна Петрова', 'Борис']);
      assert.equal(await win.page.locator('text=Пока нет сохранённых голосов.').count(), 0);
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
      await own.stop();
    }
  });
});

describe('playback', () => {
  // Media made by ffmpeg: a short WebM for the direct route, an HLS stream of MPEG-TS pieces.
  let webm = '';
  let ogg = '';
  let playlist = '';
  before(() => {
    webm = path.join(media, 'ролик.webm');
    ogg = path.join(media, 'запись.ogg');
    const ff = ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25:duration=4', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=4'];
    execFileSync('ffmpeg', [...ff, '-c:v', 'libvpx', '-b:v', '300k', '-c:a', 'libopus', '-shortest', webm]);
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=330:duration=4', '-c:a', 'libopus', ogg]);
    const hls = path.join(media, 'hls');
    execFileSync('mkdir', ['-p', hls]);
    execFileSync('ffmpeg', [...ff, '-c:v', 'libx264', '-profile:v', 'baseline', '-pix_fmt', 'yuv420p', '-g', '25', '-c:a', 'aac', '-shortest',
      '-f', 'hls', '-hls_time', '2', '-hls_list_size', '0', '-hls_segment_filename', path.join(hls, 'p%d.ts'), path.join(hls, 'raw.m3u8')]);
    playlist = path.join(hls, 'raw.m3u8');
  });

  async function openRecord(win, row) {
    host.emit('history:added', row);
    await win.page.click('button[aria-label="История"]');
    await win.page.click(`.history-row >> text=${row.title}`);
    await win.page.waitForSelector('[data-job-name]');
  }

  // A video's pictures come from the program's decoder over the vlvideo
  // scheme; a sound file, which has none, plays in the same player with no
  // pictures to fetch, the program playing the file itself.
  const direct = [
    { what: 'a video', file: () => webm, title: 'Ролик для плеера', from: 'its pictures by the http://vlvideo.localhost/ route',
      played: (frames) => frames.base.startsWith('http://vlvideo.localhost/') },
    { what: 'an audio file', file: () => ogg, title: 'Запись для плеера', from: 'the file itself as its sound',
      played: (frames, file) => frames.base === '' && frames.soundPath === file },
  ];
  for (const c of direct) test(`${c.what} plays in the frame player from ${c.from}`, async () => {
    const file = c.file();
    const win = await openMain();
    try {
      await settle(win);
      assert.equal((await host.allowAsset(file)).ok, true);
      await openRecord(win, {
        key: file, file, created_at: 1765000100, title: c.title, duration_sec: 4,
        utterances: [{ start: 0, end: 2, speaker: 0, text: 'Первая' }, { start: 2, end: 4, speaker: 0, text: 'Вторая' }], names: ['Анна'],
      });
      await win.page.click('button[aria-label="Играть"]');
      const player = '[data-player] vl-frames';
      await win.page.waitForSelector(player, { state: 'attached', timeout: 8000 });
      await win.page.waitForFunction((player) => {
        const v = document.querySelector(player);
        return v && v.currentTime > 0.5;
      }, player, { timeout: 10000 });
      const frames = await win.page.$eval(player, (v) => v.frames);
      assert.ok(c.played(frames, file), JSON.stringify(frames));
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
    }
  });

  // A video whose container the browser cannot read, and which the program's
  // decoder does not open either: the page asks the native side for a stream
  // and plays it, natively where the engine plays HLS, else through hls.js, loaded on demand.
  // The stream server is not in this build: the test answers its command and requests.
  const engines = [
    { what: 'an engine that plays HLS', hls: true },
    { what: 'an engine without HLS (hls.js)', hls: false },
  ];
  for (const engine of engines) test(`an unreadable video plays through the native stream on ${engine.what}`, async () => {
    const avi = path.join(media, 'Поток.avi');
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25:duration=4',
      '-c:v', 'mpeg4', avi]);
    const asked = [];
    const served = [];
    const stream = async (scheme, url, request) => {
      if (scheme === 'ipc') {
        asked.push(JSON.parse(request.postData() || '{}'));
        return { status: 200, contentType: 'application/json', body: JSON.stringify({ sid: 's1', ms: 4000 }) };
      }
      served.push(url.pathname);
      const name = url.pathname.replace(/^\/s1\//, '');
      const file = path.join(path.dirname(playlist), name === 'index.m3u8' ? 'raw.m3u8' : name);
      if (!/^(index\.m3u8|p\d+\.ts)$/.test(name) || !existsSync(file)) return { status: 404, body: '' };
      return {
        status: 200,
        headers: { 'Access-Control-Allow-Origin': '*' },
        contentType: name.endsWith('.ts') ? 'video/mp2t' : 'application/vnd.apple.mpegurl',
        body: readFileSync(file),
      };
    };
    const win = await Window.open(host, browser, 'main', '/index.html', { stream });
    try {
      await win.answerWith('video_frames_open', null);
      if (!engine.hls) {
        await win.page.addInitScript(() => {
          const can = HTMLMediaElement.prototype.canPlayType;
          HTMLMediaElement.prototype.canPlayType = function (type) {
            return /mpegurl/i.test(type) ? '' : can.call(this, type);
          };
        });
        await win.page.reload();
      }
      await win.page.setViewportSize({ width: 1360, height: 900 });
      await win.page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
      await settle(win);
      await openRecord(win, { key: avi, file: avi, created_at: 1765000200, title: 'Поток', duration_sec: 4 });
      await win.page.click('button[aria-label="Играть"]');
      // The stream's picture replaces the unreadable file; the player stopped at the file's error, so play again.
      await win.page.waitForFunction(() => document.querySelector('[data-player] video')?.videoWidth === 320, null, { timeout: 20000 });
      await win.page.click('button[aria-label="Играть"]');
      await win.page.waitForFunction(() => document.querySelector('[data-player] video').currentTime > 0.5, null, { timeout: 20000 });
      assert.deepEqual(asked, [{ file: avi }]);
      assert.ok(served.includes('/s1/index.m3u8') && served.includes('/s1/p0.ts'), served.join(' '));
      const shown = await win.page.evaluate(() => ({
        src: document.querySelector('[data-player] video').src,
        hls: typeof window.Hls,
        scripts: document.querySelectorAll('script[src="./vendor/hls.light.min.js"]').length,
      }));
      if (engine.hls) assert.deepEqual(shown, { src: 'http://vlvideo.localhost/s1/index.m3u8', hls: 'undefined', scripts: 0 });
      else {
        assert.ok(shown.src.startsWith('blob:'), shown.src);
        assert.deepEqual([shown.hls, shown.scripts], ['function', 1]);
      }
      assert.deepEqual(win.errors.filter((e) => !e.includes('Failed to load resource')), []);
    } finally {
      await win.close();
    }
  });
});
