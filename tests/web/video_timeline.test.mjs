// The edit project of the video tab in node: normalisation, pieces and speed,
// source and output time, effect blocks and their placement.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageModule } from './pagemods.mjs';

const T = await pageModule('video-timeline.js');
const SRC = { path: '/rec/a.mp4', w: 1920, h: 1080, ms: 10000, size: 10, mtime: 20 };
const project = (raw, src = SRC) => T.normalizeProject(raw, src);

describe('normalising a project', () => {
  test('a video of length 0 has empty lanes, a 0..0 trim and no kept segments', () => {
    const p = project({ lanes: { zoom: [{ from: 0, to: 500 }] }, cuts: [{ from: 0, to: 10 }] }, { ...SRC, ms: 0 });
    assert.deepEqual(p.lanes, T.emptyLanes());
    assert.deepEqual(p.trim, { start: 0, end: 0 });
    assert.deepEqual(T.keptSegments(p), []);
    assert.equal(T.toSrc(500, p), 0);
  });

  const trims = [
    ['50 ms on a 10 s video grows to 100 ms', { start: 1000, end: 1050 }, 10000, { start: 1000, end: 1100 }],
    ['50 ms at the end keeps inside the video', { start: 9970, end: 10000 }, 10000, { start: 9900, end: 10000 }],
    ['a 60 ms video keeps all of it', { start: 10, end: 20 }, 60, { start: 0, end: 60 }],
    ['reversed ends swap', { start: 5000, end: 2000 }, 10000, { start: 2000, end: 5000 }],
    ['true is no number', { start: true, end: '4000' }, 10000, { start: 0, end: 4000 }],
  ];
  for (const [name, trim, ms, want] of trims) test('trim: ' + name, () => assert.deepEqual(project({ trim }, { ...SRC, ms }).trim, want));

  test('touching cuts merge, so no empty kept range stays between them', () => {
    const p = project({ trim: { start: 0, end: 5000 }, cuts: [{ from: 2000, to: 3000 }, { from: 1000, to: 2000 }, { from: 4000 }] });
    assert.deepEqual(p.cuts, [{ from: 1000, to: 3000 }]);
    assert.deepEqual(T.keptSegments(p), [{ from: 0, to: 1000 }, { from: 3000, to: 5000 }]);
    assert.equal(T.toOut(1500, p), 1000);
    assert.equal(T.toSrc(1000, p), 3000);
  });

  const heights = [[1081, 1080], [100, 144], [4000, 2160], ['720', 720], [null, 1080]];
  for (const [stored, want] of heights) {
    test(`export height ${stored} is stored as ${want}`, () => assert.equal(project({ export: { height: stored } }).export.height, want));
  }

  test('overlapping zoom blocks are cut to follow each other and a short leftover goes', () => {
    const p = project({ lanes: { zoom: [{ from: 0, to: 1000 }, { from: 500, to: 700 }, { from: 600, to: 2000 }] } });
    assert.deepEqual(p.lanes.zoom.map((b) => [b.id, b.from, b.to]), [['zoom1', 0, 1000], ['zoom2', 1000, 2000]]);
  });

  test('block ids: stored ones lower-cased, repeats numbered, the same input the same ids', () => {
    const raw = { lanes: { blur: [{ id: 'a', from: 0, to: 1000 }, { id: 'A', from: 2000, to: 3000 }, { id: 'bad id!', from: 4000, to: 5000 }, { from: 6000, to: 7000 }] } };
    const ids = project(raw).lanes.blur.map((b) => b.id);
    assert.deepEqual(ids, ['a', 'a-2', 'blur3', 'blur4']);
    assert.deepEqual(project(raw).lanes.blur.map((b) => b.id), ids);
  });

  test('a project from before speed per piece takes its speed blocks as speed and as splits', () => {
    const p = project({ lanes: { speed: [{ from: 2000, to: 4000, speed: 3 }, { from: 6000, to: 7000, speed: 5, mute: true }] } });
    assert.deepEqual(p.speed, [{ from: 2000, to: 4000, speed: 3, mute: false }, { from: 6000, to: 7000, speed: 2, mute: true }]);
    assert.deepEqual(p.splits, [2000, 4000, 6000, 7000]);
  });

  test('a saved speed list is the only speed; speed 1 with sound is not kept', () => {
    const p = project({ speed: [{ from: 0, to: 1000, speed: 1 }, { from: 1000, to: 2000, speed: 7 , mute: true }], lanes: { speed: [{ from: 5000, to: 6000 }] } });
    assert.deepEqual(p.speed, [{ from: 1000, to: 2000, speed: 1, mute: true }]);
    assert.deepEqual(p.splits, []);
  });

  test('colours, choices and texts fall back or are cleaned', () => {
    const p = project({
      background: { color: '#ABCDEF', kind: 'plasma', from: 'red' },
      frame: { chrome_title: 'a\u0007b'.padEnd(200, 'x'), radius: 48 },
      cursor: { clicks: false },
      webcam: { corner: 'tl', at: [true, 0] },
    });
    assert.equal(p.background.color, '#abcdef');
    assert.equal(p.background.kind, 'gradient');
    assert.equal(p.background.from, '#2b5cff');
    assert.equal(p.frame.chrome_title.slice(0, 3), 'a b');
    assert.equal(p.frame.chrome_title.length, 120);
    assert.equal(p.frame.round, 10);
    assert.equal(p.cursor.click, 'none');
    assert.deepEqual(p.webcam.at, [0, 0]);
  });

  test('a music block needs a music copy beside the recording', () => {
    const p = project({ lanes: { music: [{ from: 0, to: 5000, file: 'a.video-music-1.mp3' }, { from: 6000, to: 9000, file: '../x.video-music-2.mp3' }] } });
    assert.deepEqual(p.lanes.music.map((b) => [b.file, b.name, b.volume, b.duck]), [['a.video-music-1.mp3', 'Музыка', 60, true]]);
  });
});

describe('pieces and speed', () => {
  const base = project({ trim: { start: 0, end: 3000 }, splits: [1000, 2000] });
  test('a piece of 1000 ms at speed 3 lasts 333 ms', () => {
    const p = { ...base, speed: T.withPieceSpeed([], [{ from: 1000, to: 2000 }], 3, false) };
    assert.deepEqual(T.outSegments(p).map((s) => s.out), [1000, 333, 1000]);
    assert.equal(T.outDuration(p), 2333);
    assert.equal(T.toOut(2000, p), 1333);
    assert.equal(Math.round(T.toSrc(1333, p)), 2000);
    assert.deepEqual(T.pieceSpeed(p, { from: 1000, to: 2000 }), { speed: 3, mute: false });
  });
  test('a 3 ms piece at speed 8 disappears from the output', () => {
    const p = { ...base, speed: [{ from: 0, to: 3, speed: 8, mute: false }] };
    assert.deepEqual(T.outSegments(p), [{ from: 3, to: 3000, out: 2997, mute: false }]);
  });
  test('setting a piece back to as-is removes its entry; muting at speed 1 keeps the length', () => {
    const fast = T.withPieceSpeed([], [{ from: 0, to: 1000 }, { from: 1000, to: 2000 }], 2, false);
    assert.deepEqual(T.withPieceSpeed(fast, [{ from: 0, to: 1000 }], 1, false), [{ from: 1000, to: 2000, speed: 2, mute: false }]);
    const p = { ...base, speed: T.withPieceSpeed([], [{ from: 0, to: 1000 }], 1, true) };
    assert.deepEqual(T.outSegments(p)[0], { from: 0, to: 1000, out: 1000, mute: true });
  });
  test('pieces divide the kept range at the splits; the player skips cuts', () => {
    const p = { ...base, cuts: [{ from: 1500, to: 2500 }] };
    assert.deepEqual(T.pieces(p), [{ from: 0, to: 1000 }, { from: 1000, to: 1500 }, { from: 2500, to: 3000 }]);
    assert.equal(T.nextKept(1700, p), 2500);
    assert.equal(T.nextKept(500, p), 500);
    assert.equal(T.nextKept(3000, p), null);
  });
});

describe('placing blocks', () => {
  const p = project({ lanes: { zoom: [{ id: 'a', from: 1000, to: 2000 }, { id: 'b', from: 2250, to: 4000 }] } });
  const cases = [
    ['inside a block', 'zoom', 1500, undefined, null],
    ['between blocks 250 ms apart', 'zoom', 2100, undefined, null],
    ['free space before the first block', 'zoom', 500, undefined, { from: 0, to: 1000 }],
    ['default length after the last block', 'zoom', 5000, undefined, { from: 5000, to: 8000 }],
    ['a long block is kept inside the video', 'blur', 9000, undefined, { from: 7000, to: 10000 }],
    ['music runs from the mouse to the right', 'music', 9500, undefined, { from: 9500, to: 10000 }],
    ['music too close to the end', 'music', 9800, undefined, null],
  ];
  for (const [name, lane, ms, len, want] of cases) test('ghost: ' + name, () => assert.deepEqual(T.proposeBlock(p, lane, ms, len), want));

  test('a dragged block stays inside the free space around it', () => {
    assert.deepEqual(T.moveBlock(p, 'zoom', 'a', 'body', 1800, 2800), { from: 1250, to: 2250 });
    assert.deepEqual(T.moveBlock(p, 'zoom', 'a', 'end', 1000, 9000), { from: 1000, to: 2250 });
    assert.deepEqual(T.moveBlock(p, 'zoom', 'a', 'start', 1900, 2000), { from: 1700, to: 2000 });
    assert.equal(T.moveBlock(p, 'zoom', 'zz', 'body', 0, 1), null);
  });

  test('effect kinds report busy and short places', () => {
    assert.deepEqual(T.effectFit(p, 'zoom', 1500), { reason: 'busy' });
    assert.deepEqual(T.effectFit(p, 'zoom', 2100, { from: 2050, to: 2200 }), { reason: 'short' });
    assert.deepEqual(T.effectFit(p, 'zoom', 6000, { from: 7000, to: 4500 }), { from: 4500, to: 7000 });
  });

  test('effects of three kinds share rows without overlaps', () => {
    const q = project({ lanes: { zoom: [{ id: 'z', from: 0, to: 3000 }], blur: [{ id: 'b', from: 1000, to: 2000 }, { id: 'c', from: 5000, to: 6000 }], spot: [{ id: 's', from: 1500, to: 2500 }] } });
    assert.deepEqual(T.effectRows(q), { rows: { 'zoom:z': 0, 'blur:b': 1, 'blur:c': 0, 'spot:s': 2 }, count: 3 });
  });
});

describe('music on the output timeline', () => {
  const p = project({ cuts: [{ from: 2000, to: 4000 }], lanes: { music: [{ from: 1000, to: 6000, file: 'm.video-music-1.mp3', dur: 2500, offset: 500, fade_in: 1000, fade_out: 0, volume: 80 }] } });
  test('the span starts where the block lands and ends with the file', () => {
    assert.deepEqual(T.musicSpan(p.lanes.music[0], p), { at: 1000, len: 2000, offset: 500 });
  });
  test('gain follows the fade and stops outside the span', () => {
    const b = p.lanes.music[0];
    const span = T.musicSpan(b, p);
    assert.deepEqual([-1, 0, 500, 1500, 2001].map((t) => T.musicGain(b, span, t)), [0, 0, 0.4, 0.8, 0]);
  });
});

test('frame labels count 30 frames a second', () => {
  assert.deepEqual([0, 1500, 3723500, 999.99].map(T.frameText), ['0:00:00', '0:01:15', '1:02:03:15', '0:00:29']);
});

test('a replaced video is noticed only when both sizes or times are known', () => {
  const p = project({});
  assert.equal(T.sourceChanged(p, { size: 11, mtime: 20 }), true);
  assert.equal(T.sourceChanged(p, { size: 0, mtime: 20 }), false);
  assert.equal(T.sourceChanged(p, { size: 10.2, mtime: 0 }), false);
});

test('the look leaves the picture and the video-bound parts behind', () => {
  const p = project({ background: { kind: 'image', image: '/r/bg.png' }, sound: { mic_clean: true }, export: { format: 'gif', height: 720 } });
  const look = T.lookOf(p);
  assert.equal('image' in look.background, false);
  assert.equal('mic_clean' in look.sound, false);
  assert.deepEqual(look.export, { format: 'gif', fps: 15 });
  const fresh = project({});
  assert.equal(T.withLook(fresh, look, null).background.kind, 'gradient');
  assert.equal(T.withLook(fresh, look, '/r/x.png').background.kind, 'image');
  assert.equal(T.withLook(fresh, 'nope', null), fresh);
});
