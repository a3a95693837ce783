// The export plan of the video editor in node: frames, segments, the camera
// and sprite tracks, camera looks, blur and spotlight runs, sound.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageModule } from './pagemods.mjs';

const T = await pageModule('video-timeline.js');
const P = await pageModule('video-plan.js');
const SRC = { w: 1920, h: 1080, ms: 10000 };
const project = (raw, src = SRC) => T.normalizeProject(raw, src);
const plan = (p, track = null, opts = {}) => P.exportPlan(p, track, null, opts);
// The value of a change-only track at frame i.
const rowAt = (rows, i) => rows.filter((r) => r[0] <= i).pop();

describe('frames and segments', () => {
  const frames = [[1000, 30], [1001, 31], [100, 3], [33, 1]];
  for (const [ms, want] of frames) {
    test(`${ms} ms at 30 fps is ${want} frames`, () => assert.equal(P.frameCount(project({ trim: { start: 0, end: ms } }, { ...SRC, ms })), want));
  }
  test('normal speed with sound is two numbers, anything else four', () => {
    const p = project({ trim: { start: 0, end: 3000 }, speed: [{ from: 0, to: 1000, speed: 1, mute: true }, { from: 2000, to: 3000, speed: 4 }] });
    assert.deepEqual(P.segmentRows(p), [[0, 1000, 1000, 1], [1000, 2000], [2000, 3000, 250, 0]]);
  });
});

describe('tracks', () => {
  test('without a trail there is no cursor and no rings; the camera moves only in zoom blocks', async () => {
    const still = await plan(project({ trim: { start: 0, end: 2000 } }));
    assert.deepEqual([still.cursor, still.ripples, still.highlight, still.camera], [null, null, null, [[0, 0, 0, 1920, 1080]]]);
    const zoomed = await plan(project({ trim: { start: 0, end: 2000 }, lanes: { zoom: [{ from: 500, to: 1500, level: 2 }] } }));
    assert.ok(zoomed.camera.length > 10);
    assert.deepEqual(zoomed.camera[zoomed.camera.length - 1].slice(1), [0, 0, 1920, 1080]);
    assert.equal(zoomed.camera.every((r, k) => k === 0 || r.slice(1).join() !== zoomed.camera[k - 1].slice(1).join()), true);
  });

  test('five overlapping rings: four slots, each ring keeps its slot while it shows', async () => {
    const rows = [[0, 50, 50, 0, 1]];
    for (let k = 0; k < 5; k++) rows.push([100 + 20 * k, 100 + 200 * k, 500, 1, 1], [110 + 20 * k, 100 + 200 * k, 500, 0, 1]);
    rows.push([3000, 50, 50, 0, 1]);
    const track = T.parseTrack(['{"v":1,"w":1920,"h":1080}', ...rows.map((r) => JSON.stringify(r))].join('\n'));
    const p = project({ trim: { start: 0, end: 1000 }, background: { kind: 'none' } });
    assert.equal(T.fxAt(200, p, track, T.cameraAt(200, p)).rp.length, 5);
    const got = await plan(p, track);
    assert.equal(got.ripples.length, 4);
    assert.equal(got.cursor, null);
    const centres = got.ripples.map((slot) => { const r = rowAt(slot, 6); return [r[1] + r[3] / 2, r[4] > 0]; });
    assert.deepEqual(centres, [[100, true], [300, true], [500, true], [700, true]]);
    for (const slot of got.ripples) {
      const shown = slot.filter((r) => r[4] > 0 && r[0] < 15).map((r) => r[1] + r[3] / 2);
      assert.equal(new Set(shown).size, 1);
    }
  });

  test('the own cursor track starts hidden at frame 0 and follows the sprite centre', async () => {
    const track = T.parseTrack('{"v":1,"w":1920,"h":1080,"cursor":"hidden"}\n[100,400,300,0,1]');
    const got = await plan(project({ trim: { start: 0, end: 500 }, background: { kind: 'none' }, cursor: { smooth: 0 } }), track);
    assert.deepEqual(got.cursor[0], [0, 0, 0, 2, 0]);
    assert.deepEqual(got.cursor[1], [3, 400 - 32, 300 - 32, 64, 1]);
  });
});

describe('camera looks, blur and spotlight', () => {
  const cam = { w: 1280, h: 720 };
  test('a camera block that hides the camera gives -1; outside blocks there are no rows', async () => {
    const p = project({ trim: { start: 0, end: 3000 }, lanes: { camera: [{ from: 1000, to: 2000, layout: 'hide' }] } });
    const got = await plan(p, null, { webcam: cam });
    assert.deepEqual(got.webcam_runs, [[30, 60, -1]]);
    assert.deepEqual(got.webcamLooks, []);
    assert.deepEqual((await plan(p)).webcam_runs, []);
  });
  test('blur runs carry the block rectangle, kind and size', async () => {
    const p = project({ trim: { start: 0, end: 2000 }, lanes: { blur: [{ from: 500, to: 1000, kind: 'pixel', amount: 50, rect: { x: 10, y: 20, w: 400, h: 200 } }] } });
    assert.deepEqual((await plan(p)).blur, [[15, 30, 10, 20, 400, 200, 1, 22]]);
  });
  test('spotlights of equal size and rounding share a mask; rounding 0 has none', async () => {
    const rect = { x: 0, y: 0, w: 400, h: 200 };
    const p = project({ trim: { start: 0, end: 5000 }, lanes: { spot: [
      { from: 0, to: 1000, rect }, { from: 2000, to: 3000, rect: { ...rect, x: 100 } }, { from: 4000, to: 4500, round: 0, rect },
    ] } });
    const runs = (await plan(p)).spot;
    const painted = [];
    const spot = P.spotMasks(runs, (w, h, r) => { painted.push([w, h, r]); return 'png' + painted.length; });
    assert.deepEqual(painted, [[400, 200, 20]]);
    assert.deepEqual(spot.runs.map((r) => [r[0], r[1], r[2], r[6], r[7]]), [[0, 30, 0, 55, 0], [60, 90, 100, 55, 0], [120, 135, 0, 55, -1]]);
    assert.deepEqual(spot.masks, ['png1']);
    assert.equal(P.spotMasks([], () => 'x'), null);
  });
});

describe('sound and backdrop', () => {
  const music = { from: 0, to: 4000, file: 'm.video-music-1.mp3' };
  test('a GIF has no sound, no filters and no music', async () => {
    const got = await plan(project({ trim: { start: 0, end: 1000 }, export: { format: 'gif' }, lanes: { music: [music] } }));
    assert.deepEqual([got.fps, got.frames, got.audio, got.filters, got.music], [15, 15, 'none', null, []]);
  });
  test('MP4 music is cut at the output end', async () => {
    const got = await plan(project({ trim: { start: 0, end: 3000 }, lanes: { music: [music] } }));
    assert.deepEqual(got.music, [{ file: music.file, at_ms: 0, len_ms: 3000, offset_ms: 0, volume: 60, fade_in_ms: 1000, fade_out_ms: 2000, duck: true }]);
  });
  test('background none with the video filling the stage needs no backdrop', () => {
    assert.equal(P.needsBackdrop(project({ background: { kind: 'none' } })), false);
    assert.equal(P.needsBackdrop(project({ background: { kind: 'none' }, frame: { aspect: '1:1' } })), true);
    assert.equal(P.needsBackdrop(project({})), true);
  });
  test('the plan reports progress at each yield and 1 at the end', async () => {
    const seen = [];
    await plan(project({ trim: { start: 0, end: 1000 } }), null, { yieldEvery: 10, onProgress: (f) => seen.push(Math.round(f * 30)) });
    assert.deepEqual(seen, [10, 20, 30]);
  });
});
