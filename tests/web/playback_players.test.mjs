// The job screen's players on the real main page against the real native
// side and ffmpeg: a transcribed video's mini player and a compress-only
// job's player draw through the program's own decoder (vl-frames) with a bar
// of their own in place of the engine's controls. Its play and pause work,
// its seek bar (dragged or clicked) moves the picture and the transcript's
// line, the program plays the sound copy on the picture's time into a real
// sound server and closes its output when the picture stands (a copy that
// does not read leaves the picture playing), and a frame player whose first
// picture never comes gives way to the engine's player. The editor's sound
// engine plays the copy through the program once it is made.
// Heard on PipeWire too: sound
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { openMain } from './failure_screens.mjs';
import { APP_VERSION } from './generated_models.mjs';
import { TestHost, launchBrowser, pageErrors } from './harness.mjs';
import { ffmpeg, openVideoTab } from './recordings.mjs';
import { PREVIEW_STREAM, SoundServer } from './sound_server.mjs';

const work = mkdtempSync(path.join(tmpdir(), 'velmora-players-'));
const LINES = [
  { start: 0.5, end: 4.5, speaker: 0, text: 'Красная часть' },
  { start: 5.5, end: 9.5, speaker: 0, text: 'Зелёная часть' },
  { start: 10.5, end: 14.5, speaker: 0, text: 'Синяя часть' },
];
let host;
let browser;
let sound;
// The stream the program plays a preview's sound in.

// Fifteen seconds: five of red, of green, then of blue, with a tone; a press
// in the last part while playing leaves seconds to see it play on on a busy
// machine.
function makeClip(file) {
  mkdirSync(path.dirname(file), { recursive: true });
  const colour = (c) => `color=c=${c}:s=320x180:r=30:d=5`;
  ffmpeg('-f', 'lavfi', '-i', `${colour('red')}[a];${colour('lime')}[b];${colour('blue')}[c];[a][b][c]concat=n=3:v=1:a=0[out0]`,
    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000:duration=15',
    '-map', '0:v', '-map', '1:a', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', file);
}

before(async () => {
  const clip = path.join(work, 'Видео', 'Интервью.mp4');
  const source = path.join(work, 'Видео', 'Ролик.mp4');
  const compressed = path.join(work, 'Видео', 'Ролик_compressed.mp4');
  makeClip(clip);
  const broken = path.join(work, 'Записи', 'Сломан.wav');
  mkdirSync(path.dirname(broken), { recursive: true });
  writeFileSync(broken, 'RIFF, but no sound in it');
  copyFileSync(clip, source);
  copyFileSync(clip, compressed);
  mkdirSync(path.join(work, 'pulse-config'), { recursive: true });
  sound = await SoundServer.start(work, path.join(work, 'pulse-config'));
  host = await TestHost.start({
    env: sound.env,
    prepare: (dataDir) => {
      writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify({ onboarding: { completed: true }, ui: { notes_seen: APP_VERSION } }));
      const transcripts = path.join(dataDir, 'transcripts');
      mkdirSync(transcripts, { recursive: true });
      writeFileSync(path.join(transcripts, '1765000100-Интервью.json'), JSON.stringify({
        key: clip, file: clip, created_at: 1765000100, title: 'Интервью с гостем', duration_sec: 15, names: ['Гость'], utterances: LINES,
      }));
      writeFileSync(path.join(transcripts, '1765000300-Сломан.json'), JSON.stringify({
        key: broken, file: broken, created_at: 1765000300, title: 'Сломанная запись', duration_sec: 15, utterances: LINES, names: [],
      }));
      writeFileSync(path.join(transcripts, '1765000200-Ролик.json'), JSON.stringify({
        key: source, file: source, created_at: 1765000200, title: 'Сжатый ролик', duration_sec: 15, utterances: [], names: [],
        compressed: compressed, compress_only: true, compressed_bytes: 1000,
      }));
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

// Waits until the program's preview stream is (or is not) at the sound server.
async function untilStream(page, present, what) {
  const deadline = Date.now() + 5000;
  while (sound.playing().includes(PREVIEW_STREAM) !== present) {
    if (Date.now() > deadline) assert.fail(`${what}: ${JSON.stringify(sound.playing())}`);
    await page.waitForTimeout(100);
  }
}

async function openJob(page, title) {
  await page.click('button[aria-label="История"]');
  await page.click(`.history-row >> text=${title}`);
  await page.waitForSelector('[data-job-name]');
}

// The frame player under `scope`: its time and state, the colour at the
// middle of its picture, what the program last answered of its sound, and
// the line the transcript marks as playing.
function shown(page, scope) {
  return page.evaluate((scope) => {
    const v = document.querySelector(`${scope} vl-frames`);
    if (!v) return null;
    const c = v.canvas;
    const [r, g, b] = c.width > 1 ? c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data : [0, 0, 0];
    const colour = r > 150 && g < 90 && b < 90 ? 'red' : g > 150 && r < 90 && b < 90 ? 'green' : b > 150 && r < 90 && g < 90 ? 'blue' : 'none';
    const heard = v._sound && v._sound.heard;
    const line = [...document.querySelectorAll('[data-transcript] [data-idx] .line-text')]
      .find((el) => !/rgba\(0, 0, 0, 0\)|transparent/.test(getComputedStyle(el).backgroundColor));
    return {
      time: v.currentTime, paused: v.paused, ready: v.readyState, colour,
      sound: heard ? { playing: heard.playing, time: heard.at } : null, line: line ? line.textContent : null,
    };
  }, scope);
}

async function until(page, scope, ok, what, timeout = 20000) {
  const deadline = Date.now() + timeout;
  let last = null;
  while (Date.now() < deadline) {
    last = await shown(page, scope);
    if (last && ok(last)) return last;
    await page.waitForTimeout(100);
  }
  assert.fail(`${what}: ${JSON.stringify(last)}`);
}

// A press on the seek bar under `scope` at `fraction` of its width, or a drag there from `from`.
async function seekBar(page, scope, fraction, from) {
  const bar = await page.locator(`${scope} input[aria-label="Позиция"]`).boundingBox();
  const at = (f) => [bar.x + bar.width * f, bar.y + bar.height / 2];
  if (from == null) {
    await page.mouse.click(...at(fraction));
    return;
  }
  await page.mouse.move(...at(from));
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(...at(from + (fraction - from) * i / 8));
  await page.mouse.up();
}

const button = (scope, label) => `${scope} [data-player-bar] button[aria-label="${label}"]`;
const MINI = '[data-player="mini"]';

test('a transcribed video\'s mini player draws its own pictures, plays, pauses and seeks picture, sound and line', async () => {
  const win = await openMain(host, browser);
  const { page } = win;
  try {
    await openJob(page, 'Интервью с гостем');
    await page.click('button[title="Открыть видео поверх всех окон"]');
    await until(page, MINI, (s) => s.ready === 4 && s.colour === 'red', 'the first picture');
    assert.equal(await page.locator(`${MINI} video`).count(), 0, 'no engine player');
    assert.equal(await page.locator(`${MINI} button[aria-label="Картинка в картинке (вынести из окна)"]`).count(), 0, 'no picture-in-picture without the engine\'s element');

    await page.click(button(MINI, 'Играть'));
    const heard = await until(page, MINI, (s) => !s.paused && s.time > 1 && s.sound && s.sound.playing && Math.abs(s.sound.time - s.time) < 0.5,
      'playing with its sound', 30000);
    await untilStream(page, true, 'the program plays its sound');
    await page.click(button(MINI, 'Пауза'));
    const paused = await until(page, MINI, (s) => s.paused, 'paused');
    await untilStream(page, false, 'the output closes while it stands');
    await page.waitForTimeout(500);
    assert.equal((await shown(page, MINI)).time, paused.time, 'it stands');
    await page.waitForSelector(button(MINI, 'Играть'));

    await seekBar(page, MINI, 0.8, 0.1);
    const dragged = await until(page, MINI, (s) => s.colour === 'blue' && s.line === 'Синяя часть', 'dragged to the last third');
    assert.ok(dragged.time > 10.5 && dragged.time < 13.5 && dragged.paused, JSON.stringify(dragged));
    await seekBar(page, MINI, 0.45);
    await until(page, MINI, (s) => s.colour === 'green' && s.line === 'Зелёная часть' && s.paused, 'pressed in the middle');

    // A press while it plays: the picture and its sound go there together and play on.
    await page.click(button(MINI, 'Играть'));
    await until(page, MINI, (s) => !s.paused && s.sound && s.sound.playing, 'playing again');
    await seekBar(page, MINI, 0.8);
    await until(page, MINI, (s) => !s.paused && s.colour === 'blue' && s.line === 'Синяя часть' && s.sound.playing && Math.abs(s.sound.time - s.time) < 0.5,
      'pressed while playing');
    assert.deepEqual(pageErrors(win), []);
  } finally {
    await win.close();
  }
});

// A sound copy whose bytes do not read: the picture plays on, and the
// program's output closes once the copy gave nothing.
test('a mini player whose sound copy does not read plays its picture without sound', async () => {
  let release;
  const answered = new Promise((resolve) => { release = resolve; });
  const win = await openMain(host, browser, { late: { path: /video_frames_sound/, until: answered } });
  const { page } = win;
  const copies = path.join(host.dataDir, 'Копии для просмотра');
  let kept = null;
  try {
    await openJob(page, 'Интервью с гостем');
    await page.click('button[title="Открыть видео поверх всех окон"]');
    await until(page, MINI, (s) => s.ready === 4 && s.colour === 'red', 'the first picture');
    let copy = null;
    for (let i = 0; i < 300 && !copy; i++) {
      const name = existsSync(copies) && readdirSync(copies).find((n) => n.endsWith('.sound.m4a'));
      if (name) copy = path.join(copies, name);
      else await page.waitForTimeout(100);
    }
    assert.ok(copy, 'the sound copy was made');
    kept = { copy, bytes: readFileSync(copy) };
    writeFileSync(copy, Buffer.alloc(4096, 7));
    release();
    await page.click(button(MINI, 'Играть'));
    const played = await until(page, MINI, (s) => !s.paused && s.time > 3, 'playing without its sound', 30000);
    assert.ok(!played.sound || !played.sound.playing, JSON.stringify(played));
    await untilStream(page, false, 'no output stays open for a copy that gave nothing');
    assert.deepEqual(pageErrors(win), []);
  } finally {
    release();
    if (kept) writeFileSync(kept.copy, kept.bytes);
    await win.close();
  }
});

// A record of sound alone whose file the program cannot read: ▶ says why
// on the page, and no player is left waiting for it.
test('a record whose file does not read says so when it is played', async () => {
  const win = await openMain(host, browser);
  const { page } = win;
  try {
    await openJob(page, 'Сломанная запись');
    await page.click('button[aria-label="Играть"]');
    // What failed, in Russian, once: the tools' own words and names go to the log.
    await page.waitForSelector(
      'text=Плеер: файл не читается как запись: он повреждён, изменён или в формате, которого программа не знает');
    assert.doesNotMatch(await page.textContent('body'), /@ 0x|Invalid data|moov atom|ffprobe не понял|не читается — /);
    assert.equal(await page.locator('[data-player] vl-frames, [data-player] video').count(), 0);
    assert.deepEqual(pageErrors(win), []);
  } finally {
    await win.close();
  }
});

test('the editor plays its sound copy through the program once it is made, on the picture\'s time', async () => {
  // The copy comes once the editor stands ready and still, as a long recording's does.
  let release;
  const copied = new Promise((resolve) => { release = resolve; });
  const win = await openMain(host, browser, { late: { path: /video_frames_sound/, until: copied } });
  const { page } = win;
  const editor = () => shown(page, '[data-stage]');
  const untilEditor = async (ok, what) => {
    const deadline = Date.now() + 30000;
    let last = null;
    while (Date.now() < deadline) {
      last = await editor();
      if (last && ok(last)) return last;
      await page.waitForTimeout(100);
    }
    assert.fail(`${what}: ${JSON.stringify(last)}`);
  };
  try {
    await openVideoTab(page, 'Интервью с гостем');
    await untilEditor((s) => s.ready === 4 && s.paused, 'the paused picture');
    await page.waitForTimeout(1000);
    release();
    await page.click('button[aria-label="Смотреть запись"]');
    await untilEditor((s) => !s.paused && s.time > 1, 'playing');
    await untilStream(page, true, 'the program plays the editor\'s sound');
    assert.equal(await page.evaluate(() => document.querySelector('vl-frames').volume), 0, 'the picture\'s own sound is the engine\'s');
    await page.click('[data-timeline] button[aria-label="Пауза"]');
    await untilStream(page, false, 'the output closes when the editor pauses');
    assert.deepEqual(pageErrors(win), []);
  } finally {
    await win.close();
  }
});

test('a compress-only job\'s player draws its own pictures with its own bar, and gives the picture to the mini player', async () => {
  const win = await openMain(host, browser);
  const { page } = win;
  const BOX = '[data-player="compress"]';
  try {
    await openJob(page, 'Сжатый ролик');
    await page.click(`${BOX} button >> text=Нажмите, чтобы посмотреть`);
    await until(page, BOX, (s) => !s.paused && s.time > 0.5 && s.colour === 'red', 'playing');
    assert.equal(await page.locator(`${BOX} video`).count(), 0, 'no engine player');
    await page.click(button(BOX, 'Пауза'));
    await until(page, BOX, (s) => s.paused, 'paused');
    await seekBar(page, BOX, 0.8);
    await until(page, BOX, (s) => s.paused && s.colour === 'blue' && s.time > 10.5, 'pressed at the last third');

    await page.click('button[title="Открыть видео поверх всех окон"]');
    await page.waitForSelector(`${BOX} >> text=Видео открыто в плеере`);
    assert.equal(await page.locator(`${BOX} vl-frames`).count(), 0);
    await until(page, MINI, (s) => s.ready === 4 && s.colour !== 'none', 'the mini player\'s picture');
    assert.deepEqual(pageErrors(win), []);
  } finally {
    await win.close();
  }
});

test('a frame player whose first picture never comes opens its frames afresh, then gives way to the engine\'s player, still worked by the bar', async () => {
  const win = await openMain(host, browser);
  const { page } = win;
  // The picture server takes the requests and never answers them.
  const firstPictures = [];
  await page.route((url) => url.host === 'vlvideo.localhost', (route) => {
    if (/\/f0\.jpg$/.test(route.request().url())) firstPictures.push(route.request().url());
  });
  try {
    await openJob(page, 'Интервью с гостем');
    await page.click('button[title="Открыть видео поверх всех окон"]');
    await page.waitForSelector(`${MINI} vl-frames`);
    const engine = await page.waitForSelector(`${MINI} video`, { timeout: 60000 });
    assert.equal(await page.locator(`${MINI} vl-frames`).count(), 0);
    assert.equal(firstPictures.length, 3, 'a fresh frame player asked for the first picture each time');
    assert.equal(await engine.getAttribute('controls'), null, 'the engine\'s own controls stay hidden');
    assert.match(await engine.getAttribute('src'), /^http:\/\/asset\.localhost\//);
    const pip = await page.evaluate(() => !!document.pictureInPictureEnabled);
    assert.equal(await page.locator(`${MINI} button[aria-label="Картинка в картинке (вынести из окна)"]`).count(), pip ? 1 : 0);

    await page.click(button(MINI, 'Играть'));
    await page.waitForFunction((scope) => {
      const v = document.querySelector(`${scope} video`);
      return !v.paused && v.currentTime > 0.5;
    }, MINI, { timeout: 20000 });
    await page.click(button(MINI, 'Пауза'));
    await seekBar(page, MINI, 0.8);
    await page.waitForFunction((scope) => {
      const v = document.querySelector(`${scope} video`);
      const line = [...document.querySelectorAll('[data-transcript] [data-idx] .line-text')]
        .find((el) => !/rgba\(0, 0, 0, 0\)|transparent/.test(getComputedStyle(el).backgroundColor));
      return v.paused && v.currentTime > 10.5 && v.currentTime < 13.5 && line && line.textContent === 'Синяя часть';
    }, MINI, { timeout: 10000 });
    assert.deepEqual(pageErrors(win), []);
  } finally {
    await win.close();
  }
});
