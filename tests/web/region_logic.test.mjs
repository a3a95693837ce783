// The region selector's and the region frame's arithmetic in node.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageModule } from './pagemods.mjs';

const R = await pageModule('region-logic.js');
const F = await pageModule('frame.js');

describe('size caption', () => {
  const cases = [
    ['101 × 75 CSS px at scale 1.5', { x: 0, y: 0, w: 101, h: 75 }, 1.5, 0, '152 × 112'],
    ['lower quality adds the picture size', { x: 0, y: 0, w: 3440, h: 1440 }, 1, 1080, '3440 × 1440 · в ролике 2580 × 1080'],
    ['a height at the quality adds nothing', { x: 0, y: 0, w: 1920, h: 1080 }, 1, 1080, '1920 × 1080'],
    ['no quality limit', { x: 0, y: 0, w: 3440, h: 1440 }, 1, 0, '3440 × 1440'],
  ];
  for (const [name, r, k, maxH, want] of cases) test(name, () => assert.equal(R.sizeCaption(r, k, maxH), want));
});

describe('start', () => {
  test('63 × 200 desktop units is dropped, 64 × 64 recorded at the monitor origin', () => {
    assert.equal(R.startArgs({ x: 10, y: 10, w: 63, h: 200 }, 1, { x: 0, y: 0 }), null);
    assert.deepEqual(R.startArgs({ x: 10, y: 20, w: 64, h: 64 }, 1, { x: -1920, y: 0 }), { x: -1910, y: 20, w: 64, h: 64 });
  });
  test('CSS pixels become desktop units', () => {
    assert.deepEqual(R.startArgs({ x: 10, y: 20, w: 43, h: 43 }, 1.5, { x: 2880, y: 0 }), { x: 2895, y: 30, w: 65, h: 65 });
    assert.equal(R.tooSmall({ x: 0, y: 0, w: 42, h: 100 }, 1.5), true);
  });
});

describe('dragging', () => {
  test('a rectangle from two points, cut at the window', () => {
    assert.deepEqual(R.crop(R.fromPoints({ x: 300, y: 50 }, { x: -40, y: 900 }), 1920, 800), { x: 0, y: 50, w: 300, h: 750 });
  });
  test('a moved rectangle stays whole', () => {
    assert.deepEqual(R.clamp({ x: 1800, y: -20, w: 400, h: 300 }, 1920, 1080), { x: 1520, y: 0, w: 400, h: 300 });
    assert.deepEqual(R.clamp({ x: 5, y: 5, w: 4000, h: 300 }, 1920, 1080), { x: 0, y: 5, w: 1920, h: 300 });
  });
  test('handles move their edges, past the opposite edge too', () => {
    const r = { x: 100, y: 100, w: 200, h: 100 };
    assert.deepEqual(R.resized(r, 'se', 50, 20, 1920, 1080), { x: 100, y: 100, w: 250, h: 120 });
    assert.deepEqual(R.resized(r, 'w', 250, 0, 1920, 1080), { x: 300, y: 100, w: 50, h: 100 });
    assert.deepEqual(R.resized(r, 'n', 0, -500, 1920, 1080), { x: 100, y: 0, w: 200, h: 200 });
  });
  test('the handle under the pointer', () => {
    const r = { x: 100, y: 100, w: 200, h: 100 };
    assert.equal(R.handleAt(r, { x: 102, y: 98 }), 'nw');
    assert.equal(R.handleAt(r, { x: 200, y: 200 }), 's');
    assert.equal(R.handleAt(r, { x: 300, y: 150 }), 'e');
    assert.equal(R.handleAt(r, { x: 200, y: 150 }), null);
  });
});

describe('placement', () => {
  test('the caption goes inside near the top band', () => {
    assert.equal(R.captionInside({ x: 0, y: 40, w: 10, h: 10 }, 0), false);
    assert.equal(R.captionInside({ x: 0, y: 40, w: 10, h: 10 }, 20), true);
  });
  test('the bar below, above, or inside the bottom, 8 px inside the window', () => {
    assert.deepEqual(R.barPlace({ x: 100, y: 100, w: 400, h: 300 }, 1920, 1080), { left: 240, top: 410 });
    assert.deepEqual(R.barPlace({ x: 100, y: 700, w: 400, h: 350 }, 1920, 1080), { left: 240, top: 646 });
    assert.deepEqual(R.barPlace({ x: 0, y: 0, w: 1920, h: 1080 }, 1920, 1080), { left: 1652, top: 1026 });
    assert.deepEqual(R.barPlace({ x: 0, y: 100, w: 100, h: 100 }, 1920, 1080), { left: 8, top: 210 });
  });
  test('the hint follows the view', () => {
    assert.equal(R.hintText(true), 'Выделите область для записи');
    assert.equal(R.hintText(false), 'Выделите область, потом поправьте рамку');
  });
});

describe('frame line', () => {
  test('3 desktop units at any scale', () => {
    assert.equal(F.lineWidth(1.25, 2), 2.4);
    assert.equal(F.lineWidth(undefined, 1.5), 2);
    assert.equal(F.lineWidth(NaN, undefined), 3);
  });
});
