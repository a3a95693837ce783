// The recording window and the camera bubble against the real native side:
// the window list, its choice and start, every warning view with its plurals
// and buttons, the height the page asks for; the bubble's frames as bytes,
// its pause and its notes. VELMORA_SHOTS=<folder> keeps a picture of each.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { TestHost, Window, launchBrowser } from './harness.mjs';
import { pageModule } from './pagemods.mjs';

const logic = await pageModule('rec-logic.js');
const shots = process.env.VELMORA_SHOTS || '';

let host;
let browser;
let main;

before(async () => {
  host = await TestHost.start();
  browser = await launchBrowser();
  main = await Window.open(host, browser, 'main', '/index.html', { quiet: true });
  await main.page.waitForFunction(() => document.documentElement.dataset.bridge === 'ready');
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

async function shot(win, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await win.page.screenshot({ path: path.join(shots, `${name}.png`), omitBackground: true });
}

const WINDOWS = [
  { hwnd: 4194311, pid: 4242, exe: 'gedit', app: 'Текстовый редактор', title: 'заметки.txt — ~/Документы', icon: null },
  { hwnd: 4194400, pid: 4243, exe: 'firefox', app: 'firefox', title: '<b>Не разметка</b>', icon: null },
];

// The window as the native side makes it (rec_show_pick), its list given by the test.
async function recWindow() {
  await main.page.evaluate(() => window.__VL__.core.invoke('rec_show_pick'));
  const win = await Window.open(host, browser, 'rec', '/rec.html');
  await win.page.setViewportSize({ width: 420, height: 560 });
  await win.answerWith('rec_windows', WINDOWS);
  await win.page.waitForFunction(() => document.documentElement.dataset.bridge === 'ready'
    && document.getElementById('list').textContent !== 'Ищу окна…');
  // The list again, now the test's.
  host.emit('rec:view', { view: 'pick' }, 'rec');
  return win;
}

const lastBounds = (label) => host.windowOps.filter((op) => op.label === label && op.action === 'bounds').at(-1)?.bounds;

test('plurals and texts of the warning views', () => {
  assert.equal(logic.minutesWord(21), 'минуты');
  assert.equal(logic.minutesWord(5), 'минут');
  assert.equal(logic.minutesWord(11), 'минут');
  assert.equal(logic.minutesWord(111), 'минут');
  assert.equal(logic.minutesWord(101), 'минуты');
  assert.equal(logic.gb(2.5), '2,5\u00a0ГБ');
  const running = logic.describe({ view: 'low_disk', phase: 'running', minutes: 21, disk: '/home', free_gb: 3.5, need_gb: 5 });
  assert.equal(running.text, 'На диске /home осталось 3,5\u00a0ГБ — запись продлится ещё около 21\u00a0минуты. Потом она остановится сама, видео сохранится.');
  assert.deepEqual(running.buttons.map((b) => b.cmd), ['rec_stop', 'rec_close']);
  assert.match(logic.describe({ view: 'low_disk', phase: 'running', minutes: 0 }).text, /около 1\u00a0минуты/);
  assert.deepEqual(logic.describe({ view: 'low_disk', phase: 'start', volume: 'app', disk: '/' }).buttons.map((b) => b.text), ['Закрыть']);
  assert.deepEqual(logic.describe({ view: 'low_disk', phase: 'start', disk: '/mnt' }).buttons.map((b) => b.cmd),
    ['rec_open_settings', 'rec_close']);
  const extra = (v) => logic.describe({ view: 'error', ...v }).buttons.map((b) => b.text);
  assert.deepEqual(extra({ text: 'x', retry_pick: true, privacy: 'screen' }), ['Выбрать другое окно', 'Закрыть']);
  assert.deepEqual(extra({ text: 'x', privacy: 'screen' }), ['Открыть Системные настройки', 'Закрыть']);
  assert.deepEqual(extra({ text: 'Нет ПАПКИ для записей' }), ['Настройки записи', 'Закрыть']);
  assert.deepEqual(extra({ text: 'Камера занята' }), ['Закрыть']);
  assert.equal(logic.initial('ёлка'), 'Ё');
  assert.equal(logic.initial(''), '?');
  assert.deepEqual(logic.keepChosen({ hwnd: 1, pid: 2 }, [{ hwnd: 1, pid: 3 }]), null);
});

test('the window list: chosen, started, and refused by the native side', async () => {
  const win = await recWindow();
  try {
    await win.page.waitForSelector('.row');
    assert.equal(await win.page.textContent('#title'), 'Что записать?');
    assert.equal(await win.page.locator('.row').count(), 2);
    // Titles of other programs are text, never markup.
    assert.equal(await win.page.textContent('.row:nth-child(2) .title'), '<b>Не разметка</b>');
    assert.equal(await win.page.textContent('.row:nth-child(1) .icon'), 'Т');
    assert.equal(await win.page.isDisabled('#buttons .primary'), true);
    assert.equal(await win.page.textContent('.hint'), 'Свёрнутые окна не показываются.');
    await win.page.click('.row:nth-child(1)');
    assert.equal(await win.page.isDisabled('#buttons .primary'), false);
    await shot(win, 'rec_pick');
    // These windows are not on the display: the native start refuses and shows why.
    await win.page.click('#buttons .primary');
    await win.page.waitForFunction(() => document.body.dataset.view === 'error');
    assert.equal(await win.page.textContent('#title'), 'Запись не началась');
    assert.equal(await win.page.textContent('#text'), 'Этого окна уже нет. Выберите окно заново.');
    assert.deepEqual(await win.page.$$eval('#buttons button', (b) => b.map((x) => x.textContent)), ['Выбрать другое окно', 'Закрыть']);
    // The page asked for its height: 400 wide, the card's height.
    await new Promise((r) => setTimeout(r, 300));
    const bounds = lastBounds('rec');
    assert.equal(bounds[2], 400);
    assert.ok(bounds[3] >= 140 && bounds[3] < 300, String(bounds));
    await shot(win, 'rec_error');
    // Back to the list.
    await win.page.click('text=Выбрать другое окно');
    await win.page.waitForFunction(() => document.body.dataset.view === 'pick');
    await win.page.waitForSelector('.row');
  } finally {
    await win.context.close();
  }
});

test('low-disk views: Esc stays, buttons reach the native side', async () => {
  const win = await recWindow();
  try {
    await win.page.waitForSelector('.row');
    host.emit('rec:view', { view: 'low_disk', phase: 'running', minutes: 21, disk: '/home', free_gb: 3.5, need_gb: 5, volume: 'recordings' }, 'rec');
    await win.page.waitForFunction(() => document.body.dataset.view === 'low_disk');
    assert.match(await win.page.textContent('#text'), /около 21\u00a0минуты/);
    await shot(win, 'rec_low_disk');
    const before = host.calls.length;
    await win.page.keyboard.press('Escape');
    await new Promise((r) => setTimeout(r, 200));
    assert.ok(!host.calls.slice(before).some((c) => c.key === 'rec_close'));
    host.emit('rec:view', { view: 'notice', phase: 'call', title: 'Видео не началось', text: 'Созвон записывается звуком.' }, 'rec');
    await win.page.waitForFunction(() => document.body.dataset.view === 'notice');
    await win.page.click('text=Понятно');
    await new Promise((r) => setTimeout(r, 300));
    assert.ok(host.windowOps.some((op) => op.label === 'rec' && op.action === 'hide'));
  } finally {
    await win.context.close();
  }
});

// A real JPEG from ffmpeg's test picture.
function writeFrame(file) {
  mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('ffmpeg', ['-y', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x180', '-frames:v', '1',
    '-update', '1', file]);
}

test('the bubble shows frames as they come, its pause and its note', async () => {
  const win = await Window.open(host, browser, 'campreview', '/campreview.html');
  try {
    await win.page.setViewportSize({ width: 288, height: 162 });
    await win.page.waitForFunction(() => document.documentElement.dataset.bridge === 'ready');
    assert.equal(await win.page.textContent('#message'), 'Камера запускается…');
    host.emit('campreview:note', { text: 'Камера не открылась — возможно, её занимает другая программа. Пробую снова…' }, 'campreview');
    await win.page.waitForFunction(() => document.getElementById('message').textContent.startsWith('Камера не открылась'));
    await shot(win, 'campreview_note');
    host.emit('campreview:note', { text: '' }, 'campreview');
    writeFrame(path.join(host.dataDir, 'work', 'camera-preview.jpg'));
    await win.page.waitForFunction(() => document.getElementById('card').classList.contains('live')
      && document.getElementById('picture').naturalWidth === 320);
    await win.page.hover('#card');
    await shot(win, 'campreview_live');
    host.emit('call:paused', { paused: true }, 'campreview');
    await win.page.waitForFunction(() => document.getElementById('message').textContent === 'Пауза'
      && !document.getElementById('card').classList.contains('live'));
    host.emit('call:paused', { paused: false }, 'campreview');
    writeFrame(path.join(host.dataDir, 'work', 'camera-preview.jpg'));
    await win.page.waitForFunction(() => document.getElementById('card').classList.contains('live'));
    await win.page.click('#close');
    await new Promise((r) => setTimeout(r, 300));
    assert.ok(host.calls.some((c) => c.label === 'campreview' && c.key === 'campreview_close'));
    // Closed by the user: the same fresh file is not served any more.
    writeFrame(path.join(host.dataDir, 'work', 'camera-preview.jpg'));
    const size = await win.page.evaluate(() => window.__VL__.core.invoke('campreview_frame').then((b) => b.byteLength));
    assert.equal(size, 0);
  } finally {
    await win.context.close();
  }
});
