// Values of the "Видео" tab: stage, messages, timeline, panel and export
// footer, computed from the editor state and the model so the views compute
// nothing. Pure: reads state, touches no document.
import * as TL from './video-timeline.js';
import { TRACKS } from './audio-filters.js';
import { filtersVals } from './filter-chains.js';
import { fitReasonText, importedVideo } from './video-editor.js';
import { presetFill, svgPath, smoothRectPath } from './video-paint.js';

const NB = '\u00a0';
export const STAGE_GAP = 24;
export const TL_PAD = 12;
const comma = (n, d = 1) => n.toFixed(d).replace('.', ',');

export function fmtMs(ms) {
  const secs = Math.floor(Math.max(0, ms) / 1000);
  const two = (n) => String(n).padStart(2, '0');
  const h = Math.floor(secs / 3600);
  return h ? `${h}:${two(Math.floor(secs / 60) % 60)}:${two(secs % 60)}` : `${Math.floor(secs / 60)}:${two(secs % 60)}`;
}

export function lenText(ms) {
  const s = Math.max(0, ms) / 1000;
  if (s < 10) return comma(s) + NB + 'с';
  if (s < 60) return Math.floor(s) + NB + 'с';
  return fmtMs(ms);
}

export const blockLen = (ms) => comma(Math.max(0, ms) / 1000) + NB + 'с';
export const speedText = (k) => '×' + String(k).replace('.', ',');

// The native failure text → the footer's state and key; the text itself never shows.
export function errorKey(reason) {
  const r = String(reason || '');
  const starts = (list) => list.some((x) => r.startsWith(x));
  const err = (key) => ({ state: 'error', reason: key });
  if (starts(['Не найден FFmpeg'])) return err('noffmpeg');
  if (starts(['Ролик не найден'])) return err('source');
  if (starts(['Ролик не читается'])) return err('bad');
  if (starts(['Ролик изменился'])) return err('stale');
  if (starts(['Настройки выгрузки не читаются', 'План выгрузки не сходится', 'Оформление не собралось'])) return err('reopen');
  if (starts(['Нет доступа к папке'])) return err('protected');
  if (starts(['В папку с роликом нельзя писать'])) return err('folder');
  if (starts(['В папку для выгрузки', 'Папка для выгрузки', 'Папки для выгрузки'])) return err('exportdir');
  if (starts(['Сюда сохранить нельзя'])) return err('target');
  if (starts(['Нельзя сохранить поверх самой записи'])) return err('targetsrc');
  if (starts(['FFmpeg остановился'])) return err('other');
  if (starts(['Файл музыки не найден'])) return err('music');
  if (starts(['Обои не загрузились'])) return err('wallpaper');
  if (starts(['Кончилось место'])) return { state: 'nospace' };
  if (starts(['Нечего выгружать'])) return { state: 'empty' };
  const size = '(\\d+(?:[.,]\\d+)?\\s?[КМГТ]?Б)';
  const m = new RegExp(`нужно около ${size}.*?диске ([A-Za-zА-Яа-я]:?|«[^»]+»)\\s+свободно ${size}`).exec(r);
  if (m) return { state: 'nospace', need: m[1], drive: m[2], free: m[3] };
  const low = r.toLowerCase();
  if (low.includes('мест')) return { state: 'nospace' };
  if (low.includes('папк')) return err('folder');
  if (low.includes('кодировщик') || low.includes('занят')) return err('busy');
  if (low.includes('не найден') || low.includes('удалили') || low.includes('перенесли')) return err('source');
  return err('other');
}

export function leftText(eta) {
  if (eta == null || !Number.isFinite(Number(eta))) return '';
  const s = Number(eta);
  if (s < 60) return 'меньше минуты';
  if (s < 120) return 'около минуты';
  return `около ${Math.round(s / 60)} мин`;
}

export function waitOf(reason) {
  const r = String(reason || '');
  if (r.includes('запис')) return 'rec';
  if (r.includes('распозна')) return 'asr';
  return 'export';
}

// The export footer's state record without its callbacks.
export function exportState(exp, outMs) {
  if (outMs <= 0) return { state: 'empty' };
  if (!exp) return { state: 'idle' };
  switch (exp.state) {
    case 'preparing': return { state: 'running', pct: exp.pct || 0 };
    case 'queued': return { state: 'queued', wait: 'export' };
    case 'waiting': return { state: 'queued', wait: waitOf(exp.reason) };
    case 'running': return { state: 'running', pct: Math.round(exp.pct || 0), left: leftText(exp.eta_sec) };
    case 'done': return { state: 'done', path: exp.path };
    case 'error':
      if (exp.filter || String(exp.reason || '').startsWith('Плагин «')) return { state: 'error', reason: 'filter', filterFix: true };
      return errorKey(exp.reason);
    default: return { state: 'idle' };
  }
}

export function headerExport(exp, outMs) {
  const st = exp && exp.state;
  if (st === 'preparing' || st === 'running') return { label: `Выгружаю…${NB}${Math.round(exp.pct || 0)}${NB}%`, disabled: true, title: 'Идёт выгрузка' };
  if (st === 'queued' || st === 'waiting') return { label: 'Ждёт', disabled: true, title: 'Выгрузка ждёт очереди' };
  if (outMs <= 0) return { label: 'Выгрузить', disabled: true, title: 'Нечего выгружать' };
  return { label: 'Выгрузить', disabled: false, title: '' };
}

export function stageFit(fit, stage) {
  const rw = Math.max(1, (fit ? fit.w : 0) - 2 * STAGE_GAP);
  const rh = Math.max(1, (fit ? fit.h : 0) - 2 * STAGE_GAP);
  const scale = Math.min(rw / stage.w, rh / stage.h);
  return { scale, left: Math.round(((fit ? fit.w : 0) - stage.w * scale) / 2), top: Math.round(((fit ? fit.h : 0) - stage.h * scale) / 2) };
}

const LANE_INFO = {
  fx: ['Эффекты', 'Нажмите или протяните, чтобы добавить эффект', 'i-sparkle'],
  zoom: ['Приближение', 'Нажмите или протяните, чтобы приблизить', 'i-zoom-in'],
  camera: ['Камера', 'Нажмите или протяните, чтобы сменить вид камеры', 'i-webcam'],
  blur: ['Размытие', 'Нажмите или протяните, чтобы скрыть часть кадра', 'i-eraser'],
  spot: ['Прожектор', 'Нажмите или протяните, чтобы выделить часть кадра', 'i-focus'],
  music: ['Музыка', 'Нажмите, чтобы добавить музыку', 'i-music'],
};
const CAM_TEXT = { hide: 'Скрыта', corner: 'В углу', center: 'Крупно', full: 'Весь кадр' };
const ADD_NAMES = { zoom: ['Приближение', 'приближение'], blur: ['Размытие', 'размытие'], spot: ['Прожектор', 'прожектор'], music: ['Музыка', 'музыку'], camera: ['Вид камеры', 'вид камеры'] };

export function blockText(lane, b) {
  if (lane === 'zoom') return speedText(b.level) + (b.follow ? ' · за курсором' : '');
  if (lane === 'camera') return CAM_TEXT[b.layout] || '';
  if (lane === 'blur') return b.kind === 'pixel' ? 'Пиксели' : 'Размытие';
  if (lane === 'spot') return 'Прожектор';
  return b.name || 'Музыка';
}

export function addRows(p, ms, { hasCamera, playing, suffix = ' на текущий кадр' } = {}) {
  const lanes = ['zoom', 'blur', 'spot', 'music', ...(hasCamera ? ['camera'] : [])];
  return lanes.map((lane) => {
    const fit = playing ? {} : TL.effectFit(p, lane, ms);
    const [label, acc] = ADD_NAMES[lane];
    return {
      lane, icon: LANE_INFO[lane][2], label,
      disabled: !!fit.reason, reason: fit.reason === 'busy' ? 'уже есть' : fit.reason ? 'мало места' : '',
      title: fit.reason ? fitReasonText(lane, fit.reason) : `Добавить ${acc}${suffix}`,
    };
  });
}

function timelineVals(ed, v, p, ms, cam) {
  const zoom = v.tlZoom || 1;
  const width = Math.max(200, Math.round(((v.tlWidth || 800) - 2 * TL_PAD) * zoom));
  const sc = (t) => Math.round(TL.clamp(t, 0, p.source.ms) / Math.max(1, p.source.ms) * width);
  const all = TL.pieces(p);
  const sel = v.sel && v.sel.kind === 'piece' && all.length > 1 ? TL.pieceAt(v.sel.ms, p) : null;
  const { rows, count } = TL.effectRows(p);
  const lanes = TL.timelineRows(p, cam).map((lane) => {
    const [label, hint, icon] = LANE_INFO[lane];
    const kinds = lane === 'fx' ? TL.EFFECT_KINDS : [lane];
    const blocks = kinds.flatMap((kind) => TL.laneOf(p, kind).map((b) => ({
      key: kind + ':' + b.id, lane: kind, id: b.id, x: sc(b.from), w: Math.max(4, sc(b.to) - sc(b.from)), row: lane === 'fx' ? rows[kind + ':' + b.id] || 0 : 0,
      look: kind, icon: LANE_INFO[kind][2], text: blockText(kind, b), title: `${LANE_INFO[kind][0]} · ${blockLen(b.to - b.from)}`,
      on: !!(v.sel && v.sel.kind === 'block' && v.sel.lane === kind && v.sel.id === b.id),
    })));
    return { lane, label, hint, icon, rows: lane === 'fx' ? count : 1, blocks, empty: !blocks.length };
  });
  const speeds = all.map((pc) => ({ pc, s: TL.pieceSpeed(p, pc) })).filter(({ pc, s }) => (s.speed !== 1 || s.mute) && sc(pc.to) - sc(pc.from) >= 20)
    .map(({ pc, s }) => ({ x: sc(pc.from), text: [s.speed !== 1 ? speedText(s.speed) : '', s.mute ? 'без звука' : ''].filter(Boolean).join(' · ') }));
  const out = TL.outDuration(p);
  const thumbs = v.thumbs && typeof v.thumbs === 'object' ? v.thumbs : null;
  return {
    ms: p.source.ms, width, zoom, sc, visible: v.tlWidth || 800,
    tiles: thumbs ? thumbs.tiles : null, tileMs: thumbs ? thumbs.intervalMs : 10000, loading: v.thumbs !== 'error',
    stillMs: thumbs && thumbs.videoMs < p.source.ms - 500 ? thumbs.videoMs : null,
    aspect: p.source.w / p.source.h || 16 / 9,
    trim: p.trim, trimX: { start: sc(p.trim.start), end: sc(p.trim.end) },
    splits: p.splits,
    cuts: p.cuts.map((c, i) => ({ i, from: c.from, to: c.to, x: sc(c.from), w: Math.max(1, sc(c.to) - sc(c.from)), label: 'вырезано · ' + lenText(c.to - c.from), short: '−' + lenText(c.to - c.from) })),
    selected: sel ? { x: sc(sel.from), w: sc(sel.to) - sc(sel.from), label: lenText(sel.to - sel.from) } : null,
    lanes, speeds,
    nowLabel: TL.frameText(TL.toOut(ms, p)),
    totalLabel: TL.frameText(out),
    counterW: out >= 3600000 ? 84 : 60,
    compact: (v.tlWidth || 1000) < 960,
    canRemove: all.length > 1,
    removeHint: all.length > 1 ? 'Удалить кусок (Delete)' : 'Сначала разрежьте (S)',
    canUndo: !!v.canUndo, canRedo: !!v.canRedo,
    dragging: v.dragging || '',
    playheadX: sc(ms),
  };
}

function panelVals(ed, v, p, ms, job, playing) {
  const cam = !!v.webcam;
  const imported = !!v.imported;
  const tabs = [
    ['bg', 'Кадр', 'i-frame', true], ['cursor', 'Курсор', 'i-pointer', !imported], ['effects', 'Эффекты', 'i-sparkle', true],
    ['sound', 'Звук', 'i-volume', true], ['cam', 'Камера', 'i-webcam', cam],
  ].filter((t) => t[3]).map(([id, label, icon]) => ({ id, label, icon }));
  const tab = tabs.some((t) => t.id === v.panelTab) ? v.panelTab : 'bg';
  const sel = v.sel;
  const block = sel && sel.kind === 'block' ? TL.laneOf(p, sel.lane).find((b) => b.id === sel.id) : null;
  const piece = sel && sel.kind === 'piece' && TL.pieces(p).length > 1 ? TL.pieceAt(sel.ms, p) : null;
  const noBg = p.background.kind === 'none';
  const all = ['zoom', 'blur', 'spot', ...(cam ? ['camera'] : []), 'music'].flatMap((lane) => TL.laneOf(p, lane).map((b) => ({ lane, b })))
    .sort((a, b) => a.b.from - b.b.from)
    .map(({ lane, b }) => ({
      lane, id: b.id, icon: LANE_INFO[lane][2],
      name: lane === 'zoom' ? 'Приближение ' + blockText(lane, b) : lane === 'camera' ? 'Вид камеры · ' + CAM_TEXT[b.layout] : blockText(lane, b),
      time: `${fmtMs(b.from)} · ${blockLen(b.to - b.from)}`, title: `${LANE_INFO[lane][0]} · ${fmtMs(b.from)}–${fmtMs(b.to)}`,
      on: !!(block && block.id === b.id),
    }));
  const channels = v.sound && v.sound.split ? [['mic', 'Микрофон'], ['sys', 'Звук компьютера']] : [['mix', 'Звук ролика']];
  return {
    tabs, tab: block ? 'effects' : piece ? null : tab,
    block: block ? { lane: sel.lane, b: block, head: LANE_INFO[sel.lane][0].toUpperCase(), len: blockLen(block.to - block.from), music: sel.lane === 'music' ? { missing: !(v.musicPath || {})[block.file] } : null } : null,
    piece: piece ? { ...piece, len: lenText(piece.to - piece.from), ...TL.pieceSpeed(p, piece) } : null,
    noBg, bgHint: 'Сначала выберите фон',
    padPct: Math.round(p.frame.pad * 100 / 1080),
    presets: TL.BG_PRESETS.map((pr) => ({ id: pr.id, name: pr.name, fill: presetFill(pr.id), on: p.background.kind === 'gradient' && p.background.preset === pr.id })),
    wallpapers: TL.WALLPAPERS.map((w) => ({ ...w, thumb: TL.wallpaperSrc(w.id, true), on: p.background.kind === 'wallpaper' && p.background.wallpaper === w.id })),
    colors: TL.BG_COLORS.map((c) => ({ ...c, on: p.background.kind === 'color' && p.background.color === c.color })),
    wallAll: !!v.wallAll || TL.WALLPAPERS.findIndex((w) => w.id === p.background.wallpaper) >= 15,
    wallFold: TL.WALLPAPERS.findIndex((w) => w.id === p.background.wallpaper) < 15,
    effects: all,
    addRows: addRows(p, ms, { hasCamera: cam, playing }),
    channels: channels.map(([track, label]) => ({ track, label, value: p.sound[track], filters: ed.filters.lineVals(track, label) })),
    oneTrackNote: !imported && !(v.sound && v.sound.split) ? 'У этой записи звук одной дорожкой — микрофон и звук компьютера порознь не настроить.' : '',
    cleanMic: v.sound && v.sound.split && v.micLive && v.micClean ? p.sound.mic_clean : null,
    trail: !!v.cursor, cursorHidden: !!v.cursorHidden, imported,
  };
}

// The frame over the picture of a selected zoom (where it will land) or
// blur/spotlight block (its rectangle), in stage pixels, while paused.
export function editFrame(v, p, ms, playing, rect, scale) {
  const sel = v.sel;
  if (playing || !sel || sel.kind !== 'block') return null;
  const b = TL.laneOf(p, sel.lane).find((x) => x.id === sel.id);
  if (!b) return null;
  const C = p.crop;
  const cam = sel.lane === 'zoom' ? C : TL.cameraAt(ms, p, null, null);
  const k = rect.w / cam.w;
  const toStage = (r) => ({ x: rect.x + (r.x - cam.x) * k, y: rect.y + (r.y - cam.y) * k, w: r.w * k, h: r.h * k });
  if (sel.lane === 'zoom') {
    const w = C.w / b.level;
    const h = C.h / b.level;
    const fx = b.pts && b.pts.length ? b.pts[0][1] : b.x;
    const fy = b.pts && b.pts.length ? b.pts[0][2] : b.y;
    const r = { x: TL.clamp(fx - w / 2, C.x, C.x + C.w - w), y: TL.clamp(fy - h / 2, C.y, C.y + C.h - h), w, h };
    return { kind: 'zoom', id: b.id, ...toStage(r), k: k * scale, follow: b.follow,
      label: '×' + String(b.level).replace('.', ',') + (b.follow ? ' · за курсором' : ''),
      title: b.follow ? 'Камера следует за курсором' : 'Потяните, чтобы выбрать, куда приблизить' };
  }
  if (sel.lane !== 'blur' && sel.lane !== 'spot') return null;
  return { kind: sel.lane, lane: sel.lane, id: b.id, ...toStage(b.rect), k: k * scale, label: sel.lane === 'blur' ? 'Размытие' : 'Прожектор',
    title: 'Потяните, чтобы сдвинуть; за ручки — размер' };
}

// Whether the camera bubble (stage pixels, shown at `fit`) leaves the play
// button's middle square and the fullscreen button's corner free.
export function stageButtons(state, v, fit, camRect, stage) {
  const picture = !!state.videoSrc && !state.videoPictureMissing;
  const bubble = camRect ? { x: fit.left + camRect.x * fit.scale, y: fit.top + camRect.y * fit.scale, w: camRect.w * fit.scale, h: camRect.h * fit.scale } : null;
  const covers = (x, y, w, h) => !!bubble && bubble.x < x + w && bubble.x + bubble.w > x && bubble.y < y + h && bubble.y + bubble.h > y;
  const cx = fit.left + stage.w * fit.scale / 2;
  const cy = fit.top + stage.h * fit.scale / 2;
  const areaW = (v.fit && v.fit.w) || 0;
  return {
    play: picture && !covers(cx - 28, cy - 28, 56, 56),
    full: picture && !v.cropMode && v.status !== 'changed' && v.dragging !== 'cam' && !covers(areaW - 46, 4, 42, 42),
  };
}

// Where the stage's cards stand (area pixels). While the edit is ready the
// play button may stand in the area's middle, so the cards keep to the band
// below it or, in an area too short for a card there, to the side left of it;
// they never cover the fullscreen button's corner.
const CARD_MIN = 60; // a card of two lines
export function cardsPlace(area, ready) {
  const w = (area && area.w) || 0;
  const h = (area && area.h) || 0;
  const below = Math.floor(h / 2) - 28 - 8 - 16;
  if (!ready) return { left: 16, right: 16, bottom: 16, maxHeight: Math.max(CARD_MIN, h - 62) };
  if (below >= CARD_MIN) return { left: 16, right: 16, bottom: 16, maxHeight: below };
  return { left: 16, right: Math.ceil(w / 2) + 28 + 8, bottom: 16, maxHeight: Math.max(CARD_MIN, h - 32) };
}

export function buildVideoVals(app, state, job, values) {
  const ed = app.videoEd;
  const v = state.vEd || {};
  const out = values || {};
  if (!ed || !job) return out;
  const p = v.project;
  const status = v.status || 'idle';
  out.vStatus = status;
  out.vReady = status === 'ready' && !!p;
  out.vLoading = status === 'loading';
  out.vMissing = status === 'missing';
  out.vChanged = status === 'changed';
  out.vError = status === 'error' ? (v.message || 'Ролик не открылся.') : '';
  out.vNewer = !!v.newer;
  out.vSaveError = v.saveError ? 'Правки не сохранились. Проверьте место на диске и доступ к папке записей.' : '';
  out.vImported = importedVideo(job);
  out.vRefs = ed.refs;
  out.vPlaceholder = status === 'missing' ? 'Ролик не найден — править нечего.' : status === 'changed' ? 'Выберите над роликом, что делать с правками.'
    : status === 'error' ? out.vError : 'Открываю правку…';
  out.vOpenRecordingsLabel = out.vImported ? 'Открыть папку видео' : 'Открыть папку записей';
  out.vFilters = filtersVals(ed.filters, state.vstList);
  out.vCardsPlace = cardsPlace(v.fit, out.vReady);
  if (!out.vReady) return out;
  const video = app.videoRef;
  const ms = ed.playheadMs();
  const playing = !!(video && !video.paused);
  const stage = TL.stageSize(p);
  const rect = TL.contentRect(p);
  const fit = stageFit(v.fit, stage);
  const outMs = TL.outDuration(p);
  out.vStage = stage;
  out.vFit = fit;
  out.vRect = rect;
  out.vAllCut = outMs <= 0;
  out.vBackdrop = (v.layers || {}).backdrop || null;
  out.vSprites = (v.layers || {}).sprites || null;
  const clipPath = rect.radius > 0 ? svgPath(smoothRectPath(rect.w, rect.h, rect.radius, rect.smooth)) : null;
  out.vClip = clipPath ? `path('${clipPath}')` : null;
  // What the clip leaves of the box's rectangle: its corners.
  out.vClipCorners = clipPath ? `path(evenodd, 'M0 0H${rect.w}V${rect.h}H0Z ${clipPath}')` : null;
  const camRect = v.webcam ? TL.webcamRectAt(p, v.webcam, v.camMs != null ? v.camMs : ms) : null;
  const inBlock = !!(v.webcam && TL.blockAt(TL.laneOf(p, 'camera'), v.camMs != null ? v.camMs : ms));
  out.vCam = v.webcam ? { rect: camRect, frames: v.webcam.frames, inBlock, ring: inBlock ? null : (v.layers || {}).webcamRing, w: v.webcam.w, h: v.webcam.h } : null;
  out.vTimeline = timelineVals(ed, v, p, ms, !!v.webcam);
  out.vPanel = panelVals(ed, v, p, ms, job, playing);
  out.vExportState = { ...exportState(v.exp, outMs), format: p.export.format };
  out.vHeaderExport = headerExport(v.exp, outMs);
  out.vEditFrame = editFrame(v, p, ms, playing, rect, fit.scale);
  const buttons = stageButtons(state, v, fit, camRect, stage);
  out.vPlayShown = !playing && !out.vAllCut && !out.vEditFrame && !v.cropMode && !v.cropView && buttons.play;
  out.vFullShown = buttons.full;
  out.vFxPick = v.fxPick ? addRows(p, v.fxPick.ms, { suffix: ' сюда' }).filter((r) => TL.EFFECT_KINDS.includes(r.lane)) : null;
  out.vTracks = TRACKS;
  return out;
}
