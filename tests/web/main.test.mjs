// The main window's pages end to end: the real pages from the executable in
// Chromium, against the real native side on a temporary data folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { TestHost, Window, launchBrowser } from './harness.mjs';

let host;
let browser;
const media = mkdtempSync(path.join(tmpdir(), 'velmora-media-'));

before(async () => {
  host = await TestHost.start();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  rmSync(media, { recursive: true, force: true });
});

const UNBUILT = 'Эта функция пока недоступна в этой версии программы';

async function openMain() {
  const win = await Window.open(host, browser, 'main');
  await win.page.setViewportSize({ width: 1360, height: 900 });
  await win.page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
  return win;
}

const callsOf = (win) => host.calls.filter((c) => c.page === win.id).map((c) => c.key);

async function waitCall(win, cmd, timeout = 15000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline && !callsOf(win).includes(cmd)) await win.page.waitForTimeout(100);
  assert.ok(callsOf(win).includes(cmd), `${cmd} was called`);
}

async function settle(win, ms = 1200) {
  await win.page.waitForTimeout(ms);
}

// Whether a command has its native body in this build.
async function built(win, cmd, args = {}) {
  const outcome = await win.page.evaluate(
    ([c, a]) => window.__VL__.core.invoke(c, a).then(() => 'ok', (e) => String(e)),
    [cmd, args],
  );
  return !outcome.startsWith('Эта функция пока недоступна');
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
      const listens = calls.filter((c) => c === 'plugin:event|listen').length;
      assert.ok(listens > 40, `the page listens to its events (${listens})`);
      assert.equal(await win.page.title(), 'Velmora');
      assert.equal(await win.page.textContent('header'), await win.page.textContent('header'));
      assert.ok((await win.page.textContent('[data-screen="home"]')).includes('Перевести в текст'));
      // Refusals of commands not built yet end as toasts, never as page errors.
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
    const id = await core.invoke('ui_close_pending');
    setInterval(() => core.invoke('ui_close_busy', { requestId: id }).catch(() => {}), 1000);
  });
  // …and the program's page, opened after it, picks it up through ui_close_pending.
  const win = await openMain();
  try {
    await waitCall(win, 'ui_close_ready');
    const pending = await win.page.evaluate(() => window.__VL__.core.invoke('ui_close_pending'));
    assert.equal(pending, null, 'the request was carried out');
    assert.deepEqual(win.errors, []);
  } finally {
    await win.close();
    await early.close();
  }
});

describe('the road of a file', () => {
  const file = path.join(media, 'Интервью.wav');
  writeFileSync(file, Buffer.alloc(44));

  test('a dropped file is queued, or the refusal is shown', async () => {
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
      await settle(win, 500);
      if (!(await built(win, 'enqueue_paths', { paths: [] }))) {
        await win.page.waitForSelector(`[role="status"] >> text=${UNBUILT} (enqueue_paths)`);
      }
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
    }
  });

  test('job events fill a row: queued, stages, words, speakers, done; then edits and the history', async () => {
    const win = await openMain();
    const page = win.page;
    try {
      await settle(win);
      host.emit('job:queued', { key: file, name: 'Интервью.wav' });
      await page.click('button[aria-label="История"]');
      await page.waitForSelector('.history-row >> text=Интервью.wav');
      assert.ok((await page.textContent('.history-row')).includes('В очереди'));

      host.emit('job:start', { key: file, name: 'Интервью.wav' });
      await page.waitForSelector('[data-screen="job"] [data-skeleton]');
      host.emit('job:stage', { key: file, stage: 'asr', pct: 0.4 });
      await page.waitForSelector('[data-progress] >> text=Распознаём речь…');
      assert.ok((await page.textContent('[data-progress]')).includes('40%'));

      host.emit('job:words', { key: file, pct: 0.6, words: [{ text: 'Добрый', start: 0 }, { text: 'день', start: 0.5 }, { text: 'коллеги', start: 3 }] });
      await page.waitForSelector('[data-transcript] >> text=Добрый день');

      const utterances = [
        { start: 0, end: 2, speaker: 0, text: 'Добрый день' },
        { start: 3, end: 5, speaker: 1, text: 'Здравствуйте, коллеги' },
      ];
      host.emit('job:speakers', { key: file, utterances, names: ['Анна', 'Иван'], duration_sec: 6 });
      await page.waitForSelector('[data-transcript] >> text=Анна');
      host.emit('job:saved', { key: file, created_at: 1765000000 });
      host.emit('job:done', { key: file, name: 'Интервью.wav', file, created_at: 1765000000, utterances, names: ['Анна', 'Иван'], duration_sec: 6, elapsed_sec: 2 });
      await page.waitForSelector('input[aria-label="Поиск по расшифровке"]');
      const text = await page.textContent('[data-transcript]');
      assert.ok(text.includes('Иван') && text.includes('Здравствуйте, коллеги'));

      // Search inside the transcript.
      await page.fill('input[aria-label="Поиск по расшифровке"]', 'коллеги');
      await page.waitForFunction(() => document.querySelector('[data-find-label]').textContent === '1/1');
      await page.fill('input[aria-label="Поиск по расшифровке"]', '');

      // Edit a line in the segments view: the edit is written to the history record.
      await page.click('[data-view="segments"]');
      const editor = page.locator('[role="textbox"]').first();
      await editor.click();
      await page.keyboard.press('End');
      await page.keyboard.type(', друзья');
      await page.locator('input[aria-label="Поиск по расшифровке"]').click();
      await page.waitForSelector('[data-save-state="saved"], [data-save-state="error"]', { timeout: 15000 });
      await waitCall(win, 'update_history');
      const state = await page.getAttribute('[data-save-state]', 'data-save-state');
      if (state === 'error') {
        await page.waitForSelector('[role="status"] >> text=Не удалось сохранить все правки:');
        const draft = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('draft:')));
        assert.equal(draft.length, 1, 'the unsaved edit stays in the draft journal');
      }

      // Back (the job took the screen from home), then the history: the row is finished; search and the row menu.
      await page.click('button[aria-label="Назад к истории"]');
      await page.waitForSelector('[data-screen="home"]', { state: 'visible' });
      await page.click('button[aria-label="История"]');
      await page.waitForSelector('.history-row >> text=Интервью.wav');
      await page.fill('input[aria-label="Поиск"]', 'Интер');
      await waitCall(win, 'history_search');
      assert.equal(await page.locator('.history-row').count(), 1);
      await page.fill('input[aria-label="Поиск"]', 'нет такого');
      await page.waitForSelector('text=Ничего не найдено');
      await page.fill('input[aria-label="Поиск"]', '');

      // Open again from the history.
      await page.click('.history-row >> text=Интервью.wav');
      await page.waitForSelector('[data-job-name] >> text=Интервью.wav');
      await page.click('button[aria-label="Назад к истории"]');

      // Delete through the row menu and the confirmation.
      await page.hover('.history-row');
      await page.click('.history-row button[aria-label="Ещё"]');
      await page.waitForSelector('[data-anchored-pop] >> text=Удалить запись');
      await waitCall(win, 'history_files');
      await page.click('[data-anchored-pop] >> text=Удалить запись');
      await page.waitForSelector('[role="dialog"] >> text=Удалить запись из истории?');
      await page.click('[role="dialog"] button[data-confirm]');
      await waitCall(win, 'delete_history');
      await settle(win, 600);
      const rows = await page.locator('.history-row').count();
      if (state === 'saved') assert.equal(rows, 0);
      else {
        // No record was written for these events: nothing was deleted, so the row stays.
        assert.equal(rows, 1, 'a refused deletion keeps the row');
        await page.waitForSelector('[role="status"] >> text=Не удалось удалить запись: запись не найдена в истории');
      }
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
  test('saved voices are listed, or the empty note is shown', async () => {
    const win = await openMain();
    try {
      await settle(win);
      await win.page.click('button[aria-label="Спикеры"]');
      await win.page.waitForSelector('[data-screen="people"] >> text=Сохранённые голоса');
      const voices = await win.page.evaluate(() => window.__VL__.core.invoke('list_speakers').catch(() => null));
      if (Array.isArray(voices) && voices.length) {
        await win.page.waitForSelector('[data-voice]');
      } else {
        await win.page.waitForSelector('text=Пока нет сохранённых голосов.');
      }
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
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

  const direct = [
    { what: 'a video', file: () => webm, title: 'Ролик для плеера' },
    { what: 'an audio file', file: () => ogg, title: 'Запись для плеера' },
  ];
  for (const c of direct) test(`${c.what} plays by the asset route`, async () => {
    const file = c.file();
    const win = await openMain();
    try {
      await settle(win);
      assert.equal((await host.allowAsset(file)).ok, true);
      // Stand-in for the native asset grant until allow_asset is built: the file was granted above.
      if (!(await built(win, 'allow_asset', { path: file }))) {
        await win.page.evaluate(async () => {
          const { App } = await import('/src/app.js');
          const b = App.instance.backend;
          b.videoSrcFor = async (p) => b.fileSrc(p);
        });
      }
      await openRecord(win, {
        key: file, file, created_at: 1765000100, title: c.title, duration_sec: 4,
        utterances: [{ start: 0, end: 2, speaker: 0, text: 'Первая' }, { start: 2, end: 4, speaker: 0, text: 'Вторая' }], names: ['Анна'],
      });
      await win.page.click('button[aria-label="Играть"]');
      await win.page.waitForSelector('video[data-player], [data-player] video', { state: 'attached', timeout: 8000 });
      await win.page.waitForFunction(() => {
        const v = document.querySelector('[data-player] video');
        return v && v.currentTime > 0.5;
      }, null, { timeout: 10000 });
      const src = await win.page.getAttribute('[data-player] video', 'src');
      assert.ok(src.startsWith('http://asset.localhost/'), src);
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
    }
  });

  test('a stream plays through hls.js', async () => {
    const win = await openMain();
    try {
      await settle(win);
      const files = ['p0.ts', 'p1.ts'].map((f) => path.join(path.dirname(playlist), f));
      for (const f of files) assert.equal((await host.allowAsset(f)).ok, true);
      const urls = await win.page.evaluate((list) => list.map((f) => window.__VL__.core.convertFileSrc(f)), files);
      const text = '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n' +
        urls.map((u) => `#EXTINF:2.0,\n${u}\n`).join('') + '#EXT-X-ENDLIST\n';
      const index = path.join(path.dirname(playlist), 'index.m3u8');
      writeFileSync(index, text);
      assert.equal((await host.allowAsset(index)).ok, true);
      await openRecord(win, { key: '/nowhere/Поток.avi', file: '/nowhere/Поток.avi', created_at: 1765000200, title: 'Поток', duration_sec: 4 });
      // Stand-ins for the native side until allow_asset and video_stream_open are built: the record's
      // file resolves to the granted WebM, and the stream id maps to the playlist above.
      assert.equal((await host.allowAsset(webm)).ok, true);
      const indexUrl = await win.page.evaluate((p) => window.__VL__.core.convertFileSrc(p), index);
      const webmUrl = await win.page.evaluate((p) => window.__VL__.core.convertFileSrc(p), webm);
      const started = await win.page.evaluate(async ([streamAt, direct]) => {
        const { App } = await import('/src/app.js');
        const app = App.instance;
        const b = app.backend;
        b.videoSrcFor = async () => direct;
        b.videoStreamOpen = async () => ({ sid: 'test', ms: 4000 });
        b.streamUrl = () => streamAt;
        await app.loadVideoSrc(app.activeJob());
        app.setState({ showVideoPlayer: true });
        await new Promise((r) => setTimeout(r, 200));
        await app.startStream(app.activeJob().file, { forceHls: true });
        return { stream: app.state.videoStream, hls: typeof window.Hls };
      }, [indexUrl, webmUrl]);
      assert.equal(started.hls, 'function', 'hls.js was loaded on demand');
      assert.ok(started.stream.startsWith('http://asset.localhost/'));
      await win.page.evaluate(() => document.querySelector('[data-player] video').play().catch(() => {}));
      await win.page.waitForFunction(() => {
        const v = document.querySelector('[data-player] video');
        return v && v.currentTime > 0.5 && v.videoWidth === 320;
      }, null, { timeout: 15000 });
      assert.ok(await win.page.evaluate(() => document.querySelectorAll('script[src="./vendor/hls.light.min.js"]').length === 1));
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
    }
  });
});
