// Values of the video tab and its design-system builders in node: export
// failure keys and footer states, the stage fit, the time ruler and playhead.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageModule } from './pagemods.mjs';

const V = await pageModule('vals-video.js');
const ds = await pageModule('ds.js');
const NB = '\u00a0';

describe('export failure keys', () => {
  const cases = [
    ['Не найден FFmpeg рядом с программой', { state: 'error', reason: 'noffmpeg' }],
    ['Ролик не найден: /rec/a.mp4', { state: 'error', reason: 'source' }],
    ['Настройки выгрузки не читаются: stage', { state: 'error', reason: 'reopen' }],
    ['Нет доступа к папке «Видео»', { state: 'error', reason: 'protected' }],
    ['Папка для выгрузки не найдена', { state: 'error', reason: 'exportdir' }],
    ['Нельзя сохранить поверх самой записи', { state: 'error', reason: 'targetsrc' }],
    ['Обои не загрузились', { state: 'error', reason: 'wallpaper' }],
    ['Кончилось место на диске', { state: 'nospace' }],
    ['Места: нужно около 2,1 ГБ, а на диске D: свободно 1,2 ГБ', { state: 'nospace', need: '2,1 ГБ', drive: 'D:', free: '1,2 ГБ' }],
    ['нужно около 300 МБ, на диске «Data» свободно 20 МБ', { state: 'nospace', need: '300 МБ', drive: '«Data»', free: '20 МБ' }],
    ['не хватает МЕСТА', { state: 'nospace' }],
    ['Кодировщик не ответил', { state: 'error', reason: 'busy' }],
    ['файл удалили', { state: 'error', reason: 'source' }],
    ['что-то странное', { state: 'error', reason: 'other' }],
  ];
  for (const [reason, want] of cases) test(reason, () => assert.deepEqual(V.errorKey(reason), want));
});

describe('export footer states', () => {
  const cases = [
    ['nothing left', null, 0, { state: 'empty' }],
    ['no export yet', null, 1000, { state: 'idle' }],
    ['preparing shows its percent', { state: 'preparing', pct: 40 }, 1000, { state: 'running', pct: 40 }],
    ['waiting for a recording', { state: 'waiting', reason: 'Идёт запись экрана' }, 1000, { state: 'queued', wait: 'rec' }],
    ['waiting for recognition', { state: 'waiting', reason: 'Идёт распознавание' }, 1000, { state: 'queued', wait: 'asr' }],
    ['running with minutes left', { state: 'running', pct: 12.6, eta_sec: 200 }, 1000, { state: 'running', pct: 13, left: 'около 3 мин' }],
    ['a failed filter', { state: 'error', reason: 'x', filter: { id: 'f1', track: 'mic' } }, 1000, { state: 'error', reason: 'filter', filterFix: true }],
    ['a crashed plug-in', { state: 'error', reason: 'Плагин «EQ» упал' }, 1000, { state: 'error', reason: 'filter', filterFix: true }],
  ];
  for (const [name, exp, out, want] of cases) test(name, () => assert.deepEqual(V.exportState(exp, out), want));

  test('texts of the footer', () => {
    assert.equal(ds.exportFooterModel({ state: 'error', reason: 'nokey' }).text, 'Не выгрузилось. Подробности — в журнале.');
    assert.equal(ds.exportFooterModel({ state: 'error', reason: 'noffmpeg' }).text, 'Не выгрузилось. Не найден FFmpeg — без него выгрузка не работает.');
    assert.equal(ds.exportFooterModel({ state: 'running', pct: 41.6, left: 'около 3 мин' }).text, `Выгружаю…${NB}42${NB}%${NB}· осталось${NB}около${NB}3${NB}мин`);
    assert.equal(ds.exportFooterModel({ state: 'queued', wait: 'zzz' }).text, 'Ждёт: идёт запись');
    assert.equal(ds.exportFooterModel({ state: 'nospace', need: '2 ГБ', drive: 'D:', free: '1 ГБ' }).text, 'Не хватает места: нужно около 2 ГБ, на диске D: свободно 1 ГБ.');
    assert.deepEqual(ds.exportFooterModel({ state: 'error', reason: 'protected', onRetry: 1, onChangeFolder: 2 }).links.map((l) => l[0]), ['Повторить', 'Сменить папку']);
  });

  test('the header button while exporting', () => {
    assert.deepEqual(V.headerExport({ state: 'running', pct: 7 }, 10), { label: `Выгружаю…${NB}7${NB}%`, disabled: true, title: 'Идёт выгрузка' });
    assert.deepEqual(V.headerExport(null, 0), { label: 'Выгрузить', disabled: true, title: 'Нечего выгружать' });
  });
});

test('a 9:16 output in a wide window fits the height and is centred', () => {
  const f = V.stageFit({ w: 1000, h: 600 }, { w: 1080, h: 1920 });
  assert.equal(f.scale, (600 - 48) / 1920);
  assert.equal(f.left, Math.round((1000 - 1080 * f.scale) / 2));
  assert.equal(f.top, 24);
});

test('time texts', () => {
  assert.deepEqual([6500, 59000, 61000, 3725000].map(V.fmtMs), ['0:06', '0:59', '1:01', '1:02:05']);
  assert.deepEqual([1500, 12400, 75000].map(V.lenText), [`1,5${NB}с`, `12${NB}с`, '1:15']);
  assert.equal(ds.timeText(61234, true), '1:01,2');
});

describe('timeline builders', () => {
  test('a 2-hour recording on 1000 px takes the 10-minute step; the last label turns left and drops', () => {
    const r = ds.rulerMarks(2 * 3600000, 1000);
    assert.equal(r.step, 600000);
    const last = r.major[r.major.length - 1];
    assert.deepEqual([last.text, last.left, last.hidden], ['2:00:00', true, true]);
  });
  test('frame steps only when a second is wider than 240 px', () => {
    assert.equal(ds.rulerMarks(2000, 1000).step, 100 / 3 * 5);
    assert.equal(ds.rulerMarks(10000, 1000).step, 1000);
  });
  test('at 125 % the playhead line is 3 screen pixels and its triangle 15, centred', () => {
    const g = ds.playheadGeom(1.25);
    assert.deepEqual([g.ld, g.td, (g.td - g.ld) % 2], [3, 15, 0]);
    assert.equal(ds.playheadLeft(100, 1.25), Math.round(125 - 1.5) / 1.25);
  });
  test('scale and offset pad', () => {
    const sc = ds.timelineScale(10000, 1000);
    assert.deepEqual([sc.x(-5), sc.x(5000), sc.x(20000), sc.ms(250)], [0, 500, 1000, 2500]);
    assert.deepEqual([ds.padValue(42, 0, 84, -60, 60, 4), ds.padValue(84, 0, 84, -60, 60, 4), ds.padValue(44, 0, 84, -60, 60, 4)], [0, 60, 0]);
  });
  test('ratio tiles keep the frame inside 28 × 18', () => {
    assert.deepEqual([ds.ratioFrame(16, 9), ds.ratioFrame(9, 16), ds.ratioFrame(1000, 1)], [{ w: 28, h: 16 }, { w: 10, h: 18 }, { w: 28, h: 6 }]);
  });
});

describe('buttons over the stage', () => {
  // A 1000 × 600 area showing a 1920 × 1080 stage at scale 0.5 from (20, 30).
  const fit = { scale: 0.5, left: 20, top: 30 };
  const stage = { w: 1920, h: 1080 };
  const shown = { videoSrc: 'x', videoPictureMissing: false };
  const v = { fit: { w: 1000, h: 600 }, status: 'ready' };
  const cases = [
    ['no bubble', shown, v, null, { play: true, full: true }],
    ['bubble over the middle', shown, v, { x: 900, y: 500, w: 200, h: 200 }, { play: false, full: true }],
    ['bubble under the fullscreen corner', shown, v, { x: 1800, y: 0, w: 120, h: 120 }, { play: true, full: false }],
    ['bubble in the lower right', shown, v, { x: 1600, y: 800, w: 280, h: 240 }, { play: true, full: true }],
    ['picture missing', { videoSrc: 'x', videoPictureMissing: true }, v, null, { play: false, full: false }],
    ['bubble dragged', shown, { ...v, dragging: 'cam' }, null, { play: true, full: false }],
    ['crop dialog', shown, { ...v, cropMode: true }, null, { play: true, full: false }],
  ];
  for (const [name, state, ed, cam, want] of cases) test(name, () => assert.deepEqual(V.stageButtons(state, ed, fit, cam, stage), want));
});

describe('timeline view numbers', async () => {
  const T = await pageModule('video-tlview.js');
  test('canvas width and the scroll that keeps a time under its anchor', () => {
    assert.equal(T.canvasWidth(1024, 1), 1000);
    assert.equal(T.canvasWidth(100, 1), 200);
    assert.equal(T.canvasWidth(1024, 2.5), 2500);
    // 30 s of a 60 s recording on a 2000 px canvas stays 400 px from the box's edge.
    assert.equal(T.anchoredScroll(30000, 60000, 2000, 400), 12 + 1000 - 400);
  });
  const thumbs = [
    ['unzoomed', [200, 1000, 1000, 0], { w: 200, left: 0 }],
    ['zoom 4 at the start', [200, 1000, 4000, 0], { w: 50, left: 0 }],
    ['zoom 4 at the end', [200, 1000, 4000, 3000], { w: 50, left: 150 }],
    ['zoom 64 keeps 24 px', [200, 1000, 64000, 31500], { w: 24, left: 88 }],
  ];
  for (const [name, args, want] of thumbs) test(`scrollbar thumb: ${name}`, () => assert.deepEqual(T.thumbGeom(...args), want));
  test('the hover tip stays inside the visible part', () => {
    assert.equal(T.tipLeft(500, 60, 0, 1000), 470);
    assert.equal(T.tipLeft(990, 60, 0, 1000), 940);
    assert.equal(T.tipLeft(5, 60, 100, 1000), 100);
  });
});
