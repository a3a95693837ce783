// The main window's animated background in a real browser against the real
// native side: where the program reports a software GL the light background
// shows at once; elsewhere the aurora runs, and frames that stay slow (the
// browser's own software WebGL over the whole window) step it down to the
// light background, with the reason shown.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { TestHost, Window, launchBrowser } from './harness.mjs';
import { slowFrames } from '../../web/src/frame-cost.js';

const VERSION = /project\(velmora VERSION (\d+\.\d+)/.exec(readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8'))[1];

let host;
let browser;

before(async () => {
  host = await TestHost.start({
    prepare: (dataDir) =>
      writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify({ onboarding: { completed: true }, ui: { notes_seen: VERSION } })),
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

// Whether the aurora's canvas was ever in the page, kept from the first script on.
function watchCanvas() {
  window.__auroraCanvasSeen = false;
  new MutationObserver(() => {
    if (document.querySelector('.vl-frame canvas[aria-hidden]')) window.__auroraCanvasSeen = true;
  }).observe(document, { childList: true, subtree: true });
}

async function openMain() {
  const win = await Window.open(host, browser, 'main', '/index.html', { device: { viewport: { width: 1360, height: 900 } } });
  await win.page.addInitScript(watchCanvas);
  await win.page.reload();
  await win.page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
  return win;
}

const lightReason = (win) =>
  win.page
    .waitForFunction(() => document.querySelector('.vl-frame .aurora-soft[data-reason]')?.dataset.reason, null, { timeout: 30000 })
    .then((h) => h.jsonValue());

test('the background follows what the program knows of its drawing: a software GL gives the light background at once, else slow frames step it down', async () => {
  const win = await openMain();
  const facts = await win.page.evaluate(() => window.__VL__.core.invoke('render_facts', {}));
  const reason = await lightReason(win);
  const seen = await win.page.evaluate(() => window.__auroraCanvasSeen);
  if (facts.software) {
    assert.equal(reason, facts.glCompositing ? facts.renderer || 'нет GL' : 'WebKit без GL');
    assert.equal(seen, false, 'no aurora was started on a software GL');
  } else {
    // The browser's own software WebGL over the whole window draws slowly.
    assert.match(reason, /^кадр (за|раз в) \d+ мс$/);
    assert.equal(seen, true, 'the aurora ran before it stepped down');
  }
  assert.equal(await win.page.evaluate(() => !!document.querySelector('.vl-frame canvas[aria-hidden]')), false);
  await win.close();
});

// Which frame the still background's canvas is first drawn in, counted from
// its coming into the page: 0 before the first frame's callbacks, 1 in that
// frame's update (its paint follows), 2 or more later.
function watchBackdrop() {
  window.__backdropDrawnInFrame = null;
  let canvas = null;
  let frame = 0;
  const fill = CanvasRenderingContext2D.prototype.fillRect;
  CanvasRenderingContext2D.prototype.fillRect = function (...args) {
    if (this.canvas === canvas && window.__backdropDrawnInFrame === null) window.__backdropDrawnInFrame = frame;
    return fill.apply(this, args);
  };
  const count = () => {
    frame += 1;
    if (window.__backdropDrawnInFrame === null && frame < 10) requestAnimationFrame(count);
  };
  new MutationObserver((_, observer) => {
    canvas = document.querySelector('.vl-frame .aurora-soft canvas');
    if (!canvas) return;
    observer.disconnect();
    requestAnimationFrame(count);
  }).observe(document, { childList: true, subtree: true });
}

test('the still background is drawn in time for the first frame that shows it', async () => {
  const win = await Window.open(host, browser, 'main', '/index.html', { device: { viewport: { width: 1360, height: 900 } } });
  await win.page.addInitScript(watchBackdrop);
  await win.page.reload();
  await win.page.waitForFunction(() => window.__backdropDrawnInFrame !== null, null, { timeout: 15000 });
  const frame = await win.page.evaluate(() => window.__backdropDrawnInFrame);
  assert.ok(frame <= 1, `drawn in frame ${frame}`);
  await win.close();
});

test('frames are judged by their medians: a few slow ones keep the aurora, a slow run or a starved one ends it', () => {
  const many = (n, v) => Array.from({ length: n }, () => v);
  const cases = [
    [many(20, 3), many(19, 50), ''],
    [[...many(12, 3), ...many(8, 40)], many(19, 50), ''],
    [many(20, 30), many(19, 50), 'кадр за 30 мс'],
    [many(20, 3), [...many(9, 50), ...many(10, 250)], 'кадр раз в 250 мс'],
    [many(20, 3), [], ''],
  ];
  for (const [costs, intervals, want] of cases) assert.equal(slowFrames(costs, intervals), want);
});
