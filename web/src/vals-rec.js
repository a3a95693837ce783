// Derived values of the recording settings pages (hot keys, sound, calls,
// screen recording, dictation) and of the microphone chooser the first-run
// wizard shares. Pure: reads a state object, touches no document.
import { HOTKEY_TITLES, comboLabel, sameCombo, plural } from './util.js';

const NB = '\u00a0';

export const HOTKEY_HINTS = {
  dictate: 'Нажмите или зажмите и говорите — текст встанет туда, где курсор.',
  capture: 'Открывает панель записи экрана. Во время записи — останавливает.',
  record_sound: 'Начинает запись звука. Во время записи — останавливает.',
  rec_pause: 'Ставит запись на паузу и продолжает.',
  rec_stop: 'Останавливает любую запись: созвон, экран или звук.',
};
export const HOTKEY_ORDER = ['dictate', 'capture', 'record_sound', 'rec_pause', 'rec_stop'];
export const DICTATION_MODE_HINTS = {
  toggle: 'Нажали — пошла запись, клавишу можно отпустить. Нажали ещё раз — текст вставился.',
  hold: 'Запись идёт, пока клавиша зажата. Отпустили — текст вставился.',
  hybrid: 'Держите — пишет, пока держите. Коротко нажали — пишет дальше без клавиши, до второго нажатия.',
};
export const DICTATION_OFF_HINT = 'Диктовка выключена — клавиша заработает, когда её включите.';

export const IN_WINDOW_KEYS = [
  { title: 'Расшифровка', rows: [
    [['Ctrl+F'], 'Найти в тексте'], [['Enter', 'Shift+Enter'], 'Следующее и предыдущее совпадение'], [['Escape'], 'Закрыть поиск'],
    [['Enter'], 'Отправить вопрос в AI-чате'], [['Shift+Enter'], 'Новая строка в вопросе']] },
  { title: 'Видео', rows: [
    [['S'], 'Разрезать там, где стоит указатель'], [['Delete'], 'Удалить выбранный кусок или блок дорожки'],
    [['Left', 'Right'], 'На кадр назад и вперёд'], [['Shift+Left', 'Shift+Right'], 'На секунду назад и вперёд'],
    [['Ctrl+Z'], 'Отменить'], [['Ctrl+Shift+Z', 'Ctrl+Y'], 'Вернуть'], [['Escape'], 'Снять выделение или выйти из обрезки']] },
  { title: 'Окна записи', rows: [[['Enter'], 'Начать запись выбранного'], [['Escape'], 'Закрыть панель или отменить выбор']] },
  { title: 'Везде', rows: [[['Escape'], 'Закрыть меню или всплывающее окно']] },
];

// One row per global key: what its combination button and side button show.
export function hotkeyRows(s) {
  const bindings = s.hotkeyBindings || {};
  const defaults = s.hotkeyDefaults || {};
  const failures = s.dictationFailures || {};
  return HOTKEY_ORDER.map((which) => {
    const combo = (which === 'dictate' ? s.dictationHotkey : bindings[which]) || '';
    const factory = defaults[which] || '';
    let side = null;
    if (factory && !sameCombo(combo, factory)) side = { kind: 'reset', label: 'Вернуть ' + comboLabel(factory) };
    else if (combo && which !== 'dictate') side = { kind: 'unset', label: 'Снять клавишу' };
    const dictOff = which === 'dictate' && !s.dictationOn;
    return {
      which,
      title: HOTKEY_TITLES[which],
      hint: dictOff ? DICTATION_OFF_HINT : HOTKEY_HINTS[which],
      dictOff,
      catching: s.dictationCapture === which,
      button: s.dictationCapture === which ? 'Нажмите комбинацию…' : combo ? comboLabel(combo) : 'Не назначена',
      unset: !combo,
      side,
      failure: failures[which] ? String(failures[which]).replace(/«([^»]+)»/g, (_, c) => '«' + comboLabel(c) + '»') : '',
    };
  });
}

// --- microphone chooser ---------------------------------------------------------------

export const MIC_SILENT_MS = 5000;
export const MIC_HEARD_LEVEL = 0.02;

// The chooser's state, first match wins; `now` in ms.
export function micModel(s, now = Date.now()) {
  const devices = s.onbMicDevices;
  const list = Array.isArray(devices) ? devices : [];
  const picked = String(s.onbMicPicked || '');
  const system = list.find((d) => d.default) || null;
  const chosen = picked ? list.find((d) => d.id === picked) : null;
  const base = { devices: list, picked, levelPct: 0, showLevel: false, bad: false, text: '', action: null };
  if (devices == null) return { ...base, state: 'loading', label: 'Ищу микрофоны…' };
  if (!list.length && s.onbMicListError) {
    return { ...base, state: 'error', label: 'Микрофоны не найдены', bad: true, text: 'Список микрофонов не получен: ' + s.onbMicListError };
  }
  if (!list.length) return { ...base, state: 'none', label: 'Микрофона нет', text: 'Подключите микрофон — он появится в списке.' };
  const label = chosen ? chosen.name : system ? system.name : 'Микрофон по умолчанию';
  if (s.recording) return { ...base, state: 'busy', label, text: 'Идёт запись — новый микрофон возьмётся со следующей.' };
  if (s.onbMicError) {
    return { ...base, state: 'error', label, bad: true,
      text: 'Микрофон не открылся. Закройте программу, которая его держит, или выберите другой.' };
  }
  if (picked && !chosen) {
    return { ...base, state: 'missing', bad: true, label: (system ? system.name : 'Микрофон') + ' · из системы',
      text: 'Выбранный микрофон не подключён — пока пишется микрофон системы.', action: { pick: '' } };
  }
  const since = Math.max(Number(s.micMonitorSince) || 0, Number(s.micLastHeard) || 0);
  const silent = !!s.micMonitorSince && now - since > MIC_SILENT_MS;
  const level = Number(s.onbMicLevel) || 0;
  return { ...base, state: silent ? 'silent' : 'ok', label, showLevel: true,
    levelPct: silent ? 0 : Math.min(100, Math.round(level * 260)) };
}

// --- calls ----------------------------------------------------------------------------

export const CALL_RULES = [['ask', 'Спрашивать'], ['audio', 'Только звук'], ['video', 'Звук и видео'], ['off', 'Не писать']];

// "не пишу до конца дня" when the pause ends at local midnight, else its hour and minute.
export function pauseText(snoozedUntil) {
  const d = new Date(Number(snoozedUntil) * 1000);
  if (d.getHours() === 0 && d.getMinutes() === 0 && d.getSeconds() === 0) return 'не пишу до конца дня';
  const two = (n) => String(n).padStart(2, '0');
  return 'не пишу до ' + two(d.getHours()) + ':' + two(d.getMinutes());
}

// Programs merged by title in the status's order; a row carries all its process names.
export function callsWatchRows(apps, nowSec = Date.now() / 1000) {
  const rows = [];
  const byTitle = new Map();
  for (const a of Array.isArray(apps) ? apps : []) {
    if (!a || !a.exe) continue;
    const title = String(a.title || a.exe);
    let row = byTitle.get(title);
    if (!row) {
      const rule = a.rule || (a.on === false ? 'off' : 'ask');
      const until = Number(a.snoozed_until) || 0;
      row = { title, exes: [], icon: '', rule, snoozed: until > nowSec, pause: until > nowSec ? pauseText(until) : '' };
      byTitle.set(title, row);
      rows.push(row);
    }
    row.exes.push(a.exe);
    if (!row.icon && a.icon) row.icon = a.icon;
  }
  return rows;
}

// The rules offered: "Звук и видео" only while the status allows video rules.
export function callRuleOptions(videoRules) {
  return CALL_RULES.filter(([k]) => k !== 'video' || videoRules !== false);
}

// Removed rows come back with their former rules, grouped by rule.
export function restoreGroups(rows) {
  const groups = new Map();
  for (const r of rows) {
    const rule = r.rule || 'ask';
    if (!groups.has(rule)) groups.set(rule, []);
    groups.get(rule).push(...r.exes);
  }
  return [...groups].map(([rule, exes]) => ({ rule, exes }));
}

// --- screen recording -----------------------------------------------------------------

// Free space under the recordings folder, with the recording time it leaves.
export function recFreeLabel(info) {
  const i = info || {};
  if (i.exists === false) return 'Папки нет — выберите другую.';
  if (i.free_gb == null || i.hours == null) return '';
  const hours = Number(i.hours) || 0;
  const span = hours >= 1 ? plural(hours, 'час', 'часа', 'часов') : plural(Math.max(0, Math.floor(Number(i.minutes) || 0)), 'минуту', 'минуты', 'минут');
  const preset = (Array.isArray(i.presets) ? i.presets : []).find((p) => p.key === i.quality);
  const quality = preset ? ' в' + NB + preset.short : '';
  if (i.limit === 'app' && i.app_free_gb != null) {
    return 'Свободно ' + i.free_gb + NB + 'ГБ, но записи' + quality + ' хватит примерно на' + NB + span
      + ': пока она идёт, видео и звук складываются в папку программы на' + NB + 'диске ' + i.app_disk
      + ', а' + NB + 'там свободно ' + i.app_free_gb + NB + 'ГБ.';
  }
  return 'Свободно ' + i.free_gb + NB + 'ГБ — примерно ' + span + quality + '.';
}

// A switch of the recording page: the stored value, or its default while unknown.
export const REC_SWITCH_DEFAULTS = { countdown: true, one_file: false, open_editor: true, region_instant: true, system_audio: true, mic: true };
export function recSwitch(info, name) {
  const v = info ? info[name] : undefined;
  return typeof v === 'boolean' ? v : REC_SWITCH_DEFAULTS[name];
}
