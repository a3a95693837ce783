// The road of a screen recording through the "Видео" tab, in the real main
// page against the real native side: a recording with its mouse trail and
// camera, as the recorder leaves them, opens its editor; the stream plays,
// the strip and the camera appear; a piece is cut, a zoom added, the
// background changed, music imported through the file dialog, undone and
// redone; a reload finds the saved project; an MP4 export runs to a file of
// the edited length that the history lists; a second export is cancelled.
// Music imported into another recording is heard beside its picture's sound.
// Heard on PipeWire too: music is heard
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openMain } from './failure_screens.mjs';
import { TestHost, launchBrowser, pageErrors } from './harness.mjs';
import { PREVIEW_STREAM, SoundServer } from './sound_server.mjs';
import { APP_VERSION } from './generated_models.mjs';
import { durationMs, ffmpeg, makeScreenVideo, openVideoTab, panelTab, placeRecording, pressStrip, projectPath } from './recordings.mjs';

const work = mkdtempSync(path.join(tmpdir(), 'velmora-video-road-'));
const music = path.join(work, 'Музыка', 'мелодия.m4a');
const outDir = path.join(work, 'Выгрузки');
const LENGTH_MS = 6000;
let host;
let browser;
let sound;
let wav;
let musicWav;

before(async () => {
  const video = makeScreenVideo(path.join(work, 'Видео'), 'Экран', { ms: LENGTH_MS });
  const musicVideo = makeScreenVideo(path.join(work, 'Видео'), 'Экран с музыкой', { ms: LENGTH_MS, camera: false });
  mkdirSync(path.dirname(music), { recursive: true });
  mkdirSync(outDir, { recursive: true });
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=660:duration=3', '-c:a', 'aac', music);
  mkdirSync(path.join(work, 'pulse-config'), { recursive: true });
  sound = await SoundServer.start(work, path.join(work, 'pulse-config'));
  host = await TestHost.start({
    env: sound.env,
    prepare: (dataDir) => {
      wav = placeRecording(dataDir, { stem: 'Экран', title: 'Демо экрана', video, ms: LENGTH_MS });
      musicWav = placeRecording(dataDir, { stem: 'Экран с музыкой', title: 'Демо с музыкой', video: musicVideo, ms: LENGTH_MS, at: 1765000100 });
      writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify({ onboarding: { completed: true }, ui: { notes_seen: APP_VERSION } }));
    },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await sound?.stop();
  rmSync(work, { recursive: true, force: true });
});

const savedProject = (of = wav) => JSON.parse(readFileSync(projectPath(of), 'utf8'));

// Mean RGB of 12 × 12 blocks in two corners of a w × h picture, where the backdrop shows.
const cornerBlocks = (w, h) => [[4, 4], [w - 16, h - 16]];
function meanRgb(rgb, w, [x0, y0]) {
  const sum = [0, 0, 0];
  for (let y = y0; y < y0 + 12; y++) for (let x = x0; x < x0 + 12; x++) for (let c = 0; c < 3; c++) sum[c] += rgb[(y * w + x) * 3 + c];
  return sum.map((v) => Math.round(v / 144));
}

// The stage's painted backdrop as the page shows it: its ground's.
async function backdropBlocks(page) {
  const { w, h, rgb } = await page.evaluate(async () => {
    const ground = document.querySelector('[data-stage] > [data-under-ground]');
    const url = getComputedStyle(ground).backgroundImage.match(/url\("?(.*?)"?\)/)[1];
    const bitmap = new Image();
    bitmap.src = url;
    await bitmap.decode();
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const data = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const out = [];
    for (let i = 0; i < data.length; i += 4) out.push(data[i], data[i + 1], data[i + 2]);
    return { w: bitmap.width, h: bitmap.height, rgb: out };
  });
  return { w, h, blocks: cornerBlocks(w, h).map((at) => meanRgb(rgb, w, at)) };
}

// The same blocks of the exported file's frame at 0.5 s.
function frameBlocks(file, w, h) {
  const rgb = execFileSync('ffmpeg', ['-v', 'error', '-ss', '0.5', '-i', file, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']);
  assert.equal(rgb.length, w * h * 3, 'the export has the stage size');
  return cornerBlocks(w, h).map((at) => meanRgb(rgb, w, at));
}

const listenExports = (page) => page.evaluate(() => {
  window.__exports = [];
  window.__VL__.event.listen('video:export', (e) => window.__exports.push(e.payload));
});

describe('the road of a screen recording in the video tab', () => {
  test('a picture that takes longer than the usual wait to start reading still opens the editor', async () => {
    // The player's file comes 13 s after the tab opens, as on a busy machine:
    // longer than the editor's usual wait, which a player still without its
    // first numbers and without an error outlasts.
    let release;
    const until = new Promise((resolve) => { release = resolve; });
    const win = await openMain(host, browser, { late: { path: /\.mp4$/, until } });
    try {
      await openVideoTab(win.page, 'Демо экрана', null);
      setTimeout(release, 13000);
      const opened = await win.page.waitForFunction(() => {
        if (document.querySelector('[data-timeline]')) return 'ready';
        return document.body.innerText.includes('Ролик не открылся') ? 'error' : null;
      }, null, { timeout: 90000 });
      assert.equal(await opened.jsonValue(), 'ready');
    } finally {
      await win.close();
    }
  });

  test('open → play → cut, zoom, background, music → undo/redo → reload → export → cancel', async () => {
    const win = await openMain(host, browser);
    const page = win.page;
    try {
      await listenExports(page);
      await openVideoTab(page, 'Демо экрана');

      // The picture plays; the strip is cut into thumbnails; the camera bubble shows its video.
      await page.waitForSelector('[data-timeline] [data-piece] img', { timeout: 120000 });
      // The stage's player is the frame player: each picture it draws is noted.
      await page.evaluate(() => {
        const v = document.querySelector('[data-stage] vl-frames');
        const note = (now, meta) => {
          window.__shownPicture = meta;
          v.requestVideoFrameCallback(note);
        };
        v.requestVideoFrameCallback(note);
      });
      await page.click('[data-timeline] button[aria-label="Играть"]');
      await page.waitForFunction(() => {
        const v = document.querySelector('[data-stage] vl-frames');
        const shown = window.__shownPicture;
        return v && v.currentTime > 0.8 && v.videoWidth === 640 && shown && shown.mediaTime > 0.8 && shown.width === 640;
      }, null, { timeout: 20000 });
      // Playing, the playhead goes on moving, each move a page update of its own: four a second at most of
      // its own, as a media element tells its time, besides the app's render of the row's place once a second
      // (it was thirty, one per picture, then eight).
      const moves = await page.evaluate(() => new Promise((done) => {
        const head = document.querySelector('[data-timeline] [data-playhead]');
        const lefts = [head.style.left];
        const seen = new MutationObserver(() => {
          if (head.style.left !== lefts[lefts.length - 1]) lefts.push(head.style.left);
        });
        seen.observe(head, { attributes: true, attributeFilter: ['style'] });
        setTimeout(() => { seen.disconnect(); done(lefts.length - 1); }, 2000);
      }));
      assert.ok(moves >= 4 && moves <= 11, `the playhead moved ${moves} times in 2 s`);
      await page.click('[data-timeline] button[aria-label="Пауза"]');
      // Played and paused, the playhead stands over the strip at the time the picture shows.
      await page.waitForFunction(() => {
        const v = document.querySelector('[data-stage] vl-frames');
        const head = document.querySelector('[data-timeline] [data-playhead]');
        const canvas = head.parentElement.getBoundingClientRect();
        const at = canvas.x + (canvas.width * v.currentTime) / v.duration;
        const r = head.getBoundingClientRect();
        return v.paused && Math.abs(r.x + r.width / 2 - at) <= 2;
      }, null, { timeout: 5000 });
      // The camera bubble is drawn by the frame player too, at the stage's time.
      const camera = await page.waitForFunction(() => {
        const stage = document.querySelector('[data-stage] vl-frames:not([data-camera])');
        const cam = document.querySelector('[data-stage] vl-frames[data-camera]');
        const box = cam && cam.parentElement.parentElement.getBoundingClientRect();
        const along = cam && Math.abs(cam.currentTime - stage.currentTime) <= 0.05;
        return cam && cam.readyState >= 2 && !cam.seeking && along && box.width > 20 ? [cam.videoWidth, cam.videoHeight] : null;
      }, null, { timeout: 20000 });
      assert.deepEqual(await camera.jsonValue(), [160, 120]);
      assert.equal(await page.locator('[data-stage] video').count(), 0);

      // Cut the middle piece: split at 2 s and 4 s, select the middle, remove it.
      await pressStrip(page, 2 / 6);
      await page.click('[data-timeline] button[title="Разрезать (S)"]');
      await pressStrip(page, 4 / 6);
      await page.click('[data-timeline] button[title="Разрезать (S)"]');
      await pressStrip(page, 3 / 6);
      await page.click('[data-timeline] button[title="Удалить кусок (Delete)"]');
      await page.waitForSelector('[data-timeline] [data-cut]');

      // A zoom at the playhead, then back to the tab.
      await panelTab(page, 'Эффекты');
      await page.click('[data-video-panel] >> text=Приближение');
      await page.waitForSelector('[data-video-panel] >> text=Следовать за курсором');
      await page.click('[data-video-panel] button >> text=Готово');

      // Another background: the first gradient preset.
      await panelTab(page, 'Кадр');
      await page.click('[data-video-panel] button >> text=Градиент');
      const presetTitle = await page.evaluate(() => {
        const tab = [...document.querySelectorAll('[data-video-panel] button')].find((b) => b.textContent === 'Градиент');
        const grid = tab.parentElement.nextElementSibling;
        const tile = grid.querySelector('[title]');
        tile.click();
        return tile.getAttribute('title');
      });
      assert.ok(presetTitle);

      // Music through the file dialog, then undo and redo that step.
      host.answerDialog(music);
      await panelTab(page, 'Эффекты');
      await page.click('[data-video-panel] >> text=Музыка');
      await page.waitForSelector('[data-timeline] >> text=мелодия', { timeout: 10000 });
      await page.click('[data-video-panel] button >> text=Готово');
      await page.click('[data-timeline] button[title="Отменить (Ctrl+Z)"]');
      await page.waitForFunction(() => !document.querySelector('[data-timeline]').textContent.includes('мелодия'));
      await page.click('[data-timeline] button[title="Повторить (Ctrl+Y)"]');
      await page.waitForSelector('[data-timeline] >> text=мелодия');

      // The project reaches the disk half a second after the last edit.
      await new Promise((r) => setTimeout(r, 1200));
      const saved = savedProject();
      assert.equal(saved.cuts.length, 1, JSON.stringify(saved.cuts));
      assert.equal(saved.background.kind, 'gradient');
      assert.equal(saved.lanes.zoom.length, 1);
      assert.equal(saved.lanes.music.length, 1);
      assert.ok(existsSync(path.join(host.dataDir, 'Созвоны', saved.lanes.music[0].file)), JSON.stringify(saved.lanes.music));
      const cut = saved.cuts[0];
      assert.ok(cut.from > 1500 && cut.from < 2500 && cut.to > 3500 && cut.to < 4500, JSON.stringify(cut));

      // A reload finds the same edit.
      await page.reload();
      await page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
      await listenExports(page);
      await openVideoTab(page, 'Демо экрана');
      await page.waitForSelector('[data-timeline] [data-cut]');
      await page.waitForSelector('[data-timeline] >> text=мелодия');

      // Export MP4 to the file the Save dialog answers.
      const dest = path.join(outDir, 'Демо экрана.mp4');
      host.answerDialog(dest);
      await page.click('[data-video-panel] [data-export]');
      await page.waitForSelector('[data-export-state="done"], [data-export-state="error"]', { timeout: 300000 }).catch(async (err) => {
        throw new Error(`${err.message}; footer: ${await page.textContent('[data-export-state]')}; events: ${JSON.stringify(await page.evaluate(() => window.__exports))}`);
      });
      assert.equal(await page.getAttribute('[data-export-state]', 'data-export-state'), 'done', await page.textContent('[data-export-state]'));
      const states = await page.evaluate(() => window.__exports.map((e) => e.state));
      assert.ok(states.includes('running'), states.join(' '));
      assert.equal(states[states.length - 1], 'done');
      const expected = LENGTH_MS - (cut.to - cut.from);
      assert.ok(Math.abs(durationMs(dest) - expected) <= 100, `${durationMs(dest)} vs ${expected}`);
      // The exported backdrop matches the preview's painted one where nothing moves.
      const size = savedProject().export.height;
      const preview = await backdropBlocks(page);
      const exported = frameBlocks(dest, preview.w, preview.h);
      assert.equal(preview.h, size);
      for (let i = 0; i < preview.blocks.length; i++) {
        preview.blocks[i].forEach((c, k) => assert.ok(Math.abs(c - exported[i][k]) <= 8, `block ${i}: ${preview.blocks[i]} vs ${exported[i]}`));
      }
      const files = await page.evaluate((key) => window.__VL__.core.invoke('history_files', { key }), wav);
      assert.ok(files.exports.includes('Демо экрана.mp4'), JSON.stringify(files));

      // A second export cancelled while it runs: no file, "cancelled".
      const second = path.join(outDir, 'Второй.mp4');
      host.answerDialog(second);
      await page.click('[data-video-panel] [data-export]');
      await page.waitForSelector('[data-video-panel] button >> text=Отменить', { timeout: 30000 });
      await page.click('[data-video-panel] button >> text=Отменить');
      await page.waitForSelector('text=Выгрузка отменена', { timeout: 30000 });
      // Cancelled while the page prepared it (nothing reached the native side) or while it ran.
      const firstId = (await page.evaluate(() => window.__exports.find((e) => e.state === 'done'))).id;
      const later = await page.evaluate((id) => window.__exports.filter((e) => e.id !== id).map((e) => e.state), firstId);
      assert.ok(!later.includes('done') && (later.length === 0 || later[later.length - 1] === 'cancelled'), later.join(' '));
      assert.equal(existsSync(second), false);
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });

  test('music is heard beside the picture\'s sound only while its block plays', async () => {
    const win = await openMain(host, browser);
    const page = win.page;
    // The program plays the music out of an output of its own; the page makes
    // no sound element (one of its outputs, open across a restart of the
    // sound server, froze the window).
    const outputs = () => sound.playing().filter((n) => n === PREVIEW_STREAM).length;
    const untilOutputs = async (n, what) => {
      const deadline = Date.now() + 10000;
      while (outputs() !== n) {
        if (Date.now() > deadline) assert.fail(`${what}: ${JSON.stringify(sound.playing())}`);
        await page.waitForTimeout(100);
      }
    };
    try {
      await openVideoTab(page, 'Демо с музыкой');
      await page.waitForSelector('[data-timeline] [data-piece] img', { timeout: 120000 });
      host.answerDialog(music);
      await panelTab(page, 'Эффекты');
      await page.click('[data-video-panel] >> text=Музыка');
      await page.waitForSelector('[data-timeline] >> text=мелодия', { timeout: 10000 });
      await page.click('[data-video-panel] button >> text=Готово');
      await page.waitForFunction(() => document.querySelector('[data-timeline] [data-playhead]'));
      await new Promise((r) => setTimeout(r, 1200));
      const block = savedProject(musicWav).lanes.music[0];
      // Its length is the program's reading of the file (3 s).
      assert.ok(block && Math.abs(block.dur - 3000) < 100 && block.to - block.from > 1000, JSON.stringify(block));
      await untilOutputs(0, 'nothing heard before play');
      await pressStrip(page, (block.from + 300) / LENGTH_MS);
      await page.click('[data-timeline] button[aria-label="Играть"]');
      await untilOutputs(2, `the picture's sound and the music in block ${JSON.stringify(block)}`);
      assert.equal(await page.evaluate(() => document.querySelectorAll('audio').length), 0);
      await page.click('[data-timeline] button[aria-label="Пауза"]');
      await untilOutputs(0, 'both outputs closed once paused');
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });
});
