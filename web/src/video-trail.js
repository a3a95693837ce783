// The mouse trail of a screen recording: parsing, the position at any moment,
// the smoothed path of the editor's own cursor, clicks and the per-frame look
// of the click effects. Part of the timeline model (re-exported by
// video-timeline.js). Pure.
import { clamp, evenRound, ease } from './video-timeline.js';
import { contentRect, stageSize, REF_H } from './video-stage.js';

export const POLL_MS = 17;
export const LERP_MS = 34;
export const GRID_MS = 1000 / 120;
export const GRID_TAIL_MS = 1500;
export const GRID_MAX_MS = 4 * 3600 * 1000;
export const RING_D = 52;
export const RING_IN_MS = 140;
export const RING_OUT_MS = 420;
export const RING_GROW = 1.85;
export const PRESS_DEPTH = 0.2;
export const PRESS_IN_MS = 90;
export const PRESS_OUT_MS = 360;
export const CLICK_OUT_MS = Math.max(RING_OUT_MS, PRESS_OUT_MS);
export const CURSOR_D = 64;
const GROUP_MS = 300;
const GROUP_PX = 8;
const LEAVE_PX = 3;
const ON_MOVE_MS = 40;
const PIN_MS = 260;
const PIN_MOVE_MS = 60;
const MAX_PATHS = 3;

export function parseTrack(text) {
  const lines = String(text || '').split('\n').map((l) => l.replace(/\r$/, ''));
  let i = 0;
  while (i < lines.length && !lines[i].trim()) i++;
  let w = 0;
  let h = 0;
  let hidden = false;
  if (i < lines.length && lines[i].trim().startsWith('{')) {
    try {
      const head = JSON.parse(lines[i]);
      w = Number.isFinite(head.w) ? head.w : 0;
      h = Number.isFinite(head.h) ? head.h : 0;
      hidden = head.cursor === 'hidden';
    } catch {
      // positions then count as video pixels
    }
    i++;
  }
  const rows = [];
  let last = -Infinity;
  for (; i < lines.length; i++) {
    const line = lines[i].trim();
    if (!line.startsWith('[') || !line.endsWith(']')) continue;
    // An empty field is no number (Number('') would read it as 0).
    const f = line.slice(1, -1).split(',').map((v) => (v.trim() ? Number(v) : NaN));
    if (f.length < 5 || !f.slice(0, 5).every(Number.isFinite) || f[0] < 0 || f[0] < last) continue;
    last = f[0];
    rows.push(f);
  }
  const n = rows.length;
  const track = {
    w, h, hidden, n,
    t: new Float64Array(n), x: new Float64Array(n), y: new Float64Array(n),
    b: new Uint8Array(n), vis: new Uint8Array(n), shape: new Int32Array(n),
  };
  rows.forEach((f, k) => {
    track.t[k] = f[0];
    track.x[k] = f[1];
    track.y[k] = f[2];
    track.b[k] = f[3] & 0xff;
    track.vis[k] = f[4] !== 0 ? 1 : 0;
    track.shape[k] = Number.isFinite(f[5]) ? f[5] : 0;
  });
  return track;
}

const asTrack = (track) => (typeof track === 'string' ? parseTrack(track) : track);

// Trail pixels to video pixels: source size over the header's size.
export function trackScale(track, p) {
  const t = asTrack(track);
  const s = p && p.source;
  return {
    x: t.w > 0 && s && s.w > 0 ? s.w / t.w : 1,
    y: t.h > 0 && s && s.h > 0 ? s.h / t.h : 1,
  };
}

function sampleAt(t, ms) {
  let lo = 0;
  let hi = t.n - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (t.t[mid] <= ms) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

function rawAt(t, ms) {
  const i = sampleAt(t, ms);
  if (i < 0) return { x: 0, y: 0, visible: false, buttons: 0 };
  let x = t.x[i];
  let y = t.y[i];
  if (i + 1 < t.n && t.vis[i] && t.vis[i + 1]) {
    const gap = t.t[i + 1] - t.t[i];
    const moveFrom = t.t[i + 1] - Math.min(gap, LERP_MS);
    if (ms > moveFrom && gap > 0) {
      const f = (ms - moveFrom) / Math.min(gap, LERP_MS);
      x += (t.x[i + 1] - x) * f;
      y += (t.y[i + 1] - y) * f;
    }
  }
  return { x, y, visible: !!t.vis[i], buttons: t.b[i] };
}

export function cursorAt(ms, track) {
  const c = rawAt(asTrack(track), ms);
  return { x: Math.round(c.x), y: Math.round(c.y), visible: c.visible, buttons: c.buttons };
}

// --- clicks ----------------------------------------------------------------------------

const clickCache = new WeakMap();

export function clicksFromTrack(track) {
  const t = asTrack(track);
  if (clickCache.has(t)) return clickCache.get(t);
  const out = [];
  for (let i = 1; i < t.n; i++) {
    const pressed = t.b[i] & ~t.b[i - 1];
    if (!pressed || !t.vis[i]) continue;
    const button = pressed & 1 ? 1 : pressed & 2 ? 2 : pressed & 4 ? 4 : pressed;
    let up = t.t[t.n - 1];
    for (let k = i + 1; k < t.n; k++) {
      if (!(t.b[k] & button)) {
        up = t.t[k];
        break;
      }
    }
    out.push({ t: t.t[i], up, x: Math.round(t.x[i]), y: Math.round(t.y[i]), button });
  }
  clickCache.set(t, out);
  return out;
}

export function activeClicks(ms, track) {
  const all = clicksFromTrack(track);
  let end = all.length;
  while (end > 0 && all[end - 1].t > ms) end--;
  return all.slice(Math.max(0, end - 32), end).filter((c) => ms < c.up + CLICK_OUT_MS);
}

const easeOut3 = (u) => 1 - Math.pow(1 - clamp(u, 0, 1), 3);

export function ringLook(ms, click) {
  if (ms < click.t) return null;
  const k = easeOut3((Math.min(ms, click.up) - click.t) / RING_IN_MS);
  const scale = 0.62 + 0.38 * k;
  const alpha = 0.4 + 0.6 * k;
  if (ms <= click.up) return { scale, alpha };
  const r = (ms - click.up) / RING_OUT_MS;
  if (r >= 1) return null;
  const e = easeOut3(r);
  return { scale: scale + (RING_GROW - scale) * e, alpha: alpha * (1 - e) };
}

export function pressScale(ms, click) {
  if (ms < click.t) return 1;
  const s0 = 1 - PRESS_DEPTH * easeOut3((Math.min(ms, click.up) - click.t) / PRESS_IN_MS);
  if (ms <= click.up) return s0;
  const r = (ms - click.up) / PRESS_OUT_MS;
  if (r >= 1) return 1;
  return 1 - (1 - s0) * Math.exp(-5 * r) * Math.cos(2.4 * Math.PI * r);
}

// --- smoothed path ---------------------------------------------------------------------

const gridCache = new WeakMap();

function gridOf(t) {
  if (gridCache.has(t)) return gridCache.get(t);
  const t0 = t.t[0];
  const span = Math.min(t.t[t.n - 1] - t0 + GRID_TAIL_MS, GRID_MAX_MS);
  const cells = Math.floor(span / GRID_MS) + 1;
  const g = { t0, cells, x: new Float64Array(cells), y: new Float64Array(cells), vis: new Uint8Array(cells), paths: new Map() };
  for (let i = 0; i < cells; i++) {
    const c = rawAt(t, t0 + i * GRID_MS);
    g.x[i] = c.x;
    g.y[i] = c.y;
    g.vis[i] = c.visible ? 1 : 0;
  }
  gridCache.set(t, g);
  return g;
}

function clickGroups(t, g) {
  const groups = [];
  for (const c of clicksFromTrack(t)) {
    const last = groups[groups.length - 1];
    if (last && c.t - last.last <= GROUP_MS && Math.hypot(c.x - last.x, c.y - last.y) <= GROUP_PX) last.last = c.t;
    else groups.push({ first: c.t, last: c.t, x: c.x, y: c.y });
  }
  const cellOf = (ms) => clamp(Math.floor((ms - g.t0) / GRID_MS), 0, g.cells - 1);
  const near = (i, gr) => g.vis[i] && Math.hypot(g.x[i] - gr.x, g.y[i] - gr.y) <= LEAVE_PX;
  for (const gr of groups) {
    let i = cellOf(gr.last);
    while (i < g.cells && near(i, gr)) i++;
    gr.dep = Math.max(gr.last, g.t0 + Math.min(i, g.cells - 1) * GRID_MS);
    let a = cellOf(gr.first);
    while (a > 0 && near(a - 1, gr)) a--;
    gr.arr = g.t0 + a * GRID_MS;
    gr.onMove = gr.first - gr.arr < ON_MOVE_MS && gr.dep - gr.last < ON_MOVE_MS;
  }
  return groups;
}

// The raw path continued past a run's edge with its velocity there.
function extendRun(src, from, to, pad) {
  const len = to - from;
  const out = new Float64Array(len + 2 * pad);
  for (let i = 0; i < len; i++) out[pad + i] = src[from + i];
  const edge = (dir) => {
    const end = dir > 0 ? len - 1 : 0;
    let flat = 0;
    while (flat < 5 && flat < len - 1 && src[from + end - dir * flat] === src[from + end - dir * (flat + 1)]) flat++;
    let v = 0;
    let keep = end;
    if (flat < 5) {
      keep = end - dir * flat;
      const span = Math.min(6, dir > 0 ? keep : len - 1 - keep);
      if (span > 0) v = (src[from + keep] - src[from + keep - dir * span]) / span;
    }
    const base = src[from + keep];
    const start = dir > 0 ? pad + keep + 1 : pad + keep - 1;
    const stop = dir > 0 ? out.length : -1;
    for (let i = start, k = 1; i !== stop; i += dir, k++) out[i] = base + v * k;
  };
  edge(1);
  edge(-1);
  return out;
}

function spring(values, omega, dt) {
  const run = (arr, order) => {
    let pos = arr[order[0]];
    let vel = 0;
    for (const i of order) {
      vel += (omega * omega * (arr[i] - pos) - 2 * omega * vel) * dt;
      pos += vel * dt;
      arr[i] = pos;
    }
  };
  const fwd = Array.from(values.keys());
  run(values, fwd);
  run(values, fwd.reverse());
}

function smoothPath(t, s) {
  const g = gridOf(t);
  if (g.paths.has(s)) return g.paths.get(s);
  const omega = 6 + 38 * Math.pow(1 - s / 100, 2);
  const dt = GRID_MS / 1000;
  const groups = clickGroups(t, g);
  const tx = Float64Array.from(g.x);
  const ty = Float64Array.from(g.y);
  let prevDep = -Infinity;
  for (const gr of groups) {
    if (!gr.onMove) {
      const from = Math.max(gr.first - 2500 / omega, prevDep);
      for (let i = Math.max(0, Math.ceil((from - g.t0) / GRID_MS)); i < g.cells && g.t0 + i * GRID_MS < gr.dep; i++) {
        if (g.vis[i]) {
          tx[i] = gr.x;
          ty[i] = gr.y;
        }
      }
    }
    prevDep = gr.dep;
  }
  const px = Float64Array.from(g.x);
  const py = Float64Array.from(g.y);
  const pad = Math.ceil(3 / omega / dt);
  for (let i = 0; i < g.cells;) {
    if (!g.vis[i]) { i++; continue; }
    let j = i;
    while (j < g.cells && g.vis[j]) j++;
    for (const [target, out] of [[tx, px], [ty, py]]) {
      const ext = extendRun(target, i, j, pad);
      spring(ext, omega, dt);
      for (let k = i; k < j; k++) out[k] = ext[pad + k - i];
    }
    i = j;
  }
  groups.forEach((gr, n) => {
    const pin = gr.onMove ? PIN_MOVE_MS : PIN_MS;
    const prev = groups[n - 1];
    const next = groups[n + 1];
    const wIn = Math.max(GRID_MS, Math.min(pin, prev ? (gr.first - prev.dep) / 2 : pin));
    const wOut = Math.max(GRID_MS, Math.min(pin, next ? (next.first - gr.dep) / 2 : pin));
    const lo = Math.max(0, Math.floor((gr.first - wIn - g.t0) / GRID_MS));
    const hi = Math.min(g.cells - 1, Math.ceil((gr.dep + wOut - g.t0) / GRID_MS));
    for (let i = lo; i <= hi; i++) {
      if (!g.vis[i]) continue;
      const tm = g.t0 + i * GRID_MS;
      const w = tm < gr.first ? ease(1 - (gr.first - tm) / wIn) : tm <= gr.dep ? 1 : ease(1 - (tm - gr.dep) / wOut);
      px[i] += (gr.x - px[i]) * w;
      py[i] += (gr.y - py[i]) * w;
    }
  });
  const path = { x: px, y: py };
  if (g.paths.size >= MAX_PATHS) g.paths.delete(g.paths.keys().next().value);
  g.paths.set(s, path);
  return path;
}

export function smoothCursorAt(ms, track, smooth) {
  const t = asTrack(track);
  const raw = rawAt(t, ms);
  const s = clamp(Math.round(smooth || 0), 0, 100);
  const out = (x, y) => ({ x: Math.round(x), y: Math.round(y), visible: raw.visible, buttons: raw.buttons });
  if (s === 0 || !raw.visible || t.n < 2) return out(raw.x, raw.y);
  const g = gridOf(t);
  const f = (ms - g.t0) / GRID_MS;
  if (f < 0 || f > g.cells - 1) return out(raw.x, raw.y);
  const path = smoothPath(t, s);
  const i = Math.floor(f);
  const j = Math.min(i + 1, g.cells - 1);
  if (g.vis[i] && g.vis[j]) {
    const u = f - i;
    return out(path.x[i] + (path.x[j] - path.x[i]) * u, path.y[i] + (path.y[j] - path.y[i]) * u);
  }
  const k = g.vis[i] ? i : j;
  return out(path.x[k], path.y[k]);
}

// --- effects on the stage --------------------------------------------------------------

export function fxAt(ms, p, track, cam) {
  const t = track ? asTrack(track) : null;
  if (!t || !t.n || !cam || !(cam.w > 0)) return { rp: [], cur: null };
  const rect = contentRect(p);
  const stage = stageSize(p);
  const base = stage.h / REF_H * (p.crop.w / cam.w);
  const k = trackScale(t, p);
  const own = t.hidden;
  const ownOn = own && p.cursor.show !== false;
  const map = (x, y) => {
    const vx = x * k.x;
    const vy = y * k.y;
    if (vx < cam.x || vx > cam.x + cam.w || vy < cam.y || vy > cam.y + cam.h) return null;
    return [rect.x + (vx - cam.x) * rect.w / cam.w, rect.y + (vy - cam.y) * rect.h / cam.h];
  };
  const live = p.cursor.click !== 'none' && !(own && p.cursor.show === false);
  const clicks = live ? activeClicks(ms, t) : [];
  let cur = null;
  if (ownOn) {
    const c = smoothCursorAt(ms, t, p.cursor.smooth);
    const at = c.visible ? map(c.x, c.y) : null;
    if (at) {
      const latest = clicks[clicks.length - 1];
      const press = p.cursor.click === 'press' && latest ? pressScale(ms, latest) : 1;
      cur = { x: Math.round(at[0]), y: Math.round(at[1]), d: Math.max(2, evenRound(CURSOR_D * base * p.cursor.scale / 100 * press)), a: 1 };
    }
  }
  const rp = [];
  if (p.cursor.click === 'ring') {
    const factor = base * p.cursor.click_size / 100;
    for (const c of clicks) {
      const look = ringLook(ms, c);
      if (!look) continue;
      const when = Math.min(ms, c.up);
      const pos = own ? smoothCursorAt(when, t, p.cursor.smooth) : cursorAt(when, t);
      const at = pos.visible ? map(pos.x, pos.y) : map(c.x, c.y);
      if (!at) continue;
      rp.push({ t: c.t, x: Math.round(at[0]), y: Math.round(at[1]), d: Math.max(2, evenRound(RING_D * look.scale * factor)), a: Math.round(look.alpha * 100) / 100 });
    }
  }
  return { rp, cur };
}
