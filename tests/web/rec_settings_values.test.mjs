// Values of the recording settings pages computed from plain state in node:
// the microphone chooser's states, the call-program rows with their pauses,
// the free-space line and the hot-key rows.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageModule } from './pagemods.mjs';

const V = await pageModule('vals-rec.js');
const NB = '\u00a0';

describe('microphone chooser', () => {
  const devices = [{ id: 'usb', name: 'USB-гарнитура', default: false }, { id: 'built', name: 'Встроенный', default: true }];
  const now = 100000;
  const cases = [
    ['list not loaded yet', { onbMicDevices: null }, { state: 'loading', label: 'Ищу микрофоны…', showLevel: false }],
    ['no microphones', { onbMicDevices: [] }, { state: 'none', label: 'Микрофона нет', text: 'Подключите микрофон — он появится в списке.' }],
    ['a recording runs', { onbMicDevices: devices, recording: true, onbMicError: 'занят' },
      { state: 'busy', label: 'Встроенный', text: 'Идёт запись — новый микрофон возьмётся со следующей.', showLevel: false }],
    ['the monitor did not open', { onbMicDevices: devices, onbMicPicked: 'usb', onbMicError: 'нет доступа' },
      { state: 'error', bad: true, label: 'USB-гарнитура', text: 'Микрофон не открылся. Закройте программу, которая его держит, или выберите другой.' }],
    ['the picked one is unplugged', { onbMicDevices: devices, onbMicPicked: 'gone' },
      { state: 'missing', bad: true, label: 'Встроенный · из системы', text: 'Выбранный микрофон не подключён — пока пишется микрофон системы.', action: { pick: '' } }],
    ['unplugged with no system default', { onbMicDevices: [devices[0]], onbMicPicked: 'gone' }, { state: 'missing', label: 'Микрофон · из системы' }],
    ['nothing heard for over 5 s since the start', { onbMicDevices: devices, micMonitorSince: now - 5001, onbMicLevel: 0.3 },
      { state: 'silent', levelPct: 0, showLevel: true }],
    ['heard 4 s ago', { onbMicDevices: devices, micMonitorSince: now - 9000, micLastHeard: now - 4000, onbMicLevel: 0.1 },
      { state: 'ok', label: 'Встроенный', levelPct: 26 }],
    ['a loud level fills the bar', { onbMicDevices: devices, onbMicPicked: 'usb', micMonitorSince: now, onbMicLevel: 0.9 },
      { state: 'ok', label: 'USB-гарнитура', levelPct: 100 }],
    ['no default device named', { onbMicDevices: [devices[0]] }, { state: 'ok', label: 'Микрофон по умолчанию' }],
  ];
  for (const [name, s, want] of cases) {
    test(name, () => {
      const got = V.micModel(s, now);
      for (const k of Object.keys(want)) assert.deepEqual(got[k], want[k], k);
    });
  }
});

describe('call programs', () => {
  const at = (h, m) => new Date(2031, 4, 6, h, m, 0).getTime() / 1000;
  const nowSec = at(9, 0);
  test('processes of one title make one row with all their names, the first entry deciding the rule', () => {
    const rows = V.callsWatchRows([
      { exe: 'zoom', title: 'Zoom', rule: 'audio', on: true },
      { exe: 'telegram', title: 'Telegram', on: false },
      { exe: 'zoom-helper', title: 'Zoom', rule: 'video', icon: 'data:zoom' },
      { exe: 'ktalk', title: 'Толк' },
      { exe: '', title: 'пусто' },
    ], nowSec);
    assert.deepEqual(rows.map((r) => [r.title, r.exes, r.rule, r.icon]), [
      ['Zoom', ['zoom', 'zoom-helper'], 'audio', 'data:zoom'],
      ['Telegram', ['telegram'], 'off', ''],
      ['Толк', ['ktalk'], 'ask', ''],
    ]);
  });
  const pauses = [
    [at(24, 0), 'не пишу до конца дня'],
    [at(17, 5), 'не пишу до 17:05'],
    [at(9, 30), 'не пишу до 09:30'],
  ];
  for (const [until, text] of pauses) {
    test(text, () => {
      assert.equal(V.pauseText(until), text);
      assert.equal(V.callsWatchRows([{ exe: 'zoom', title: 'Zoom', snoozed_until: until }], nowSec)[0].pause, text);
    });
  }
  test('a pause that ended shows nothing', () => {
    assert.equal(V.callsWatchRows([{ exe: 'zoom', title: 'Zoom', snoozed_until: at(8, 0) }], nowSec)[0].pause, '');
  });
  test('removed rows come back grouped by their former rule, ask when they had none', () => {
    assert.deepEqual(V.restoreGroups([{ rule: 'audio', exes: ['zoom', 'zoom-helper'] }, { rule: '', exes: ['ktalk'] }, { rule: 'audio', exes: ['meet'] }]),
      [{ rule: 'audio', exes: ['zoom', 'zoom-helper', 'meet'] }, { rule: 'ask', exes: ['ktalk'] }]);
  });
  test('video rules only while the status allows them', () => {
    assert.deepEqual(V.callRuleOptions(false).map((o) => o[0]), ['ask', 'audio', 'off']);
    assert.deepEqual(V.callRuleOptions(undefined).map((o) => o[0]), ['ask', 'audio', 'video', 'off']);
  });
});

describe('free space line', () => {
  const presets = [{ key: 'low', short: '720p', weight: '~1 ГБ/ч' }, { key: 'medium', short: '1080p', weight: '~2 ГБ/ч' }];
  const cases = [
    ['36 minutes', { exists: true, free_gb: 12, hours: 0.6, minutes: 36.9, quality: 'medium', presets },
      `Свободно 12${NB}ГБ — примерно 36 минут в${NB}1080p.`],
    ['one hour', { exists: true, free_gb: 20, hours: 1, minutes: 75, quality: 'low', presets }, `Свободно 20${NB}ГБ — примерно 1 час в${NB}720p.`],
    ['five hours, unknown preset', { exists: true, free_gb: 90, hours: 5, minutes: 300, quality: 'x', presets }, `Свободно 90${NB}ГБ — примерно 5 часов.`],
    ['no time left', { exists: true, free_gb: 1, hours: 0, minutes: -3 }, `Свободно 1${NB}ГБ — примерно 0 минут.`],
    ['the program\'s own disk limits', { exists: true, free_gb: 300, hours: 2, minutes: 130, quality: 'low', presets, limit: 'app', app_free_gb: 9, app_disk: '/home' },
      `Свободно 300${NB}ГБ, но записи в${NB}720p хватит примерно на${NB}2 часа: пока она идёт, видео и звук складываются в папку программы на${NB}диске /home, а${NB}там свободно 9${NB}ГБ.`],
    ['no folder', { exists: false, free_gb: 5, hours: 1 }, 'Папки нет — выберите другую.'],
    ['free space unknown', { exists: true, free_gb: null, hours: null }, ''],
  ];
  for (const [name, info, want] of cases) test(name, () => assert.equal(V.recFreeLabel(info), want));
});

describe('hot-key rows', () => {
  const base = {
    dictationOn: true, dictationHotkey: 'ctrl+shift+Space',
    hotkeyDefaults: { dictate: 'ctrl+shift+Space', capture: 'shift+PrintScreen' },
    hotkeyBindings: { capture: 'shift+PrintScreen', record_sound: 'ctrl+alt+KeyR' },
  };
  const byKey = (s) => Object.fromEntries(V.hotkeyRows(s).map((r) => [r.which, r]));
  test('rows in their order with labels and the side buttons', () => {
    const r = byKey(base);
    assert.deepEqual(V.hotkeyRows(base).map((x) => x.which), ['dictate', 'capture', 'record_sound', 'rec_pause', 'rec_stop']);
    assert.equal(r.dictate.side, null, 'dictation never offers removal');
    assert.deepEqual(r.capture.side, { kind: 'unset', label: 'Снять клавишу' });
    assert.equal(r.record_sound.button, 'Ctrl + Alt + R');
    assert.deepEqual(r.record_sound.side, { kind: 'unset', label: 'Снять клавишу' });
    assert.equal(r.rec_pause.button, 'Не назначена');
    assert.equal(r.rec_pause.side, null, 'no factory combination, nothing to restore');
  });
  test('a removed factory combination offers it back', () => {
    const r = byKey({ ...base, hotkeyBindings: { capture: '' } });
    assert.equal(r.capture.button, 'Не назначена');
    assert.deepEqual(r.capture.side, { kind: 'reset', label: 'Вернуть Shift + Print Screen' });
  });
  test('catching, the dictation hint while off, and failures with labels', () => {
    const r = byKey({ ...base, dictationOn: false, dictationCapture: 'rec_stop', dictationFailures: { rec_stop: '«ctrl+alt+F5» занята другой программой (BadAccess)' } });
    assert.equal(r.rec_stop.button, 'Нажмите комбинацию…');
    assert.equal(r.rec_stop.failure, '«Ctrl + Alt + F5» занята другой программой (BadAccess)');
    assert.equal(r.dictate.hint, 'Диктовка выключена — клавиша заработает, когда её включите.');
    assert.ok(r.dictate.dictOff);
  });
});

describe('screen recording switches', () => {
  test('a missing key shows its default', () => {
    assert.equal(V.recSwitch(null, 'countdown'), true);
    assert.equal(V.recSwitch({}, 'one_file'), false);
    assert.equal(V.recSwitch({ open_editor: false }, 'open_editor'), false);
  });
});
