// Bad input on the "Видео" tab against the real native side: a project of a
// newer version (edits work, nothing saved), an unreadable project, a missing
// video, a music file that is not sound, an export the native side refuses,
// and an export without ffmpeg. Each shows its status or toast, never a blank
// tab or a script error.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { openMain } from './failure_screens.mjs';
import { TestHost, launchBrowser, pageErrors } from './harness.mjs';
import { APP_VERSION } from './generated_models.mjs';
import { makeScreenVideo, openVideoTab, panelTab, placeRecording, pressStrip, projectPath } from './recordings.mjs';

const work = mkdtempSync(path.join(tmpdir(), 'velmora-video-faults-'));
const config = JSON.stringify({ onboarding: { completed: true }, ui: { notes_seen: APP_VERSION } });
const rec = {};
let video;
let hevc;
let browser;

before(async () => {
  video = makeScreenVideo(path.join(work, 'Видео'), 'Экран', { ms: 3000, camera: false });
  // A picture the browser cannot decode itself: the page streams it through the native side.
  hevc = makeScreenVideo(path.join(work, 'Видео'), 'Экран H.265', { ms: 3000, camera: false, codec: 'libx265' });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  rmSync(work, { recursive: true, force: true });
});

const stageStatus = (page, text) => page.waitForSelector(`[data-stage-area] [role="status"] >> text=${text}`, { timeout: 90000 });

describe('projects and files the editor cannot use', () => {
  let host;
  before(async () => {
    host = await TestHost.start({
      prepare: (dataDir) => {
        rec.newer = placeRecording(dataDir, { stem: 'Новее', title: 'Правка новее', video, ms: 3000, at: 1765000001 });
        writeFileSync(projectPath(rec.newer), JSON.stringify({ v: 3, cuts: [] }));
        rec.broken = placeRecording(dataDir, { stem: 'Сломана', title: 'Правка не читается', video, ms: 3000, at: 1765000002 });
        mkdirSync(projectPath(rec.broken));
        rec.gone = placeRecording(dataDir, { stem: 'Пропала', title: 'Ролик пропал', video: path.join(work, 'нет.mp4'), ms: 3000, at: 1765000003 });
        rec.plain = placeRecording(dataDir, { stem: 'Обычная', title: 'Обычная запись', video, ms: 3000, at: 1765000004 });
        writeFileSync(path.join(dataDir, 'config.json'), config);
      },
    });
  });
  after(() => host?.stop());

  test('a newer project: the note over the stage, edits work, nothing is written', async () => {
    const win = await openMain(host, browser);
    const page = win.page;
    try {
      await openVideoTab(page, 'Правка новее');
      await stageStatus(page, 'Эту правку сохранила более новая версия Вельморы');
      await pressStrip(page, 0.5);
      await page.click('[data-timeline] button[title="Разрезать (S)"]');
      await page.waitForFunction(() => document.querySelector('[data-timeline] button[title="Отменить (Ctrl+Z)"]:not([aria-disabled])'));
      await new Promise((r) => setTimeout(r, 1200));
      assert.deepEqual(JSON.parse(readFileSync(projectPath(rec.newer), 'utf8')), { v: 3, cuts: [] });
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });

  // The note lies over the stage with the play and fullscreen buttons: in a
  // tall and in a short window both stay uncovered.
  for (const size of [{ width: 1360, height: 900 }, { width: 1100, height: 480 }]) {
    test(`the newer project's note at ${size.width}×${size.height} covers neither the play nor the fullscreen button`, async () => {
      const win = await openMain(host, browser);
      const page = win.page;
      try {
        await page.setViewportSize(size);
        await openVideoTab(page, 'Правка новее');
        await stageStatus(page, 'Эту правку сохранила более новая версия Вельморы');
        const box = (sel) => page.locator(sel).boundingBox();
        const note = await box('[data-stage-area] [role="status"]');
        for (const name of ['Смотреть запись', 'Во весь экран']) {
          const b = await box(`[data-stage-area] button[aria-label="${name}"]`);
          const overlap = note.x < b.x + b.width && note.x + note.width > b.x && note.y < b.y + b.height && note.y + note.height > b.y;
          assert.ok(!overlap, `${name} ${JSON.stringify(b)} under the note ${JSON.stringify(note)}`);
        }
        assert.deepEqual(pageErrors(win), []);
      } finally {
        await win.close();
      }
    });
  }

  test('an unreadable project and a missing video show their sentence over the stage and in the panel', async () => {
    const win = await openMain(host, browser);
    const page = win.page;
    try {
      await openVideoTab(page, 'Правка не читается', null);
      await stageStatus(page, 'Правка не читается');
      assert.match(await page.textContent('[data-video-tab]'), /Правка не читается: .+/);
      assert.equal(await page.locator('[data-timeline]').count(), 0);

      await page.click('button[aria-label="История"]');
      await page.click('.history-row >> text=Ролик пропал');
      await page.click('[role="tab"] >> text=Видео');
      await stageStatus(page, 'Ролик не найден — его удалили или перенесли.');
      await page.waitForSelector('[data-stage-area] button >> text=Открыть папку записей');
      assert.ok((await page.textContent('[data-video-tab]')).includes('Ролик не найден — править нечего.'));
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });

  test('music that is not sound and an export over the recording itself: the native sentence, the edit kept', async () => {
    const win = await openMain(host, browser);
    const page = win.page;
    try {
      await openVideoTab(page, 'Обычная запись');
      const fake = path.join(work, 'не звук.mp3');
      writeFileSync(fake, 'это текст, а не звук');
      host.answerDialog(fake);
      await panelTab(page, 'Эффекты');
      await page.click('[data-video-panel] >> text=Музыка');
      await page.waitForSelector('text=Файл не похож на звук.');
      assert.equal(await page.locator('[data-timeline] >> text=Музыка').count(), 0);

      await pressStrip(page, 0.5);
      await page.click('[data-timeline] button[title="Разрезать (S)"]');
      host.answerDialog(video);
      await page.click('[data-video-panel] [data-export]');
      await page.waitForSelector('[data-export-state="error"]', { timeout: 120000 });
      assert.equal(await page.textContent('[data-export-state] [role="status"]'), 'Не выгрузилось. Нельзя сохранить поверх самой записи — выберите другое имя. Повторить');
      assert.ok(await page.locator('[data-timeline] button[title="Отменить (Ctrl+Z)"]:not([aria-disabled])').count(), 'the edit stays');
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });
});

describe('a preview stream that never starts', () => {
  let host;
  before(async () => {
    host = await TestHost.start({
      prepare: (dataDir) => {
        placeRecording(dataDir, { stem: 'Поток', title: 'Поток не пошёл', video: hevc, ms: 3000 });
        writeFileSync(path.join(dataDir, 'config.json'), config);
      },
    });
  });
  after(() => host?.stop());

  test('the editor opens on the native numbers; the frame player and then the stream give way to a preview copy with its progress, then the picture', async () => {
    const win = await openMain(host, browser);
    const page = win.page;
    // The stream server takes the requests and never answers them.
    const asked = [];
    await page.route((url) => url.host === 'vlvideo.localhost', (route) => {
      asked.push(new URL(route.request().url()).pathname);
    });
    // As in the program's web view, the element cannot play HLS itself, so hls.js
    // drives it; every note shown over the stage is kept, however briefly it stood.
    await page.evaluate(() => {
      const own = HTMLMediaElement.prototype.canPlayType;
      HTMLMediaElement.prototype.canPlayType = function canPlayType(type) {
        return /mpegurl/i.test(type) ? '' : own.call(this, type);
      };
      window.stageNotes = [];
      window.framePlayerShown = false;
      new MutationObserver(() => {
        if (document.querySelector('[data-stage] vl-frames')) window.framePlayerShown = true;
        for (const el of document.querySelectorAll('[data-stage-area] [role="status"]')) {
          if (window.stageNotes.at(-1) !== el.textContent) window.stageNotes.push(el.textContent);
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    try {
      // The editor opens on the native side's numbers of the file while nothing plays.
      await openVideoTab(page, 'Поток не пошёл');
      // The frame player's first picture never comes and it gives way to the
      // engine's player; hls.js gives the playlist up; the preview copy is made,
      // its progress over the stage, and then shown.
      await page.waitForFunction(() => {
        const v = document.querySelector('[data-stage] video');
        return v && v.videoWidth === 640 && v.readyState >= 2 && !document.querySelector('[data-stage-area] [role="status"]');
      }, null, { timeout: 150000 });
      assert.ok(await page.evaluate(() => window.framePlayerShown), 'the frame player stood on the stage first');
      assert.equal(await page.locator('[data-stage] vl-frames').count(), 0);
      assert.ok(asked.some((p) => /\/f0\.jpg$/.test(p)), asked.join(' '));
      assert.ok(asked.some((p) => p.endsWith('/index.m3u8')), asked.join(' '));
      const notes = await page.evaluate(() => window.stageNotes);
      assert.ok(notes.some((n) => /^Готовлю ролик к просмотру… \d+%Это один раз — дальше ролик открывается сразу\.$/.test(n)), JSON.stringify(notes));
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });
});

describe('a machine without ffmpeg', () => {
  let host;
  before(async () => {
    // Only ffprobe on the path: the export finds no ffmpeg.
    const bin = path.join(work, 'bin');
    mkdirSync(bin, { recursive: true });
    symlinkSync(execFileSync('which', ['ffprobe']).toString().trim(), path.join(bin, 'ffprobe'));
    host = await TestHost.start({
      prepare: (dataDir) => {
        placeRecording(dataDir, { stem: 'Экран', title: 'Без ffmpeg', video, ms: 3000 });
        writeFileSync(path.join(dataDir, 'config.json'), config);
      },
      env: { PATH: bin },
    });
  });
  after(() => host?.stop());

  test('the export fails with the noffmpeg text', async () => {
    const win = await openMain(host, browser);
    const page = win.page;
    try {
      await openVideoTab(page, 'Без ffmpeg');
      host.answerDialog(path.join(work, 'Без ffmpeg.mp4'));
      await page.click('[data-video-panel] [data-export]');
      await page.waitForSelector('[data-export-state="error"]', { timeout: 120000 });
      assert.equal(await page.textContent('[data-export-state] [role="status"]'), 'Не выгрузилось. Не найден FFmpeg — без него выгрузка не работает. Повторить');
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });
});
