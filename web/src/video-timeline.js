// The numbers of the video editor: the edit project and its normalisation,
// pieces and speed, the mapping between recording time and output time,
// effect blocks on the lanes and their placement, music, and the shared
// colour and wallpaper tables. The preview and the export plan call the same
// functions, so they never disagree. Pure: no page elements.
import { normalizeFilters } from './audio-filters.js';

export const PROJECT_V = 2;
export const STEP_FPS = 30;
export const MIN_CROP = 64;
export const MIN_TRIM_MS = 100;
export const MAX_MS = 1000000000;
export const BLOCK_MIN_MS = 300;
export const BLOCK_DEFAULT_MS = { camera: 5000, zoom: 3000, blur: 3000, spot: 3000, music: 30000 };
export const LANES = ['zoom', 'camera', 'blur', 'spot', 'music'];
export const LANE_ALWAYS = 'zoom';
export const EFFECT_KINDS = ['zoom', 'blur', 'spot'];
export const PIECE_SPEEDS = [1, 1.5, 2, 3, 4, 8];
export const SPEEDS = [1.5, 2, 3, 4, 8];
const MAX_CUTS = 2000;
const MAX_BLOCKS = 500;

export const LIMITS = {
  pad: [0, 400], radius: [0, 80], round: [0, 100], smooth: [0, 100], shadow: [0, 1], blur: [0, 60], shadowBlur: [0, 100],
  shadowOff: [-60, 60], angle: [0, 359], webcamSize: [10, 50], webcamMargin: [0, 10], webcamRadius: [0, 100],
  webcamBorder: [0, 12], level: [1, 4], height: [144, 2160], fps: [5, 60], cursorScale: [50, 300], cursorSmooth: [0, 100],
  clickSize: [50, 200], zoomEase: [0, 2000], amount: [1, 100], dim: [10, 95], spotRound: [0, 100], camBig: [30, 90],
  volume: [0, 100], fade: [0, 10000], trackVolume: [0, 200],
};

export const ASPECTS = ['source', '16:9', '1:1', '9:16', '4:3'];
export const CHROMES = ['macos', 'windows', 'none'];
export const FORMATS = ['mp4', 'gif', 'webp'];
export const AUDIO = ['mix', 'mic', 'sys', 'none'];
export const BG_KINDS = ['none', 'color', 'gradient', 'image', 'wallpaper'];
export const CURSOR_STYLES = ['arrow', 'arrow-dark', 'arrow-color', 'dot'];
export const CLICK_KINDS = ['none', 'ring', 'press'];
export const WEBCAM_CORNERS = ['tl', 'tr', 'bl', 'br'];
export const WEBCAM_CORNER_AT = { tl: [0, 0], tr: [1, 0], bl: [0, 1], br: [1, 1] };
export const WEBCAM_SHAPES = ['circle', 'square', 'rect', 'tall'];
export const CAM_LAYOUTS = ['hide', 'corner', 'center', 'full'];
export const BLUR_KINDS = ['blur', 'pixel'];
export const BLUR_RECT = [0.35, 0.4, 0.3, 0.2];
export const SPOT_RECT = [0.3, 0.25, 0.4, 0.5];

export const BG_PRESETS = [
  { id: 'depth', name: 'Глубина', angle: 160, stops: ['#0d222c', '#050b0f'] },
  { id: 'aurora', name: 'Сияние', angle: 135, stops: ['#0f3a40', '#0b1d2b', '#1a1433'] },
  { id: 'ice', name: 'Лёд', angle: 160, stops: ['#bfeefa', '#6cc3dd'] },
  { id: 'slate', name: 'Сланец', angle: 180, stops: ['#3a4954', '#1b252c'] },
  { id: 'graphite', name: 'Графит', angle: 180, stops: ['#2b2f34', '#141619'] },
  { id: 'dune', name: 'Дюна', base: '#e9c4a0', blobs: [[0.2, 0.25, 0.65, '#f7a56a'], [0.85, 0.2, 0.55, '#e57b5d'], [0.6, 0.95, 0.75, '#b4705a']] },
  { id: 'lagoon', name: 'Лагуна', base: '#0b3550', blobs: [[0.15, 0.2, 0.65, '#22a7cf'], [0.85, 0.35, 0.6, '#2c6bd8'], [0.5, 1.0, 0.75, '#08223d']] },
  { id: 'bloom', name: 'Цветение', base: '#35185a', blobs: [[0.2, 0.8, 0.65, '#e8467c'], [0.85, 0.2, 0.6, '#7b4dff'], [0.6, 0.55, 0.45, '#ff8a5c']] },
  { id: 'meadow', name: 'Луг', base: '#0f3b2e', blobs: [[0.25, 0.25, 0.65, '#3fbf7f'], [0.8, 0.75, 0.6, '#c3dd6a'], [0.65, 0.1, 0.5, '#1d7a5a']] },
  { id: 'sunrise', name: 'Рассвет', base: '#ffd3a8', blobs: [[0.1, 0.9, 0.75, '#ff7a55'], [0.9, 0.1, 0.65, '#ffb06a'], [0.5, 0.45, 0.5, '#ffe6cc']] },
  { id: 'night', name: 'Ночь', base: '#090e2a', blobs: [[0.3, 0.3, 0.65, '#28398c'], [0.8, 0.8, 0.6, '#682c8f'], [0.9, 0.2, 0.45, '#1a6aa6']] },
  { id: 'mist', name: 'Туман', base: '#dde5ee', blobs: [[0.2, 0.2, 0.65, '#fbfcff'], [0.8, 0.8, 0.65, '#b6c5d9'], [0.75, 0.2, 0.5, '#d8cbe8']] },
  { id: 'ember', name: 'Угли', base: '#1a0a0a', blobs: [[0.3, 0.8, 0.65, '#c2410c'], [0.8, 0.3, 0.55, '#7c2d12'], [0.5, 0.5, 0.4, '#f97316']] },
];
export function bgPreset(id) {
  return BG_PRESETS.find((p) => p.id === id) || BG_PRESETS[0];
}

export const BG_COLORS = [
  ['#0f1115', 'Графит'], ['#1b1f24', 'Уголь'], ['#2c3440', 'Сланец'], ['#1e3a8a', 'Синий'], ['#0e7490', 'Бирюза'],
  ['#14532d', 'Хвоя'], ['#7c2d12', 'Терракота'], ['#e8e4dc', 'Песок'], ['#ffffff', 'Белый'],
].map(([color, name]) => ({ color, name }));
export const WEBCAM_COLORS = [['#ffffff', 'Белый'], ['#b9aeff', 'Лаванда'], ['#93e2c8', 'Мята'], ['#ffb98f', 'Персик'], ['#94c9ff', 'Небо']]
  .map(([color, name]) => ({ color, name }));
export const RAINBOW = 'conic-gradient(#ff5c5c, #ffd45c, #5cff8a, #3cc6e2, #5c6bff, #e25cff, #ff5c5c)';

const WALLPAPER_SETS = [
  ['beautiful-blue', 'Синева', [1, 2, 3, 4, 5, 6]],
  ['deep-dusk', 'Сумерки', [1, 6, 7, 13, 16, 17, 18, 22, 24, 29]],
  ['green-glory', 'Зелень', [1, 2, 5, 8, 10, 11, 16, 17]],
  ['pretty-in-pink', 'Розовый', [1, 2, 3, 4, 5, 6]],
  ['vibrant-vista', 'Яркий', [1, 4, 6, 13, 16, 19, 21, 22, 23, 28]],
];
export const WALLPAPERS = WALLPAPER_SETS.flatMap(([set, name, nums]) =>
  nums.map((n, i) => ({ id: set + '-' + String(n).padStart(3, '0'), name: name + ' ' + (i + 1) })));
export function wallpaperSrc(id, thumb) {
  const known = WALLPAPERS.find((w) => w.id === id) || WALLPAPERS[0];
  return (thumb ? './wallpapers/thumb/' : './wallpapers/') + known.id + '.jpg';
}

// --- reading stored values -------------------------------------------------------------

export function num(v) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}
export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
export const evenRound = (v) => 2 * Math.round(v / 2);
export const floorEven = (v) => 2 * Math.floor(v / 2);
const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

function intIn(v, [lo, hi], def) {
  const n = num(v);
  return n === null ? def : clamp(Math.round(n), lo, hi);
}
function realIn(v, [lo, hi], def) {
  const n = num(v);
  return n === null ? def : Math.round(clamp(n, lo, hi) * 100) / 100;
}
function evenIn(v, lo, hi, def) {
  const n = num(v);
  return n === null ? def : clamp(evenRound(n), lo, hi);
}
function pick(v, list, def) {
  return list.includes(v) ? v : def;
}
function bool(v, def) {
  return typeof v === 'boolean' ? v : def;
}
function color(v, def) {
  return typeof v === 'string' && /^#[0-9a-f]{6}$/i.test(v) ? v.toLowerCase() : def;
}
export function cleanText(v, max) {
  return typeof v === 'string' ? v.replace(/[\u0000-\u001f\u007f]/g, ' ').slice(0, max) : '';
}

// --- project ---------------------------------------------------------------------------

function frameSize(src) {
  return { W: Math.max(2, floorEven(src.w)), H: Math.max(2, floorEven(src.h)) };
}

export function exportHeight(v, def) {
  const n = num(v);
  return n === null ? def : clamp(floorEven(n), ...LIMITS.height);
}

export function defaultProject(source) {
  return normalizeProject({}, source);
}

function normSource(saved, now) {
  const s = Object.assign({}, isObj(saved) ? saved : {});
  for (const [k, v] of Object.entries(isObj(now) ? now : {})) if (v !== undefined && v !== null) s[k] = v;
  const w = num(s.w);
  const h = num(s.h);
  const sizeOk = w !== null && h !== null && w >= 2 && w <= 16384 && h >= 2 && h <= 16384;
  const nonNeg = (v) => { const n = num(v); return n === null ? 0 : Math.max(0, Math.round(n)); };
  return {
    path: typeof s.path === 'string' ? s.path : '',
    size: nonNeg(s.size),
    mtime: nonNeg(s.mtime),
    w: sizeOk ? Math.round(w) : 1920,
    h: sizeOk ? Math.round(h) : 1080,
    ms: intIn(s.ms, [0, MAX_MS], 0),
  };
}

function normTrim(t, ms) {
  const r = isObj(t) ? t : {};
  let start = intIn(r.start, [0, ms], 0);
  let end = intIn(r.end, [0, ms], ms);
  if (end < start) [start, end] = [end, start];
  if (end - start < MIN_TRIM_MS) {
    end = Math.min(ms, start + MIN_TRIM_MS);
    start = Math.max(0, end - MIN_TRIM_MS);
  }
  return { start, end };
}

function normCuts(list, trim) {
  const out = [];
  for (const c of (Array.isArray(list) ? list : []).filter(isObj).slice(0, MAX_CUTS)) {
    if (num(c.from) === null || num(c.to) === null) continue;
    let from = clamp(Math.round(num(c.from)), trim.start, trim.end);
    let to = clamp(Math.round(num(c.to)), trim.start, trim.end);
    if (to < from) [from, to] = [to, from];
    if (to > from) out.push({ from, to });
  }
  out.sort((a, b) => a.from - b.from || a.to - b.to);
  const merged = [];
  for (const c of out) {
    const last = merged[merged.length - 1];
    if (last && c.from <= last.to) last.to = Math.max(last.to, c.to);
    else merged.push({ ...c });
  }
  return merged;
}

function oldSpeedBlocks(raw) {
  const lanes = isObj(raw.lanes) ? raw.lanes : {};
  return Array.isArray(lanes.speed) ? lanes.speed.filter(isObj) : [];
}

function normSplits(raw, trim) {
  const list = (Array.isArray(raw.splits) ? raw.splits : []).slice();
  if (!Array.isArray(raw.speed)) for (const b of oldSpeedBlocks(raw)) list.push(b.from, b.to);
  const out = new Set();
  for (const v of list.slice(0, MAX_CUTS)) {
    const n = num(v);
    if (n === null) continue;
    const t = clamp(Math.round(n), trim.start, trim.end);
    if (t > trim.start && t < trim.end) out.add(t);
  }
  return [...out].sort((a, b) => a - b);
}

function normCrop(c, src) {
  const { W, H } = frameSize(src);
  const r = isObj(c) ? c : {};
  const w = evenIn(r.w, Math.min(MIN_CROP, W), W, W);
  const h = evenIn(r.h, Math.min(MIN_CROP, H), H, H);
  return { x: evenIn(r.x, 0, W - w, 0), y: evenIn(r.y, 0, H - h, 0), w, h };
}

function normFrame(f) {
  const r = isObj(f) ? f : {};
  let round = num(r.round) === null ? null : intIn(r.round, LIMITS.round, 3);
  if (round === null) {
    const radius = num(r.radius);
    round = radius === null ? 3 : clamp(Math.round(clamp(radius, ...LIMITS.radius) / 4.8), 0, 100);
  }
  return {
    aspect: pick(r.aspect, ASPECTS, 'source'),
    pad: intIn(r.pad, LIMITS.pad, 64),
    round,
    smooth: intIn(r.smooth, LIMITS.smooth, 60),
    shadow: realIn(r.shadow, LIMITS.shadow, 0.45),
    shadow_blur: intIn(r.shadow_blur, LIMITS.shadowBlur, 47),
    shadow_x: intIn(r.shadow_x, LIMITS.shadowOff, 0),
    shadow_y: intIn(r.shadow_y, LIMITS.shadowOff, 18),
    chrome: pick(r.chrome, CHROMES, 'none'),
    chrome_dark: bool(r.chrome_dark, false),
    chrome_title: cleanText(r.chrome_title, 120),
  };
}

function normBackground(b) {
  const r = isObj(b) ? b : {};
  const image = typeof r.image === 'string' && r.image.trim() ? r.image.slice(0, 1024) : null;
  return {
    kind: pick(r.kind, BG_KINDS, 'gradient'),
    preset: r.preset === 'custom' || BG_PRESETS.some((p) => p.id === r.preset) ? r.preset : 'depth',
    color: color(r.color, '#1b1f24'),
    image,
    blur: intIn(r.blur, LIMITS.blur, 0),
    wallpaper: WALLPAPERS.some((w) => w.id === r.wallpaper) ? r.wallpaper : WALLPAPERS[0].id,
    from: color(r.from, '#2b5cff'),
    to: color(r.to, '#22d3ee'),
    angle: intIn(r.angle, LIMITS.angle, 135),
  };
}

function normCursor(c) {
  const r = isObj(c) ? c : {};
  return {
    show: bool(r.show, true),
    style: pick(r.style, CURSOR_STYLES, 'arrow'),
    scale: intIn(r.scale, LIMITS.cursorScale, 100),
    smooth: intIn(r.smooth, LIMITS.cursorSmooth, 60),
    click: CLICK_KINDS.includes(r.click) ? r.click : (r.clicks === false ? 'none' : 'ring'),
    click_size: intIn(r.click_size, LIMITS.clickSize, 100),
  };
}

export function webcamPoint(w) {
  const at = w && w.at;
  if (Array.isArray(at) && at.length >= 2 && num(at[0]) !== null && num(at[1]) !== null && typeof at[0] !== 'boolean') {
    return [0, 1].map((i) => Math.round(clamp(num(at[i]), 0, 1) * 1000) / 1000);
  }
  return (w && WEBCAM_CORNER_AT[w.corner]) ? [...WEBCAM_CORNER_AT[w.corner]] : [1, 1];
}

function normWebcam(w) {
  const r = isObj(w) ? w : {};
  return {
    show: bool(r.show, true),
    shape: pick(r.shape, WEBCAM_SHAPES, 'circle'),
    at: webcamPoint(r),
    size: intIn(r.size, LIMITS.webcamSize, 26),
    margin: intIn(r.margin, LIMITS.webcamMargin, 3),
    radius: intIn(r.radius, LIMITS.webcamRadius, 20),
    border: intIn(r.border, LIMITS.webcamBorder, 0),
    border_color: color(r.border_color, '#ffffff'),
  };
}

function normSound(s) {
  const r = isObj(s) ? s : {};
  return {
    mic: intIn(r.mic, LIMITS.trackVolume, 100),
    sys: intIn(r.sys, LIMITS.trackVolume, 100),
    mix: intIn(r.mix, LIMITS.trackVolume, 100),
    filters: normalizeFilters(r.filters),
    mic_clean: r.mic_clean === true,
  };
}

function normExport(e, src) {
  const r = isObj(e) ? e : {};
  const format = pick(r.format, FORMATS, 'mp4');
  return {
    format,
    height: exportHeight(r.height, clamp(floorEven(src.h), ...LIMITS.height)),
    fps: intIn(r.fps, LIMITS.fps, format === 'mp4' ? 30 : 15),
    audio: pick(r.audio, AUDIO, 'mix'),
  };
}

export const MUSIC_FILE_RE = /^[^\\/:*?"<>|\u0000-\u001f]{1,200}\.video-music-\d{1,6}\.(mp3|m4a|aac|wav|ogg|flac|opus)$/i;

export function blockRect(rect, frac, src) {
  const { W, H } = frameSize(src);
  const r = isObj(rect) ? rect : {};
  const mw = Math.min(16, W);
  const mh = Math.min(16, H);
  const w = evenIn(r.w, mw, W, clamp(evenRound(frac[2] * W), mw, W));
  const h = evenIn(r.h, mh, H, clamp(evenRound(frac[3] * H), mh, H));
  return {
    x: evenIn(r.x, 0, W - w, clamp(evenRound(frac[0] * W), 0, W - w)),
    y: evenIn(r.y, 0, H - h, clamp(evenRound(frac[1] * H), 0, H - h)),
    w, h,
  };
}

function zoomPoints(pts, src) {
  const out = [];
  for (const p of Array.isArray(pts) ? pts : []) {
    if (!Array.isArray(p) || p.length < 3 || p.slice(0, 3).some((v) => num(v) === null)) continue;
    out.push([Math.max(0, Math.round(num(p[0]))), clamp(Math.round(num(p[1])), 0, src.w), clamp(Math.round(num(p[2])), 0, src.h)]);
    if (out.length === 64) break;
  }
  return out.sort((a, b) => a[0] - b[0]);
}

// The body of a block of one lane, or null when it cannot stay.
function blockBody(lane, b, p) {
  const src = p.source;
  switch (lane) {
    case 'zoom':
      return {
        level: realIn(b.level, LIMITS.level, p.zoom.level),
        x: intIn(b.x, [0, src.w], Math.round(src.w / 2)),
        y: intIn(b.y, [0, src.h], Math.round(src.h / 2)),
        follow: b.follow === true,
        ease: intIn(b.ease, LIMITS.zoomEase, 800),
        pts: zoomPoints(b.pts, src),
      };
    case 'camera': {
      const layout = pick(b.layout, CAM_LAYOUTS, 'center');
      return {
        layout,
        shape: pick(b.shape, WEBCAM_SHAPES, 'circle'),
        corner: pick(b.corner, WEBCAM_CORNERS, 'br'),
        size: layout === 'center' ? intIn(b.size, LIMITS.camBig, 60) : intIn(b.size, LIMITS.webcamSize, 26),
      };
    }
    case 'blur':
      return { kind: pick(b.kind, BLUR_KINDS, 'blur'), amount: intIn(b.amount, LIMITS.amount, 60), rect: blockRect(b.rect, BLUR_RECT, src) };
    case 'spot':
      return { dim: intIn(b.dim, LIMITS.dim, 55), round: intIn(b.round, LIMITS.spotRound, 20), rect: blockRect(b.rect, SPOT_RECT, src) };
    case 'music': {
      if (typeof b.file !== 'string' || !MUSIC_FILE_RE.test(b.file)) return null;
      const nonNeg = (v) => intIn(v, [0, MAX_MS], 0);
      return {
        file: b.file,
        name: cleanText(b.name, 80) || 'Музыка',
        dur: nonNeg(b.dur),
        offset: nonNeg(b.offset),
        volume: intIn(b.volume, LIMITS.volume, 60),
        fade_in: intIn(b.fade_in, LIMITS.fade, 1000),
        fade_out: intIn(b.fade_out, LIMITS.fade, 2000),
        duck: b.duck !== false,
      };
    }
    default:
      return null;
  }
}

const BLOCK_ID_RE = /^[A-Za-z0-9-]{1,24}$/;

function normLane(lane, list, p) {
  const ms = p.source.ms;
  const blocks = [];
  for (const b of (Array.isArray(list) ? list : []).filter(isObj).slice(0, MAX_BLOCKS)) {
    if (num(b.from) === null || num(b.to) === null) continue;
    let from = clamp(Math.round(num(b.from)), 0, ms);
    let to = clamp(Math.round(num(b.to)), 0, ms);
    if (to < from) [from, to] = [to, from];
    const body = blockBody(lane, b, p);
    if (body) blocks.push({ stored: typeof b.id === 'string' && BLOCK_ID_RE.test(b.id) ? b.id.toLowerCase() : null, from, to, body });
  }
  blocks.sort((a, b) => a.from - b.from || a.to - b.to);
  const kept = [];
  for (const b of blocks) {
    const prev = kept[kept.length - 1];
    if (prev && b.from < prev.to) b.from = prev.to;
    if (b.to - b.from >= BLOCK_MIN_MS) kept.push(b);
  }
  const taken = new Set();
  return kept.map((b, i) => {
    let id = b.stored || lane + (i + 1);
    for (let k = 2; taken.has(id); k++) id = (b.stored || lane) + '-' + k;
    taken.add(id);
    return { id, from: b.from, to: b.to, ...b.body };
  });
}

function oldManualZooms(zoom) {
  return isObj(zoom) && Array.isArray(zoom.manual) ? zoom.manual : [];
}

function normSpeed(raw, ms) {
  const saved = Array.isArray(raw.speed);
  const list = saved ? raw.speed : oldSpeedBlocks(raw).map((b) => ({
    from: b.from, to: b.to, speed: [1.5, 2, 3, 4, 8].includes(num(b.speed)) ? num(b.speed) : 2, mute: b.mute === true,
  }));
  const out = [];
  for (const e of list.filter(isObj).slice(0, MAX_BLOCKS)) {
    if (num(e.from) === null || num(e.to) === null) continue;
    let from = clamp(Math.round(num(e.from)), 0, ms);
    let to = clamp(Math.round(num(e.to)), 0, ms);
    if (to < from) [from, to] = [to, from];
    const speed = PIECE_SPEEDS.includes(num(e.speed)) ? num(e.speed) : 1;
    const mute = e.mute === true;
    if (speed === 1 && !mute) continue;
    out.push({ from, to, speed, mute });
  }
  out.sort((a, b) => a.from - b.from || a.to - b.to);
  const kept = [];
  for (const e of out) {
    const prev = kept[kept.length - 1];
    if (prev && e.from < prev.to) e.from = prev.to;
    if (e.to > e.from) kept.push(e);
  }
  return kept;
}

export function emptyLanes() {
  return Object.fromEntries(LANES.map((l) => [l, []]));
}

export function normalizeProject(raw, source) {
  const r = isObj(raw) ? raw : {};
  const src = normSource(r.source, source);
  const trim = normTrim(r.trim, src.ms);
  const p = {
    v: PROJECT_V,
    source: src,
    trim,
    cuts: normCuts(r.cuts, trim),
    splits: normSplits(r, trim),
    crop: normCrop(r.crop, src),
    frame: normFrame(r.frame),
    background: normBackground(r.background),
    cursor: normCursor(r.cursor),
    webcam: normWebcam(r.webcam),
    sound: normSound(r.sound),
    zoom: { level: realIn(isObj(r.zoom) ? r.zoom.level : null, LIMITS.level, 1.8) },
    export: normExport(r.export, src),
    lanes: emptyLanes(),
  };
  if (src.ms > 0) {
    const lanes = isObj(r.lanes) ? r.lanes : {};
    for (const lane of LANES) {
      const list = lane === 'zoom' && !Array.isArray(lanes.zoom) ? oldManualZooms(r.zoom) : lanes[lane];
      p.lanes[lane] = normLane(lane, list, p);
    }
  }
  p.shown = [...new Set((Array.isArray(r.shown) ? r.shown : []).filter((n) => LANES.includes(n) && n !== 'zoom'))];
  p.speed = normSpeed(r, src.ms);
  return p;
}

// --- look carried into new recordings --------------------------------------------------

const copy = (v) => JSON.parse(JSON.stringify(v));

export function lookOf(p) {
  const background = copy(p.background);
  delete background.image;
  const sound = copy(p.sound);
  delete sound.mic_clean;
  return {
    frame: copy(p.frame), background, cursor: copy(p.cursor), webcam: copy(p.webcam), sound, zoom: copy(p.zoom),
    export: { format: p.export.format, fps: p.export.fps },
  };
}

export function withLook(p, look, bg) {
  if (!isObj(look)) return p;
  const out = { ...p };
  for (const key of ['frame', 'background', 'cursor', 'webcam', 'sound', 'zoom']) {
    if (isObj(look[key])) out[key] = { ...p[key], ...copy(look[key]) };
  }
  if (isObj(look.export)) {
    out.export = { ...p.export };
    if (look.export.format !== undefined) out.export.format = look.export.format;
    if (look.export.fps !== undefined) out.export.fps = look.export.fps;
  }
  out.background = { ...out.background, image: bg || null };
  if (out.background.kind === 'image' && !out.background.image) out.background.kind = p.background.kind;
  return out;
}

export function sourceChanged(p, source) {
  const a = (p && p.source) || {};
  const b = source || {};
  const differs = (x, y) => num(x) > 0 && num(y) > 0 && Math.round(num(x)) !== Math.round(num(y));
  return differs(a.size, b.size) || differs(a.mtime, b.mtime);
}

// A length the editor's players may read differently for one file.
const SAME_LENGTH_MS = 500;

// The saved project's file is this one, unchanged (same bytes and time),
// yet it was saved with another frame size or length: numbers of another
// recording, which an unchanged file cannot have had.
export function foreignSource(p, source) {
  const a = (p && p.source) || {};
  const b = source || {};
  const same = (x, y) => num(x) > 0 && Math.round(num(x)) === Math.round(num(y));
  if (!same(a.size, b.size) || !same(a.mtime, b.mtime)) return false;
  const off = (x, y, slack) => num(x) > 0 && num(y) > 0 && Math.abs(num(x) - num(y)) > slack;
  return off(a.w, b.w, 0) || off(a.h, b.h, 0) || off(a.ms, b.ms, SAME_LENGTH_MS);
}

// The project with what merely spanned its saved source made to span
// `source`: a trim to the saved end runs to the file's end, and a crop of
// the whole saved frame takes the whole frame; the user's own edits stay.
export function refitted(p, source) {
  const old = normSource(p.source, null);
  const out = copy(p);
  const trim = isObj(out.trim) ? out.trim : {};
  if (num(trim.end) === null || Math.abs(num(trim.end) - old.ms) <= SAME_LENGTH_MS) out.trim = { ...trim, end: source.ms };
  const crop = out.crop;
  const whole = frameSize(old);
  if (!isObj(crop) || (!num(crop.x) && !num(crop.y) && num(crop.w) === whole.W && num(crop.h) === whole.H)) delete out.crop;
  out.source = { ...old, ...source };
  return out;
}

// --- lanes -----------------------------------------------------------------------------

export function laneOf(p, lane) {
  return (p && p.lanes && Array.isArray(p.lanes[lane])) ? p.lanes[lane] : [];
}

export function blockAt(list, ms) {
  let lo = 0;
  let hi = list.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const b = list[mid];
    if (ms < b.from) hi = mid - 1;
    else if (ms >= b.to) lo = mid + 1;
    else return b;
  }
  return null;
}

export function laneGap(list, ms, total, except) {
  let lo = 0;
  let hi = total;
  for (const b of list) {
    if (b.id === except) continue;
    if (b.to <= ms) lo = Math.max(lo, b.to);
    else if (b.from >= ms) hi = Math.min(hi, b.from);
  }
  return { lo, hi: Math.max(lo, hi) };
}

export function proposeBlock(p, lane, ms, len) {
  const total = p.source.ms;
  const list = laneOf(p, lane);
  const t = clamp(Math.round(num(ms) ?? 0), 0, total);
  if (blockAt(list, t)) return null;
  const wanted = num(len) > 0 ? num(len) : (BLOCK_DEFAULT_MS[lane] || 3000);
  const { lo, hi } = laneGap(list, t, total);
  const startLimit = lane === 'music' ? t : lo;
  const length = Math.min(wanted, hi - startLimit);
  if (length < BLOCK_MIN_MS) return null;
  const from = clamp(Math.min(t, hi - length), startLimit, hi - length);
  return { from, to: from + length };
}

export function moveBlock(p, lane, id, part, from, to) {
  const list = laneOf(p, lane);
  const b = list.find((x) => x.id === id);
  if (!b) return null;
  const { lo, hi } = laneGap(list, Math.round((b.from + b.to) / 2), p.source.ms, id);
  if (part === 'body') {
    const length = Math.min(to - from, hi - lo);
    const start = clamp(from, lo, Math.max(lo, hi - length));
    return { from: start, to: start + length };
  }
  if (part === 'start') return { from: clamp(from, lo, b.to - BLOCK_MIN_MS), to: b.to };
  return { from: b.from, to: clamp(to, b.from + BLOCK_MIN_MS, hi) };
}

export function effectFit(p, kind, ms, range) {
  const list = laneOf(p, kind);
  if (blockAt(list, ms)) return { reason: 'busy' };
  if (range) {
    const { lo, hi } = laneGap(list, ms, p.source.ms);
    const from = Math.max(lo, Math.min(range.from, range.to));
    const to = Math.min(hi, Math.max(range.from, range.to));
    return to - from < BLOCK_MIN_MS ? { reason: 'short' } : { from, to };
  }
  const got = proposeBlock(p, kind, ms, kind === 'music' ? BLOCK_MIN_MS : undefined);
  return got || { reason: 'short' };
}

export function effectRows(p) {
  const rows = {};
  const ends = [];
  for (const kind of EFFECT_KINDS) {
    for (const b of laneOf(p, kind)) {
      let row = ends.findIndex((list) => list.every(([f, t]) => b.to <= f || b.from >= t));
      if (row < 0) row = Math.min(ends.length, 2);
      if (!ends[row]) ends[row] = [];
      ends[row].push([b.from, b.to]);
      rows[kind + ':' + b.id] = row;
    }
  }
  return { rows, count: Math.max(1, ends.length) };
}

export function timelineRows(p, hasCamera) {
  const out = ['fx'];
  if (hasCamera && laneOf(p, 'camera').length) out.push('camera');
  if (laneOf(p, 'music').length) out.push('music');
  return out;
}

export const blurAt = (ms, p) => blockAt(laneOf(p, 'blur'), ms);
export const spotAt = (ms, p) => blockAt(laneOf(p, 'spot'), ms);

// --- pieces and speed ------------------------------------------------------------------

export function keptSegments(p) {
  const { start, end } = p.trim;
  if (!(end > start)) return [];
  const cuts = (p.cuts || []).filter((c) => c.to > c.from).slice().sort((a, b) => a.from - b.from);
  const out = [];
  let cur = start;
  for (const c of cuts) {
    if (c.to <= cur) continue;
    if (c.from >= end) break;
    if (c.from > cur) out.push({ from: cur, to: c.from });
    cur = c.to;
    if (cur >= end) break;
  }
  if (cur < end) out.push({ from: cur, to: end });
  return out;
}

export function pieces(p) {
  const out = [];
  for (const seg of keptSegments(p)) {
    let from = seg.from;
    for (const s of p.splits || []) {
      if (s > from && s < seg.to) {
        out.push({ from, to: s });
        from = s;
      }
    }
    out.push({ from, to: seg.to });
  }
  return out;
}

export function pieceAt(ms, p) {
  return pieces(p).find((x) => x.from <= ms && ms < x.to) || null;
}

export function speedAt(ms, p) {
  return blockAt(p.speed || [], ms);
}

export function pieceSpeed(p, piece) {
  const e = speedAt(piece.from, p);
  return e && e.to > piece.from ? { speed: e.speed, mute: !!e.mute } : { speed: 1, mute: false };
}

export function withPieceSpeed(speed, list, k, mute) {
  let out = (speed || []).map((e) => ({ ...e }));
  for (const piece of list) {
    const next = [];
    for (const e of out) {
      if (e.to <= piece.from || e.from >= piece.to) next.push(e);
      else {
        if (e.from < piece.from) next.push({ ...e, to: piece.from });
        if (e.to > piece.to) next.push({ ...e, from: piece.to });
      }
    }
    if (k !== 1 || mute) next.push({ from: piece.from, to: piece.to, speed: k, mute: !!mute });
    out = next;
  }
  return out.sort((a, b) => a.from - b.from);
}

// --- time mapping ----------------------------------------------------------------------

const segCache = new WeakMap();

export function outSegments(p) {
  const hit = segCache.get(p);
  if (hit && hit.trim === p.trim && hit.cuts === p.cuts && hit.speed === p.speed) return hit.segs;
  const segs = [];
  const speed = p.speed || [];
  for (const seg of keptSegments(p)) {
    let cur = seg.from;
    const push = (from, to, k, mute) => {
      const out = k > 1 ? Math.round((to - from) / k) : to - from;
      if (out > 0) segs.push({ from, to, out, mute });
    };
    for (const e of speed) {
      if (e.to <= cur || e.from >= seg.to) continue;
      if (e.from > cur) push(cur, e.from, 1, false);
      const to = Math.min(e.to, seg.to);
      push(Math.max(cur, e.from), to, e.speed, !!e.mute);
      cur = to;
    }
    if (cur < seg.to) push(cur, seg.to, 1, false);
  }
  segCache.set(p, { trim: p.trim, cuts: p.cuts, speed: p.speed, segs });
  return segs;
}

export function outDuration(p) {
  return outSegments(p).reduce((s, x) => s + x.out, 0);
}

export function toOut(ms, p) {
  let acc = 0;
  for (const s of outSegments(p)) {
    if (ms < s.from) return acc;
    if (ms < s.to) return acc + (ms - s.from) * s.out / (s.to - s.from);
    acc += s.out;
  }
  return acc;
}

export function toSrc(ms, p) {
  const segs = outSegments(p);
  if (!segs.length) return p.trim.start;
  const t = Math.max(0, ms);
  let acc = 0;
  for (const s of segs) {
    if (t < acc + s.out) return s.from + (t - acc) * (s.to - s.from) / s.out;
    acc += s.out;
  }
  return segs[segs.length - 1].to;
}

export function nextKept(ms, p) {
  for (const s of keptSegments(p)) {
    if (ms < s.from) return s.from;
    if (ms < s.to) return ms;
  }
  return null;
}

// --- music -----------------------------------------------------------------------------

export function musicSpan(b, p) {
  const at = toOut(b.from, p);
  let len = toOut(b.to, p) - at;
  if (b.dur > 0) len = Math.min(len, Math.max(0, b.dur - (b.offset || 0)));
  return { at: Math.round(at), len: Math.max(0, Math.round(len)), offset: Math.round(b.offset || 0) };
}

export function musicGain(b, span, t) {
  if (t < 0 || t > span.len) return 0;
  let k = 1;
  const fin = Math.min(b.fade_in || 0, span.len);
  const fout = Math.min(b.fade_out || 0, span.len);
  if (fin > 0) k = Math.min(k, t / fin);
  if (fout > 0) k = Math.min(k, (span.len - t) / fout);
  return clamp((b.volume ?? 60) / 100 * k, 0, 1);
}

export function musicAt(ms, p) {
  const o = toOut(ms, p);
  for (const b of laneOf(p, 'music')) {
    const span = musicSpan(b, p);
    if (o >= span.at && o < span.at + span.len) {
      const t = o - span.at;
      return { block: b, pos: span.offset + t, gain: musicGain(b, span, t) };
    }
  }
  return null;
}

// --- labels and easing -----------------------------------------------------------------

export function frameText(ms) {
  const frame = Math.floor(Math.max(0, ms) * STEP_FPS / 1000 + 0.000001);
  const secs = Math.floor(frame / STEP_FPS);
  const f = frame % STEP_FPS;
  const h = Math.floor(secs / 3600);
  const m = Math.floor(secs / 60) % 60;
  const s = secs % 60;
  const two = (n) => String(n).padStart(2, '0');
  return h ? `${h}:${two(m)}:${two(s)}:${two(f)}` : `${m}:${two(s)}:${two(f)}`;
}

export function ease(t) {
  const u = clamp(t, 0, 1);
  return u * u * (3 - 2 * u);
}

// The stage geometry and the cursor trail belong to the same model.
export * from './video-stage.js';
export * from './video-trail.js';
