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
});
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
