// The region selector page against the real native side: a drag records its
// rectangle in desktop units, a click or a small rectangle records nothing,
// one rectangle across monitors, views for other windows ignored, the size
// caption at scale 1.5, and Esc giving up. Also the frame page's marks.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { Window, askFromMain, hostForFile } from './harness.mjs';

let host;
let browser;
hostForFile(async (h, b) => {
  [host, browser] = [h, b];
  await askFromMain(host, browser, 'rec_show_region');
});

const until = async (check, ms = 5000) => {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 25));
  }
  return true;
};

// The selector as the native side laid it over its monitor; `scale` is the
// monitor's device pixel ratio.
async function openSelector(scale = 1) {
  const viewport = { width: Math.round(1920 / scale), height: Math.round(1080 / scale) };
  const win = await Window.open(host, browser, 'region-0', '/region.html', { device: { deviceScaleFactor: scale, viewport } });
  win.starts = [];
  win.page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/rec_start_region') win.starts.push(JSON.parse(r.postData()));
  });
  await win.page.waitForFunction(() => document.documentElement.dataset.bridge === 'ready');
  return win;
}

async function drag(win, from, to) {
  await win.page.mouse.move(from[0], from[1]);
  await win.page.mouse.down();
  await win.page.mouse.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
  await win.page.mouse.move(to[0], to[1]);
  await win.page.mouse.up();
}

const calls = (key) => host.calls.filter((c) => c.label === 'region-0' && c.key === key).length;
const hasRect = (win) => win.page.evaluate(() => document.body.classList.contains('has-rect'));

test('the native side laid one selector over the monitor and focused it', async () => {
  const ops = () => host.windowOps.filter((op) => op.label === 'region-0').map((op) => op.action);
  // The selector's window operations may come after the call that asked for them has answered.
  await until(() => ops().length >= 5);
  assert.deepEqual(ops().slice(0, 5), ['build', 'bounds', 'show', 'focus', 'bounds']);
  assert.equal(host.windowOps.find((op) => op.label === 'region-0').url, 'region.html');
});

test('a drag records its rectangle at once; a click or a small one records nothing', async () => {
  const win = await openSelector();
  try {
    await win.page.mouse.click(500, 500);
    await drag(win, [400, 300], [463, 500]); // 63 × 200
    assert.equal(await hasRect(win), false);
    await drag(win, [700, 500], [100, 200]);
    assert.ok(await until(() => win.starts.length === 1));
    assert.deepEqual(win.starts[0], { x: 100, y: 200, w: 600, h: 300 });
    assert.ok(calls('rec_region_began') >= 3, 'every press begins a rectangle');
    assert.equal(await hasRect(win), false, 'the page is reset before recording');
    await win.page.keyboard.press('Escape');
    assert.ok(await until(() => calls('rec_region_cancel') === 1));
    assert.deepEqual(win.errors.filter((e) => !/rec_start_region/.test(e)), []);
  } finally {
    await win.close();
  }
});

test('adjusting at scale 1.5: caption, bar, views for other windows, a drag elsewhere', async () => {
  writeFileSync(path.join(host.dataDir, 'config.json'), JSON.stringify({ recording: { region_instant: false } }));
  const win = await openSelector(1.5);
  try {
    host.emit('region:reset', { label: 'region-0', instant: false, max_h: 1080, origin: { x: 0, y: 0 }, top: 0 });
    await win.page.waitForFunction(() => document.getElementById('hint-text').textContent === 'Выделите область, потом поправьте рамку');
    await drag(win, [100, 100], [201, 175]); // 101 × 75 CSS px
    assert.equal(await win.page.textContent('#size'), '152 × 112');
    assert.equal(await win.page.isVisible('#bar'), true);
    assert.equal(win.starts.length, 0);
    if (process.env.VELMORA_SHOTS) await win.page.screenshot({ path: path.join(process.env.VELMORA_SHOTS, 'region-adjust.png') });

    // A view for another monitor's window changes nothing here.
    host.emit('region:reset', { label: 'region-2', instant: true, max_h: 0, origin: { x: 9, y: 9 }, top: 0 });
    host.emit('region:clear', { from: 'region-0' });
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(await hasRect(win), true);

    // Moved by its inside, then recorded with Enter, in desktop units.
    await drag(win, [150, 130], [170, 140]);
    await win.page.keyboard.press('Enter');
    assert.ok(await until(() => win.starts.length === 1));
    assert.deepEqual(win.starts[0], { x: 180, y: 165, w: 152, h: 113 });

    // A rectangle begun on another monitor clears this one.
    await drag(win, [300, 300], [500, 500]);
    assert.equal(await hasRect(win), true);
    host.emit('region:clear', { from: 'region-1' });
    await win.page.waitForFunction(() => !document.body.classList.contains('has-rect'));
  } finally {
    await win.close();
  }
});

test('a right press gives up', async () => {
  const win = await openSelector();
  try {
    const before = calls('rec_region_cancel');
    await win.page.mouse.click(300, 300, { button: 'right' });
    assert.ok(await until(() => calls('rec_region_cancel') === before + 1));
  } finally {
    await win.close();
  }
});

test('the frame page takes its marks from the address and the classes', async () => {
  const context = await browser.newContext({ deviceScaleFactor: 1.25 });
  const page = await context.newPage();
  try {
    await page.route('**/*', (route) => {
      const url = new URL(route.request().url());
      return host.request({ page: 0, label: 'regionframe', url: route.request().url() }, {
        scheme: 'page', method: 'GET', path: url.pathname, query: url.search.replace(/^\?/, ''), headers: {}, body: null,
      }).then((a) => route.fulfill({ status: a.status, contentType: a.mime, body: Buffer.from(a.body, 'base64') }));
    });
    await page.setViewportSize({ width: 646, height: 366 });
    await page.goto('http://vl.localhost/frame.html?soon');
    // The line's width as the page asks for it (the browser may snap what it draws).
    const look = () => page.$eval('#line', (e) => {
      const s = getComputedStyle(e);
      return [getComputedStyle(document.documentElement).getPropertyValue('--line'), s.borderTopStyle, s.borderTopColor];
    });
    assert.deepEqual(await look(), ['2.4px', 'dashed', 'rgba(120, 222, 250, 0.95)']);
    await page.evaluate(() => document.documentElement.classList.remove('soon'));
    assert.deepEqual(await look(), ['2.4px', 'solid', 'rgb(255, 107, 107)']);
    await page.evaluate(() => document.documentElement.classList.add('paused'));
    assert.deepEqual(await look(), ['2.4px', 'dashed', 'rgb(245, 192, 77)']);
  } finally {
    await context.close();
  }
});
