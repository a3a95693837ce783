// Jobs built by the page for a table of edits (export plan plus the painted
// layers, in Chromium) go to the native export intake's reader and checks,
// which must accept every one: the page's limits and the native side's agree.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { launchBrowser } from './harness.mjs';
import { staticPage } from './static_pages.mjs';

const OLD = 'Настройки выгрузки не читаются — обновите программу.';
const CID = '0123456789ABCDEF0123456789ABCDEF';
const PLUGIN = { path: '/opt/vst3/Comp.vst3', cid: CID, name: 'Comp', vendor: 'Acme' };

// The native checks, one answer line per job line.
class Intake {
  constructor() {
    const exe = process.env.VELMORA_EXPORT_INTAKE;
    if (!exe) throw new Error('VELMORA_EXPORT_INTAKE is not set');
    this.child = spawn(exe, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.waiting = [];
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => this.waiting.shift()(JSON.parse(line)));
  }

  check(source, job) {
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.child.stdin.write(JSON.stringify({ source, job }) + '\n');
    });
  }

  stop() {
    this.child.stdin.end();
    return new Promise((resolve) => this.child.on('exit', resolve));
  }
}

// A trail with clicks every 400 ms and a drag from corner to corner at the end.
function trail(ms, w, h, hidden) {
  const rows = [[0, w / 2, h / 2, 0, 1, 0]];
  for (let t = 50; t < ms - 100; t += 400) {
    const x = Math.round((t * 7) % w);
    const y = Math.round((t * 3) % h);
    rows.push([t, x, y, 0, 1, 0], [t + 17, x, y, 1, 1, 0], [t + 60, x, y, 0, 1, 0]);
  }
  rows.push([ms - 90, 1, 1, 1, 1, 0], [ms - 60, w - 1, h - 1, 0, 1, 0]);
  const header = { v: 1, w, h, ...(hidden ? { cursor: 'hidden' } : {}) };
  return [JSON.stringify(header), ...rows.map((r) => JSON.stringify(r))].join('\n');
}

// Every built-in filter with its values pushed past both ends, and a scanned plug-in.
const extremeChain = (sign) => [
  { id: 'g', type: 'gain', db: 45 * sign },
  { id: 'i', type: 'invert' },
  { id: 'n', type: 'noise', method: 'speex', suppress_level: -99 * sign },
  { id: 'gt', type: 'gate', close_threshold: -200 * sign, open_threshold: 9 * sign, attack_time: 20000 * sign, hold_time: -5, release_time: 1e6 },
  { id: 'e', type: 'expander', presets: 'gate', ratio: 25 * sign, threshold: 8, attack_time: 0, release_time: 5000, output_gain: 40 * sign, detector: 'peak' },
  { id: 'c', type: 'compressor', ratio: 2.04, threshold: -70, attack_time: 900, release_time: 0, output_gain: -33 },
  { id: 'l', type: 'limiter', threshold: 3, release_time: 2000 },
  { id: 'q', type: 'eq', high: 21 * sign, mid: 'x', low: -0.04 },
  { id: 'p', type: 'vst3', ...PLUGIN, on: false },
];

const SRC = { w: 1920, h: 1080, ms: 12000 };
const CAM = { w: 640, h: 480 };
const lanes = {
  zoom: [
    { from: 500, to: 3500, level: 4, x: 10, y: 10, ease: 2000 },
    { from: 4000, to: 5200, level: 1.8, pts: [[0, 300, 300], [500, 1700, 900]] },
    { from: 6000, to: 8000, level: 3, follow: true },
  ],
  camera: [
    { from: 0, to: 1000, layout: 'hide' },
    { from: 1000, to: 2500, layout: 'corner', corner: 'tl', shape: 'tall', size: 50 },
    { from: 2500, to: 4000, layout: 'center', size: 90 },
    { from: 4000, to: 5000, layout: 'full' },
  ],
  blur: [
    { from: 0, to: 2000, kind: 'blur', amount: 100, rect: { x: 0, y: 0, w: 16, h: 16 } },
    { from: 2000, to: 4000, kind: 'pixel', amount: 100, rect: { x: 1904, y: 1064, w: 16, h: 16 } },
    { from: 5000, to: 9000, amount: 1 },
  ],
  spot: [
    { from: 0, to: 1000, round: 0 },
    { from: 1000, to: 2000, round: 100, rect: { x: 100, y: 100, w: 400, h: 200 } },
    { from: 2000, to: 3000, round: 100, rect: { x: 600, y: 300, w: 400, h: 200 } },
  ],
  music: [
    { from: 0, to: 11000, file: 'rec.video-music-1.mp3', dur: 4000, offset: 500, volume: 100, fade_in: 10000, fade_out: 10000 },
    { from: 11000, to: 12000, file: 'rec.video-music-2.ogg', dur: 0 },
  ],
};

// [name, raw project, source, {trail, camera, plugins}]
const EDITS = [
  ['a plain recording as it opens', {}, SRC, {}],
  ['every lane, cuts, piece speeds, a hidden cursor with rings, a camera with a border', {
    cuts: [{ from: 9000, to: 9500 }, { from: 9500, to: 9600 }],
    splits: [3000, 6000],
    speed: [{ from: 0, to: 3000, speed: 8 }, { from: 3000, to: 6000, speed: 1, mute: true }, { from: 6000, to: 9000, speed: 1.5 }],
    lanes,
    webcam: { border: 12, shape: 'rect', at: [0.5, 0], size: 50, margin: 10, radius: 100 },
    cursor: { click: 'ring', click_size: 200, scale: 300 },
    sound: { mic: 200, sys: 0, filters: { mic: extremeChain(1), sys: extremeChain(-1), mix: [] } },
    frame: { pad: 400, round: 100, smooth: 100, shadow: 1, shadow_blur: 100, shadow_x: -60, shadow_y: 60 },
    background: { kind: 'gradient', preset: 'dune' },
    export: { height: 2160, audio: 'mic' },
  }, SRC, { trail: 'hidden', camera: CAM, plugins: [PLUGIN] }],
  ['a 4:1 crop at 2160 with the press effect and a custom gradient', {
    crop: { x: 0, y: 0, w: 1920, h: 480 },
    cursor: { click: 'press', style: 'dot' },
    background: { kind: 'gradient', preset: 'custom', angle: 33 },
    export: { height: 2160, fps: 60 },
  }, SRC, { trail: 'hidden' }],
  ['background none filling the stage, no backdrop, no rounding', {
    background: { kind: 'none' }, frame: { pad: 300, round: 100 }, export: { height: 1081, audio: 'none' },
  }, SRC, {}],
  ['a GIF at 15 fps from a 9:16 stage at the smallest height', {
    frame: { aspect: '9:16' }, background: { kind: 'color', color: '#E8E4DC' }, lanes: { blur: lanes.blur, spot: lanes.spot },
    export: { format: 'gif', height: 100 },
  }, SRC, { trail: 'hidden', camera: CAM }],
  ['a WebP of an odd-sized source with the panel camera switched off and a camera lane', {
    webcam: { show: false }, lanes: { camera: lanes.camera }, export: { format: 'webp', fps: 5 },
    background: { kind: 'image' },
  }, { w: 1366, h: 767, ms: 5001 }, { camera: { w: 15, h: 15 } }],
  ['a one-frame trim and a burned-in cursor with rings', {
    trim: { start: 11950, end: 12000 }, cursor: { click: 'ring' },
  }, SRC, { trail: 'shown' }],
];

let browser;
let page;
let intake;

before(async () => {
  intake = new Intake();
  browser = await launchBrowser();
  page = await staticPage(browser);
});

after(async () => {
  await browser?.close();
  await intake?.stop();
});

// The job the editor sends: its plan and its own assembly with the real painters.
function pageJob(raw, source, opts) {
  const trailText = opts.trail ? trail(source.ms, source.w, source.h, opts.trail === 'hidden') : null;
  return page.evaluate(async ({ raw, source, trailText, camera, plugins }) => {
    const TL = await import('/src/video-timeline.js');
    const { exportPlan } = await import('/src/video-plan.js');
    const { VideoEditor } = await import('/src/video-editor.js');
    const p = TL.normalizeProject(raw, source);
    const track = trailText ? TL.parseTrack(trailText) : null;
    const plan = await exportPlan(p, track, null, { webcam: camera, plugins });
    const job = await VideoEditor.prototype.assembleJob.call(null, p, plan, camera, '/tmp/edit.mp4', 'rec-key', Promise.resolve(null));
    return { job, source: { w: p.source.w, h: p.source.h, ms: p.source.ms } };
  }, { raw, source, trailText, camera: opts.camera || null, plugins: opts.plugins || [] });
}

describe('the native intake accepts what the page plans', () => {
  for (const [name, raw, source, opts] of EDITS) {
    test(name, async () => {
      const { job, source: probed } = await pageJob(raw, source, opts);
      const answer = await intake.check(probed, job);
      assert.deepEqual(answer, { ok: true, frames: job.frames }, JSON.stringify(answer));
    });
  }

  test('the rich edit really carries every part to the intake', async () => {
    const [, raw, source, opts] = EDITS[1];
    const { job } = await pageJob(raw, source, opts);
    assert.equal(job.stage.w, 3840);
    assert.ok(job.cursor && job.ripples && job.backdrop_png && job.mask_png && job.webcam && job.webcam.ring_png);
    assert.ok(job.webcam_layouts.length >= 3 && job.webcam_runs.some((r) => r[2] === -1));
    assert.ok(job.blur.some((r) => r[6] === 1) && job.spot.masks.length === 1 && job.spot.runs.some((r) => r[7] === -1));
    assert.equal(job.music.length, 2);
    assert.equal(job.filters.mic.length, 9);
    assert.ok(job.segments.some((r) => r.length === 4));
  });
});

describe('the intake is not a rubber stamp', () => {
  const refusals = [
    ['a raw gain of 45 dB the page would have clamped', (job) => { job.filters.mic = [{ id: 'g', type: 'gain', on: true, db: 45 }]; }, OLD],
    ['an fps above 60', (job) => { job.fps = 61; }, OLD],
    ['an odd stage width', (job) => { job.stage.w -= 1; }, OLD],
    ['a frame count that does not match the segments', (job) => { job.frames += 1; }, 'План выгрузки не сходится с правкой — откройте её заново.'],
  ];
  for (const [name, spoil, error] of refusals) {
    test(name, async () => {
      const { job, source } = await pageJob({}, SRC, {});
      assert.deepEqual(await intake.check(source, job), { ok: true, frames: job.frames });
      spoil(job);
      const answer = await intake.check(source, job);
      assert.equal(answer.error, error, JSON.stringify(answer));
    });
  }
});
