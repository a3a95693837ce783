// Values of the settings screen, its storage and speed pages, the first-run
// wizard and the key-combination capture, computed from plain state in node.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageModule } from './pagemods.mjs';

const V = await pageModule('vals-settings.js');

const key = (code, mods = '') => ({
  code, ctrlKey: mods.includes('c'), shiftKey: mods.includes('s'), altKey: mods.includes('a'), metaKey: mods.includes('m'),
});

describe('key-combination capture', () => {
  const ctx = { which: 'capture', dictationHotkey: 'ctrl+shift+space', bindings: { capture: 'shift+PrintScreen', rec_pause: 'alt+KeyP' } };
  const cases = [
    ['Ctrl+Shift+R', key('KeyR', 'cs'), { kind: 'done', combo: 'ctrl+shift+KeyR' }],
    ['F24 alone', key('F24'), { kind: 'done', combo: 'F24' }],
    ['Shift+F5', key('F5', 's'), { kind: 'done', combo: 'shift+F5' }],
    ['Pause alone', key('Pause'), { kind: 'done', combo: 'Pause' }],
    ['Super+Alt+Ctrl+Shift order', key('KeyK', 'mcsa'), { kind: 'done', combo: 'ctrl+shift+alt+super+KeyK' }],
    ['Shift and a letter', key('KeyA', 's'), { kind: 'error', text: V.NEED_MODIFIER_TEXT }],
    ['a letter alone', key('KeyA'), { kind: 'error', text: V.NEED_MODIFIER_TEXT }],
    ['F25 is past the last F key', key('F25', 'c'), { kind: 'error', text: V.KEY_UNKNOWN_TEXT }],
    ['an unknown key', key('IntlRo', 'c'), { kind: 'error', text: V.KEY_UNKNOWN_TEXT }],
    ['Escape ends', key('Escape', 'c'), { kind: 'cancel' }],
    ['a modifier alone waits', key('ControlLeft', 'c'), { kind: 'wait' }],
    ['taken by dictation, other order', key('Space', 'sc'), { kind: 'error', text: 'Это сочетание уже стоит на «Диктовка». Нажмите другое.' }],
    ['taken by pause', key('KeyP', 'a'), { kind: 'error', text: 'Это сочетание уже стоит на «Пауза». Нажмите другое.' }],
    ['its own combination again', key('PrintScreen', 's'), { kind: 'done', combo: 'shift+PrintScreen' }],
  ];
  for (const [name, e, want] of cases) {
    test(name, () => assert.deepEqual(V.captureKey(e, ctx), want));
  }
});

describe('settings search', () => {
  const pages = V.settingsPagesHere({ os: 'windows', calls: true });
  const found = (q) => V.settingsFound(q, pages).map((p) => [p.key, p.hint]);
  test('a word of the search list finds the page with the word as hint', () => {
    assert.deepEqual(found('корзина'), [['general', 'корзина']]);
  });
  test('a word in the label shows only the group', () => {
    assert.deepEqual(found('микрофон')[0], ['audio', 'Запись']);
  });
  test('every word must match', () => {
    assert.deepEqual(found('горячая клавиша').map((x) => x[0]), ['hotkeys', 'dictation']);
    assert.deepEqual(found('ключ').map((x) => x[0]), ['cloud']);
    assert.deepEqual(found('абракадабра'), []);
  });
  test('pages this system does not offer are absent', () => {
    const here = V.settingsPagesHere({ os: 'linux', calls: false }).map((p) => p.key);
    assert.ok(!here.includes('calls') && here.includes('recording'));
    assert.ok(!V.settingsPagesHere({ os: 'macos' }).map((p) => p.key).includes('recording'));
    assert.equal(V.currentSettingsPage('calls', V.settingsPagesHere({ os: 'linux', calls: false })).key, 'general');
    assert.deepEqual(V.settingsFound('созвоны', V.settingsPagesHere({ os: 'linux', calls: false })).map((p) => p.key), []);
  });
});

describe('storage page', () => {
  const base = {
    storage: [
      { id: 'models', bytes: 6e9, files: 12, partial: false },
      { id: 'logs', bytes: 2e6, files: 2, partial: true },
      { id: 'words', bytes: 0, files: 0 },
      { id: 'mystery', bytes: 2e9, files: 0 },
    ],
    storageKnown: [{ id: 'models', path: '/x/models', clearable: false }, { id: 'logs', path: '/x/logs', clearable: true }],
    storageOff: [], storageAt: 1000, storageScanning: false, storageBusy: '',
  };
  test('rows by size, empty areas dropped, shares of the bar', () => {
    const v = V.storageVals(base, 1030);
    assert.deepEqual(v.rows.map((r) => r.id), ['models', 'mystery', 'logs']);
    assert.equal(v.totalLabel, 'Приложение занимает 8.0 ГБ');
    assert.equal(v.statusLabel, 'Посчитано только что');
    assert.equal(v.rows[2].sizeLabel, 'не меньше 2 МБ');
    assert.equal(v.rows[1].label, 'mystery');
    assert.equal(v.rows[1].color, '#8a97a3');
    assert.deepEqual(v.rows.map((r) => r.shareLabel), ['75%', '25%', '0%']);
    assert.deepEqual(v.rows.map((r) => [r.canClear, r.canOpen]), [[false, true], [false, false], [true, true]]);
  });
  test('an area out of the bar rescales the rest and keeps its row', () => {
    const v = V.storageVals({ ...base, storageOff: ['models'] }, 1030);
    assert.equal(v.rows[0].shareLabel, '');
    assert.equal(v.rows[0].dotTitle, 'Вернуть в полосу');
    assert.deepEqual(v.bar.map((b) => b.id), ['mystery', 'logs']);
    assert.equal(v.totalLabel, 'Приложение занимает 2.0 ГБ');
  });
  test('nothing is cleared while measuring', () => {
    assert.ok(V.storageVals({ ...base, storageScanning: true }).rows.every((r) => !r.canClear));
  });
  test('a scan is due when none is complete or the last one is older than five minutes', () => {
    assert.equal(V.storageScanDue({ storageAt: 0 }, 5000), true);
    assert.equal(V.storageScanDue({ storageAt: 4800 }, 5000), false);
    assert.equal(V.storageScanDue({ storageAt: 4600 }, 5000), true);
    assert.equal(V.storageScanDue({ storageAt: 0, storageScanning: true }, 5000), false);
  });
  test('texts without areas', () => {
    assert.equal(V.storageVals({ storage: [] }).empty, 'Нажмите «Посчитать», чтобы узнать, сколько занято.');
    assert.equal(V.storageVals({ storage: [], storageScanning: true }).empty, 'Считаю папки — строки появятся по мере готовности.');
    assert.equal(V.storageVals({ storage: null }).statusLabel, 'Ещё не считали');
  });
});

describe('speed page', () => {
  const times = [[40 / 60, '40 с'], [60 / 60, '1 мин'], [73 / 60, '1 мин 13 с'], [18, '18 мин'], [60 / 1.0084, '1 ч'], [75, '1 ч 15 мин'],
    [0, '—'], [-1, '—'], [NaN, '—']];
  for (const [m, want] of times) test(`benchTime(${m})`, () => assert.equal(V.benchTime(m), want));
  const factors = [[91.4, '91'], [7.3, '7,3'], [2, '2'], [10, '10'], [0, '—'], [Infinity, '—']];
  for (const [x, want] of factors) test(`benchTimes(${x})`, () => assert.equal(V.benchTimes(x), want));

  const models = [
    { repo: 'a/fast', label: 'Быстрая — для всего', downloaded: true, size_mb: 300 },
    { repo: 'b/slow', label: 'Медленная', downloaded: true },
    { repo: 'c/none', label: 'Нет', downloaded: false, size_mb: 640 },
  ];
  test('rows, scale, slow colour and verdict', () => {
    const v = V.benchVals({ backendModels: models, bench: { seconds: 30, saved: { rows: [{ repo: 'a/fast', x: 20 }, { repo: 'b/slow', x: 0.8 }] } }, benchRows: [] });
    assert.deepEqual(v.rows.map((r) => [r.name, r.value]), [['Быстрая', '3 мин'], ['Медленная', '1 ч 15 мин'], ['Нет', 'не скачана']]);
    assert.equal(v.rows[0].width, 100);
    assert.equal(v.rows[1].width, 4);
    assert.equal(v.rows[1].slow, true);
    assert.equal(v.rows[1].refMark, 5);
    assert.equal(v.rows[0].tip, '20× быстрее записи');
    assert.deepEqual(v.rows[2].action, { kind: 'download', label: 'Скачать · 640 МБ', repo: 'c/none' });
    assert.deepEqual(v.verdict, { tone: 'ok', text: 'Быстро: самая шустрая — Быстрая, 20× быстрее записи.' });
    assert.deepEqual(v.repos, ['a/fast', 'b/slow']);
    assert.equal(v.startLabel, 'Замерить заново');
  });
  test('the running pass replaces saved rows; failures and unmeasured models', () => {
    const v = V.benchVals({
      backendModels: models, bench: { saved: { rows: [{ repo: 'a/fast', x: 20 }] } },
      benchRows: [{ repo: 'a/fast', x: 0, error: 'сбой' }], benchRunning: true, benchNow: 'Медленная', benchIndex: 2, benchTotal: 2,
    });
    assert.deepEqual(v.rows.map((r) => r.value), ['не вышло', 'не проверяли', 'не скачана']);
    assert.equal(v.rows[2].action, null);
    assert.equal(v.verdict, null);
    assert.equal(v.progressLabel, 'Считаю Медленная — 2 из 2');
  });
  test('verdict thresholds', () => {
    const one = (x) => V.benchVals({ backendModels: [models[0]], bench: { saved: { rows: [{ repo: 'a/fast', x }] } } }).verdict;
    assert.equal(one(8).tone, 'ok');
    assert.deepEqual(one(1.5), { tone: 'plain', text: 'Терпимо: самая шустрая — Быстрая, 1,5× быстрее записи.' });
    assert.equal(one(1.4).text, 'Медленно: час записи считается дольше часа. Длинные записи лучше запускать и уходить.');
  });
  test('action line without models', () => {
    assert.equal(V.benchVals({ backendModels: [] }).unavailable, 'Список моделей ещё не загрузился.');
    assert.equal(V.benchVals({ backendModels: [models[2]] }).unavailable, 'Мерить пока не на чем: скачайте хотя бы одну модель распознавания.');
  });
});

describe('first-run wizard', () => {
  test('the path follows the ticks', () => {
    assert.deepEqual(V.onbPath({ dict: false, calls: false, ai: false }), ['done']);
    assert.deepEqual(V.onbPath({ dict: true, calls: true, ai: true }), ['dict', 'calls', 'ai', 'done']);
    const p = V.onbPath({ dict: false, calls: true, ai: false });
    assert.equal(V.onbCurrent('dict', p), 'calls');
    assert.equal(V.onbNextStep('features', p), 'calls');
    assert.equal(V.onbNextStep('done', p), 'done');
    assert.equal(V.onbBackStep('calls', p), 'features');
    assert.equal(V.onbMicStep({ dict: false, calls: true }), 'calls');
    assert.equal(V.onbMicStep({ dict: true, calls: true }), 'dict');
  });
  test('sizes still to download', () => {
    const model = { size_mb: 276 };
    assert.equal(V.mbLabel(V.onbMissingMb({ asr: false, diar: true, ffmpeg: true, ytdlp: true }, model)), '276 МБ');
    assert.equal(V.mbLabel(V.onbMissingMb({}, { size_mb: 1200 })), '1,4 ГБ');
    assert.equal(V.mbLabel(2048), '2 ГБ');
    assert.equal(V.onbMissingMb({ asr: true, diar: true, ffmpeg: true, ytdlp: true }, model), 0);
  });
  test('total percent and the badge', () => {
    const st = { asr: false, diar: true, ffmpeg: false, ytdlp: false };
    assert.equal(V.onbTotalPct({ asr: { pct: 50 }, ffmpeg: { pct: 250 } }, st), 63);
    assert.equal(V.onbBadge({ onbDlStarted: true, componentError: 'нет сети', componentsStatus: st }).label, 'Не скачалось · повторить');
    assert.equal(V.onbBadge({ onbDlStarted: true, componentsStatus: st, onbDlParts: {} }).label, 'Модели · 25%');
    assert.equal(V.onbBadge({ onbDlStarted: true, componentsStatus: { asr: true, diar: true, ffmpeg: true } }), null);
    // The downloads ended with a part still missing: no percentage stands still on the badge.
    assert.equal(V.onbBadge({ onbDlStarted: true, componentsStatus: st, onbDlParts: { asr: { pct: 100 } }, toolDownload: null }), null);
    assert.equal(V.onbBadge({ onbDlStarted: true, componentsStatus: st, onbDlParts: { asr: { pct: 40 } }, toolDownload: { pct: 40 } }).label, 'Модели · 35%');
    assert.equal(V.onbBadge({ ollamaPull: { pct: 0.42 } }).label, 'Нейронка · 42%');
  });
  test('model notes and speeds', () => {
    const cases = [
      ['istupakov/gigaam-v4-rnnt', { note: 'Лучший русский', speed: 3 }],
      ['istupakov/gigaam-v3-ctc', { note: 'Прежняя GigaAM', speed: 3 }],
      ['nvidia/parakeet-tdt', { note: 'Баланс качества', speed: 2 }],
      ['whisper-base', { note: '', speed: 3 }],
      ['whisper-large-v3', { note: 'Лучший английский', speed: 1 }],
    ];
    for (const [repo, want] of cases) assert.deepEqual(V.asrPitch({ repo }), want);
    assert.deepEqual(V.asrPitch({ repo: 'x/y', label: 'Своя — домашняя модель' }), { note: 'Домашняя модель', speed: 0 });
    assert.equal(V.isRecommendedModel('Org/GigaAM-V4'), true);
  });
  test('the call rule of the wizard', () => {
    assert.equal(V.wizardCallRule('', ['ask', 'audio'], 'ask'), '');
    assert.equal(V.wizardCallRule('', ['video', 'video'], 'ask'), 'video');
    assert.equal(V.wizardCallRule('', [], 'auto'), 'audio');
    assert.equal(V.wizardCallRule('', ['off'], 'ask'), 'ask');
    assert.equal(V.wizardCallRule('audio', ['ask', 'video'], 'ask'), 'audio');
  });
  test('hardware hint', async () => {
    assert.equal(V.aiHint({ local_ok: true, gpu: 'RTX 4070', vram_label: '12 ГБ' }), 'Железо потянет: RTX 4070, 12 ГБ. Ключ и оплата не нужны.');
    // A verdict from the memory alone names no card.
    assert.equal(V.aiHint({ local_ok: true, gpu: '', ram_label: '32 ГБ' }), 'Железо потянет: хватает памяти, 32 ГБ. Ключ и оплата не нужны.');
    const J = await pageModule('vals-ai.js');
    assert.equal(J.setupHint({ local_ok: true, ram_label: '32 ГБ' }), 'Железо потянет локальную модель: хватает памяти, 32 ГБ. Ключ и оплата не нужны.');
    assert.equal(V.aiHint({ local_ok: false, ram_label: '8 ГБ' }),
      'Подходящей видеокарты не нашли, 8 ГБ памяти. Локальная модель будет думать долго — проще подключить ключ, считать будет сервис.');
  });
});

describe('field checks', () => {
  test('home quality heights', () => {
    assert.deepEqual(['480', '720', '1080', '4k', '2160', 'x'].map(V.qualityHeight), [480, 720, 1080, 2160, 2160, 720]);
  });
  test('notion key and webhook buttons', () => {
    assert.equal(V.notionSaveDisabled({ notionSecret: '   ' }), true);
    assert.equal(V.notionSaveDisabled({ notionSecret: 'ntn_1', notionSaving: true }), true);
    assert.equal(V.notionSaveDisabled({ notionSecret: 'ntn_1' }), false);
    assert.equal(V.webhookTestDisabled({ webhookUrl: '  ' }), true);
    assert.equal(V.webhookTestDisabled({ webhookUrl: 'https://n8n.local/x', webhookTesting: false }), false);
    assert.equal(V.webhookTestDisabled({ webhookUrl: '', webhookUrlSaved: true }), false);
    assert.equal(V.webhookTestDisabled({ webhookUrl: '', webhookUrlSaved: true, webhookTesting: true }), true);
    assert.equal(V.webhookUrlValue('  https://a/b  '), 'https://a/b');
  });
});
