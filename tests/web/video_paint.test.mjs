// Geometry of the painted layers of the video editor in node: gradient lines,
// cover rectangles, the smoothed window contour, shadow numbers, sprites.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageModule } from './pagemods.mjs';

const T = await pageModule('video-timeline.js');
const V = await pageModule('video-paint.js');
const project = (raw) => T.normalizeProject(raw, { w: 1920, h: 1080, ms: 1000 });

describe('gradient line', () => {
  const cases = [
    [90, 200, 100, { x0: 0, y0: 50, x1: 200, y1: 50 }],
    [0, 200, 100, { x0: 100, y0: 100, x1: 100, y1: 0 }],
    [180, 200, 100, { x0: 100, y0: 0, x1: 100, y1: 100 }],
    [45, 100, 100, { x0: 0, y0: 100, x1: 100, y1: 0 }],
  ];
  for (const [angle, w, h, want] of cases) test(`${angle}° on ${w}×${h}`, () => assert.deepEqual(V.gradientLine(angle, w, h), want));
});

test('a cover rectangle covers the grown area, centred; an unknown picture fills it', () => {
  assert.deepEqual(V.coverRect(2560, 1440, 1000, 1000, 10), { x: -407, y: -10, w: 1814, h: 1020 });
  assert.deepEqual(V.coverRect(0, 0, 100, 50, 4), { x: -4, y: -4, w: 108, h: 58 });
});

describe('smoothed contour', () => {
  test('radius 0 is the plain rectangle', () => {
    assert.deepEqual(V.smoothRectPath(40, 20, 0, 1), [['M', 0, 0], ['L', 40, 0], ['L', 40, 20], ['L', 0, 20], ['Z']]);
  });
  test('smoothing 0 makes every corner one quarter-circle curve', () => {
    const path = V.smoothRectPath(100, 60, 10, 0);
    assert.equal(path.filter((s) => s[0] === 'C').length, 4);
    const first = path[1];
    assert.deepEqual(path[0], ['M', 90, 0]);
    assert.deepEqual(first.slice(5).map((v) => Math.round(v * 1000) / 1000), [100, 10]);
  });
  test('full radius with full smoothing is reduced so the corner fits', () => {
    const path = V.smoothRectPath(100, 60, 30, 1);
    for (const seg of path) for (const v of seg.slice(1)) assert.ok(Number.isFinite(v));
    const xs = path.flatMap((s) => s.slice(1).filter((_, i) => i % 2 === 0));
    assert.ok(Math.min(...xs) >= -1e-9 && Math.max(...xs) <= 100 + 1e-9);
    assert.deepEqual(path[0], ['M', 70, 0]);
  });
  test('the SVG text has two decimals', () => {
    assert.ok(V.svgPath(V.smoothRectPath(10, 10, 3, 0.5)).startsWith('M5.5 0C6.9 0 7.6 0 8.15 0.23C'));
  });
});

test('shadow numbers scale with the stage; no background, no shadow', () => {
  const rect = { stage: { w: 3840, h: 2160 } };
  assert.deepEqual(V.shadowSpec(project({ frame: { shadow: 0.5, shadow_blur: 50, shadow_x: -10, shadow_y: 18 } }), rect), { alpha: 0.35, blur: 120, dx: -20, dy: 36 });
  assert.equal(V.shadowSpec(project({ background: { kind: 'none' } }), rect).alpha, 0);
});

test('ring sprite numbers', () => {
  assert.deepEqual(V.rippleSpec(256), { s: 256, c: 128, r: 117.5, lw: 9, edge: 5 });
});

test('the webcam shape is inset under the middle of its border', () => {
  const p = project({});
  assert.equal(V.webcamClip(p, { w: 200, h: 200, circle: true, border: 12, radius: 100 }).r, 93.5);
  const square = V.webcamClip(p, { w: 200, h: 100, circle: false, border: 0, radius: 20 });
  assert.deepEqual([square.ox, square.oy], [0.5, 0.5]);
  assert.match(V.webcamMaskUrl(p, { w: 20, h: 20, circle: true, border: 0, radius: 10 }), /^url\("data:image\/svg\+xml,/);
});

test('preset tiles draw with the numbers of the export', () => {
  assert.equal(V.presetFill('depth'), 'linear-gradient(160deg, #0d222c, #050b0f)');
  assert.equal(V.presetFill('dune').split('radial-gradient').length, 4);
  assert.match(V.presetFill('dune'), /circle at 20% 25%, #f7a56a 0%, #f7a56a00 91%/);
});

test('base64 in chunks equals the one-piece conversion', () => {
  const bytes = new Uint8Array(100000).map((_, i) => (i * 7) & 255);
  assert.equal(V.bytesToBase64(bytes), Buffer.from(bytes).toString('base64'));
});
