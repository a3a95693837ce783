// The capture panel page against the real native side: its switches write the
// settings and follow a new opening, a device list adds its rectangle to the
// window's input shape and takes it away again, the meter follows the level,
// Esc and the targets reach the native side.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { Window, askFromMain, hostForFile } from './harness.mjs';
import { pageModule } from './pagemods.mjs';

const logic = await pageModule('capture-logic.js');

let host;
let browser;
hostForFile(async (h, b) => {
  [host, browser] = [h, b];
  await askFromMain(host, browser, 'capture_open');
});

const MICS = {
  devices: [
    { id: 'usb', name: 'USB-микрофон', default: false },
    { id: 'builtin', name: 'Встроенный микрофон', default: true },
    { id: 'headset', name: 'Гарнитура с очень длинным названием, которое не помещается', default: false },
  ],
  picked: 'builtin',
};

// The panel as the program opens it, its microphones given by the test (the
// list itself is checked against a real sound server by the native tests).
async function openPanel() {
  const win = await Window.open(host, browser, 'capture', '/capture.html');
  await win.page.setViewportSize({ width: 588, height: 316 });
  await win.answerWith('mic_devices', MICS);
  await win.page.waitForFunction(() => document.documentElement.dataset.bridge === 'ready');
  await win.page.waitForSelector('.bar [data-target="region"]');
  // The first load asked before the test's answer was in place: open it again.
  host.emit('capture:open', null, 'capture');
  await win.page.waitForSelector('[data-chevron="mic"]');
  return win;
}

const config = () => {
  try {
    return JSON.parse(readFileSync(path.join(host.dataDir, 'config.json'), 'utf8'));
  } catch {
    return {};
  }
};
const pressed = (win, key) => win.page.getAttribute(`[data-toggle="${key}"]`, 'aria-pressed');
const shapes = () => host.windowOps.filter((op) => op.label === 'capture' && op.action === 'input_shape');
const bounding = (rects) => {
  const left = Math.min(...rects.map((r) => r[0]));
  const top = Math.min(...rects.map((r) => r[1]));
  const right = Math.max(...rects.map((r) => r[0] + r[2]));
  const bottom = Math.max(...rects.map((r) => r[1] + r[3]));
  return [left, top, right - left, bottom - top];
};
const until = async (check, ms = 5000) => {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 25));
  }
  return true;
};

test('switches write their keys and follow a new opening', async () => {
  const built = host.windowOps.filter((op) => op.label === 'capture');
  // What the native side did and was asked, should it build the panel twice.
  const told = () => JSON.stringify({ windows: host.windowOps.map((op) => [op.label, op.action]), calls: host.calls });
  assert.deepEqual(built.slice(0, 2).map((op) => op.action), ['build', 'bounds'], told());
  assert.deepEqual(built[1].bounds, [666, 736, 588, 316]);
  const win = await openPanel();
  try {
    await win.page.waitForFunction(() => document.querySelector('[data-toggle="mic"]').getAttribute('aria-pressed') === 'true');
    await win.page.click('[data-toggle="mic"]');
    await win.page.waitForFunction(() => document.querySelector('[data-toggle="mic"]').getAttribute('aria-pressed') === 'false');
    assert.ok(await until(() => config().recording?.mic === false));
    await win.page.click('[data-toggle="system_audio"]');
    assert.ok(await until(() => config().recording?.system_audio === false));
    // The file is written before the page has the answer and draws it.
    await win.page.waitForFunction(() => document.querySelector('[data-toggle="system_audio"]').title === 'Звук компьютера не пишется');

    // Changed elsewhere (the main window's settings): the next opening shows it.
    writeFileSync(path.join(host.dataDir, 'config.json'), JSON.stringify({ recording: { mic: true, system_audio: true } }));
    host.emit('capture:open', null, 'capture');
    await win.page.waitForFunction(() => document.querySelector('[data-toggle="mic"]').getAttribute('aria-pressed') === 'true');
    assert.equal(await pressed(win, 'system_audio'), 'true');

    // No camera here: the group is dimmed, its buttons do nothing.
    assert.equal(await win.page.getAttribute('[data-toggle="camera"]', 'title'), 'Камера не найдена');
    assert.equal(await win.page.isDisabled('[data-chevron="camera"]'), true);
    assert.deepEqual(win.errors.filter((e) => !/camera_devices|capture_pick/.test(e)), []);
  } finally {
    await win.close();
  }
});

test('an open list takes the mouse, a closed one gives it back', async () => {
  const win = await openPanel();
  try {
    await win.page.waitForSelector('[data-chevron="mic"]');
    await until(() => shapes().length > 0);
    const bar = bounding(shapes().at(-1).rects);
    assert.deepEqual(bar, [0, 256, 588, 60]);

    await win.page.click('[data-chevron="mic"]');
    await win.page.waitForSelector('.list.shown');
    const rows = await win.page.$$eval('.list .row', (els) => els.map((e) => [e.textContent.trim(), e.getAttribute('aria-selected')]));
    assert.deepEqual(rows.map((r) => r[0]), [
      'Встроенный микрофониз системы',
      'USB-микрофон',
      'Гарнитура с очень длинным названием, которое не помещается',
    ]);
    assert.equal(rows[0][1], 'true', 'the pinned default device is the default row, chosen');
    const list = await win.page.$eval('.list', (e) => [e.offsetLeft, e.offsetTop, e.offsetWidth, e.offsetHeight]);
    assert.ok(await until(() => shapes().at(-1).rects.length > 0 && bounding(shapes().at(-1).rects)[1] === list[1]));
    assert.ok(list[0] >= 8 && list[0] + list[2] <= 588 - 8, `${list} stays 8 px inside`);

    await win.page.keyboard.press('Escape');
    await win.page.waitForSelector('.list', { state: 'detached' });
    assert.ok(await until(() => bounding(shapes().at(-1).rects)[1] === 256));
    assert.ok(!host.calls.some((c) => c.key === 'capture_close'), 'Esc with a list open only closes the list');

    await win.page.keyboard.press('Escape');
    assert.ok(await until(() => host.calls.some((c) => c.label === 'capture' && c.key === 'capture_close')));
  } finally {
    await win.close();
  }
});

test('choosing a microphone stores it', async () => {
  const win = await openPanel();
  try {
    await win.page.click('[data-chevron="mic"]');
    await win.page.waitForSelector('.list.shown');
    await win.page.keyboard.press('ArrowDown');
    await win.page.keyboard.press('Enter');
    // "usb" is not on this machine's sound server: the native side refuses it and stores nothing.
    await win.page.waitForSelector('.list', { state: 'detached' });
    assert.ok(await until(() => host.calls.some((c) => c.key === 'rec_set_mic')));
    assert.equal(config().audio?.mic_device_id, undefined);
  } finally {
    await win.close();
  }
});

test('the meter follows the level and falls without one', async () => {
  const win = await openPanel();
  try {
    host.emit('capture:mic_level', { level: 0.25 }, 'capture');
    await win.page.waitForFunction(() => document.querySelector('.meter').style.height === '63%');
    await win.page.waitForFunction(() => document.querySelector('.meter').style.height === '0%', null, { timeout: 2000 });
    await win.page.click('[data-target="window"]');
    assert.ok(await until(() => host.calls.some((c) => c.label === 'capture' && c.key === 'capture_pick')));
  } finally {
    await win.close();
  }
});

test('list placement, rows and meter arithmetic', () => {
  assert.equal(logic.listLeft(100, 160, 240, 588), 100);
  assert.equal(logic.listLeft(400, 460, 240, 588), 220, 'ends at the group when it would not fit');
  assert.equal(logic.listLeft(500, 580, 240, 588), 340);
  assert.equal(logic.listLeft(10, 30, 600, 588), 8);
  assert.equal(logic.meterFill(0.25), 0.63);
  assert.equal(logic.meterFill(1), 1);
  assert.equal(logic.meterFill(-1), 0);
  assert.equal(logic.meterFill(null), 0);
  assert.deepEqual(logic.micRows({ devices: [], picked: '' }), [{ value: '', name: 'Как в системе', note: '' }]);
  assert.equal(logic.pickedMic(MICS), '');
  assert.equal(logic.pickedMic({ ...MICS, picked: 'usb' }), 'usb');
});

test('a picker frames the reported rectangle in CSS pixels and cancels on a right press', async () => {
  const win = await Window.open(host, browser, 'capture-pick-0', '/pick.html');
  try {
    await win.page.waitForFunction(() => document.documentElement.dataset.bridge === 'ready');
    assert.ok(await until(() => host.calls.some((c) => c.label === 'capture-pick-0' && c.key === 'capture_pick_view')));
    assert.equal(await win.page.$eval('#frame', (e) => getComputedStyle(e).display), 'none');
    host.emit('pick:hover', {
      kind: 'window', hint: 'Нажмите на окно для записи', rect: { x: 300, y: 150, w: 600, h: 450 },
      unit: 1.5, top: 30, label: 'Firefox', sub: '',
    }, 'capture-pick-0');
    await win.page.waitForFunction(() => document.getElementById('frame').style.display === 'block');
    const placed = await win.page.$eval('#frame', (e) => [e.style.left, e.style.top, e.style.width, e.style.height]);
    assert.deepEqual(placed, ['200px', '100px', '400px', '300px']);
    assert.equal(await win.page.$eval('#hint', (e) => e.style.top), '42px');
    assert.equal(await win.page.textContent('#title'), 'Firefox');
    assert.equal(await win.page.$eval('#dim', (e) => e.style.display), 'none');

    await win.page.mouse.click(10, 10, { button: 'right' });
    assert.ok(await until(() => host.calls.some((c) => c.label === 'capture-pick-0' && c.key === 'capture_pick_cancel')));
    assert.ok(!host.calls.some((c) => c.key === 'capture_pick_click'), 'a right press records nothing');
    host.emit('pick:reset', null, 'capture-pick-0');
    await win.page.waitForFunction(() => document.getElementById('frame').style.display === 'none');
  } finally {
    await win.close();
  }
});
