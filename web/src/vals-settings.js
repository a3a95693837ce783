// Derived values of the settings screen, its storage and speed pages and the
// first-run wizard: page list and search, storage shares, benchmark rows and
// verdicts, the wizard's path, sizes and badges, and the key-combination rules.
// Pure: reads a state object, touches no document.
import { ASSIGNABLE_CODES, MAX_F_KEY, HOTKEY_TITLES, isModifierCode, sameCombo, plural } from './util.js';
import { sizeLabel } from './backend.js';
import { componentsReady, componentFailure } from './vals-components.js';

export const SETTINGS_GROUPS = [
  { key: 'main', label: '' },
  { key: 'rec', label: 'ЗАПИСЬ' },
  { key: 'text', label: 'ТЕКСТ' },
  { key: 'ai', label: 'НЕЙРОНКИ' },
  { key: 'video', label: 'ВИДЕО' },
  { key: 'int', label: 'ИНТЕГРАЦИИ' },
  { key: 'sys', label: 'СИСТЕМА' },
];

export const SETTINGS_PAGES = [
  { key: 'general', group: 'main', label: 'Общее', icon: 'i-gear' },
  { key: 'hotkeys', group: 'main', label: 'Горячие клавиши', icon: 'i-keyboard' },
  { key: 'audio', group: 'rec', label: 'Микрофон и звук', icon: 'i-mic' },
  { key: 'calls', group: 'rec', label: 'Созвоны', icon: 'i-videocam' },
  { key: 'recording', group: 'rec', label: 'Запись экрана', icon: 'i-monitor' },
  { key: 'dictation', group: 'rec', label: 'Диктовка', icon: 'i-audio-lines' },
  { key: 'transcription', group: 'text', label: 'Расшифровка', icon: 'i-text' },
  { key: 'speakers', group: 'text', label: 'Спикеры', icon: 'i-users' },
  { key: 'prompts', group: 'text', label: 'Конспект', icon: 'i-sparkle' },
  { key: 'chatprompts', group: 'text', label: 'AI-чат', icon: 'i-chat-text' },
  { key: 'models', group: 'ai', label: 'Локальные', icon: 'i-chip' },
  { key: 'cloud', group: 'ai', label: 'Облачные', icon: 'i-cloud' },
  { key: 'compression', group: 'video', label: 'Сжатие видео', icon: 'i-film' },
  { key: 'integrations', group: 'int', label: 'Куда отдавать', icon: 'i-upload' },
  { key: 'watch', group: 'int', label: 'Следить за папкой', icon: 'i-folder-watch' },
  { key: 'storage', group: 'sys', label: 'Память', icon: 'i-drive' },
  { key: 'bench', group: 'sys', label: 'Скорость', icon: 'i-gauge' },
  { key: 'advanced', group: 'sys', label: 'Продвинутое', icon: 'i-sliders' },
];

export const SETTINGS_KEYWORDS = {
  general: 'куда класть файл расшифровки имя файла шаблон корзина удалять исходник автозапуск вход в систему свёрнутым свернутым трей файловый менеджер контекстное меню обновления язык интерфейса',
  hotkeys: 'горячая клавиша горячие клавиши шорткат шорткаты сочетание клавиш комбинация клавиатура хоткей захват видео записать только звук пауза остановить запись диктовка разрезать отменить поиск ctrl',
  audio: 'микрофон выбрать микрофон гарнитура устройство ввода уровень громкость микшер звук компьютера звук шум шумоподавление шумодав гул кондиционер индикатор плашка значок в трее звуки сигнал звуковые сигналы',
  transcription: 'модель распознавания parakeet gigaam whisper скачать язык распознавания качество текста пунктуация устройство видеокарта gpu cpu процессор',
  models: 'нейронка ollama локальная модель скачать модель видеопамять адрес сервера конспект чат',
  cloud: 'облако api ключ polza proxyapi свой адрес шлюз баланс модель чата конспект сервис',
  prompts: 'промпт шаблон запроса значок цвет свои промпты редактировать конспект саммари суммаризация вариант конспекта по умолчанию',
  chatprompts: 'промпт чата быстрая команда вопрос к записи обработать транскрипт правка текста готовый запрос',
  speakers: 'спикеры голоса узнавание порог чёткость сходство сохранённые голоса имена',
  dictation: 'диктовка горячая клавиша сочетание вставка текста поле ввода нажатием удержанием',
  calls: 'созвоны запись звонков zoom telegram discord ktalk программы для встреч автозапись динамики убрать программу звук программы',
  compression: 'сжатие видео кодек h264 h265 качество разрешение суффикс имя файла gpu ускорение',
  integrations: 'obsidian notion n8n вебхук webhook сценарий автоматизация экспорт папка заметок токен интеграция',
  watch: 'следить за папкой автоматически обрабатывать новые файлы наблюдение',
  recording: 'запись экрана видео окно приложение ролик качество 4k 1080p 720p 480p записать экран записать приложение записать область выделенная область папка для роликов видео место на диске пауза камера веб-камера лицо кружок отсчёт обратный отсчёт',
  storage: 'память место на диске сколько занято свободно распределение размер папки модели записи созвонов кэш очистить почистить логи установщики обновлений забился диск',
  advanced: 'папка данных логи баг-репорт сброс настроек диагностика мастер первого запуска пройти настройку заново повторить настройку',
  bench: 'тест железа скорость замер бенчмарк сколько ждать быстродействие производительность потянет ли машина час записи модели распознавания',
};

export const AI_PAGES = ['models', 'cloud', 'prompts', 'chatprompts'];
export const NO_RESULT_TEXT = 'Ничего не нашлось. Попробуйте другое слово — например «ключ», «микрофон» или «корзина».';

// Pages this system offers: call recording only where the platform reports it,
// screen recording on the systems it was made for.
export function settingsPagesHere(platform) {
  const p = platform || {};
  const os = p.os == null ? 'windows' : String(p.os).toLowerCase();
  return SETTINGS_PAGES.filter((pg) => {
    if (pg.key === 'calls') return p.calls !== false;
    if (pg.key === 'recording') return os === 'windows' || os === 'linux';
    return true;
  });
}

export function settingsMenuGroups(pages) {
  return SETTINGS_GROUPS.map((g) => ({ ...g, pages: pages.filter((p) => p.group === g.key) })).filter((g) => g.pages.length > 0);
}

// The page shown: the remembered key when it is offered here, else the first page.
export function currentSettingsPage(key, pages) {
  return pages.find((p) => p.key === key) || pages[0];
}

const capFirst = (t) => (t ? t.charAt(0).toUpperCase() + t.slice(1).toLowerCase() : '');

export function settingsFound(query, pages) {
  const words = String(query || '').trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return [];
  const out = [];
  for (const pg of pages) {
    const kw = SETTINGS_KEYWORDS[pg.key] || '';
    const hay = (pg.label + ' ' + kw).toLowerCase();
    if (!words.every((w) => hay.includes(w))) continue;
    const group = SETTINGS_GROUPS.find((g) => g.key === pg.group);
    const parts = [];
    const groupLabel = group && group.label ? capFirst(group.label) : '';
    if (groupLabel) parts.push(groupLabel);
    if (!pg.label.toLowerCase().includes(words[0])) {
      const hits = kw.split(' ').filter((k) => k && words.some((w) => k.includes(w)));
      const unique = [...new Set(hits)].slice(0, 4);
      if (unique.length) parts.push(unique.join(', '));
    }
    out.push({ ...pg, hint: parts.join(' · ') });
  }
  return out;
}

// --- storage page ---------------------------------------------------------------

export const STORAGE_AREAS = {
  ollama: { label: 'Модели Ollama', color: '#b98cff', note: 'Скачала и держит сама Ollama' },
  calls: { label: 'Записи созвонов и экрана', color: '#ff8a75', note: 'Звук, след мыши и правки роликов' },
  models: { label: 'Модели распознавания', color: '#63c9f5', note: '' },
  transcripts: { label: 'История записей', color: '#6ee09e', note: '' },
  exports: { label: 'Расшифровки', color: '#8fd3a8', note: 'Копии, которыми владеет приложение' },
  updates: { label: 'Установщики обновлений', color: '#f5c563', note: '' },
  words: { label: 'Кэш слов', color: '#7fb2c9', note: 'Пересчитается сам, когда понадобится' },
  logs: { label: 'Журнал', color: '#8a97a3', note: '' },
  bugreports: { label: 'Баг-репорты', color: '#9aa8b4', note: '' },
  preview: { label: 'Временные превью', color: '#6f7c88', note: 'Во временной папке системы' },
};

export const STORAGE_FRESH_SEC = 300;

export function storageArea(id) {
  return STORAGE_AREAS[id] || { label: String(id), color: '#8a97a3', note: '' };
}

export const sizeText = sizeLabel;

export function agoText(sec, nowSec = Date.now() / 1000) {
  const t = Number(sec) || 0;
  if (!t) return '';
  const d = Math.max(0, nowSec - t);
  if (d < 90) return 'только что';
  if (d < 3600) return Math.round(d / 60) + ' мин назад';
  if (d < 86400) return Math.round(d / 3600) + ' ч назад';
  return Math.round(d / 86400) + ' дн назад';
}

// A new measurement is due when none is complete or the last one is stale, and none runs.
export function storageScanDue(s, nowSec = Date.now() / 1000) {
  if (s.storageScanning) return false;
  const at = Number(s.storageAt) || 0;
  return !at || nowSec - at > STORAGE_FRESH_SEC;
}

export function storageVals(s, nowSec = Date.now() / 1000) {
  const off = new Set(s.storageOff || []);
  const known = new Map((s.storageKnown || []).map((k) => [k.id, k]));
  const areas = (Array.isArray(s.storage) ? s.storage : []).filter((a) => a && Number(a.bytes) > 0);
  areas.sort((a, b) => Number(b.bytes) - Number(a.bytes));
  const total = areas.filter((a) => !off.has(a.id)).reduce((sum, a) => sum + Number(a.bytes), 0);
  const busy = !!s.storageScanning || !!s.storageBusy;
  const rows = areas.map((a) => {
    const meta = storageArea(a.id);
    const k = known.get(a.id);
    const hidden = off.has(a.id);
    const share = hidden ? null : total > 0 ? (Number(a.bytes) / total) * 100 : 0;
    return {
      id: a.id,
      label: meta.label,
      note: meta.note,
      color: meta.color,
      off: hidden,
      dotTitle: hidden ? 'Вернуть в полосу' : 'Убрать из полосы',
      filesLabel: Number(a.files) > 0 ? plural(a.files, 'файл', 'файла', 'файлов') : '',
      sizeLabel: (a.partial ? 'не меньше ' : '') + sizeText(a.bytes),
      share,
      shareLabel: hidden ? '' : total > 0 ? Math.round(share) + '%' : '0%',
      canClear: !!(k && k.clearable) && Number(a.bytes) > 0 && !busy,
      clearing: s.storageBusy === a.id,
      canOpen: !!(k && k.path),
    };
  });
  const at = Number(s.storageAt) || 0;
  return {
    totalLabel: 'Приложение занимает ' + sizeText(total),
    statusLabel: s.storageScanning ? 'Считаю…' : at ? 'Посчитано ' + agoText(at, nowSec) : 'Ещё не считали',
    scanning: !!s.storageScanning,
    rows,
    bar: rows.filter((r) => !r.off).map((r) => ({ id: r.id, color: r.color, width: r.share + '%' })),
    empty: rows.length === 0 ? (s.storageScanning ? 'Считаю папки — строки появятся по мере готовности.' : 'Нажмите «Посчитать», чтобы узнать, сколько занято.') : '',
  };
}

// --- speed page -------------------------------------------------------------------

// Time one hour of recording takes, given in minutes.
export function benchTime(minutes) {
  const m = Number(minutes);
  if (!Number.isFinite(m) || m <= 0) return '—';
  const sec = Math.round(m * 60);
  if (sec < 60) return sec + ' с';
  if (sec < 600) {
    const mm = Math.floor(sec / 60), ss = sec % 60;
    return ss ? `${mm} мин ${ss} с` : `${mm} мин`;
  }
  if (sec < 3570) return Math.round(sec / 60) + ' мин';
  const total = Math.round(sec / 60);
  const hh = Math.floor(total / 60), mm = total % 60;
  return mm ? `${hh} ч ${mm} мин` : `${hh} ч`;
}

export function benchTimes(x) {
  const n = Number(x);
  if (!Number.isFinite(n) || n === 0) return '—';
  if (n >= 10) return String(Math.round(n));
  return n.toFixed(1).replace('.', ',').replace(/,0$/, '');
}

export function shortModelName(entry) {
  const text = String((entry && (entry.label || entry.repo)) || '');
  const i = text.indexOf(' — ');
  return i >= 0 ? text.slice(0, i) : text;
}

const measured = (r) => !!r && !r.error && Number(r.x) > 0;

// Saved rows of the last complete pass, replaced by the running pass's rows of the same model.
export function benchRowsByRepo(s) {
  const out = new Map();
  const saved = (s.bench && s.bench.saved && s.bench.saved.rows) || [];
  for (const r of saved) if (r && r.repo) out.set(r.repo, r);
  for (const r of s.benchRows || []) if (r && r.repo) out.set(r.repo, r);
  return out;
}

export function benchVals(s) {
  const models = Array.isArray(s.backendModels) ? s.backendModels : [];
  const byRepo = benchRowsByRepo(s);
  const seconds = (s.bench && Number(s.bench.seconds)) || 30;
  const xs = models.map((m) => byRepo.get(m.repo)).filter(measured).map((r) => Number(r.x));
  const scale = Math.max(1, ...xs);
  const anyDownloading = !!s.modelDownloading;
  const refWidth = (1 / scale) * 100;
  const rows = models.map((m) => {
    const r = byRepo.get(m.repo);
    const ok = measured(r);
    const x = ok ? Number(r.x) : 0;
    let value, tip = '';
    if (ok) {
      value = benchTime(60 / x);
      tip = benchTimes(x) + '× быстрее записи';
    } else if (r && r.error) value = 'не вышло';
    else if (m.downloaded) value = 'не проверяли';
    else value = 'не скачана';
    const downloading = s.modelDownloading === m.repo;
    let action = null;
    if (downloading) action = { kind: 'progress', label: 'Качаю ' + Math.round(s.modelDownloadProgress || 0) + '%' };
    else if (!m.downloaded && !s.benchRunning && !anyDownloading) {
      action = { kind: 'download', label: m.size_mb ? 'Скачать · ' + m.size_mb + ' МБ' : 'Скачать', repo: m.repo };
    }
    return {
      repo: m.repo,
      name: shortModelName(m),
      width: ok ? Math.max(1.5, (x / scale) * 100) : 0,
      slow: ok && x < 1,
      value,
      tip,
      action,
      refMark: refWidth < 99 ? refWidth : null,
      measured: ok,
      x,
      error: r && r.error ? String(r.error) : '',
      active: !!m.active,
    };
  });
  const best = rows.filter((r) => r.measured).sort((a, b) => b.x - a.x)[0];
  let verdict = null;
  if (best) {
    if (best.x >= 8) verdict = { tone: 'ok', text: 'Быстро: самая шустрая — ' + best.name + ', ' + benchTimes(best.x) + '× быстрее записи.' };
    else if (best.x >= 1.5) verdict = { tone: 'plain', text: 'Терпимо: самая шустрая — ' + best.name + ', ' + benchTimes(best.x) + '× быстрее записи.' };
    else verdict = { tone: 'bad', text: 'Медленно: час записи считается дольше часа. Длинные записи лучше запускать и уходить.' };
  }
  const downloaded = models.filter((m) => m.downloaded).map((m) => m.repo);
  return {
    seconds,
    note: 'Час записи на этой машине обработается за столько. Длина полосы — во сколько раз это быстрее самой записи. Замеряем на одном и том же ' + seconds + '-секундном отрезке живой речи, вшитом в приложение: поэтому числа сравнимы и между моделями, и между машинами.',
    hasTable: models.length > 0,
    reference: { name: 'Просто послушать', value: '1 ч', tip: 'Столько идёт сама запись', width: refWidth },
    rows,
    verdict,
    error: s.benchError || '',
    running: !!s.benchRunning,
    progressLabel: s.benchRunning ? 'Считаю ' + (s.benchNow || '') + ' — ' + (s.benchIndex || 0) + ' из ' + (s.benchTotal || 0) : '',
    startLabel: rows.some((r) => r.measured || r.error) ? 'Замерить заново' : 'Замерить',
    repos: downloaded,
    unavailable: models.length === 0 ? 'Список моделей ещё не загрузился.'
      : downloaded.length === 0 ? 'Мерить пока не на чем: скачайте хотя бы одну модель распознавания.' : '',
  };
}

// --- first-run wizard ------------------------------------------------------------

export const ONB_STEPS = { dict: 'Диктовка', calls: 'Созвоны', ai: 'AI-обработка', done: 'Готово' };
export const ONB_PART_MB = { diar: 82, ffmpeg: 110, ytdlp: 17 };

export function onbPath(features) {
  const f = features || {};
  return [...(f.dict ? ['dict'] : []), ...(f.calls ? ['calls'] : []), ...(f.ai ? ['ai'] : []), 'done'];
}

export function onbCurrent(step, path) {
  if (step === 'features') return 'features';
  return path.includes(step) ? step : path[0];
}

export function onbNextStep(step, path) {
  if (step === 'features') return path[0];
  const i = path.indexOf(step);
  if (i < 0) return path[0];
  return path[Math.min(i + 1, path.length - 1)];
}

export function onbBackStep(step, path) {
  if (step === 'features') return 'features';
  const i = path.indexOf(step);
  if (i <= 0) return 'features';
  return path[i - 1];
}

// The step holding the microphone chooser: dictation when ticked, else calls.
export function onbMicStep(features) {
  const f = features || {};
  return f.dict ? 'dict' : f.calls ? 'calls' : null;
}

export function isRecommendedModel(repo) {
  const r = String(repo || '').toLowerCase();
  return r.includes('gigaam') && r.includes('v4');
}

// Note and speed (1..3 arcs, 0 for none) of a recognition model in the wizard.
export function asrPitch(entry) {
  const repo = String((entry && entry.repo) || '').toLowerCase();
  if (repo.includes('gigaam')) return repo.includes('v4') ? { note: 'Лучший русский', speed: 3 } : { note: 'Прежняя GigaAM', speed: 3 };
  if (repo.includes('parakeet')) return { note: 'Баланс качества', speed: 2 };
  if (repo.includes('whisper')) return repo.includes('base') ? { note: '', speed: 3 } : { note: 'Лучший английский', speed: 1 };
  const label = String((entry && entry.label) || '');
  const i = label.indexOf(' — ');
  const rest = i >= 0 ? label.slice(i + 3) : '';
  return { note: rest ? rest.charAt(0).toUpperCase() + rest.slice(1) : '', speed: 0 };
}

export const SPEED_TIPS = ['', 'Скорость: медленная', 'Скорость: средняя', 'Скорость: быстрая'];

// Megabytes as the wizard writes them: "276 МБ", or gigabytes of 1024 MB with a decimal comma.
export function mbLabel(mb) {
  const n = Math.round(Number(mb) || 0);
  if (n < 1000) return n + ' МБ';
  return (n / 1024).toFixed(1).replace('.', ',').replace(/,0$/, '') + ' ГБ';
}

export function onbModelEntry(s) {
  const models = Array.isArray(s.backendModels) ? s.backendModels : [];
  return models.find((m) => m.repo === s.onbModel) || models.find((m) => m.active) || models[0] || null;
}

export function onbMissingMb(status, entry) {
  const st = status || {};
  let mb = 0;
  if (!st.asr) mb += Number(entry && entry.size_mb) || 0;
  for (const part of ['diar', 'ffmpeg', 'ytdlp']) if (!st[part]) mb += ONB_PART_MB[part];
  return mb;
}

export function onbTotalPct(parts, status) {
  const st = status || {};
  const p = parts || {};
  let sum = 0;
  for (const part of ['asr', 'diar', 'ffmpeg', 'ytdlp']) {
    if (st[part]) sum += 100;
    else sum += Math.min(100, Math.max(0, Math.round(Number(p[part] && p[part].pct) || 0)));
  }
  return Math.round(sum / 4);
}

// Downloads still coming in: one reports progress now, or none has reported yet.
function downloadsInFlight(s) {
  return !!s.toolDownload || !Object.keys(s.onbDlParts || {}).length;
}

// The download that reported last pauses before another attempt.
function downloadsWaiting(s) {
  return Object.values(s.onbDlParts || {}).some((p) => p && p.waiting);
}

export function onbBadge(s) {
  const failure = componentFailure(s);
  if (s.onbDlStarted && failure) return { kind: 'retry', label: 'Не скачалось · повторить', tip: failure.sentence };
  if (s.onbDlStarted && !componentsReady(s.componentsStatus) && downloadsWaiting(s)) {
    return { kind: 'waiting', label: 'Модели · пробую ещё раз', tip: 'Связь с сервером прервалась — загрузка повторится сама' };
  }
  if (s.onbDlStarted && !componentsReady(s.componentsStatus) && downloadsInFlight(s)) {
    const pct = onbTotalPct(s.onbDlParts, s.componentsStatus);
    return { kind: 'models', label: 'Модели · ' + pct + '%', pct, tip: 'Модели качаются фоном — можно настраивать дальше' };
  }
  if (s.ollamaPull) {
    const pct = Math.round((Number(s.ollamaPull.pct) || 0) * 100);
    return { kind: 'ollama', label: 'Нейронка · ' + pct + '%', pct, tip: 'Нейронка качается фоном через Ollama' };
  }
  return null;
}

// The wizard's call rule: the chosen one; else the one rule all ticked programs share.
export function wizardCallRule(chosen, tickedRules, trigger) {
  if (chosen) return chosen;
  const set = new Set(tickedRules || []);
  if (set.size > 1) return '';
  if (set.size === 1) {
    const only = [...set][0];
    if (only !== 'off') return only;
  }
  return trigger === 'auto' ? 'audio' : 'ask';
}

export const DICT_MODE_HINTS = {
  toggle: 'Нажали — пошла запись, клавишу можно отпустить. Нажали ещё раз — текст вставился.',
  hold: 'Запись идёт, пока клавиша зажата. Отпустили — текст вставился.',
  hybrid: 'Держите — пишет, пока держите. Коротко нажали — пишет до второго нажатия.',
};

// Why a local model fits: the card when there is one, else the memory (a
// verdict without a card must not claim one was found).
export function localFitReason(h) {
  if (h.gpu) return h.gpu + (h.vram_label ? ', ' + h.vram_label : '');
  return h.ram_label ? 'хватает памяти, ' + h.ram_label : 'хватает памяти';
}

export function aiHint(hw) {
  const h = hw || {};
  if (h.local_ok) return 'Железо потянет: ' + localFitReason(h) + '. Ключ и оплата не нужны.';
  return (h.gpu || 'Подходящей видеокарты не нашли') + (h.ram_label ? ', ' + h.ram_label + ' памяти' : '')
    + '. Локальная модель будет думать долго — проще подключить ключ, считать будет сервис.';
}

// --- key combinations ----------------------------------------------------------------

export const HOTKEY_CAPTURE_MS = 6000;
export const CAPTURE_TIMEOUT_TEXT = 'Комбинация не поймана. Некоторые сочетания с Super забирает себе рабочий стол — выберите другое.';
export const KEY_UNKNOWN_TEXT = 'Эту клавишу назначить нельзя — система горячих клавиш её не знает. Выберите другую.';
export const NEED_MODIFIER_TEXT = 'Нужен Ctrl, Alt или Super — либо служебная клавиша: Pause, Insert или F-ряд';

const LONE_KEYS = new Set(['Pause', 'Insert', 'Home', 'End', 'PageUp', 'PageDown', 'ScrollLock', 'PrintScreen',
  ...Array.from({ length: MAX_F_KEY }, (_, i) => 'F' + (i + 1))]);

// One key press during capture. Answers what the capture does with it:
// cancel, wait (a modifier alone), error (text; waiting goes on) or done (combo).
export function captureKey(e, { which, dictationHotkey, bindings } = {}) {
  const code = String((e && e.code) || '');
  if (code === 'Escape') return { kind: 'cancel' };
  if (isModifierCode(code)) return { kind: 'wait' };
  if (!ASSIGNABLE_CODES.has(code)) return { kind: 'error', text: KEY_UNKNOWN_TEXT };
  const mods = [];
  if (e.ctrlKey) mods.push('ctrl');
  if (e.shiftKey) mods.push('shift');
  if (e.altKey) mods.push('alt');
  if (e.metaKey) mods.push('super');
  if (!e.ctrlKey && !e.altKey && !e.metaKey && !LONE_KEYS.has(code)) return { kind: 'error', text: NEED_MODIFIER_TEXT };
  const combo = [...mods, code].join('+');
  const b = bindings || {};
  for (const action of Object.keys(HOTKEY_TITLES)) {
    if (action === which) continue;
    const other = action === 'dictate' ? dictationHotkey : b[action];
    if (other && sameCombo(other, combo)) {
      return { kind: 'error', text: 'Это сочетание уже стоит на «' + HOTKEY_TITLES[action] + '». Нажмите другое.' };
    }
  }
  return { kind: 'done', combo };
}

// --- field checks ----------------------------------------------------------------------

// Home quality key → compression height.
export function qualityHeight(q) {
  return { 480: 480, 720: 720, 1080: 1080, '4k': 2160, 2160: 2160 }[String(q)] || 720;
}

export function webhookUrlValue(text) {
  return String(text || '').trim();
}

export function notionSaveDisabled(s) {
  return !!s.notionSaving || !String(s.notionSecret || '').trim();
}

// With the field empty the test tries the saved address.
export function webhookTestDisabled(s) {
  return !!s.webhookTesting || (!webhookUrlValue(s.webhookUrl) && !s.webhookUrlSaved);
}
