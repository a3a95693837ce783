// Derived values of the main window: everything a screen draws, computed from
// the state on every render. Screens compute no label, threshold or order.
import { IS_APP_WINDOW, compareNames, plural, pluralWord } from './util.js';
import { Z } from './ds.js';
import { PLANS_TAB } from './features.js';
import { historyQuery, rowSource, sameSource, shortLabelFromEntry } from './backend.js';
import { buildJobVals, jobTabs } from './vals-job.js';
import { componentFailure, componentsReady } from './vals-components.js';

export const PICKED_MAX = 10;

export const HISTORY_KINDS = [
  { key: 'all', label: 'Все' },
  { key: 'file', label: 'Файлы' },
  { key: 'compress', label: 'Сжатие' },
  { key: 'call', label: 'Созвоны' },
  { key: 'video', label: 'С видео' },
  { key: 'dictation', label: 'Диктовки' },
];
export const BATCH_WINDOW_MS = 3000;
export const BATCH_MIN = 3;

export { plural, pluralWord };

// The maker of a language model: its name's part before the first "/", lower-cased.
export function vendorOf(name) {
  const n = String(name || '');
  const i = n.indexOf('/');
  return i > 0 ? n.slice(0, i).toLowerCase() : '';
}

const VENDOR_LABELS = {
  openai: 'OpenAI', anthropic: 'Anthropic', google: 'Google', deepseek: 'DeepSeek', qwen: 'Qwen', 'meta-llama': 'Llama',
  meta: 'Llama', mistralai: 'Mistral', 'x-ai': 'xAI', xai: 'xAI', cohere: 'Cohere', perplexity: 'Perplexity', microsoft: 'Microsoft',
  nvidia: 'NVIDIA', yandex: 'Яндекс', sber: 'Сбер', gigachat: 'GigaChat', moonshotai: 'Moonshot', 'z-ai': 'Z.ai', minimax: 'MiniMax',
};
const VENDOR_FIRST = ['openai', 'anthropic', 'google', 'deepseek', 'qwen', 'x-ai', 'xai', 'meta-llama', 'mistralai'];

export function vendorLabel(vendor) {
  if (!vendor) return 'Прочие';
  return VENDOR_LABELS[vendor] || vendor.charAt(0).toUpperCase() + vendor.slice(1);
}

// Groups {vendor, label, items}: the well-known vendors first, then by size and
// name; one group only when every name has the same vendor.
export function byVendor(names) {
  const groups = new Map();
  for (const n of names || []) {
    const v = vendorOf(n);
    if (!groups.has(v)) groups.set(v, []);
    groups.get(v).push(n);
  }
  const rank = (v) => { const i = VENDOR_FIRST.indexOf(v); return i < 0 ? VENDOR_FIRST.length : i; };
  return [...groups.entries()]
    .map(([vendor, items]) => ({ vendor, label: vendorLabel(vendor), items }))
    .sort((a, b) => rank(a.vendor) - rank(b.vendor) || b.items.length - a.items.length || a.vendor.localeCompare(b.vendor));
}

const UNSUITABLE = /thinking|reason|codex|coder|vision|-vl|nano|lite|preview|-exp|experimental|distill|multi-agent|-build|-pro\b|-max\b|-opus|-r1\b|audio|realtime|search|image|video/i;

function versionOf(id) {
  const rest = id
    .replace(/(19|20)\d{2}([-_.]?\d{2}){0,2}/g, ' ')
    .replace(/\d+(\.\d+)?b\b/gi, ' ')
    .replace(/\d{4}/g, ' ');
  return (rest.match(/\d+/g) || []).map(Number);
}

// The newest suitable model of a vendor, optionally among those the preference matches.
export function pickLatest(ids, vendor, prefer) {
  const head = vendor.toLowerCase() + '/';
  let found = (ids || []).filter((id) => String(id).toLowerCase().startsWith(head) && !UNSUITABLE.test(id));
  if (prefer) {
    const liked = found.filter((id) => prefer.test(id));
    if (liked.length) found = liked;
  }
  const order = (a, b) => {
    const va = versionOf(a);
    const vb = versionOf(b);
    for (let i = 0; i < Math.max(va.length, vb.length); i += 1) {
      const d = (vb[i] || 0) - (va[i] || 0);
      if (d) return d;
    }
    return a.length - b.length;
  };
  return found.sort(order)[0] || '';
}

export function onbRuleOf(rule) {
  return rule === 'auto' || rule === 'ask' || rule === 'never' ? rule : 'ask';
}

const two = (n) => String(n).padStart(2, '0');

function parseClock(text) {
  const parts = String(text || '').split(':').map((x) => Number(x));
  if (parts.some((x) => !Number.isFinite(x))) return 0;
  if (parts.length === 3) return parts[0] * 3600 + parts[1] * 60 + parts[2];
  if (parts.length === 2) return parts[0] * 60 + parts[1];
  return 0;
}

function durationSeconds(sec, fallback) {
  let total = Number(sec);
  if (!(total > 0) && String(fallback || '').includes(':')) total = parseClock(fallback);
  return total > 0 ? total : 0;
}

export function fmtDuration(sec, fallback) {
  const total = durationSeconds(sec, fallback);
  if (!(total > 0)) return '';
  const s = Math.round(total);
  const hh = Math.floor(s / 3600), mm = Math.floor((s % 3600) / 60), ss = s % 60;
  return hh > 0 ? `${hh}:${two(mm)}:${two(ss)}` : `${mm}:${two(ss)}`;
}

export function fmtDurationWords(sec, fallback) {
  const total = durationSeconds(sec, fallback);
  if (!(total > 0)) return '';
  const s = Math.round(total);
  if (s < 60) return '< 1 мин';
  const minutes = Math.round(s / 60);
  const hh = Math.floor(minutes / 60), mm = minutes % 60;
  if (!hh) return `${mm} мин`;
  return mm ? `${hh} ч ${mm} мин` : `${hh} ч`;
}

const MONTHS_SHORT = ['янв', 'фев', 'мар', 'апр', 'мая', 'июн', 'июл', 'авг', 'сен', 'окт', 'ноя', 'дек'];
const MONTHS_LONG = ['января', 'февраля', 'марта', 'апреля', 'мая', 'июня', 'июля', 'августа', 'сентября', 'октября', 'ноября', 'декабря'];

export function fmtShortDate(ms, now = Date.now()) {
  const t = Number(ms);
  if (!(t > 0)) return '—';
  const d = new Date(t);
  if (Number.isNaN(d.getTime())) return '—';
  const year = d.getFullYear() !== new Date(now).getFullYear() ? ' ' + d.getFullYear() : '';
  return `${d.getDate()} ${MONTHS_SHORT[d.getMonth()]}${year}`;
}

export function fmtSizeBytes(n) {
  const v = Number(n) || 0;
  if (v >= 1e9) return (v / 1e9).toFixed(1).replace('.', ',') + ' ГБ';
  if (v >= 1e6) return Math.round(v / 1e6) + ' МБ';
  if (v >= 1e3) return Math.round(v / 1e3) + ' КБ';
  return Math.round(v) + ' Б';
}

export function fmtAgo(sec, nowSec = Date.now() / 1000) {
  const t = Number(sec) || 0;
  if (!t) return '';
  const d = Math.max(0, nowSec - t);
  if (d < 90) return 'только что';
  if (d < 3600) return Math.round(d / 60) + ' мин назад';
  if (d < 86400) return Math.round(d / 3600) + ' ч назад';
  return Math.round(d / 86400) + ' дн назад';
}

export function historyDayLabel(ms, now = Date.now()) {
  const d = new Date(ms);
  const today = new Date(now);
  const start = (x) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const diff = Math.round((start(today) - start(d)) / 86400000);
  if (diff === 0) return 'Сегодня';
  if (diff === 1) return 'Вчера';
  const year = d.getFullYear() !== today.getFullYear() ? ' ' + d.getFullYear() : '';
  return `${d.getDate()} ${MONTHS_LONG[d.getMonth()]}${year}`;
}

// --- history list -----------------------------------------------------------------

export function historyKindOf(row) {
  const kind = row.kind || 'file';
  return kind === 'file' && row.mode === 'compress' ? 'compress' : kind;
}

export function historyMatches(row, key) {
  if (key === 'all') return true;
  if (key === 'video') return !!(row.videoPath || row.videoPending);
  return historyKindOf(row) === key;
}

// `found` is the native search's answer ({query, sources}): the whole archive's matches, spoken words and speaker
// names included; the loaded rows are also matched by their title at once, before that answer arrives.
export function filterHistory(rows, kind, search, found) {
  const q = historyQuery(search);
  const hits = found && found.query === q ? found.sources : [];
  return rows.filter((r) => {
    if (!historyMatches(r, kind)) return false;
    if (!q) return true;
    if (hits.some((src) => sameSource(src, rowSource(r)))) return true;
    return [r.name, r.dictationText, r.targetApp].some((x) => String(x || '').toLowerCase().includes(q));
  });
}

export function historyOrder(rows) {
  const open = rows.filter((r) => !r.updatedAt).sort((a, b) => (a.createdAt || 0) - (b.createdAt || 0));
  const done = rows.filter((r) => r.updatedAt).sort((a, b) => b.updatedAt - a.updatedAt);
  return [...open, ...done];
}

function sameBatch(a, b) {
  const ka = (a.kind || 'file') === 'file', kb = (b.kind || 'file') === 'file';
  if (!ka || !kb) return false;
  const ma = a.batchId != null, mb = b.batchId != null;
  if (ma && mb) return a.batchId === b.batchId;
  if (ma || mb) return false;
  return Math.abs((a.createdAt || 0) - (b.createdAt || 0)) <= BATCH_WINDOW_MS;
}

function batchRow(rows) {
  const n = rows.length;
  const running = rows.some((r) => ['processing', 'queued', 'cancelling'].includes(r.status));
  const done = rows.filter((r) => r.status === 'done').length;
  const failed = rows.filter((r) => r.status === 'error').length;
  const first = rows[0];
  const note = running ? `Обработано ${done} из ${n}` : failed ? `${done} готово, ${failed} с ошибкой` : 'Готово';
  return {
    batch: true,
    key: 'b' + (first.batchId != null ? first.batchId : first.createdAt) + ':' + n,
    title: plural(n, 'файл', 'файла', 'файлов'),
    note,
    at: first.updatedAt || first.createdAt,
    rows,
    tiles: Math.min(9, n),
    cols: n <= 4 ? 2 : 3,
  };
}

// Files queued together fold into one row when there are at least three of them.
export function packBatches(rows) {
  const out = [];
  let i = 0;
  while (i < rows.length) {
    const r = rows[i];
    if ((r.kind || 'file') !== 'file') {
      out.push(r);
      i++;
      continue;
    }
    let j = i + 1;
    while (j < rows.length && sameBatch(rows[j - 1], rows[j])) j++;
    const run = rows.slice(i, j);
    if (run.length >= BATCH_MIN) out.push(batchRow(run));
    else out.push(...run);
    i = j;
  }
  return out;
}

// The list of the history screen, worked out again only when what it is made
// of changes: the window draws far more often than the rows change, and with
// thousands of rows loaded every drawing went through all of them.
let lastHistoryList = null;
function historyList(all, kind, query, found, deleting) {
  const day = new Date().toDateString();
  const last = lastHistoryList;
  if (last && last.all === all && last.kind === kind && last.query === query && last.found === found
    && last.deleting === deleting && last.day === day) return last.list;
  const filtered = filterHistory(all, kind, query, found).filter((r) => !(deleting && deleting[r.id]));
  const ordered = historyOrder(filtered);
  const list = { ordered, groups: historyGroups(ordered) };
  lastHistoryList = { all, kind, query, found, deleting, day, list };
  return list;
}

export function historyGroups(rows, now = Date.now()) {
  const groups = [];
  for (const r of rows) {
    const label = historyDayLabel(r.updatedAt || r.createdAt || now, now);
    const last = groups[groups.length - 1];
    if (last && last.label === label) last.rows.push(r);
    else groups.push({ label, rows: [r] });
  }
  return groups.map((g) => ({ label: g.label, rows: packBatches(g.rows) }));
}

// --- speakers screen ------------------------------------------------------------------

function dedupKey(row) {
  return String(row.baseKey || row.file || row.id || '')
    .replace(/ \(\d+\)(?=(\.[^./\\]*)?$)/i, '')
    .replace(/_compressed(?=(\.[^./\\]*)?$)/i, '')
    .toLowerCase();
}

export function speakerRecords(jobs, name) {
  const rows = jobs
    .filter((j) => Array.isArray(j.speakers) && j.speakers.some((s) => s.name === name))
    .sort((a, b) => (b.updatedAt || b.createdAt || 0) - (a.updatedAt || a.createdAt || 0));
  const seen = new Set();
  const out = [];
  for (const r of rows) {
    const k = dedupKey(r);
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(r);
  }
  return out;
}

export function speakerRows(saved, jobs, sort, desc) {
  const rows = (saved || [])
    .filter((s) => s && String(s.name || '').trim())
    .map((s) => {
      const records = speakerRecords(jobs || [], s.name);
      const lastAt = records.length ? records[0].updatedAt || records[0].createdAt || 0 : 0;
      return { name: s.name, count: records.length, lastAt, records };
    });
  const dir = desc ? -1 : 1;
  rows.sort((a, b) => {
    if (sort === 'name') return dir * compareNames(a.name, b.name);
    if (sort === 'date') return dir * (a.lastAt - b.lastAt) || compareNames(a.name, b.name);
    return dir * (a.count - b.count) || compareNames(a.name, b.name);
  });
  return rows;
}

// --- release notes -------------------------------------------------------------------

const NEWS = [
  ['v3.8.0', '3 декабря 2026 г.', 'Записи созвонов теперь подписывают ваш голос и голос собеседника сразу, ещё до конца разговора.\nИстория ищет по всему архиву, а не только по загруженным записям.'],
  ['v3.7.3', '2 декабря 2026 г.', 'Программа сворачивается в значок на панели и продолжает работать в фоне. Файлы можно отправить в расшифровку из контекстного меню файлового менеджера.'],
  ['v3.7.2', '2 декабря 2026 г.', 'Правки расшифровки сохраняются сами и переживают закрытие окна, даже если запись ещё обрабатывается.'],
  ['v3.7.0', '1 декабря 2026 г.', 'Видеоредактор: обрезка, фон, скругления, веб-камера и экспорт в MP4, GIF и WebP.'],
  ['v3.6.8', '30 ноября 2026 г.', 'Новые задачи из одной пачки файлов собираются в Истории в одну строку — её можно раскрыть.'],
  ['v3.6.6', '27 ноября 2026 г.', 'Конспект и чат по записи работают с локальными моделями Ollama и LM Studio.'],
  ['v3.6.1', '4 ноября 2026 г.', 'Голоса людей запоминаются: назовите спикера один раз — в следующих записях программа узнает его сама.'],
  ['v3.5.1', '1 ноября 2026 г.', 'Ролики, которые система не может показать напрямую, теперь открываются потоком через несколько секунд.'],
  ['v3.5.0', '29 октября 2026 г.', 'Запись экрана, окна или области с камерой и звуком, прямо из главного окна.'],
  ['v3.4.0', '26 октября 2026 г.', 'Диктовка в любые программы по горячей клавише, с автоматической расстановкой знаков.'],
  ['v3.3.0', '26 октября 2026 г.', 'Созвоны замечаются сами: программа предложит записать разговор, когда микрофон займёт программа звонков.'],
  ['v3.2.1', '22 октября 2026 г.', 'Сжатие видео можно запускать вместе с расшифровкой — в один проход.'],
  ['v3.1.1', '13 октября 2026 г.', 'Автозапуск при входе в систему: программа стартует свёрнутой в значок на панели.'],
  ['v3.1.0', '12 октября 2026 г.', 'Папка-наблюдатель: файлы, положенные в неё, расшифровываются сами, даже если программа была закрыта.'],
  ['v3.0.1', '9 октября 2026 г.', 'Исправлена обработка длинных записей: двухчасовые файлы больше не обрываются на середине.'],
  ['v3.0.0', '9 октября 2026 г.', 'Новый интерфейс и новая модель распознавания речи. Значок на панели показывает, что программа работает в фоне.'],
  ['v2.3.4', '1 октября 2026 г.', 'Экспорт расшифровки в Markdown, текст и субтитры SRT.'],
  ['v2.3.3', '23 сентября 2026 г.', 'Поиск по тексту записи: Ctrl+F на экране расшифровки.'],
  ['v2.3.1', '23 сентября 2026 г.', 'Реплики можно разделять клавишей Enter и назначать спикеров протягиванием.'],
  ['v2.3.0', '21 сентября 2026 г.', 'Расшифровка ссылок на видео: вставьте адрес — программа скачает и расшифрует.'],
  ['v2.2.0', '8 сентября 2026 г.', 'Выбор модели распознавания прямо на главном экране.'],
  ['v2.1.0', '8 сентября 2026 г.', 'Обновления скачиваются в фоне и ставятся одним нажатием.'],
  ['v2.0.11', '7 сентября 2026 г.', 'Воспроизведение записи подсвечивает реплику, которая звучит сейчас.'],
  ['v2.0.10', '5 сентября 2026 г.', 'Число участников записи можно задать вручную, если программа ошиблась.'],
  ['v2.0.1', '31 августа 2026 г.', 'Исправлены подписи спикеров после переименования.'],
  ['v2.0.0', '31 августа 2026 г.', 'Разделение по голосам: каждая реплика подписана своим спикером.'],
  ['v1.5.17', '13 августа 2026 г.', 'Сжатие видео в H.265 с сохранением качества.'],
  ['v1.5.5', '4 августа 2026 г.', 'Файлы можно бросать в окно — обработка начнётся сразу.'],
  ['v1.5.4', '3 августа 2026 г.', 'История записей с поиском по названию.'],
  ['v1.4.0', '1 августа 2026 г.', 'Английский язык распознаётся вместе с русским.'],
  ['v1.2.1', '25 июля 2026 г.', 'Расшифровка идёт на глазах: текст появляется по мере распознавания.'],
  ['v1.1.3', '24 июля 2026 г.', 'Отмена задачи в очереди и во время работы.'],
  ['v1.0.10', '23 июля 2026 г.', 'Копирование расшифровки одним нажатием.'],
  ['v1.0.2', '22 июля 2026 г.', 'Исправлен запуск на компьютерах без видеокарты.'],
  ['v1.0.0', '22 июля 2026 г.', 'Первая версия: расшифровка аудио и видео на вашем компьютере, без интернета.'],
];

export function newsList(s) {
  const list = [];
  if (s.updateNotes && ['available', 'downloading', 'ready'].includes(s.updateStage)) {
    list.push({
      version: 'v' + (s.updateVersion || '') + ' · доступно обновление',
      date: s.updateStage === 'ready' ? 'Скачано — нажмите «Перезапустить», чтобы установить' : 'Загружается в фоне…',
      text: s.updateNotes,
    });
  }
  for (const [version, date, text] of NEWS) list.push({ version, date, text });
  return list.map((n, i) => ({ ...n, divider: i < list.length - 1 }));
}

const PLANS = [
  { key: 'hw', text: 'Модуль тестирования железа — для выбора оптимальной модели и настроек' },
  { key: 'dictate', text: 'Диктовка в другие приложения с помощью локальной модели' },
  { key: 'calls', text: 'Распознавание созвонов в популярных сервисах звонков' },
];

// --- assembly ---------------------------------------------------------------------------

export function modelOptions(app, s, onPick) {
  return (s.backendModels || []).map((m) => {
    const downloading = s.modelDownloading === m.repo;
    const pct = Math.round(s.modelDownloadProgress || 0);
    return {
      key: m.repo,
      label: shortLabelFromEntry(m) || m.repo,
      meta: downloading ? pct + '%' : !m.downloaded ? 'не скачана' : '',
      selected: !!(m.active && m.downloaded),
      downloading,
      pct,
      ringOffset: 59.7 * (1 - pct / 100),
      needsDownload: !m.downloaded && !downloading,
      onClick: (e) => {
        if (e) e.stopPropagation();
        onPick(m, downloading);
      },
    };
  });
}

function componentBanner(s) {
  const st = s.componentsStatus;
  const missing = [];
  if (st) {
    if (st.ffmpeg === false) missing.push('FFmpeg');
    if (st.asr === false) missing.push('модель распознавания');
    if (st.diar === false) missing.push('модель разделения по голосам');
  }
  // Model files put in place by hand since the failure make the old error moot.
  const failure = componentsReady(st) ? null : componentFailure(s);
  const needed = (!!st && missing.length > 0) || !!s.toolDownload || !!failure;
  const queued = (s.jobs || []).filter((j) => j.status === 'queued').length;
  const waiting = queued ? 'В очереди ' + plural(queued, 'файл', 'файла', 'файлов') : '';
  return {
    needed,
    title: failure ? 'Не удалось скачать компоненты' : s.toolDownload ? 'Готовим приложение к работе' : 'Перед первой обработкой нужны компоненты',
    detail: failure ? failure.sentence : missing.length ? 'Нужно подготовить: ' + missing.join(', ') + '.' : 'Проверяем готовность файлов.',
    byHand: failure ? failure.byHand : '',
    queueLine: failure ? (waiting ? waiting + ' — обработка начнётся, когда компоненты будут на месте.' : '')
      : waiting ? waiting + '. Обработка запустится автоматически.' : 'Файлы уже можно добавлять — они подождут окончания загрузки.',
    progress: s.toolDownload ? {
      name: s.toolDownload.name, pct: Math.round(s.toolDownload.pct || 0), determinate: !!s.toolDownload.determinate, waiting: !!s.toolDownload.waiting,
    } : null,
    hasError: !!failure,
    downloading: !!s.toolDownload,
  };
}

export function buildVals(app) {
  const s = app.state;
  const fw = s.frameWidth || 1360;
  const inApp = IS_APP_WINDOW;
  const frameHeight = s.frameHeight ? s.frameHeight + 'px' : 'min(800px, calc(100vh - 24px))';
  const narrowMenu = fw < 768;
  const narrowPanel = fw < 640;
  const active = (s.jobs || []).find((j) => j.id === s.activeJobId) || null;
  const banner = componentBanner(s);
  const offerEntry = s.asrOfferRepo ? (s.backendModels || []).find((m) => m.repo === s.asrOfferRepo) : null;
  const offerSize = offerEntry && offerEntry.size_mb ? offerEntry.size_mb : 0;
  const offerPct = s.modelDownloading === s.asrOfferRepo ? Math.round(s.modelDownloadProgress || 0) : null;
  const activeModel = (s.backendModels || []).find((m) => m.active);
  const q = { 480: '480p', 720: '720p', 1080: '1080p', '4k': '4К' };
  const b = app.backend;
  const v = {
    inApp,
    frameStyle: inApp
      ? { position: 'fixed', inset: 0, borderRadius: 0 }
      : { position: 'relative', width: fw + 'px', height: frameHeight, minHeight: 640, margin: '12px auto', borderRadius: 12 },
    frameRadius: inApp ? 0 : 12,
    narrowSettings: fw < 1080,
    wideSettings: fw >= 1080,
    narrowMenu,
    narrowPanel,
    widePanel: !narrowPanel,
    screen: s.screen,
    isHome: s.screen === 'home',
    isHistory: s.screen === 'history',
    isPeople: s.screen === 'people',
    isSettings: s.screen === 'settings',
    isJob: s.screen === 'job',
    screenStyle: (name) => ({ display: s.screen === name ? 'flex' : 'none' }),
    aiBusy: !!s.aiRunning,
    activeJobsCount: (s.jobs || []).filter((j) => ['processing', 'queued', 'cancelling'].includes(j.status)).length,
    anyJobRunning: (s.jobs || []).some((j) => j.status === 'processing' || j.status === 'cancelling'),
    zConfirm: Z.confirm,
    zFilters: Z.audioFilters,
    // title bar
    appVersionLabel: s.appVersion ? 'v' + s.appVersion : '',
    bugTipShown: !s.bugOpen && (s.hoverBtn === 'headerbug' || !!s.bugHint),
    bugTipText: s.bugHint ? 'Что-то не работает — сообщите здесь' : 'Сообщить о проблеме',
    callsHeaderApp: s.callsApp && s.callsApp !== 'Созвон' ? s.callsApp : '',
    callsHeaderTime: fmtDuration(s.callsElapsed) || '0:00',
    callsRecording: !!s.callsRecording,
    updateReady: s.updateStage === 'ready',
    hoverNav: s.hoverNav,
    hoverBtn: s.hoverBtn,
    navAnim: (name, keyframes, delay = 0) => (s.hoverNav === name ? `${keyframes} .5s ${delay}ms ${'cubic-bezier(.2,.8,.2,1)'}` : 'none'),
    dragOver: !!s.dragOver && !s.onboardingOpen,
    hevcMissing: !!s.hevcMissing,
    // banner and offer
    banner,
    bannerStrip: !['home', 'job'].includes(s.screen) && s.toolDownload
      ? 'Готовим компоненты: ' + s.toolDownload.name + ' — ' + (s.toolDownload.waiting ? 'пробую ещё раз' : Math.round(s.toolDownload.pct || 0) + '%') : '',
    asrOffer: offerEntry && !offerEntry.downloaded && !banner.needed ? {
      title: 'Вышла GigaAM v4 — ошибок на 26 % меньше',
      detail: 'На тесте FLEURS 3,5 % ошибок вместо 4,8 %. Английские названия точнее: «RuStore» и «iOS» вместо «Rustor» и «iOoS». Скорость та же.',
      sizeLabel: offerSize + ' МБ',
      downloading: offerPct != null,
      pct: offerPct,
      mbLabel: offerPct != null && offerSize ? Math.round((offerSize * offerPct) / 100) + ' из ' + offerSize + ' МБ' : '',
      onDownload: () => b && b.downloadModel(offerEntry.repo),
      onDismiss: () => b && b.dismissAsrOffer(),
    } : null,
    // toasts
    toasts: (s.toasts || []).map((t) => ({ ...t, kind: t.kind || 'ok' })),
    // confirm
    confirm: s.confirm ? {
      ...s.confirm,
      confirmLabel: s.confirm.confirmLabel || 'Подтвердить',
      cancelLabel: s.confirm.cancelLabel || 'Отмена',
      inputValue: s.confirm.inputValue,
    } : null,
    // mini player
    // The video tab (a recording's or an imported file's) and the compress-only
    // box hold the one video element themselves: a second one here would take
    // the stream while the shown one stays black.
    playerMounted: !!(s.videoSrc || s.showVideoPlayer)
      && !(active && s.screen === 'job' && (jobTabs(active, active.mode === 'compress').mode === 'video' || (active.mode === 'compress' && !s.showVideoPlayer))),
    playerVisible: !!s.showVideoPlayer,
    playerWidth: Math.min((s.videoSize && s.videoSize.w) || 460, fw - 24),
    playerHeight: s.videoSize && s.videoSize.h ? s.videoSize.h : null,
    playerPos: s.videoDragPos || null,
    // Only the engine's element goes picture-in-picture.
    pipAvailable: typeof document !== 'undefined' && !!document.pictureInPictureEnabled && !s.videoPictureMissing && s.videoFrames === false,
    previewLabel: s.previewPct != null ? 'Готовлю ролик к просмотру… ' + s.previewPct + '%' : '',
    previewHint: s.previewPct != null ? 'Это один раз — дальше ролик открывается сразу.' : 'Картинка не показалась.',
    // bug report
    canAddBugScreen: (s.bugScreenPaths || []).length < 5,
    // news
    newsList: newsList(s),
    plansTab: PLANS_TAB,
    plans: PLANS.map((p) => ({ ...p, votes: s.planVotes[p.key] ?? '—', voted: !!s.planVoted[p.key] })),
    // home
    homePanelWidth: narrowPanel ? 'min(660px, calc(100% - 16px))' : 'min(660px, calc(100% - 48px))',
    homePanelPad: narrowPanel ? 14 : 22,
    homePanelRadius: 36,
    linkRows: narrowPanel ? 2 : 1,
    transcribeLabel: narrowPanel ? 'В текст' : 'Перевести в текст',
    qualityLabel: q[s.qualityMode] || '720p',
    qualityOptions: ['480', '720', '1080', '4k'].map((k) => ({ key: k, label: q[k], on: s.qualityMode === k })),
    modelLabel: activeModel ? shortLabelFromEntry(activeModel) : 'Модель',
    homeRecording: !!s.callsRecording,
    homeRecLabel: s.callsRecording ? (fw < 760 ? 'Стоп' : 'Остановить запись') : narrowPanel ? 'Запись' : 'Записать',
    sendDisabled: !String(s.linkText || '').trim(),
  };
  v.modelOptions = modelOptions(app, s, (m, downloading) => app.pickHomeModel(m, downloading));

  // history
  const kind = s.historyKind || 'all';
  const all = s.jobs || [];
  // Until the archive answers the text in the field, the rows of the text it answered last stay on screen.
  const typed = historyQuery(s.historySearch);
  const query = typed.length < 2 ? typed : historyQuery(s.historySearchShown);
  const { ordered, groups } = historyList(all, kind, query, s.historySearchFound, s.historyDeleting);
  // Until the native search has answered a query it sends, "nothing found" would be premature.
  const answered = query.length < 2 || (s.historySearchFound && s.historySearchFound.query === query);
  v.historyShownQuery = query;
  v.historyKind = kind;
  v.historySearchPlaceholder = kind === 'dictation' ? 'Поиск по тексту диктовок' : 'Поиск по записям';
  v.historyKindOptions = HISTORY_KINDS.filter((k) => k.key === 'all' || k.key === kind || all.some((r) => historyMatches(r, k.key)));
  // Until the archive answers, a long history still being read would be told as empty.
  v.historyEmpty = all.length === 0 && s.historyAnswered ? 'Здесь появятся обработанные файлы' : '';
  v.historyNoResults = all.length > 0 && (query || kind !== 'all') && answered && ordered.length === 0 ? 'Ничего не найдено' : '';
  v.historyGroups = groups;
  const loaded = all.filter((r) => r.histTs != null).length;
  // Only while older pages remain: records of one source share a row, so the rows can stay fewer than the total
  // with everything loaded.
  const indexing = s.historyIndexing;
  v.historyCutLabel = s.historyHasMore && s.historyTotal > loaded && loaded > 0
    ? 'Загружено ' + loaded + ' ' + pluralWord(loaded, 'запись', 'записи', 'записей') + ' из ' + s.historyTotal + '. '
      + (indexing ? 'История ещё читается: прочитано ' + indexing.read + ' из ' + indexing.files + ' ' + pluralWord(indexing.files, 'файла', 'файлов', 'файлов') + '.'
        : 'Поиск идёт по всему архиву; старые записи можно загрузить ниже.') : '';
  const unreadable = Number(s.historyUnreadable) || 0;
  v.historyUnreadableLabel = unreadable > 0
    ? unreadable + ' ' + pluralWord(unreadable, 'файл', 'файла', 'файлов') + ' истории не ' + pluralWord(unreadable, 'читается', 'читаются', 'читаются')
      + ' — ' + pluralWord(unreadable, 'его', 'их', 'их') + ' нет в списке' : '';
  v.historyListMax = narrowMenu ? 'calc(100vh - 360px)' : 'calc(100vh - 260px)';
  v.historyPaging = s.historyHasMore || s.historyLoadError
    ? { label: s.historyLoading ? 'Загружаем…' : s.historyLoadError ? 'Повторить загрузку истории' : 'Загрузить более старые записи', disabled: !!s.historyLoading }
    : null;

  // people
  const sort = s.speakerSort || 'count';
  v.savedOn = !!s.savedOn;
  v.speakerSortCols = [
    { key: 'name', label: 'Имя' },
    { key: 'count', label: 'Записей' },
    { key: 'date', label: 'Последняя' },
  ].map((c) => ({ ...c, active: c.key === sort, arrow: c.key === sort ? (s.speakerSortDesc ? '↓' : '↑') : '' }));
  const openNames = s.speakerOpenNames || [];
  v.savedSpeakerRows = speakerRows(s.savedSpeakers, all, sort, s.speakerSortDesc).map((r) => ({
    ...r,
    countLabel: r.count ? String(r.count) : '—',
    lastLabel: r.lastAt ? fmtShortDate(r.lastAt) : '—',
    hasRecords: r.count > 0,
    open: openNames.includes(r.name),
    editing: s.speakerEditName === r.name,
    editValue: s.speakerEditValue,
    records: r.records.map((j) => ({
      id: j.id,
      name: j.name,
      dateLabel: fmtShortDate(j.updatedAt || j.createdAt),
      durationLabel: fmtDurationWords(j.durationSec, j.audioDuration),
      onClick: app.openHistoryJob(j.id),
    })),
  }));
  v.knownSpeakerNames = (s.savedSpeakers || []).map((x) => x && x.name).filter(Boolean).sort(compareNames);

  buildJobVals(app, s, active, active ? active.mode : 'transcribe', v);
  // The editor's values come with its code, after the first screen.
  if (v.jobTabs && v.jobTabs.canVideo && app.video) app.video.buildVideoVals(app, s, active, v);
  // The defaults' chains belong to the settings pages; their dialog shows while the editor's is closed.
  if (app.videoDefaults) {
    v.defaults = app.videoDefaults.vals();
    if (!v.vFilters) v.defFilters = app.filtersView();
  }
  return v;
}
