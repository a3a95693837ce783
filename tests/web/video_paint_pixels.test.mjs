// The painted layers of the video editor in Chromium's own canvas: the
// pixels the preview shows and the export receives as PNG.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser } from './harness.mjs';
import { staticPage } from './static_pages.mjs';

let browser;
let page;

before(async () => {
  browser = await launchBrowser();
  page = await staticPage(browser);
});
after(() => browser?.close());

// Runs `body(TL, V, rgba, arg)` in the page; `rgba(canvas, x, y)` reads one pixel.
function inPage(body, arg) {
  return page.evaluate(async ({ source, arg }) => {
    const TL = await import('/src/video-timeline.js');
    const V = await import('/src/video-paint.js');
    const rgba = (c, x, y) => [...c.getContext('2d').getImageData(x, y, 1, 1).data];
    return new Function('TL', 'V', 'rgba', 'arg', `return (${source})(TL, V, rgba, arg);`)(TL, V, rgba, arg);
  }, { source: body.toString(), arg });
}

test('a wallpaper that has not loaded yet paints the background colour', async () => {
  const pixels = await inPage((TL, V, rgba) => {
    const p = TL.normalizeProject({ background: { kind: 'wallpaper', color: '#1E3A8A' } }, { w: 1920, h: 1080, ms: 1000 });
    const c = V.paintBackground(p, 64, 36, V.makeCanvas, null);
    return [rgba(c, 0, 0), rgba(c, 63, 35)];
  });
  assert.deepEqual(pixels, [[0x1e, 0x3a, 0x8a, 255], [0x1e, 0x3a, 0x8a, 255]]);
});

test('a gradient at 90° runs from the left edge to the right edge', async () => {
  const [left, middle, right] = await inPage((TL, V, rgba) => {
    const p = TL.normalizeProject({ background: { kind: 'gradient', preset: 'custom', from: '#000000', to: '#ffffff', angle: 90 } }, { w: 1920, h: 1080, ms: 1000 });
    const c = V.paintBackground(p, 201, 10);
    return [rgba(c, 0, 5)[0], rgba(c, 100, 5)[0], rgba(c, 200, 5)[0]];
  });
  assert.ok(left <= 2 && right >= 253 && Math.abs(middle - 128) <= 3, `${left} ${middle} ${right}`);
});

test('shadow strength 0 paints a fully transparent layer', async () => {
  const alphas = await inPage((TL, V) => {
    const p = TL.normalizeProject({ frame: { shadow: 0 } }, { w: 1920, h: 1080, ms: 1000 });
    const c = V.paintShadow(p, 480, 270, TL.contentRect(p));
    return [...c.getContext('2d').getImageData(0, 0, 480, 270).data].filter((v, i) => i % 4 === 3 && v > 0).length;
  });
  assert.equal(alphas, 0);
});

test('a webcam border of 12 insets the mask by 6.5 px; border 0 has no border picture', async () => {
  const got = await inPage((TL, V, rgba) => {
    const cam = { w: 640, h: 480 };
    const square = (border) => TL.normalizeProject({ webcam: { shape: 'square', radius: 0, border } }, { w: 1920, h: 1080, ms: 1000 });
    const p = square(12);
    const wr = TL.webcamRect(p, cam);
    const mask = V.paintWebcamMask(p, wr);
    const row = Math.round(wr.h / 2);
    return {
      border: wr.border,
      alpha: [5, 6, 7].map((x) => rgba(mask, x, row)[3]),
      ring: V.paintWebcamRing(square(0), TL.webcamRect(square(0), cam)),
      ringEdge: rgba(V.paintWebcamRing(p, wr), 0, row)[3],
    };
  });
  assert.equal(got.border, 12);
  assert.equal(got.alpha[0], 0);
  assert.ok(got.alpha[1] > 0 && got.alpha[1] < 255, String(got.alpha));
  assert.equal(got.alpha[2], 255);
  assert.equal(got.ring, null);
  assert.ok(got.ringEdge > 0, 'the soft outer edge of the border reaches the place edge');
});

test('the ring sprite is a ring: clear in the middle and at the corners, white on the circle', async () => {
  const got = await inPage((TL, V, rgba) => {
    const c = V.paintRippleSprite(256);
    const r = V.rippleSpec(256);
    return { middle: rgba(c, 128, 128)[3], corner: rgba(c, 0, 0)[3], ring: rgba(c, Math.round(r.c + r.r), 128) };
  });
  assert.deepEqual([got.middle, got.corner], [0, 0]);
  assert.ok(got.ring[0] > 230 && got.ring[3] > 200, String(got.ring));
});
