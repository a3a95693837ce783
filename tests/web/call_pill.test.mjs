// The call pill: its texts as tables, and the page itself in headless
// Chromium against the test host, driven by the native side's events.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { TestHost, Window, launchBrowser } from './harness.mjs';
import { pageModule } from './pagemods.mjs';

const view = await pageModule('call-view.js');

describe('pill texts', () => {
  test('timer, size and voices', () => {
    for (const [s, want] of [[0, '0:00'], [59, '0:59'], [61, '1:01'], [3600, '1:00:00'], [3725, '1:02:05']])
      assert.equal(view.clock(s), want);
    for (const [b, want] of [[0, ''], [1, '· 1 МБ'], [999999999, '· 1000 МБ'], [1250000000, '· 1,3 ГБ'], [2e9, '· 2,0 ГБ']])
      assert.equal(view.sizeText(b), want, String(b));
    for (const [n, want] of [[2, ''], [3, '· 3 голоса'], [5, '· 5 голосов'], [11, '· 11 голосов'], [21, '· 21 голос']])
      assert.equal(view.voicesText(n, false), want, String(n));
    assert.equal(view.voicesText(5, true), '');
  });

  test('401 lines keep the last 400', () => {
    let lines = [];
    for (let i = 0; i < 401; i++) lines = view.addLine(lines, i % 2 ? 'me' : 'them', `l${i}`);
    assert.equal(lines.length, 400);
    assert.equal(lines[0].text, 'l1');
    assert.equal(lines[399].text, 'l400');
  });

  test('warnings: own speech never clears, sticky ones nothing clears', () => {
    assert.equal(view.lineClearsWarning('me', false), false);
    assert.equal(view.lineClearsWarning('them', false), true);
    assert.equal(view.lineClearsWarning('them', true), false);
    assert.ok(view.STICKY_WARNINGS.includes('video_failed'));
    // Sound that is gone stays told until it is back; its return is cleared by the other side's speech.
    for (const kind of ['mic_lost', 'computer_sound_lost', 'sound_lost', 'sound_server_lost'])
      assert.ok(view.STICKY_WARNINGS.includes(kind), kind);
    for (const kind of ['mic_back', 'computer_sound_back', 'sound_back', 'sound_server_back'])
      assert.ok(!view.STICKY_WARNINGS.includes(kind), kind);
  });

  test('result card texts', () => {
    const cases = [
      [{ app: 'Zoom', minutes: 12, lines: 40, call: true }, 'Созвон закончен · Zoom', 'Расшифровка сохранена · 12 мин · 40 реплик.'],
      [{ video: true, call: false, minutes: 3, lines: 9 }, 'Запись сохранена', 'Видео в папке записей, расшифровка в Истории · 3 мин.'],
      [{ video: false, call: true, app: 'Discord' }, 'Созвон закончен · Discord', 'Видео не собралось. Звук и расшифровка в Истории.'],
      [{ minutes: 0, lines: 0 }, 'Созвон закончен', 'Расшифровка сохранена.'],
      // 37 seconds round to one minute: the seconds are said instead.
      [{ app: 'Zoom', minutes: 1, seconds: 37, lines: 2, call: true }, 'Созвон закончен · Zoom', 'Расшифровка сохранена · 37 с · 2 реплик.'],
      [{ minutes: 2, seconds: 95, lines: 0, call: true }, 'Созвон закончен', 'Расшифровка сохранена · 2 мин.'],
      // A video that kept less picture than sound says how much, as the
      // native side measured it: 39 of 40 whole seconds can be 1.9 s short.
      [{ video: true, call: false, minutes: 1, seconds: 40, picture_seconds: 7, picture_short: true }, 'Запись сохранена',
        'Видео в папке записей, расшифровка в Истории · 40 с. Картинка\u00a0— 7 с из 40 с.'],
      [{ video: true, call: false, minutes: 2, seconds: 125, picture_seconds: 60, picture_short: true }, 'Запись сохранена',
        'Видео в папке записей, расшифровка в Истории · 2 мин. Картинка\u00a0— 1 мин из 2 мин 5 с.'],
      [{ video: true, call: false, minutes: 1, seconds: 40, picture_seconds: 39, picture_short: true }, 'Запись сохранена',
        'Видео в папке записей, расшифровка в Истории · 40 с. Картинка\u00a0— 39 с из 40 с.'],
      [{ video: true, call: false, minutes: 1, seconds: 40, picture_seconds: 39, picture_short: false }, 'Запись сохранена',
        'Видео в папке записей, расшифровка в Истории · 40 с.'],
      [{ video: false, call: false, seconds: 40, picture_seconds: 7, picture_short: true }, 'Запись сохранена',
        'Видео не собралось. Звук и расшифровка в Истории.'],
    ];
    for (const [saved, title, text] of cases) assert.deepEqual(view.resultTexts(saved), { title, text });
  });

  test('a countdown at 0 shows no arc and no digit', () => {
    assert.deepEqual(view.ringAt(0, 3000), { offset: view.RING_LENGTH, arc: false, digit: '' });
    assert.equal(view.ringAt(2500, 3000).digit, '3');
    assert.equal(view.ringAt(1, 3000).digit, '1');
    assert.equal(view.failureText(''), 'Команда не выполнилась');
    assert.equal(view.failureText('x'.repeat(300)).length, 180);
  });
});

const shots = process.env.VELMORA_SHOTS || '';
let host;
let browser;

before(async () => {
  host = await TestHost.start();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

async function pill() {
  const win = await Window.open(host, browser, 'call', '/call.html');
  await win.page.setViewportSize({ width: 380, height: 110 });
  await win.page.waitForFunction(() => document.documentElement.dataset.ready === '1', null, { timeout: 10000 });
  return win;
}

async function shot(win, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await win.page.screenshot({ path: path.join(shots, `${name}.png`) });
}

const text = (win, sel) => win.page.textContent(sel);
const visible = (win, sel) => win.page.isVisible(sel);

describe('pill page', () => {
  test('asks for a detected call, records, shows a refused command and the result', async () => {
    const win = await pill();
    try {
      host.emit('call:detected', { ask: true, app: 'Zoom', exe: 'zoom.exe' });
      await win.page.waitForFunction(() => document.getElementById('line').textContent === 'Записать?');
      assert.equal(await text(win, '#title'), 'Похоже, идёт созвон в Zoom');
      assert.ok(await win.page.isVisible('text=Только звук'));
      await shot(win, 'ask');

      host.emit('call:started', { app: 'Zoom', video: false, mic: true, mode: 'audio' });
      await win.page.waitForFunction(() => document.getElementById('card').classList.contains('compact'));
      host.emit('call:state', { elapsed_sec: 65, voices: 3 });
      await win.page.waitForFunction(() => document.getElementById('timer').textContent === '1:05');
      assert.ok(await visible(win, '#dot'));
      assert.equal(await text(win, '#voices'), '· 3 голоса');
      await shot(win, 'recording');

      // Nothing records in the host: its refusal appears on the card.
      await win.page.click('#pause');
      await win.page.waitForFunction(() => document.getElementById('line').textContent === 'Запись не идёт.');
      assert.ok(await win.page.$eval('#line', (e) => e.classList.contains('warn')));
      await shot(win, 'refused');

      host.emit('call:warning', { kind: 'no_far_side', text: 'Собеседника не слышно.' });
      host.emit('call:line', { side: 'me', text: 'алло' });
      await win.page.waitForTimeout(200);
      assert.equal(await text(win, '#line'), 'Собеседника не слышно.', 'own speech cleared the warning');
      host.emit('call:line', { side: 'them', text: 'слышу' });
      await win.page.waitForFunction(() => document.getElementById('line').textContent === 'Собеседник: слышу');

      host.emit('call:stopping', {});
      await win.page.waitForFunction(() => document.getElementById('title').textContent === 'Собираю расшифровку…');
      host.emit('call:saved', { app: 'Zoom', call: true, minutes: 2, lines: 14 });
      await win.page.waitForFunction(() => document.getElementById('title').textContent === 'Созвон закончен · Zoom');
      assert.equal(await text(win, '#line'), 'Расшифровка сохранена · 2 мин · 14 реплик.');
      assert.ok(!(await visible(win, '#voices')), 'the voices of the finished recording stayed');
      assert.ok(!(await visible(win, '#stop')));
      await shot(win, 'saved');
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
    }
  });

  // A warning grows the bar to 380 × 104, its window keeping its right edge
  // and the edge its head row stands on: the bottom one, or the top one below
  // a recorded region (the native side marks that "head-first"). Pause and
  // stop stand as far from that corner on the warning as on the bar, before
  // the window has grown and after.
  test('a warning over the bar leaves its pause and stop where they stood', async () => {
    const rows = [
      { bar: 332, mode: 'window', headFirst: false, kind: 'audio_fallback', text: 'Звук программы не взялся — пишется весь звук компьютера.' },
      { bar: 332, mode: 'audio', headFirst: false, kind: 'no_far_side', text: 'Собеседника не слышно.' },
      { bar: 240, mode: 'region', headFirst: true, kind: 'camera_failed', text: 'Камера не включилась — экран пишется без неё.' },
    ];
    for (const row of rows) {
      const win = await pill();
      // Read once the card's fade-in has ended: it comes from 6 px higher.
      const fromCorner = async () => {
        await win.page.waitForFunction(() => document.getElementById('card').getAnimations().length === 0);
        return win.page.$$eval(
          '#pause, #stop',
          (els, headFirst) =>
            els.map((e) => {
              const r = e.getBoundingClientRect();
              return [innerWidth - r.right, headFirst ? r.top : innerHeight - r.bottom, r.width, r.height];
            }),
          row.headFirst,
        );
      };
      try {
        await win.page.setViewportSize({ width: row.bar, height: 56 });
        if (row.headFirst) await win.page.evaluate(() => document.documentElement.classList.add('head-first'));
        host.emit('call:started', { app: 'Zoom', video: row.mode !== 'audio', mic: true, mode: row.mode });
        await win.page.waitForFunction(() => document.getElementById('card').classList.contains('compact'));
        const bar = await fromCorner();
        host.emit('call:warning', { kind: row.kind, text: row.text });
        await win.page.waitForFunction((t) => document.getElementById('line').textContent === t, row.text);
        assert.deepEqual(await fromCorner(), bar, `${row.kind}, the window not grown yet`);
        await win.page.setViewportSize({ width: 380, height: 104 });
        assert.deepEqual(await fromCorner(), bar, `${row.kind}, the window grown`);
        await shot(win, `warning_${row.kind}`);
      } finally {
        await win.close();
      }
    }
  });

  test('a second recording within 12 s is not hidden by the first result', async () => {
    const win = await pill();
    try {
      await win.page.clock.install();
      host.emit('call:saved', { app: 'Zoom', call: true, minutes: 1 });
      await win.page.waitForFunction(() => document.getElementById('title').textContent.startsWith('Созвон закончен'));
      await win.page.clock.runFor(8000);
      host.emit('call:started', { app: 'Discord', video: false, mode: 'audio' });
      await win.page.waitForFunction(() => document.getElementById('card').classList.contains('compact'));
      await win.page.clock.runFor(6000);
      assert.ok(await visible(win, '#stop'), 'the recording row went away');
      assert.equal(await text(win, '#title'), 'Discord');
    } finally {
      await win.close();
    }
  });

  test('the drag hint of a recorded region goes with the recording', async () => {
    const win = await pill();
    const hint = () => win.page.$eval('#card', (e) => e.title);
    try {
      host.emit('call:started', { app: 'Область', video: true, mic: true, mode: 'region' });
      await win.page.waitForFunction(() => document.getElementById('card').classList.contains('region'));
      assert.equal(await hint(), 'Потяните — область поедет следом');
      host.emit('call:stopping', {});
      await win.page.waitForFunction(() => document.getElementById('title').textContent === 'Собираю видео и расшифровку…');
      assert.equal(await hint(), '', 'the hint stayed on the saving card');
      host.emit('call:saved', { app: 'Область', video: true, minutes: 1 });
      await win.page.waitForFunction(() => document.getElementById('title').textContent.startsWith('Запись сохранена'));
      assert.equal(await hint(), '');
    } finally {
      await win.close();
    }
  });

  test('a countdown at 0 shows an empty ring', async () => {
    const win = await pill();
    try {
      host.emit('countdown:start', { left_ms: 0, total_ms: 3000, title: 'Экран', region: false });
      await win.page.waitForFunction(() => document.getElementById('card').classList.contains('counting'));
      await win.page.waitForTimeout(100);
      assert.equal(await text(win, '#digit'), '');
      assert.equal(await win.page.$eval('#ring .arc', (e) => e.style.visibility), 'hidden');
      assert.ok(await visible(win, '#cancel'));
      await shot(win, 'countdown');
    } finally {
      await win.close();
    }
  });
});
