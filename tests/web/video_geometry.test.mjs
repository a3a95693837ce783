// Stage, webcam and zoom geometry and the cursor trail of the video editor in node.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageModule } from './pagemods.mjs';

const T = await pageModule('video-timeline.js');
const SRC = { w: 1920, h: 1080, ms: 20000 };
const project = (raw, src = SRC) => T.normalizeProject(raw, src);
const trail = (rows, head = '{"v":1,"w":1920,"h":1080}') => [head, ...rows.map((r) => JSON.stringify(r))].join('\n');

describe('stage size', () => {
  const cases = [
    ['1080 at 16:9', { frame: { aspect: '16:9' }, export: { height: 1080 } }, SRC, { w: 1920, h: 1080 }],
    ['2160 at 16:9', { frame: { aspect: '16:9' }, export: { height: 2160 } }, SRC, { w: 3840, h: 2160 }],
    ['2160 with a 4:1 crop stays within 4096', { export: { height: 2160 } }, { w: 4000, h: 1000, ms: 1 }, { w: 4096, h: 1024 }],
    ['a 1000×100 crop counts as 4:1', { crop: { x: 0, y: 0, w: 1000, h: 100 }, export: { height: 1080 } }, SRC, { w: 4096, h: 1024 }],
    ['9:16 at 1081', { frame: { aspect: '9:16' }, export: { height: 1081 } }, SRC, { w: 606, h: 1080 }],
  ];
  for (const [name, raw, src, want] of cases) test(name, () => assert.deepEqual(T.stageSize(project(raw, src)), want));
});

describe('content rectangle', () => {
  test('a margin of 400 on a narrow 144-high stage leaves 32 px of content', () => {
    const r = T.contentRect(project({ frame: { aspect: '9:16', pad: 400 }, export: { height: 144 } }));
    assert.deepEqual([r.stage.w, r.x, r.w], [80, 24, 32]);
  });
  test('background none drops margin and rounding; restoring it brings them back', () => {
    const raw = { frame: { pad: 100, round: 50 }, background: { kind: 'none' } };
    const plain = T.contentRect(project(raw));
    assert.deepEqual([plain.x, plain.y, plain.w, plain.h, plain.radius], [0, 0, 1920, 1080, 0]);
    const back = T.contentRect(project({ ...raw, background: { kind: 'color' } }));
    assert.deepEqual([back.x, back.y, back.w, back.h, back.radius], [178, 100, 1564, 880, 220]);
  });
  test('every size and offset is even', () => {
    for (const height of [144, 721, 1080, 1439]) {
      for (const aspect of T.ASPECTS) {
        const r = T.contentRect(project({ frame: { aspect, pad: 37 }, export: { height } }, { w: 1366, h: 768, ms: 1 }));
        for (const v of [r.x, r.y, r.w, r.h, r.stage.w, r.stage.h]) assert.equal(v % 2, 0, `${aspect} ${height}: ${JSON.stringify(r)}`);
      }
    }
  });
});

describe('webcam', () => {
  const cam = { w: 1280, h: 720 };
  test('a 15×15 camera gives no bubble', () => assert.equal(T.webcamRect(project({}), { w: 15, h: 15 }), null));
  test('the default bubble sits in the bottom right corner with its margin', () => {
    const r = T.webcamRect(project({ frame: { aspect: '16:9' } }), cam);
    assert.deepEqual([r.x, r.y, r.w, r.h, r.radius, r.circle], [1920 - 280 - 32, 1080 - 280 - 32, 280, 280, 140, true]);
    assert.deepEqual(r.crop, { x: 280, y: 0, w: 720, h: 720 });
  });
  test('dragging near the middle snaps to exactly 0.5; further away it does not', () => {
    const p = project({ frame: { aspect: '16:9' } });
    const r = T.webcamRect(p, cam);
    const mid = r.margin + r.free.w / 2;
    assert.deepEqual(T.webcamAt(p, cam, mid + 20, r.margin, null), [0.5, 0]);
    assert.notEqual(T.webcamAt(p, cam, mid + 90, r.margin, null)[0], 0.5);
    assert.deepEqual(T.webcamAt(p, null, 0, 0), [1, 1]);
  });
  test('camera blocks: hide gives none, full fills the stage, outside the panel look', () => {
    const p = project({ lanes: { camera: [{ from: 1000, to: 2000, layout: 'hide' }, { from: 3000, to: 4000, layout: 'full' }] } });
    assert.equal(T.webcamRectAt(p, cam, 1500), null);
    assert.equal(T.webcamRectAt(p, cam, 3500).full, true);
    assert.equal(T.webcamKey(T.webcamRectAt(p, cam, 500)), T.webcamKey(T.webcamRect(p, cam)));
    assert.equal(T.webcamKey(null), 'none');
  });
});

describe('zoom camera', () => {
  const p = project({ lanes: { zoom: [{ from: 1000, to: 2000, level: 2, x: 960, y: 540 }, { from: 5000, to: 6000, level: 2, ease: 0, x: 0, y: 0 }] } });
  test('a 1000 ms block with ease 800 ramps 500 ms each way', () => {
    const b = p.lanes.zoom[0];
    assert.deepEqual([1000, 1250, 1500, 1750, 2000].map((ms) => T.zoomWeight(b, ms)), [0, 0.5, 1, 0.5, 0]);
    assert.deepEqual(T.cameraAt(1500, p), { x: 480, y: 270, w: 960, h: 540 });
  });
  test('ease 0 jumps to full strength and the view stays inside the crop', () => {
    assert.deepEqual(T.cameraAt(5001, p), { x: 0, y: 0, w: 960, h: 540 });
    assert.deepEqual(T.cameraAt(4000, p), { x: 0, y: 0, w: 1920, h: 1080 });
  });
  test('half way in, the size changes geometrically and stays even', () => {
    const c = T.cameraAt(1250, p);
    assert.equal(c.w, 2 * Math.round(1920 / Math.SQRT2 / 2));
    for (const v of Object.values(c)) assert.equal(v % 2, 0);
  });
  const click = (t, x, y) => [[t, x, y, 0, 1], [t + 1, x, y, 1, 1], [t + 80, x, y, 0, 1]];
  const cases = [
    ['clicks 3 s apart make one zoom with a pan', 3000, 1],
    ['clicks 4 s apart make two zooms', 4000, 2],
  ];
  for (const [name, gap, count] of cases) {
    test(name, () => {
      const track = T.parseTrack(trail([[0, 10, 10, 0, 1], ...click(2000, 500, 400), ...click(2000 + gap, 1500, 700)]));
      const zooms = T.zoomBlocksFromClicks(track, project({}));
      assert.equal(zooms.length, count);
      if (count === 1) {
        assert.equal(zooms[0].from, 1201);
        assert.equal(zooms[0].pts.length, 2);
        // the second point is pulled in to where a ×1.8 view can centre on it
        assert.deepEqual(zooms[0].pts[1].slice(1), [1387, 700]);
      }
    });
  }
});

describe('blur and spotlight', () => {
  test('blur radius and cell size scale with the frame and stay within the rectangle', () => {
    const rect = { x: 0, y: 0, w: 400, h: 200 };
    assert.equal(T.blurSpec({ kind: 'blur', amount: 100, rect }, project({})).size, 30);
    assert.equal(T.blurSpec({ kind: 'blur', amount: 100, rect: { ...rect, w: 40, h: 40 } }, project({})).size, 9);
    assert.equal(T.blurSpec({ kind: 'pixel', amount: 50, rect }, project({})).size, 22);
    assert.deepEqual(T.spotSpec({ dim: 55, round: 20, rect }), { ...rect, dim: 0.55, radius: 20 });
  });
});

describe('cursor trail', () => {
  test('a cut last line, a time going back and an empty field are skipped', () => {
    const t = T.parseTrack('{"v":1,"w":100,"h":50}\r\n[0,1,1,0,1]\n[20,2,2,0,1]\n[10,3,3,0,1]\n[25,,3,0,1]\n[30,4,4,0,1]\n[40,5,');
    assert.deepEqual([t.n, [...t.t], t.w, t.h], [3, [0, 20, 30], 100, 50]);
  });
  test('a header that is not JSON leaves the positions unscaled', () => {
    const t = T.parseTrack('{"v":1,"w":\n[0,100,100,0,1]');
    assert.deepEqual([t.w, t.h, t.hidden, t.n], [0, 0, false, 1]);
    assert.deepEqual(T.trackScale(t, project({})), { x: 1, y: 1 });
  });
  test('between two samples 500 ms apart the mouse stands, then moves in the last 34 ms', () => {
    const t = T.parseTrack(trail([[0, 0, 0, 0, 1], [500, 100, 200, 0, 1]]));
    assert.deepEqual(T.cursorAt(100, t), { x: 0, y: 0, visible: true, buttons: 0 });
    assert.deepEqual(T.cursorAt(483, t), { x: 50, y: 100, visible: true, buttons: 0 });
    assert.deepEqual(T.cursorAt(-5, t), { x: 0, y: 0, visible: false, buttons: 0 });
  });
  test('a button held from the start is no click; pressed again it is', () => {
    const t = T.parseTrack(trail([[0, 5, 5, 1, 1], [100, 5, 5, 0, 1], [200, 7, 8, 1, 1], [300, 7, 8, 0, 1], [400, 9, 9, 2, 0]]));
    assert.deepEqual(T.clicksFromTrack(t), [{ t: 200, up: 300, x: 7, y: 8, button: 1 }]);
  });
  test('a double click is one pinned point reached before the first press', () => {
    const rows = [[0, 0, 0, 0, 1], [400, 600, 300, 0, 1], [1000, 600, 300, 1, 1], [1060, 600, 300, 0, 1],
      [1200, 603, 300, 1, 1], [1260, 603, 300, 0, 1], [2000, 1200, 700, 0, 1], [3000, 1200, 700, 0, 1]];
    const t = T.parseTrack(trail(rows, '{"v":1,"w":1920,"h":1080,"cursor":"hidden"}'));
    for (const ms of [1000, 1100, 1200, 1400, 1900]) assert.deepEqual(T.smoothCursorAt(ms, t, 60), { x: 600, y: 300, visible: true, buttons: T.cursorAt(ms, t).buttons }, 'at ' + ms);
    const early = T.smoothCursorAt(300, t, 60);
    assert.ok(early.x > 0 && early.x < 600, 'moving towards the click at 300 ms: ' + early.x);
    assert.ok(T.smoothCursorAt(2100, t, 60).x > 600, 'leaves after the mouse moved away');
  });
  test('smoothing 0 follows the raw trail exactly', () => {
    const t = T.parseTrack(trail([[0, 0, 0, 0, 1], [300, 90, 30, 0, 1], [600, 10, 500, 0, 1]]));
    for (const ms of [0, 280, 290, 590, 700]) assert.deepEqual(T.smoothCursorAt(ms, t, 0), T.cursorAt(ms, t));
  });
  const click = { t: 1000, up: 1200 };
  const looks = [
    ['no ring before the press', 999, null],
    ['a held ring at full strength', 1150, { scale: 1, alpha: 1 }],
    ['still there 419 ms after release', 1619, 'some'],
    ['gone 420 ms after release', 1620, null],
  ];
  for (const [name, ms, want] of looks) {
    test('ring: ' + name, () => {
      const got = T.ringLook(ms, click);
      if (want === 'some') assert.ok(got && got.alpha > 0 && got.scale > 1.8);
      else assert.deepEqual(got, want);
    });
  }
  test('the press shrinks by a fifth and is back at exactly 1 at 360 ms after release', () => {
    assert.equal(T.pressScale(1100, click), 0.8);
    assert.equal(T.pressScale(1560, click), 1);
    assert.notEqual(T.pressScale(1400, click), 1);
  });
  test('with the own cursor switched off there are no rings', () => {
    const t = T.parseTrack(trail([[0, 500, 500, 0, 1], [1000, 500, 500, 1, 1], [1100, 500, 500, 0, 1]], '{"v":1,"w":1920,"h":1080,"cursor":"hidden"}'));
    const on = project({ background: { kind: 'none' }, cursor: { click: 'ring' } });
    const off = project({ background: { kind: 'none' }, cursor: { click: 'ring', show: false } });
    const cam = T.cameraAt(1050, on);
    const fx = T.fxAt(1050, on, t, cam);
    assert.equal(fx.rp.length, 1);
    assert.deepEqual([fx.cur.x, fx.cur.y, fx.cur.d], [500, 500, 64]);
    assert.deepEqual(T.fxAt(1050, off, t, cam), { rp: [], cur: null });
  });
});
