// Audio filter chains of a recording's tracks: the catalogue of built-in
// filters, normalisation into the ranges the native side accepts, and the
// chains as the export and the listening clip receive them.
// Pure: no page elements.

export const TRACKS = [
  { key: 'mic', title: 'Микрофон' },
  { key: 'sys', title: 'Звук компьютера' },
  { key: 'mix', title: 'Звук ролика' },
];
export const TRACK_KEYS = TRACKS.map((t) => t.key);
export const MAX_FILTERS = 32;
export const MAX_LABEL = 60;
export const PLUGIN = 'vst3';

const range = (key, label, def, min, max, step, unit, extra = {}) => ({ key, label, def, min, max, step, unit, ...extra });
const choice = (key, label, def, options) => ({ key, label, def, options });

export const KINDS = [
  { type: 'gain', title: 'Усиление', params: [range('db', 'Усиление', 0, -30, 30, 0.1, 'дБ')] },
  { type: 'invert', title: 'Инверсия полярности', note: 'Переворачивает волну. Нужна, когда два микрофона гасят друг друга.', params: [] },
  {
    type: 'noise', title: 'Шумоподавление', params: [
      choice('method', 'Способ', 'rnnoise', [['rnnoise', 'RNNoise — лучше'], ['speex', 'Speex — легче']]),
      range('suppress_level', 'Уровень подавления', -30, -60, 0, 1, 'дБ', { when: (f) => f.method === 'speex' }),
    ],
  },
  {
    type: 'gate', title: 'Шумовой гейт', params: [
      range('close_threshold', 'Порог закрытия', -32, -96, 0, 1, 'дБ'),
      range('open_threshold', 'Порог открытия', -26, -96, 0, 1, 'дБ'),
      range('attack_time', 'Атака', 25, 0, 10000, 1, 'мс'),
      range('hold_time', 'Удержание', 200, 0, 10000, 1, 'мс'),
      range('release_time', 'Восстановление', 150, 0, 10000, 1, 'мс'),
    ],
  },
  {
    type: 'expander', title: 'Экспандер', params: [
      choice('presets', 'Предустановка', 'expander', [['expander', 'Экспандер'], ['gate', 'Гейт']]),
      range('ratio', 'Соотношение', 2, 1, 20, 0.1, ':1'),
      range('threshold', 'Порог', -40, -60, 0, 0.1, 'дБ'),
      range('attack_time', 'Атака', 10, 1, 100, 1, 'мс'),
      range('release_time', 'Восстановление', 50, 1, 1000, 1, 'мс'),
      range('output_gain', 'Выходное усиление', 0, -32, 32, 0.1, 'дБ'),
      choice('detector', 'Обнаружение', 'RMS', [['RMS', 'Среднее (RMS)'], ['peak', 'Пик']]),
    ],
  },
  {
    type: 'compressor', title: 'Компрессор', params: [
      range('ratio', 'Соотношение', 10, 1, 32, 0.5, ':1'),
      range('threshold', 'Порог', -18, -60, 0, 0.1, 'дБ'),
      range('attack_time', 'Атака', 6, 1, 500, 1, 'мс'),
      range('release_time', 'Восстановление', 60, 1, 1000, 1, 'мс'),
      range('output_gain', 'Выходное усиление', 0, -32, 32, 0.1, 'дБ'),
    ],
  },
  {
    type: 'limiter', title: 'Лимитер', params: [
      range('threshold', 'Порог', -6, -60, 0, 0.1, 'дБ'),
      range('release_time', 'Восстановление', 60, 1, 1000, 1, 'мс'),
    ],
  },
  {
    type: 'eq', title: '3-полосный эквалайзер', params: [
      range('high', 'Высокие', 0, -20, 20, 0.1, 'дБ'),
      range('mid', 'Средние', 0, -20, 20, 0.1, 'дБ'),
      range('low', 'Низкие', 0, -20, 20, 0.1, 'дБ'),
    ],
  },
];

export const EXPANDER_PRESETS = { expander: { ratio: 2, release_time: 50 }, gate: { ratio: 10, release_time: 125 } };

export function kindOf(type) {
  return KINDS.find((k) => k.type === type) || null;
}

const ID_RE = /^[a-z0-9]{1,16}$/;
const CID_RE = /^[0-9a-fA-F]{32}$/;

function decimals(step) {
  const s = String(step);
  return s.includes('.') ? s.length - s.indexOf('.') - 1 : 0;
}

function finite(v) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

// A range value clamped and put on the step's grid, with the step's decimals.
export function rangeValue(param, v) {
  const n = finite(v);
  if (n === null) return param.def;
  const clamped = Math.min(param.max, Math.max(param.min, n));
  const onStep = Math.round(clamped / param.step) * param.step;
  return Number(Math.min(param.max, Math.max(param.min, onStep)).toFixed(decimals(param.step)));
}

function cut(text, max) {
  return String(text).replace(/[\u0000-\u001f\u007f]/g, ' ').trim().slice(0, max);
}

export function cleanLabel(text) {
  return cut(text == null ? '' : text, MAX_LABEL).trim();
}

function normalizeOne(raw) {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw) || typeof raw.id !== 'string' || !ID_RE.test(raw.id)) return null;
  const out = { id: raw.id, type: raw.type, on: raw.on !== false };
  if (raw.type === PLUGIN) {
    const path = typeof raw.path === 'string' ? raw.path.slice(0, 4096) : '';
    if (!path || typeof raw.cid !== 'string' || !CID_RE.test(raw.cid)) return null;
    Object.assign(out, {
      path,
      cid: raw.cid.toUpperCase(),
      name: (typeof raw.name === 'string' && cut(raw.name, 120)) || 'Плагин',
      vendor: typeof raw.vendor === 'string' ? cut(raw.vendor, 120) : '',
    });
  } else {
    const kind = kindOf(raw.type);
    if (!kind) return null;
    for (const p of kind.params) {
      out[p.key] = p.options ? (p.options.some(([v]) => v === raw[p.key]) ? raw[p.key] : p.def) : rangeValue(p, raw[p.key]);
    }
  }
  const label = typeof raw.label === 'string' ? cleanLabel(raw.label) : '';
  if (label && label !== kindTitle(out)) out.label = label;
  return out;
}

export function normalizeChain(list) {
  if (!Array.isArray(list)) return [];
  const seen = new Set();
  const out = [];
  for (const raw of list) {
    const f = normalizeOne(raw);
    if (!f || seen.has(f.id)) continue;
    seen.add(f.id);
    out.push(f);
    if (out.length === MAX_FILTERS) break;
  }
  return out;
}

export function normalizeFilters(raw) {
  const src = raw && typeof raw === 'object' ? raw : {};
  return Object.fromEntries(TRACK_KEYS.map((t) => [t, normalizeChain(src[t])]));
}

// True when the plug-in filter names a (path, cid) pair of the scanned
// catalogue; a path read from a project or defaults file alone is never trusted.
export function pluginKnown(f, catalogue) {
  if (!f || f.type !== PLUGIN || !Array.isArray(catalogue)) return false;
  const cid = String(f.cid || '').toUpperCase();
  return catalogue.some((p) => p && p.path === f.path && String(p.cid || '').toUpperCase() === cid);
}

// Ids of plug-in filters that are not in the catalogue (null: not scanned yet).
export function strayPlugins(chains, catalogue) {
  const out = [];
  for (const t of TRACK_KEYS) {
    for (const f of (chains && chains[t]) || []) if (f.type === PLUGIN && !pluginKnown(f, catalogue)) out.push(f.id);
  }
  return out;
}

// One track's chain as the native side receives it: switched-off filters
// stay (it skips them), plug-ins outside the catalogue are left out.
export function chainJob(list, catalogue) {
  return normalizeChain(list).filter((f) => f.type !== PLUGIN || pluginKnown(f, catalogue));
}

export function filtersJob(chains, catalogue) {
  const n = normalizeFilters(chains);
  return Object.fromEntries(TRACK_KEYS.map((t) => [t, chainJob(n[t], catalogue)]));
}

export function newFilter(type) {
  const kind = kindOf(type);
  const f = { id: newFilterId(), type, on: true };
  for (const p of kind ? kind.params : []) f[p.key] = p.def;
  return f;
}

export function newPlugin(plugin) {
  return {
    id: newFilterId(), type: PLUGIN, on: true,
    path: plugin.path, cid: String(plugin.cid || '').toUpperCase(), name: plugin.name || 'Плагин', vendor: plugin.vendor || '',
  };
}

let idCounter = 0;
export function newFilterId() {
  const time = Date.now().toString(36).slice(-6);
  return ('f' + time + (idCounter++).toString(36)).slice(0, 16);
}

export function kindTitle(f) {
  if (f && f.type === PLUGIN) return f.name || 'Плагин';
  const kind = f && kindOf(f.type);
  return kind ? kind.title : 'Фильтр';
}

export function filterTitle(f) {
  return (f && f.label) || kindTitle(f);
}

export function chainSummary(list) {
  const chain = Array.isArray(list) ? list : [];
  if (!chain.length) return 'Нет';
  const on = chain.filter((f) => f.on !== false).map(filterTitle);
  if (!on.length) return 'Все выключены';
  if (on.length <= 2) return on.join(', ');
  return on.slice(0, 2).join(', ') + ' и ещё ' + (on.length - 2);
}

export function paramText(param, value) {
  const n = rangeValue(param, value);
  const text = n.toFixed(decimals(param.step)).replace('.', ',').replace('-', '−');
  return param.unit === ':1' ? text + ':1' : text + ' ' + param.unit;
}

export function trackTitle(track) {
  const t = TRACKS.find((x) => x.key === track);
  return t ? t.title : '';
}

// The track named in «» in a failure text, default the microphone.
export function trackOfText(text) {
  const s = String(text || '');
  const t = TRACKS.find((x) => s.includes('«' + x.title + '»'));
  return t ? t.key : 'mic';
}

export function pluginFormat(path) {
  return /\.vst3$/i.test(String(path || '')) ? 'VST3' : 'VST2';
}
