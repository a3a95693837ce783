// The region selector's arithmetic, without the page: rectangles in CSS
// pixels of one monitor's window, their size in screen pixels, and where the
// caption and the button bar go.

export const MIN_SIDE = 64;
const HANDLE_REACH = 6;

export const even = (v) => { const n = Math.max(0, Math.trunc(v)); return n - (n % 2); };

export const phys = (r, k) => ({ x: Math.round(r.x * k), y: Math.round(r.y * k), w: Math.round(r.w * k), h: Math.round(r.h * k) });

export const fromPoints = (a, b) => ({ x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(a.x - b.x), h: Math.abs(a.y - b.y) });

// Cut at the window's edges, so that its centre never moves to a neighbouring monitor.
export function crop(r, width, height) {
  const x = Math.max(0, r.x);
  const y = Math.max(0, r.y);
  return { x, y, w: Math.max(0, Math.min(width, r.x + r.w) - x), h: Math.max(0, Math.min(height, r.y + r.h) - y) };
}

// A moved rectangle stays whole in the window.
export function clamp(r, width, height) {
  const w = Math.min(r.w, width);
  const h = Math.min(r.h, height);
  return { x: Math.min(Math.max(0, r.x), width - w), y: Math.min(Math.max(0, r.y), height - h), w, h };
}

// The edges named by the handle (n, s, e, w) moved by the travel.
export function resized(r, handle, dx, dy, width, height) {
  let left = r.x; let top = r.y; let right = r.x + r.w; let bottom = r.y + r.h;
  if (handle.includes('n')) top += dy;
  if (handle.includes('s')) bottom += dy;
  if (handle.includes('w')) left += dx;
  if (handle.includes('e')) right += dx;
  return crop(fromPoints({ x: left, y: top }, { x: right, y: bottom }), width, height);
}

// The handle under the point: corners and edge midpoints.
export function handleAt(r, p) {
  const xs = { w: r.x, '': r.x + r.w / 2, e: r.x + r.w };
  const ys = { n: r.y, '': r.y + r.h / 2, s: r.y + r.h };
  for (const [v, y] of Object.entries(ys)) {
    for (const [h, x] of Object.entries(xs)) {
      if (!v && !h) continue;
      if (Math.abs(p.x - x) <= HANDLE_REACH && Math.abs(p.y - y) <= HANDLE_REACH) return v + h;
    }
  }
  return null;
}

export const inside = (r, p) => p.x >= r.x && p.x <= r.x + r.w && p.y >= r.y && p.y <= r.y + r.h;

// Too small to be meant: below 64 × 64 desktop units.
export function tooSmall(r, kUnit) {
  const p = phys(r, kUnit);
  return p.w < MIN_SIDE || p.h < MIN_SIDE;
}

// What rec_start_region gets: desktop units, absolute; null when too small.
export function startArgs(r, kUnit, origin) {
  if (!r || tooSmall(r, kUnit)) return null;
  const p = phys(r, kUnit);
  return { x: p.x + Math.round(origin.x || 0), y: p.y + Math.round(origin.y || 0), w: p.w, h: p.h };
}

// "1920 × 1080", and the picture's size when the quality height is lower.
export function sizeCaption(r, kPx, maxH) {
  const p = phys(r, kPx);
  const w = even(p.w);
  const h = even(p.h);
  let text = `${w} × ${h}`;
  if (maxH > 0 && maxH < h) text += ` · в ролике ${even(Math.floor((w * maxH) / h))} × ${even(maxH)}`;
  return text;
}

// Above the rectangle's corner, or inside it when that would reach the top band.
export const captionInside = (r, top) => r.y < 34 + (top || 0);

// The bar's top-left: below the rectangle, else above it, else inside its
// bottom; 8 px inside the window; right edge at the rectangle's right.
export function barPlace(r, width, height, barW = 260, barH = 44) {
  let top = r.y + r.h + 10;
  if (height - (top + barH) < 8) top = r.y - 10 - barH;
  if (top < 8) top = r.y + r.h - barH - 10;
  top = Math.max(8, Math.min(top, height - barH - 8));
  const left = Math.max(8, Math.min(r.x + r.w - barW, width - barW - 8));
  return { left, top };
}

export const hintText = (instant) => (instant ? 'Выделите область для записи' : 'Выделите область, потом поправьте рамку');
