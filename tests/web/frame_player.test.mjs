// The frame player in Chromium, its pictures answered by the test: played
// before its first picture has come, it waits as a media element does.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, PAGE_ORIGIN } from './harness.mjs';
import { staticPage } from './static_pages.mjs';

const FIRST_PICTURE_MS = 1500;
let browser;
let page;
let work;

before(async () => {
  work = mkdtempSync(path.join(os.tmpdir(), 'velmora-frames-'));
  const jpeg = path.join(work, 'red.jpg');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=red:s=32x18', '-frames:v', '1', jpeg]);
  const picture = readFileSync(jpeg);
  browser = await launchBrowser();
  page = await staticPage(browser);
  let first = true;
  await page.route('**/frames/**', async (route) => {
    if (first) {
      first = false;
      await new Promise((r) => setTimeout(r, FIRST_PICTURE_MS));
    }
    await route.fulfill({ status: 200, contentType: 'image/jpeg', body: picture });
  });
  // The first picture, then a decoder that fails on every one.
  await page.route('**/failing/**', async (route) => {
    refusedAsks++;
    if (refusedAsks === 1) await route.fulfill({ status: 200, contentType: 'image/jpeg', body: picture });
    else await route.fulfill({ status: 500, contentType: 'text/plain', body: 'FFmpeg не читает ролик: [mov @ 0x55] moov atom not found' });
  });
});
let refusedAsks = 0;
after(async () => {
  await browser?.close();
  rmSync(work, { recursive: true, force: true });
});

test('a play before the first picture holds the time until the picture comes, then runs from there', async () => {
  const seen = await page.evaluate(async ({ base, holdMs }) => {
    await import('/src/frame-player.js');
    const v = document.createElement('vl-frames');
    const events = [];
    for (const name of ['play', 'waiting', 'playing']) v.addEventListener(name, () => events.push(name));
    document.body.appendChild(v);
    v.frames = { base, ms: 10000, w: 32, h: 18, fps: 30, soundPath: '' };
    await new Promise((r) => setTimeout(r, 0));
    await v.play();
    await new Promise((r) => setTimeout(r, holdMs / 2));
    const waiting = { time: v.currentTime, paused: v.paused, ready: v.readyState, events: [...events] };
    const drawnBy = performance.now() + 10000;
    while (v.readyState < 4 && performance.now() < drawnBy) await new Promise((r) => setTimeout(r, 10));
    await new Promise((r) => setTimeout(r, 500));
    return { waiting, after: { time: v.currentTime, ready: v.readyState, events: [...events] } };
  }, { base: `${PAGE_ORIGIN}/frames/`, holdMs: FIRST_PICTURE_MS });
  assert.deepEqual(seen.waiting, { time: 0, paused: false, ready: 1, events: ['play', 'waiting'] });
  assert.equal(seen.after.ready, 4);
  assert.deepEqual(seen.after.events, ['play', 'waiting', 'playing']);
  // Half a second of play since the picture came, not the held time besides.
  assert.ok(seen.after.time >= 0.4 && seen.after.time < 0.9, String(seen.after.time));
});

// Pictures refused once it plays (the file reads no more, the program not
// yet knowing why) are asked a few times, then the player stops on the
// picture it shows and says so in its own words: no tool's, and no asks after.
test('a player whose pictures keep failing stops after a few asks with words of its own', async () => {
  const seen = await page.evaluate(async ({ base }) => {
    await import('/src/frame-player.js');
    const v = document.createElement('vl-frames');
    document.body.appendChild(v);
    v.frames = { base, ms: 10000, w: 32, h: 18, fps: 30, soundPath: '' };
    const readyBy = performance.now() + 10000;
    while (v.readyState < 4 && performance.now() < readyBy) await new Promise((r) => setTimeout(r, 10));
    const started = performance.now();
    await v.play();
    const stopBy = started + 5000;
    while (!v.error && performance.now() < stopBy) await new Promise((r) => setTimeout(r, 10));
    const stoppedMs = performance.now() - started;
    const error = v.error && { lost: v.error.lost, message: v.error.message };
    v.remove();
    return { stoppedMs, error, paused: v.paused };
  }, { base: `${PAGE_ORIGIN}/failing/` });
  assert.ok(seen.error && seen.error.lost, JSON.stringify(seen));
  assert.equal(seen.error.message, 'картинки ролика больше не читаются');
  assert.ok(seen.paused);
  assert.ok(seen.stoppedMs < 2000, String(seen.stoppedMs));
  const asked = refusedAsks;
  assert.ok(asked <= 1 + 5 + 1, String(asked));
  await page.waitForTimeout(800);
  assert.equal(refusedAsks, asked, 'asked again after the stop');
});

// Sound alone: no picture is fetched; the player is ready at once, and its
// clock, a seek and a pause are what the program is told to play.
test('a file of sound alone is ready at once and the program plays it on the player\'s clock', async () => {
  const seen = await page.evaluate(async () => {
    await import('/src/frame-player.js');
    for (const other of document.querySelectorAll('vl-frames')) other.remove();
    const told = [];
    let fetched = 0;
    const fetchBefore = window.fetch;
    window.fetch = (...args) => { fetched++; return fetchBefore(...args); };
    const backend = { previewSound: (want) => { told.push({ path: want.tracks[0].path, at: want.at, playing: want.playing }); return { playing: want.playing }; } };
    const v = document.createElement('vl-frames');
    const events = [];
    for (const name of ['canplay', 'playing', 'seeked', 'pause']) v.addEventListener(name, () => events.push(name));
    document.body.appendChild(v);
    v.backend = backend;
    v.voiced = true;
    v.frames = { file: '/x/Диктовка.wav', base: '', ms: 3000, w: 0, h: 0, fps: 30, soundPath: '/x/Диктовка.wav' };
    await new Promise((r) => setTimeout(r, 0));
    const ready = v.readyState;
    await v.play();
    await new Promise((r) => setTimeout(r, 400));
    const played = v.currentTime;
    v.currentTime = 2;
    const sought = { time: v.currentTime, seeking: v.seeking };
    await new Promise((r) => setTimeout(r, 50));
    v.pause();
    v.remove();
    window.fetch = fetchBefore;
    return { ready, played, sought, events, told, fetched, size: [v.videoWidth, v.videoHeight] };
  });
  assert.equal(seen.ready, 4);
  assert.deepEqual(seen.size, [0, 0]);
  assert.ok(seen.played >= 0.3 && seen.played < 0.8, String(seen.played));
  assert.equal(seen.sought.seeking, false);
  assert.ok(seen.sought.time >= 2 && seen.sought.time < 2.2, JSON.stringify(seen.sought));
  assert.deepEqual(seen.events, ['canplay', 'playing', 'seeked', 'pause']);
  assert.ok(seen.told.every((t) => t.path === '/x/Диктовка.wav'), JSON.stringify(seen.told));
  assert.equal(seen.told[0].playing, true);
  assert.ok(seen.told.some((t) => t.playing && t.at >= 2 && t.at < 2.2), JSON.stringify(seen.told));
  assert.equal(seen.told.at(-1).playing, false);
  assert.equal(seen.fetched, 0);
});
