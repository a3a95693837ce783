// Where things lie in the exported frame: the stage, the video's rectangle,
// the webcam bubble, the zoom camera, zooms placed from clicks, and the blur
// and spotlight parameters. Integers only; picture sizes and offsets even.
// Part of the timeline model (re-exported by video-timeline.js). Pure.
import {
  clamp, evenRound, floorEven, num, laneOf, blockAt, ease, webcamPoint, WEBCAM_CORNER_AT, LIMITS,
} from './video-timeline.js';
import { smoothCursorAt, clicksFromTrack, trackScale } from './video-trail.js';

export const REF_H = 1080;
export const MAX_SIDE = 4096;
export const MIN_BOX = 32;
export const ZOOM_EASE_MS = 800;
export const ZOOM_HOLD_MS = 2000;
export const PAN_MS = 600;
export const PAN_MIN_MS = 400;
export const ZOOM_GROUP_GAP_MS = 2000 + 800 + 500;
export const WEBCAM_SNAP = 0.03;
const RATIOS = { '16:9': [16, 9], '1:1': [1, 1], '9:16': [9, 16], '4:3': [4, 3] };

function aspectPair(p) {
  const fixed = RATIOS[p.frame.aspect];
  if (fixed) return fixed;
  const cw = Math.max(2, num(p.crop && p.crop.w) || 1920);
  const ch = Math.max(2, num(p.crop && p.crop.h) || 1080);
  if (cw > 4 * ch) return [4, 1];
  if (ch > 4 * cw) return [1, 4];
  return [cw, ch];
}

export function stageSize(p) {
  const [aw, ah] = aspectPair(p);
  const hn = num(p.export && p.export.height);
  let h = clamp(floorEven(hn === null ? 1080 : hn), ...LIMITS.height);
  let w = floorEven(h * aw / ah);
  if (w > MAX_SIDE) {
    w = MAX_SIDE;
    h = floorEven(MAX_SIDE * ah / aw);
  }
  return { w: Math.max(2, w), h: Math.max(2, h) };
}

export const isPlain = (p) => p.background.kind === 'none';

export function contentRect(p) {
  const stage = stageSize(p);
  const s = stage.h / REF_H;
  const plain = isPlain(p);
  const margin = plain ? 0 : clamp(Math.round(p.frame.pad * s), 0, Math.max(0, Math.floor((Math.min(stage.w, stage.h) - MIN_BOX) / 2)));
  const bw = Math.max(2, stage.w - 2 * margin);
  const bh = Math.max(2, stage.h - 2 * margin);
  const cw = p.crop.w;
  const ch = p.crop.h;
  let w;
  let h;
  if (bw * ch > bh * cw) {
    h = floorEven(bh);
    w = floorEven(h * cw / ch);
  } else {
    w = floorEven(bw);
    h = floorEven(w * ch / cw);
  }
  w = Math.max(2, w);
  h = Math.max(2, h);
  const largest = Math.floor(Math.min(w, h) / 2);
  return {
    x: floorEven((stage.w - w) / 2),
    y: floorEven((stage.h - h) / 2),
    w, h, bar: 0,
    radius: plain ? 0 : clamp(Math.round(p.frame.round / 100 * largest), 0, largest),
    smooth: plain ? 0 : clamp(p.frame.smooth / 100, 0, 1),
    stage,
  };
}

// A crop of the given aspect from the middle of the camera frame.
function middleCrop(cam, aspect) {
  let cw;
  let ch;
  if (cam.w / cam.h > aspect) {
    cw = Math.min(cam.w, Math.max(16, 2 * Math.round(cam.h * aspect / 2)));
    ch = cam.h;
  } else {
    cw = cam.w;
    ch = Math.min(cam.h, Math.max(16, 2 * Math.round(cam.w / aspect / 2)));
  }
  return { x: 2 * Math.floor((cam.w - cw) / 4), y: 2 * Math.floor((cam.h - ch) / 4), w: cw, h: ch };
}

export function webcamRect(p, cam, look) {
  if (!cam || !(cam.w >= 16) || !(cam.h >= 16)) return null;
  const stage = stageSize(p);
  if (look && look.full) {
    return {
      x: 0, y: 0, w: stage.w, h: stage.h, crop: middleCrop(cam, stage.w / stage.h),
      radius: 0, circle: false, border: 0, margin: 0, free: { w: 0, h: 0 }, full: true,
    };
  }
  const set = { ...p.webcam, ...(look || {}) };
  const shape = set.shape || 'circle';
  const aspect = shape === 'rect' ? cam.w / cam.h : shape === 'tall' ? 9 / 16 : 1;
  const [lo, hi] = set.sizeLimits || LIMITS.webcamSize;
  const size = clamp(num(set.size) ?? 26, lo, hi);
  let h = Math.max(16, floorEven(size / 100 * stage.h));
  let w = Math.max(16, floorEven(h * aspect));
  if (w > stage.w) {
    w = floorEven(stage.w);
    h = Math.max(16, floorEven(w / aspect));
  }
  if (h > stage.h) {
    h = floorEven(stage.h);
    w = Math.max(16, floorEven(h * aspect));
  }
  const m = Math.round(clamp(num(set.margin) ?? 3, ...LIMITS.webcamMargin) / 100 * stage.h);
  const fw = Math.max(0, stage.w - w - 2 * m);
  const fh = Math.max(0, stage.h - h - 2 * m);
  const at = webcamPoint(set);
  const circle = shape === 'circle';
  const radius = circle ? Math.floor(Math.min(w, h) / 2)
    : Math.round(clamp(num(set.radius) ?? 20, ...LIMITS.webcamRadius) / 100 * Math.min(w, h) / 2);
  return {
    x: clamp(m + Math.round(at[0] * fw), 0, stage.w - w),
    y: clamp(m + Math.round(at[1] * fh), 0, stage.h - h),
    w, h, crop: middleCrop(cam, aspect), radius, circle,
    border: Math.round(clamp(num(set.border) ?? 0, ...LIMITS.webcamBorder) * stage.h / REF_H),
    margin: m, free: { w: fw, h: fh },
  };
}

// The look a camera block lays over the panel's settings: undefined outside
// blocks, null for a hidden camera.
export function webcamLook(block) {
  if (!block) return undefined;
  switch (block.layout) {
    case 'hide': return null;
    case 'full': return { full: true };
    case 'corner':
      return { shape: block.shape, at: WEBCAM_CORNER_AT[block.corner] || [1, 1], size: block.size };
    default:
      return { shape: 'rect', at: [0.5, 0.5], size: block.size, sizeLimits: LIMITS.camBig, margin: 0 };
  }
}

export function webcamRectAt(p, cam, ms) {
  const look = webcamLook(blockAt(laneOf(p, 'camera'), ms));
  if (look === null) return null;
  if (look === undefined) return p.webcam.show ? webcamRect(p, cam) : null;
  return webcamRect(p, cam, look);
}

export function webcamKey(r) {
  if (!r) return 'none';
  return [r.x, r.y, r.w, r.h, r.crop.x, r.crop.y, r.crop.w, r.crop.h, r.radius, r.circle ? 1 : 0, r.border].join(',');
}

export function webcamAt(p, cam, x, y, snap) {
  const r = webcamRect(p, cam);
  if (!r) return [1, 1];
  const limit = snap != null ? snap : WEBCAM_SNAP * stageSize(p).w;
  const axis = (v, F) => {
    if (F <= 0) return 0;
    let f = clamp((v - r.margin) / F, 0, 1);
    let best = 0;
    for (const c of [0.5, 1]) if (Math.abs(f - c) < Math.abs(f - best)) best = c;
    if (Math.abs(f - best) * F <= limit) f = best;
    return Math.round(f * 1000) / 1000;
  };
  return [axis(x, r.free.w), axis(y, r.free.h)];
}

export function cropDragView(view, fit, frame, anchor, gap = 12) {
  let scale = view.scale;
  const px = view.left + scale * anchor.x;
  const py = view.top + scale * anchor.y;
  const limit = (pt, a, start, end, size) => {
    if (start < a) scale = Math.min(scale, (pt - gap) / (a - start));
    if (end > a) scale = Math.min(scale, (size - gap - pt) / (end - a));
  };
  limit(px, anchor.x, frame.x, frame.x + frame.w, fit.w);
  limit(py, anchor.y, frame.y, frame.y + frame.h, fit.h);
  scale = Math.max(0.02, scale);
  return { left: Math.round(px) - scale * anchor.x, top: Math.round(py) - scale * anchor.y, scale };
}

// --- zoom camera -----------------------------------------------------------------------

function zoomView(C, level, fx, fy) {
  const L = Math.max(1, level);
  const w = C.w / L;
  const h = C.h / L;
  return { x: clamp(fx - w / 2, C.x, C.x + C.w - w), y: clamp(fy - h / 2, C.y, C.y + C.h - h), w, h };
}

// The pans between a block's points: [{from, to, a, z}] in source ms.
export function pans(block) {
  const pts = (block.pts || []).map(([t, x, y]) => ({ t: block.from + t, x, y }));
  const out = [];
  let prevEnd = -Infinity;
  for (let i = 1; i < pts.length; i++) {
    const a = pts[i - 1];
    const z = pts[i];
    const from = Math.max(prevEnd, a.t, z.t - PAN_MS);
    const to = Math.max(z.t, from + PAN_MIN_MS);
    out.push({ from, to, a, z });
    prevEnd = to;
  }
  return { pts, pans: out };
}

function blockFocus(block, ms, p, track) {
  if (block.follow && track && p.cursor.show !== false) {
    const c = smoothCursorAt(ms, track, 100);
    if (c.visible) {
      const k = trackScale(track, p);
      return [c.x * k.x, c.y * k.y];
    }
  }
  if (block.pts && block.pts.length) {
    const { pts, pans: list } = pans(block);
    let at = [pts[0].x, pts[0].y];
    for (const pan of list) {
      if (ms <= pan.from) break;
      const e = ease((ms - pan.from) / (pan.to - pan.from));
      at = [pan.a.x + (pan.z.x - pan.a.x) * e, pan.a.y + (pan.z.y - pan.a.y) * e];
    }
    return at;
  }
  return [block.x, block.y];
}

export function zoomWeight(block, ms) {
  if (!(ms > block.from && ms < block.to)) return 0;
  const ramp = Math.min(block.ease ?? ZOOM_EASE_MS, (block.to - block.from) / 2);
  if (ramp <= 0) return 1;
  return ease(Math.min((ms - block.from) / ramp, (block.to - ms) / ramp));
}

function blend(A, B, e) {
  if (e <= 0) return A;
  if (e >= 1) return B;
  const w = A.w * Math.pow(B.w / A.w, e);
  const h = A.h * Math.pow(B.h / A.h, e);
  const f = A.w === B.w ? e : (A.w - w) / (A.w - B.w);
  const acx = A.x + A.w / 2;
  const acy = A.y + A.h / 2;
  const cx = acx + (B.x + B.w / 2 - acx) * f;
  const cy = acy + (B.y + B.h / 2 - acy) * f;
  return { x: cx - w / 2, y: cy - h / 2, w, h };
}

export function cameraAt(ms, p, zooms, track) {
  const C = p.crop;
  const block = blockAt(laneOf(p, 'zoom'), ms);
  let v = C;
  if (block) {
    const [fx, fy] = blockFocus(block, ms, p, track);
    v = blend(C, zoomView(C, block.level, fx, fy), zoomWeight(block, ms));
  }
  if (v === C) return { x: C.x, y: C.y, w: C.w, h: C.h };
  const w = clamp(evenRound(v.w), Math.min(2, C.w), C.w);
  const h = clamp(evenRound(w * C.h / C.w), Math.min(2, C.h), C.h);
  return {
    x: clamp(evenRound(v.x + (v.w - w) / 2), C.x, C.x + C.w - w),
    y: clamp(evenRound(v.y + (v.h - h) / 2), C.y, C.y + C.h - h),
    w, h,
  };
}

export function zoomBlocksFromClicks(track, p) {
  const clicks = track ? clicksFromTrack(track) : [];
  const C = p.crop;
  const level = clamp(num(p.zoom.level) ?? 1.8, ...LIMITS.level);
  const k = track ? trackScale(track, p) : { x: 1, y: 1 };
  const zw = C.w / level;
  const zh = C.h / level;
  const groups = [];
  for (const c of clicks) {
    const last = groups[groups.length - 1];
    if (last && c.t - last.lastT <= ZOOM_GROUP_GAP_MS) {
      last.lastT = c.t;
      last.clicks.push(c);
    } else groups.push({ lastT: c.t, clicks: [c] });
  }
  const existing = laneOf(p, 'zoom');
  const out = [];
  for (const g of groups) {
    const pts = [];
    for (const c of g.clicks) {
      const x = c.x * k.x;
      const y = c.y * k.y;
      if (x < C.x || x > C.x + C.w || y < C.y || y > C.y + C.h) continue;
      pts.push({
        t: c.t,
        x: Math.round(clamp(x, C.x + zw / 2, C.x + C.w - zw / 2)),
        y: Math.round(clamp(y, C.y + zh / 2, C.y + C.h - zh / 2)),
      });
    }
    if (!pts.length) continue;
    const rows = pts.map((pt) => [pt.t, pt.x, pt.y]);
    const { pans: list } = pans({ from: 0, pts: rows });
    const lastPanEnd = list.length ? list[list.length - 1].to : -Infinity;
    const from = Math.round(Math.max(0, pts[0].t - ZOOM_EASE_MS));
    const to = Math.round(Math.min(p.source.ms, Math.max(pts[pts.length - 1].t, lastPanEnd) + ZOOM_HOLD_MS));
    if (to - from < 300) continue;
    if (existing.some((b) => b.from < to && from < b.to) || out.some((b) => b.from < to && from < b.to)) continue;
    out.push({
      from, to, level, x: pts[0].x, y: pts[0].y, follow: false, ease: ZOOM_EASE_MS,
      pts: list.length ? [[0, pts[0].x, pts[0].y], ...list.map((pan, i) => [Math.max(0, Math.round(pan.to - from)), pts[i + 1].x, pts[i + 1].y])] : [],
    });
  }
  return out;
}

// --- blur and spotlight ----------------------------------------------------------------

export function blurSpec(block, p) {
  const k = clamp(num(block.amount) ?? 60, ...LIMITS.amount) / 100;
  const H = (p && p.source && p.source.h) || 1080;
  const { x, y, w, h } = block.rect;
  const pixel = block.kind === 'pixel';
  const size = pixel
    ? clamp(Math.round(2 + k * H / 27), 2, Math.max(2, Math.min(w, h)))
    : clamp(Math.round(k * H / 36), 1, Math.max(1, Math.floor(Math.min(w, h) / 4) - 1));
  return { x, y, w, h, kind: pixel ? 'pixel' : 'blur', size };
}

export function blurSigma(r) {
  return Math.sqrt(2 * r * (r + 1) / 3);
}

export function spotSpec(block) {
  const { x, y, w, h } = block.rect;
  return {
    x, y, w, h,
    dim: Math.round(clamp(num(block.dim) ?? 55, ...LIMITS.dim)) / 100,
    radius: Math.round(clamp(num(block.round) ?? 20, 0, 100) / 100 * Math.min(w, h) / 2),
  };
}
