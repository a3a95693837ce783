// The still layers of the video editor: background with the window shadow,
// the video's rounded mask, the webcam mask and border, spotlight masks and
// the ring and cursor sprites. The same picture goes to the preview and to
// the export, so both match to the pixel. Geometry is kept in pure functions;
// painting takes an optional canvas factory.
import { bgPreset, clamp } from './video-timeline.js';
import { CURSOR_LOOKS, ARROW } from './cursor-looks.js';
import { contentRect, REF_H } from './video-stage.js';

export const EDGE_SOFT = 0.5;
const RING_FRINGE = '#00000038';
const RING_WHITE = '#ffffffee';
const CURSOR_SHADOW = '#00000066';

export function makeCanvas(w, h) {
  const W = Math.max(1, Math.round(w));
  const H = Math.max(1, Math.round(h));
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(W, H);
  if (typeof document !== 'undefined') {
    const c = document.createElement('canvas');
    c.width = W;
    c.height = H;
    return c;
  }
  throw new Error('Холст недоступен: нет ни OffscreenCanvas, ни document');
}

const noNegZero = (v) => (Object.is(v, -0) ? 0 : v);

// --- geometry --------------------------------------------------------------------------

export function gradientLine(angle, w, h) {
  const a = angle * Math.PI / 180;
  const dx = Math.sin(a);
  const dy = -Math.cos(a);
  const half = Math.abs(w / 2 * dx) + Math.abs(h / 2 * dy);
  const r = (v) => noNegZero(Math.round(v));
  return { x0: r(w / 2 - dx * half), y0: r(h / 2 - dy * half), x1: r(w / 2 + dx * half), y1: r(h / 2 + dy * half) };
}

export function coverRect(iw, ih, w, h, grow = 0) {
  const W = w + 2 * grow;
  const H = h + 2 * grow;
  if (!(iw > 0) || !(ih > 0)) return { x: -grow, y: -grow, w: W, h: H };
  const k = Math.max(W / iw, H / ih);
  const sw = Math.ceil(iw * k);
  const sh = Math.ceil(ih * k);
  return { x: Math.floor((w - sw) / 2), y: Math.floor((h - sh) / 2), w: sw, h: sh };
}

export function blurPx(p, h) {
  return Math.round((p.background.blur || 0) * h / REF_H);
}

export function shadowSpec(p, rect) {
  const k = p.background.kind === 'none' ? 0 : clamp(Number(p.frame.shadow) || 0, 0, 1);
  const s = rect.stage.h / REF_H;
  return {
    alpha: Math.round(k * 70) / 100,
    blur: Math.round(clamp(p.frame.shadow_blur ?? 47, 0, 100) / 100 * 120 * s),
    dx: Math.round(clamp(p.frame.shadow_x ?? 0, -60, 60) * s),
    dy: Math.round(clamp(p.frame.shadow_y ?? 18, -60, 60) * s),
  };
}

const CORNERS = [
  { v: (w) => [w, 0], U: [1, 0], V: [0, 1] },
  { v: (w, h) => [w, h], U: [0, 1], V: [-1, 0] },
  { v: (w, h) => [0, h], U: [-1, 0], V: [0, -1] },
  { v: () => [0, 0], U: [0, -1], V: [1, 0] },
];

// A rectangle whose corners start curving earlier than a circle and meet it
// without a jump in curvature; smoothing 0 gives plain quarter circles.
export function smoothRectPath(w, h, r, smooth) {
  const lim = Math.min(w, h) / 2;
  const R = clamp(Number.isFinite(r) ? r : 0, 0, lim);
  if (R === 0) return [['M', 0, 0], ['L', w, 0], ['L', w, h], ['L', 0, h], ['Z']];
  let s = clamp(Number.isFinite(smooth) ? smooth : 0, 0, 1);
  let p = (1 + s) * R;
  if (p > lim) {
    s = Math.max(0, lim / R - 1);
    p = lim;
  }
  const arc = Math.PI / 2 * (1 - s);
  const chord = Math.sin(arc / 2) * R * Math.SQRT2;
  const alpha = (Math.PI / 2 - arc) / 2;
  const beta = Math.PI / 4 * s;
  const c = R * Math.tan(alpha / 2) * Math.cos(beta);
  const d = c * Math.tan(beta);
  const b = (p - chord - c - d) / 3;
  const a = 2 * b;
  const e1 = [-p + a + b + c, d];
  const f1 = Math.atan2(e1[1] - R, e1[0] + R);
  const f2 = f1 + arc;
  const k = 4 / 3 * Math.tan(arc / 4) * R;
  const e2 = [-R + R * Math.cos(f2), R + R * Math.sin(f2)];
  const mirror = ([u, v]) => [-v, -u];
  const c1 = [[-p + a, 0], [-p + a + b, 0], e1];
  const c2 = [[e1[0] - k * Math.sin(f1), e1[1] + k * Math.cos(f1)], [e2[0] + k * Math.sin(f2), e2[1] - k * Math.cos(f2)], e2];
  const c3 = [mirror(c1[1]), mirror(c1[0]), mirror([-p, 0])];
  const onlyArc = a + b + c + d < 0.000000001;
  const out = [];
  CORNERS.forEach((corner, i) => {
    const [vx, vy] = corner.v(w, h);
    const at = ([u, v]) => [vx + u * corner.U[0] + v * corner.V[0], vy + u * corner.U[1] + v * corner.V[1]];
    out.push([i === 0 ? 'M' : 'L', ...at([-p, 0])]);
    for (const curve of onlyArc ? [c2] : [c1, c2, c3]) out.push(['C', ...curve.flatMap(at)]);
  });
  out.push(['Z']);
  return out;
}

export function svgPath(segments, ox = 0, oy = 0) {
  const n = (v) => String(noNegZero(Math.round(v * 100) / 100));
  return segments.map(([cmd, ...v]) => cmd + v.map((x, i) => n(x + (i % 2 ? oy : ox))).join(' ')).join('');
}

export function tracePath(ctx, segments, ox = 0, oy = 0) {
  ctx.beginPath();
  for (const [cmd, ...v] of segments) {
    const q = v.map((x, i) => x + (i % 2 ? oy : ox));
    if (cmd === 'M') ctx.moveTo(...q);
    else if (cmd === 'L') ctx.lineTo(...q);
    else if (cmd === 'C') ctx.bezierCurveTo(...q);
    else ctx.closePath();
  }
}

export function rippleSpec(size) {
  const s = Math.max(8, Math.round(size));
  const lw = Math.max(2, Math.round(s / 30));
  const edge = Math.max(1, Math.round(lw / 2));
  return { s, c: s / 2, r: s / 2 - lw / 2 - edge - 1, lw, edge };
}

// The camera picture's shape inside its place: a circle or a smoothed contour.
export function webcamClip(p, wr, inset) {
  const i = inset != null ? inset : (wr.border > 0 ? wr.border / 2 : 0) + EDGE_SOFT;
  if (wr.circle) return { circle: true, cx: wr.w / 2, cy: wr.h / 2, r: Math.max(0, Math.min(wr.w, wr.h) / 2 - i) };
  return {
    circle: false,
    path: smoothRectPath(Math.max(1, wr.w - 2 * i), Math.max(1, wr.h - 2 * i), Math.max(0, wr.radius - i), (p.frame.smooth || 0) / 100),
    ox: i, oy: i,
  };
}

export function webcamMaskUrl(p, wr) {
  const clip = webcamClip(p, wr);
  const shape = clip.circle
    ? `<circle cx="${clip.cx}" cy="${clip.cy}" r="${Math.round(clip.r * 100) / 100}" fill="white"/>`
    : `<path d="${svgPath(clip.path, clip.ox, clip.oy)}" fill="white"/>`;
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${wr.w} ${wr.h}" preserveAspectRatio="none">${shape}</svg>`;
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
}

// The CSS background of a preset tile; the same numbers paint the export.
export function presetFill(id) {
  const pr = bgPreset(id);
  if (pr.blobs) {
    const blobs = pr.blobs.map(([x, y, r, col]) => `radial-gradient(circle at ${Math.round(x * 100)}% ${Math.round(y * 100)}%, ${col} 0%, ${col}00 ${Math.round(r * 140)}%)`);
    return [...blobs, pr.base].join(', ');
  }
  return `linear-gradient(${pr.angle}deg, ${pr.stops.join(', ')})`;
}

// --- painting --------------------------------------------------------------------------

function ctx2d(canvas) {
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('Холст недоступен: нет ни OffscreenCanvas, ни document');
  return ctx;
}

function drawBlurred(ctx, image, rect, px, make) {
  if (px <= 0) {
    ctx.drawImage(image, rect.x, rect.y, rect.w, rect.h);
    return;
  }
  const before = ctx.filter;
  ctx.filter = `blur(${px}px)`;
  if (ctx.filter !== before && ctx.filter !== 'none') {
    ctx.drawImage(image, rect.x, rect.y, rect.w, rect.h);
    ctx.filter = 'none';
    return;
  }
  const k = Math.max(2, Math.round(px / 2));
  const small = make(rect.w / k, rect.h / k);
  const sctx = ctx2d(small);
  sctx.imageSmoothingQuality = 'high';
  sctx.drawImage(image, 0, 0, small.width, small.height);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(small, rect.x, rect.y, rect.w, rect.h);
}

function fillBackground(ctx, p, w, h, make, image) {
  const bg = p.background;
  ctx.fillStyle = bg.kind === 'none' ? '#000000' : (bg.color || '#1b1f24');
  ctx.fillRect(0, 0, w, h);
  if (bg.kind === 'gradient') {
    if (bg.preset === 'custom') {
      const g = gradientLine(bg.angle, w, h);
      const grad = ctx.createLinearGradient(g.x0, g.y0, g.x1, g.y1);
      grad.addColorStop(0, bg.from);
      grad.addColorStop(1, bg.to);
      ctx.fillStyle = grad;
      ctx.fillRect(0, 0, w, h);
      return;
    }
    const pr = bgPreset(bg.preset);
    if (pr.blobs) {
      ctx.fillStyle = pr.base;
      ctx.fillRect(0, 0, w, h);
      for (const [x, y, r, col] of pr.blobs) {
        const grad = ctx.createRadialGradient(x * w, y * h, 0, x * w, y * h, r * Math.max(w, h));
        grad.addColorStop(0, col);
        grad.addColorStop(1, col + '00');
        ctx.fillStyle = grad;
        ctx.fillRect(0, 0, w, h);
      }
      return;
    }
    const g = gradientLine(pr.angle, w, h);
    const grad = ctx.createLinearGradient(g.x0, g.y0, g.x1, g.y1);
    pr.stops.forEach((col, i) => grad.addColorStop(i / (pr.stops.length - 1), col));
    ctx.fillStyle = grad;
    ctx.fillRect(0, 0, w, h);
    return;
  }
  if ((bg.kind === 'image' || bg.kind === 'wallpaper') && image) {
    const px = blurPx(p, h);
    drawBlurred(ctx, image, coverRect(image.naturalWidth || image.width, image.naturalHeight || image.height, w, h, 2 * px), px, make);
  }
}

export function paintBackground(p, w, h, make = makeCanvas, image = null) {
  const canvas = make(w, h);
  fillBackground(ctx2d(canvas), p, canvas.width, canvas.height, make, image);
  return canvas;
}

function drawShadow(ctx, p, w, rect) {
  const sh = shadowSpec(p, rect);
  if (sh.alpha <= 0) return;
  const offset = w + rect.w + 4 * sh.blur;
  ctx.save();
  ctx.shadowColor = `rgba(0,0,0,${sh.alpha})`;
  ctx.shadowBlur = sh.blur;
  ctx.shadowOffsetX = offset + sh.dx;
  ctx.shadowOffsetY = sh.dy;
  ctx.fillStyle = '#000000';
  tracePath(ctx, smoothRectPath(rect.w, rect.h, rect.radius, rect.smooth), rect.x - offset, rect.y);
  ctx.fill();
  ctx.restore();
}

export function paintShadow(p, w, h, rect, make = makeCanvas) {
  const canvas = make(w, h);
  drawShadow(ctx2d(canvas), p, canvas.width, rect);
  return canvas;
}

export function paintBackdrop(p, w, h, make = makeCanvas, image = null) {
  const canvas = make(w, h);
  const ctx = ctx2d(canvas);
  fillBackground(ctx, p, canvas.width, canvas.height, make, image);
  const rect = contentRect(p);
  const k = canvas.height / rect.stage.h;
  drawShadow(ctx, p, canvas.width, k === 1 ? rect : {
    ...rect, x: rect.x * k, y: rect.y * k, w: rect.w * k, h: rect.h * k, radius: rect.radius * k, stage: { w, h },
  });
  return canvas;
}

export function paintMask(p, w, h, make = makeCanvas) {
  const canvas = make(w, h);
  const ctx = ctx2d(canvas);
  const rect = contentRect(p);
  ctx.fillStyle = '#ffffff';
  tracePath(ctx, smoothRectPath(w, h, rect.radius * w / rect.w, rect.smooth));
  ctx.fill();
  return canvas;
}

export function paintRippleSprite(size, make = makeCanvas) {
  const r = rippleSpec(size);
  const canvas = make(r.s, r.s);
  const ctx = ctx2d(canvas);
  ctx.beginPath();
  ctx.arc(r.c, r.c, r.r, 0, Math.PI * 2);
  ctx.strokeStyle = RING_FRINGE;
  ctx.lineWidth = r.lw + 2 * r.edge;
  ctx.stroke();
  ctx.strokeStyle = RING_WHITE;
  ctx.lineWidth = r.lw;
  ctx.stroke();
  return canvas;
}

function traceClip(ctx, clip) {
  if (clip.circle) {
    ctx.beginPath();
    ctx.arc(clip.cx, clip.cy, clip.r, 0, Math.PI * 2);
  } else tracePath(ctx, clip.path, clip.ox, clip.oy);
}

export function paintWebcamMask(p, wr, make = makeCanvas) {
  const canvas = make(wr.w, wr.h);
  const ctx = ctx2d(canvas);
  traceClip(ctx, webcamClip(p, wr));
  ctx.fillStyle = '#ffffff';
  ctx.fill();
  ctx.strokeStyle = 'rgba(255,255,255,0.5)';
  ctx.lineWidth = 1;
  ctx.stroke();
  return canvas;
}

export function paintWebcamRing(p, wr, make = makeCanvas) {
  if (!(wr.border > 0)) return null;
  const canvas = make(wr.w, wr.h);
  const ctx = ctx2d(canvas);
  const col = /^#[0-9a-f]{6}$/i.test(p.webcam.border_color || '') ? p.webcam.border_color : '#ffffff';
  traceClip(ctx, webcamClip(p, wr, wr.border / 2 + EDGE_SOFT));
  ctx.strokeStyle = col;
  ctx.globalAlpha = 0.5;
  ctx.lineWidth = wr.border + 1;
  ctx.stroke();
  ctx.globalAlpha = 1;
  ctx.lineWidth = wr.border;
  ctx.stroke();
  return canvas;
}

export function paintSpotMask(w, h, radius, make = makeCanvas) {
  const canvas = make(w, h);
  const ctx = ctx2d(canvas);
  const r = clamp(radius, 0, Math.min(w, h) / 2);
  ctx.beginPath();
  ctx.moveTo(r, 0);
  ctx.arcTo(w, 0, w, h, r);
  ctx.arcTo(w, h, 0, h, r);
  ctx.arcTo(0, h, 0, 0, r);
  ctx.arcTo(0, 0, w, 0, r);
  ctx.closePath();
  ctx.fillStyle = '#ffffff';
  ctx.fill();
  return canvas;
}

export function paintCursorSprite(style, size, make = makeCanvas) {
  const s = Math.max(16, Math.round(size));
  const look = CURSOR_LOOKS[style] || CURSOR_LOOKS.arrow;
  const canvas = make(s, s);
  const ctx = ctx2d(canvas);
  const c = s / 2;
  const H = 0.46 * s;
  const trace = () => {
    ctx.beginPath();
    if (look.dot) ctx.arc(c, c, 0.14 * s, 0, Math.PI * 2);
    else ARROW.forEach(([x, y], i) => (i ? ctx.lineTo(c + x * H, c + y * H) : ctx.moveTo(c + x * H, c + y * H)));
    ctx.closePath();
  };
  ctx.save();
  ctx.shadowColor = CURSOR_SHADOW;
  ctx.shadowBlur = Math.round(0.03 * s);
  ctx.shadowOffsetY = Math.round(0.012 * s);
  ctx.lineJoin = 'round';
  ctx.lineWidth = Math.max(1, Math.round(0.08 * H));
  ctx.strokeStyle = look.line;
  trace();
  ctx.stroke();
  ctx.restore();
  ctx.fillStyle = look.fill;
  trace();
  ctx.fill();
  return canvas;
}

// PNG bytes of a canvas, through its blob conversion or a buffer method.
export async function toPngBytes(canvas) {
  let blob = null;
  if (typeof canvas.convertToBlob === 'function') blob = await canvas.convertToBlob({ type: 'image/png' });
  else if (typeof canvas.toBlob === 'function') blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  else if (typeof canvas.toBuffer === 'function') return new Uint8Array(canvas.toBuffer('image/png'));
  else throw new Error('Холст не умеет PNG');
  if (!blob) throw new Error('PNG не собрался');
  return new Uint8Array(await blob.arrayBuffer());
}

// Base64 of bytes in 32 KiB chunks (one call over hundreds of KiB would exceed argument limits).
export function bytesToBase64(bytes) {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 32768) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
  return btoa(bin);
}

export async function pngBase64(canvas) {
  return bytesToBase64(await toPngBytes(canvas));
}

