// The export plan: every per-frame number of an export computed by the same
// functions that move the preview, written as rows only where a value
// changes. The native side checks ranges and builds its ffmpeg graph.
// Pure apart from yielding to the page while it runs.
import {
  toSrc, outDuration, outSegments, laneOf, blockAt, musicSpan, stageSize, contentRect, isPlain,
  webcamRect, webcamRectAt, webcamKey, cameraAt, fxAt, blurSpec, spotSpec,
} from './video-timeline.js';
import { filtersJob } from './audio-filters.js';

export const SLOTS = 4;
export const SPRITE = 256;
export const YIELD_EVERY = 5000;

export function frameCount(p) {
  return Math.max(0, Math.ceil(outDuration(p) * p.export.fps / 1000 - 0.000000001));
}

export function needsBackdrop(p) {
  if (!isPlain(p)) return true;
  const r = contentRect(p);
  return !(r.x === 0 && r.y === 0 && r.w === r.stage.w && r.h === r.stage.h);
}

export function segmentRows(p) {
  return outSegments(p).map((s) => (!s.mute && s.out === s.to - s.from ? [s.from, s.to] : [s.from, s.to, s.out, s.mute ? 1 : 0]));
}

// Consecutive equal values of per-frame rows joined into [first, after last, value].
function runsOf(rows) {
  const out = [];
  for (const [i, value] of rows) {
    const last = out[out.length - 1];
    if (last && last[1] === i && last[2] === value) last[1] = i + 1;
    else out.push([i, i + 1, value]);
  }
  return out;
}

// Appends a row when it differs from the list's last row (frame number aside).
function pushChanged(list, row) {
  const last = list[list.length - 1];
  if (!last || row.some((v, k) => k > 0 && v !== last[k])) list.push(row);
}

const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

function musicRows(p, total) {
  const out = [];
  for (const b of laneOf(p, 'music')) {
    const span = musicSpan(b, p);
    if (span.len <= 0 || span.at >= total) continue;
    out.push({
      file: b.file, at_ms: span.at, len_ms: Math.min(span.len, total - span.at), offset_ms: span.offset,
      volume: b.volume, fade_in_ms: b.fade_in, fade_out_ms: b.fade_out, duck: b.duck,
    });
  }
  return out;
}

export async function exportPlan(p, track, zooms, { yieldEvery = YIELD_EVERY, onProgress, webcam = null, plugins = null } = {}) {
  const n = frameCount(p);
  const fps = p.export.fps;
  const mp4 = p.export.format === 'mp4';
  const looks = laneOf(p, 'camera').length > 0 && !!webcam;
  const ownKey = p.webcam.show ? webcamKey(webcamRect(p, webcam)) : 'none';
  const lookIndex = new Map();
  const webcamLooks = [];
  const camRows = [];
  const blurIds = [];
  const spotIds = [];
  const camera = [];
  const cursorRows = [];
  let cursorSeen = false;
  let cursorPrev = [0, 0, 2];
  const slotRows = Array.from({ length: SLOTS }, () => []);
  const slotClick = new Array(SLOTS).fill(null);
  const slotPos = Array.from({ length: SLOTS }, () => [0, 0, 2]);
  const blurLane = laneOf(p, 'blur');
  const spotLane = laneOf(p, 'spot');
  for (let i = 0; i < n; i++) {
    if (i > 0 && i % yieldEvery === 0) {
      if (onProgress) onProgress(i / n);
      await nextTurn();
    }
    const src = toSrc(i * 1000 / fps, p);
    const cam = cameraAt(src, p, zooms, track);
    if (looks) {
      const r = webcamRectAt(p, webcam, src);
      const key = webcamKey(r);
      let value = -1;
      if (r && key === ownKey) value = -2;
      else if (r) {
        if (!lookIndex.has(key)) {
          lookIndex.set(key, webcamLooks.length);
          webcamLooks.push(r);
        }
        value = lookIndex.get(key);
      }
      camRows.push([i, value]);
    }
    if (blurLane.length) blurIds.push([i, (blockAt(blurLane, src) || { id: '' }).id]);
    if (spotLane.length) spotIds.push([i, (blockAt(spotLane, src) || { id: '' }).id]);
    pushChanged(camera, [i, cam.x, cam.y, cam.w, cam.h]);
    const fx = track ? fxAt(src, p, track, cam) : { rp: [], cur: null };
    if (fx.cur) {
      cursorSeen = true;
      cursorPrev = [fx.cur.x - fx.cur.d / 2, fx.cur.y - fx.cur.d / 2, fx.cur.d];
      pushChanged(cursorRows, [i, ...cursorPrev, fx.cur.a]);
    } else {
      pushChanged(cursorRows, [i, ...cursorPrev, 0]);
    }
    const live = new Set(fx.rp.map((r) => r.t));
    for (let s = 0; s < SLOTS; s++) if (slotClick[s] !== null && !live.has(slotClick[s])) slotClick[s] = null;
    const shown = new Map();
    for (const ring of fx.rp) {
      let s = slotClick.indexOf(ring.t);
      if (s < 0) {
        s = slotClick.indexOf(null);
        if (s < 0) continue;
        slotClick[s] = ring.t;
      }
      slotPos[s] = [ring.x - ring.d / 2, ring.y - ring.d / 2, ring.d];
      shown.set(s, ring.a);
    }
    for (let s = 0; s < SLOTS; s++) {
      pushChanged(slotRows[s], [i, ...slotPos[s], shown.has(s) ? shown.get(s) : 0]);
    }
  }
  if (onProgress) onProgress(1);
  const byId = (lane) => new Map(lane.map((b) => [b.id, b]));
  const blurById = byId(blurLane);
  const spotById = byId(spotLane);
  const usedSlots = slotRows.filter((rows) => rows.some((r) => r[4] > 0));
  const total = outDuration(p);
  return {
    format: p.export.format,
    fps,
    frames: n,
    stage: stageSize(p),
    segments: segmentRows(p),
    content: (({ x, y, w, h }) => ({ x, y, w, h }))(contentRect(p)),
    camera,
    highlight: null,
    ripples: usedSlots.length ? usedSlots : null,
    cursor: cursorSeen ? cursorRows : null,
    audio: mp4 ? p.export.audio : 'none',
    volume: { mic: p.sound.mic, sys: p.sound.sys, mix: p.sound.mix },
    filters: mp4 ? filtersJob(p.sound.filters, plugins) : null,
    mic_clean: !!p.sound.mic_clean,
    webcamLooks,
    webcam_runs: runsOf(camRows).filter((r) => r[2] !== -2),
    blur: runsOf(blurIds).filter((r) => r[2]).map(([a, b, id]) => {
      const s = blurSpec(blurById.get(id), p);
      return [a, b, s.x, s.y, s.w, s.h, s.kind === 'pixel' ? 1 : 0, s.size];
    }),
    spot: runsOf(spotIds).filter((r) => r[2]).map(([a, b, id]) => {
      const s = spotSpec(spotById.get(id));
      return [a, b, s.x, s.y, s.w, s.h, Math.round(s.dim * 100), s.radius];
    }),
    music: mp4 ? musicRows(p, total) : [],
  };
}

// Spotlight runs with their shared masks: runs of equal size and rounding
// share one mask; rounding 0 needs none (-1). `paint(w, h, radius)` gives the PNG.
export function spotMasks(runs, paint) {
  const index = new Map();
  const masks = [];
  const out = runs.map((r) => {
    const [a, b, x, y, w, h, dim, radius] = r;
    if (radius === 0) return [a, b, x, y, w, h, dim, -1];
    const key = w + 'x' + h + 'r' + radius;
    if (!index.has(key)) {
      index.set(key, masks.length);
      masks.push(paint(w, h, radius));
    }
    return [a, b, x, y, w, h, dim, index.get(key)];
  });
  return out.length ? { masks, runs: out } : null;
}
