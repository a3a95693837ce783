// A recording streamed by the program's own HLS server: video_stream_open,
// then hls.js in the page plays "<sid>/index.m3u8" from the vlvideo scheme,
// with a seek far into the video. The stream server, ffmpeg and hls.js are real.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { TestHost, Window, launchBrowser } from './harness.mjs';

let host;
let browser;
let media;
let clip;

before(async () => {
  media = mkdtempSync(path.join(tmpdir(), 'velmora-stream-'));
  clip = path.join(media, 'Запись экрана.mp4');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=30:duration=30',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=30', '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', '-shortest', clip]);
  host = await TestHost.start();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  rmSync(media, { recursive: true, force: true });
});

const bridgeReady = (win) =>
  win.page.waitForFunction(() => document.documentElement.dataset.bridge === 'ready', null, { timeout: 10000 });

test('a recording plays through the stream and goes on after a seek', async () => {
  const win = await Window.open(host, browser, 'main', '/index.html', { quiet: true });
  const served = [];
  win.page.on('response', (r) => {
    const url = new URL(r.url());
    if (url.host === 'vlvideo.localhost') served.push(`${r.status()} ${url.pathname}`);
  });
  try {
    await bridgeReady(win);
    const opened = await win.page.evaluate((file) => window.__VL__.core.invoke('video_stream_open', { file }), clip);
    assert.match(opened.sid, /^[0-9a-f]{16}$/);
    assert.equal(opened.ms, 30000);
    await win.page.addScriptTag({ url: './vendor/hls.light.min.js' });
    await win.page.evaluate((sid) => {
      const video = document.createElement('video');
      video.muted = true;
      document.body.append(video);
      const hls = new window.Hls({ enableWorker: false });
      hls.loadSource(`${window.__VL__.core.convertFileSrc('', 'vlvideo')}${sid}/index.m3u8`);
      hls.attachMedia(video);
      hls.on(window.Hls.Events.ERROR, (_, data) => {
        if (data.fatal) window.streamError = data.details;
      });
      video.play();
      window.video = video;
    }, opened.sid);
    await win.page.waitForFunction(() => window.streamError || window.video.currentTime > 1, null, { timeout: 30000 });
    assert.equal(await win.page.evaluate(() => window.streamError), undefined);
    assert.deepEqual(await win.page.evaluate(() => [window.video.videoWidth, window.video.duration > 29]), [640, true]);

    await win.page.evaluate(() => {
      window.video.currentTime = 20;
    });
    await win.page.waitForFunction(() => window.streamError || window.video.currentTime > 21, null, { timeout: 30000 });
    assert.equal(await win.page.evaluate(() => window.streamError), undefined);
    assert.ok(served.includes(`200 /${opened.sid}/index.m3u8`), served.join(' '));
    assert.ok(served.includes(`200 /${opened.sid}/seg10.ts`), served.join(' '));
    assert.deepEqual(served.filter((s) => !s.startsWith('200 ')), []);
    assert.deepEqual(win.errors, []);
  } finally {
    await win.close();
  }
});

test('other windows and paths outside the stream folder get nothing', async () => {
  const main = await Window.open(host, browser, 'main', '/index.html', { quiet: true });
  try {
    await bridgeReady(main);
    const { sid } = await main.page.evaluate((file) => window.__VL__.core.invoke('video_stream_open', { file }), clip);
    // The call pill's page may not fetch from the scheme at all: its request is put to the shell directly.
    const fromPill = await host.request(
      { page: main.id, label: 'call', url: 'http://vl.localhost/call.html' },
      { scheme: 'vlvideo', method: 'GET', path: `/${sid}/index.m3u8`, query: '', headers: {} },
    );
    assert.equal(fromPill.status, 403);
    assert.equal(fromPill.body, '');
    const answers = await main.page.evaluate(
      (list) => Promise.all(list.map((p) => fetch(`http://vlvideo.localhost/${p}`).then(async (r) => `${r.status} ${await r.text()}`))),
      [
        `${sid}/%2e%2e/%2e%2e/x`,
        `${sid}/seg1.ts%2F..%2F..%2Fx`,
        `${sid}/..%2F..%2F${sid}%2Fseg0.ts`,
        `${sid.toUpperCase()}/index.m3u8`,
        'ffffffffffffffff/index.m3u8',
        `${sid}/live.m3u8`,
      ],
    );
    assert.deepEqual(answers, ['404 нет такого', '404 нет такого', '404 нет такого', '404 поток закрыт', '404 поток закрыт', '404 нет такого']);
    assert.deepEqual(main.errors.filter((e) => !e.includes('Failed to load resource')), []);
  } finally {
    await main.close();
  }
});
