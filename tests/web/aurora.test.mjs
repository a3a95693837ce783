// The main window's animated background in a real browser against the real
// native side: where the program reports a software GL the light background
// shows at once; where it reports a GPU the aurora runs, and frames that stay
// slow (here the browser's own software WebGL over the whole window) step it
// down to the light background, with the reason shown.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { TestHost, Window, launchBrowser } from './harness.mjs';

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

async function openMain(facts) {
  const win = await Window.open(host, browser, 'main', '/index.html', {
    device: { viewport: { width: 1360, height: 900 } },
    answers: { render_facts: facts },
  });
  await win.page.addInitScript(watchCanvas);
  await win.page.reload();
  await win.page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
  return win;
}

const lightReason = (win) =>
  win.page
    .waitForFunction(() => document.querySelector('.vl-frame .aurora-soft[data-reason]')?.dataset.reason, null, { timeout: 30000 })
    .then((h) => h.jsonValue());

test('a GPU reported: the aurora runs, and its slow frames step it down to the light background', async () => {
  const win = await openMain({ glCompositing: true, renderer: 'Mesa Intel(R) UHD Graphics 620 (KBL GT2)', software: false });
  const reason = await lightReason(win);
  assert.match(reason, /^кадр (за|раз в) \d+ мс$/);
  assert.equal(await win.page.evaluate(() => window.__auroraCanvasSeen), true, 'the aurora ran before it stepped down');
  assert.equal(await win.page.evaluate(() => !!document.querySelector('.vl-frame canvas[aria-hidden]')), false);
  await win.close();
});

test('a software GL reported: the light background from the start, the renderer named', async () => {
  const win = await openMain({ glCompositing: true, renderer: 'llvmpipe (LLVM 19.1.7, 256 bits)', software: true });
  assert.equal(await lightReason(win), 'llvmpipe (LLVM 19.1.7, 256 bits)');
  assert.equal(await win.page.evaluate(() => window.__auroraCanvasSeen), false);
  await win.close();
});
