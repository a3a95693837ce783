// The video editor's controllers in node with the real bridge object and
// scripted command answers: undo groups, saving, pieces, exports, the filter
// chain dialog and the video defaults.
import assert from 'node:assert/strict';
import { describe, test, mock } from 'node:test';
import { pageModule } from './pagemods.mjs';
import { scriptedApp, settle, sent } from './scripted_app.mjs';

const { VideoEditor, withoutRange, formatHeight } = await pageModule('video-editor.js');
const { VideoDefaults } = await pageModule('video-defaults.js');
const { filtersVals } = await pageModule('filter-chains.js');
const TL = await pageModule('video-timeline.js');
const SRC = { path: '/rec/a.mp4', size: 10, mtime: 20, w: 1920, h: 1080, ms: 10000 };
const CID = 'A'.repeat(32);

// An editor on a ready project, as after a load.
function readyEditor(answers = {}, raw = {}) {
  const app = scriptedApp(answers);
  const ed = new VideoEditor(app);
  app.videoEd = ed;
  app.activeJob = () => null;
  ed.key = '/rec/a.mp4';
  ed.status = 'ready';
  ed.project = TL.normalizeProject(raw, SRC);
  app.setState({ vEd: { key: ed.key, status: 'ready', project: ed.project } });
  app.videoRef = { readyState: 4, currentTime: 0, paused: true, pause() {}, style: {} };
  // The player stands on the stage, the only one the editor paints.
  ed.refs.box.current = { contains: (el) => el === app.videoRef };
  return { app, ed };
}

const clock = (start = 1000000) => {
  let now = start;
  mock.method(Date, 'now', () => now);
  return (ms) => { now += ms; };
};

describe('edits and history', () => {
  test('a slider dragged for 3 s is one undo step; two drags 1 s apart are two', () => {
    const tick = clock();
    const { ed } = readyEditor();
    for (let i = 0; i < 10; i++) { ed.setOpt('frame.pad', 10 + i, 'frame.pad'); tick(300); }
    assert.equal(ed.undo.length, 1);
    tick(1000);
    ed.setOpt('frame.pad', 50, 'frame.pad');
    assert.equal(ed.undo.length, 2);
    ed.undoStep();
    assert.equal(ed.project.frame.pad, 19);
    ed.redoStep();
    assert.equal(ed.project.frame.pad, 50);
    mock.restoreAll();
  });

  test('an edit that normalises to the same project adds no step and no save', () => {
    const { ed } = readyEditor();
    ed.setOpt('frame.pad', 900);
    const steps = ed.undo.length;
    ed.setOpt('frame.pad', 400);
    assert.equal(ed.undo.length, steps);
    clearTimeout(ed.saveTimer);
  });

  test('a project from a newer version is edited but never saved', async () => {
    const { app, ed } = readyEditor();
    ed.newer = true;
    ed.setOpt('frame.pad', 10);
    await ed.flush();
    assert.deepEqual(sent(app, 'video_project_save'), []);
  });

  test('a failed save is reported and the next one clears it', async () => {
    let fail = true;
    const { app, ed } = readyEditor({ video_project_save: () => (fail ? new Error('нет места') : null) });
    ed.setOpt('frame.pad', 10);
    await ed.flush();
    assert.equal(app.state.vEd.saveError, 'Правки не сохранились.');
    fail = false;
    ed.setOpt('frame.pad', 12);
    await ed.flush();
    assert.equal(app.state.vEd.saveError, '');
    assert.equal(sent(app, 'video_project_save').pop().project.frame.pad, 12);
  });
});

describe('pieces', () => {
  test('"Удалить кусок" without a split does nothing; after one it cuts, and "Вернуть" restores that range', () => {
    const { app, ed } = readyEditor();
    ed.removePiece();
    assert.deepEqual(ed.project.cuts, []);
    app.videoRef.currentTime = 4;
    ed.split();
    app.videoRef.currentTime = 6;
    ed.removePiece();
    assert.deepEqual(ed.project.cuts, [{ from: 4000, to: 10000 }]);
    assert.deepEqual(app.toasts.pop(), ['info', 'Кусок вырезан']);
    ed.restoreRange(4000, 10000);
    assert.deepEqual(ed.project.cuts, []);
    clearTimeout(ed.saveTimer);
  });
  test('restoring a range takes it out of merged cuts only', () => {
    assert.deepEqual(withoutRange([{ from: 0, to: 5000 }], 1000, 2000), [{ from: 0, to: 1000 }, { from: 2000, to: 5000 }]);
  });
  test('stepping stays inside the video', () => {
    const { app, ed } = readyEditor();
    app.videoRef.currentTime = 0;
    ed.stepFrame(-1);
    assert.equal(app.videoRef.currentTime, Math.round(0.5 / 30 * 1000) / 1000);
    app.videoRef.currentTime = 9.99;
    ed.stepFrame(1);
    assert.equal(app.videoRef.currentTime, Math.round(299.5 / 30 * 1000) / 1000);
  });
  test('a seek before the first frame waits for it, and a split meanwhile cuts where the seek goes', () => {
    const { app, ed } = readyEditor();
    const video = new EventTarget();
    Object.assign(video, { readyState: 1, currentTime: 0, paused: true, pause() {}, style: {} });
    app.videoRef = video;
    ed.seek(1500);
    ed.seek(2500);
    assert.equal(video.currentTime, 0);
    ed.split();
    assert.deepEqual(ed.project.splits, [2500]);
    video.readyState = 2;
    video.dispatchEvent(new Event('loadeddata'));
    assert.equal(video.currentTime, 2.5);
    assert.equal(ed.playheadMs(), 2500);
    clearTimeout(ed.saveTimer);
  });
  test('the camera follows a paused stage sought again while its own seek ran', () => {
    const { app, ed } = readyEditor();
    ed.camera = { path: '/rec/a.camera.mp4', w: 640, h: 480, offset: 0 };
    const cam = new EventTarget();
    Object.assign(cam, { readyState: 4, currentTime: 0, seeking: false, paused: true, duration: 10, pause() {}, style: {} });
    ed.refs.camVideo.current = cam;
    ed.seek(1000);
    assert.equal(cam.currentTime, 1);
    cam.seeking = true;
    ed.seek(3000);
    ed.seek(4000);
    assert.equal(cam.currentTime, 1);
    cam.seeking = false;
    cam.dispatchEvent(new Event('seeked'));
    assert.equal(cam.currentTime, 4);
    clearTimeout(ed.saveTimer);
  });
  test('format switches set the height and frame rate', () => {
    const { ed } = readyEditor();
    ed.setFormat('gif');
    assert.deepEqual([ed.project.export.height, ed.project.export.fps], [540, 15]);
    ed.setFormat('mp4');
    assert.deepEqual([ed.project.export.height, ed.project.export.fps], [1080, 30]);
    assert.equal(formatHeight(ed.project, 'webp'), 540);
    clearTimeout(ed.saveTimer);
  });
});

describe('exports', () => {
  test('a done state disappears at the next edit; a running one does not', () => {
    const { ed } = readyEditor();
    ed.onExport({ key: ed.key, state: 'done', pct: 1, path: '/o.mp4' }, true);
    ed.setOpt('frame.pad', 10);
    assert.equal(ed.exports[ed.key], undefined);
    ed.onExport({ key: ed.key, state: 'running', pct: 0.5 }, true);
    ed.setOpt('frame.pad', 20);
    assert.equal(ed.exports[ed.key].pct, 50);
    clearTimeout(ed.saveTimer);
  });
  test('starting while the same recording exports does nothing', async () => {
    const { app, ed } = readyEditor();
    ed.onExport({ key: ed.key, state: 'queued', pct: 0 }, true);
    await ed.startExport();
    assert.deepEqual(sent(app, 'video_export_suggest'), []);
  });
  test('a closed save dialog starts nothing; a refused start shows the native reason', async () => {
    const { app, ed } = readyEditor({ video_export_suggest: '/out/a.mp4', video_export_start: new Error('Не найден FFmpeg') });
    app.backend.dialog = { save: async () => null };
    await ed.startExport();
    assert.equal(ed.exports[ed.key], undefined);
    app.backend.dialog = { save: async () => '/out/a.mp4' };
    globalThis.OffscreenCanvas = undefined;
    await ed.startExport();
    assert.equal(ed.exports[ed.key].state, 'error');
  });
});

describe('filter chains', () => {
  const plugin = { path: '/home/u/.vst3/Eq.vst3', cid: CID, name: 'Eq' };
  test('the 33rd filter is refused with a toast', () => {
    const filters = Array.from({ length: 32 }, (_, i) => ({ id: 'f' + i, type: 'invert' }));
    const { app, ed } = readyEditor({}, { sound: { filters: { mic: filters } } });
    ed.filters.open('mic');
    ed.filters.addFilter('mic', 'gain');
    assert.equal(ed.project.sound.filters.mic.length, 32);
    assert.deepEqual(app.toasts.pop(), ['info', 'Больше 32 фильтров на дорожку не поставить']);
    clearTimeout(ed.saveTimer);
  });
  test('renaming to the title drops the label; the "Гейт" preset sets ratio 10 and release 125', () => {
    const { ed } = readyEditor({}, { sound: { filters: { mic: [{ id: 'e', type: 'expander', label: 'Мой' }] } } });
    ed.filters.rename('mic', 'e', 'Экспандер');
    ed.filters.setParam('mic', 'e', 'presets', 'gate');
    const f = ed.project.sound.filters.mic[0];
    assert.deepEqual([f.label, f.ratio, f.release_time], [undefined, 10, 125]);
    clearTimeout(ed.saveTimer);
  });
  const stale = { id: 's', type: 'vst3', path: '/home/u/.vst3/Gone.vst3', cid: CID, name: 'Gone' };
  const crafted = { id: 'c', type: 'vst3', path: '/tmp/evil.so', cid: CID, name: 'Eq' };
  for (const [name, f] of [['a stale path', stale], ['a crafted path', crafted]]) {
    test(`${name} never reaches the plug-in host, the listening clip or the export`, async () => {
      const { app, ed } = readyEditor({ vst_list: { plugins: [plugin] }, audio_filters_preview: { path: '/tmp/clip.wav' } },
        { sound: { filters: { mic: [f, { id: 'g', type: 'gain', db: 3 }] } } });
      ed.filters.open('mic', f.id);
      await settle();
      await ed.filters.openPlugin('mic', f);
      assert.deepEqual(sent(app, 'vst_edit'), []);
      assert.deepEqual(app.toasts.pop(), ['info', 'Плагина нет в папке плагинов — выберите другой']);
      const row = filtersVals(ed.filters, app.state.vstList).rows.find((r) => r.id === f.id);
      assert.equal(row.bad, true);
      await ed.filters.preview(true);
      assert.deepEqual(sent(app, 'audio_filters_preview')[0].filters.map((x) => x.id), ['g']);
      const { exportPlan } = await pageModule('video-plan.js');
      const plan = await exportPlan(ed.project, null, null, { plugins: await ed.pluginCatalogue(ed.project) });
      assert.deepEqual(plan.filters.mic.map((x) => x.id), ['g']);
      // The program plays the clip.
      assert.deepEqual(sent(app, 'preview_sound').map((w) => [w.tracks.map((t) => t.path), w.playing]), [[['/tmp/clip.wav'], true]]);
      ed.filters.stopPreview();
      clearTimeout(ed.saveTimer);
    });
  }
  test('a plug-in of the scanned list opens its window with its own path and cid', async () => {
    const good = { id: 'p', type: 'vst3', ...plugin };
    const { app, ed } = readyEditor({ vst_list: { plugins: [plugin] } }, { sound: { filters: { mic: [good] } } });
    ed.filters.open('mic');
    await settle();
    await ed.filters.openPlugin('mic', ed.project.sound.filters.mic[0]);
    assert.deepEqual(sent(app, 'vst_edit'), [{ key: ed.key, track: 'mic', id: 'p', path: plugin.path, cid: CID, name: 'Eq' }]);
  });
});

describe('video defaults', () => {
  test('two chain edits 300 ms apart make one save', async () => {
    const app = scriptedApp();
    const d = new VideoDefaults(app);
    d.adopt({ frame: { pad: 10 } });
    d.editChain('mic', (l) => [...l, { id: 'a1', type: 'gain', db: 2 }]);
    await new Promise((r) => setTimeout(r, 300));
    d.editChain('mic', (l) => [...l, { id: 'a2', type: 'invert' }]);
    await new Promise((r) => setTimeout(r, 700));
    const saves = sent(app, 'video_defaults_save');
    assert.equal(saves.length, 1);
    assert.deepEqual(saves[0].defaults.sound.filters.mic.map((f) => f.id), ['a1', 'a2']);
    assert.equal(saves[0].key, null);
  });
  test('the test take sends scanned plug-ins only; a stale and a crafted path are marked and left out', async (t) => {
    const good = { path: '/home/u/.vst3/Eq.vst3', cid: CID, name: 'Eq' };
    const app = scriptedApp({
      filters_test_record: { tracks: ['mic'] }, vst_list: { plugins: [good] }, audio_filters_preview: { path: '/tmp/clip.wav' },
    });
    const d = new VideoDefaults(app);
    d.adopt({ sound: { filters: { mic: [
      { id: 'p', type: 'vst3', ...good },
      { id: 's', type: 'vst3', path: '/home/u/.vst3/Gone.vst3', cid: CID, name: 'Gone' },
      { id: 'c', type: 'vst3', path: '/tmp/evil.so', cid: CID, name: 'Eq' },
      { id: 'g', type: 'gain', db: 3 },
    ] } } });
    // A failed check must not leave the take's timers running: node would never end the file.
    t.after(() => d.stopTest());
    await d.test();
    const [on, off] = sent(app, 'audio_filters_preview');
    assert.deepEqual([on.key, on.track, on.filters.map((f) => f.id), off.filters], [':defaults', 'mic', ['p', 'g'], []]);
    assert.deepEqual(sent(app, 'vst_list').length, 1);
    const errors = app.state.fltDef.fltErrors;
    assert.deepEqual(Object.keys(errors).sort(), ['c', 's']);
    assert.equal(d.testState().state, 'playing');
  });
  test('a take of the microphone alone plays one track; "Без" goes on from the same moment without filters', async (t) => {
    let ended = false;
    const app = scriptedApp({
      filters_test_record: { tracks: ['mic'] },
      audio_filters_preview: (a) => ({ path: `/tmp/${a.track}-${a.filters.length ? 'on' : 'off'}.wav` }),
      preview_sound: (w) => ({ playing: w.playing && !ended, ended: w.playing && ended, at: w.at, levels: {} }),
    });
    const d = new VideoDefaults(app);
    d.adopt({ sound: { filters: { mic: [{ id: 'g', type: 'gain', db: 3 }], sys: [{ id: 'e', type: 'eq' }] } } });
    t.after(() => d.stopTest());
    await d.test();
    const wishes = () => sent(app, 'preview_sound').map((w) => ({ paths: w.tracks.map((t) => t.path), playing: w.playing, at: w.at, player: w.player }));
    const [first] = wishes();
    assert.deepEqual([first.paths, first.playing], [['/tmp/mic-on.wav'], true]);
    assert.ok(first.at < 0.05, JSON.stringify(first));
    const waited = performance.now();
    await new Promise((r) => setTimeout(r, 300));
    // A timer may fire a fraction of a millisecond before the page's clock says it is due.
    const switchedAt = (performance.now() - waited) / 1000;
    d.switchTo('off');
    const told = wishes();
    // The take left stops; the other clip plays on from the same moment.
    const left = told.findIndex((w) => !w.playing);
    assert.deepEqual(told[left].paths, ['/tmp/mic-on.wav']);
    const next = told.slice(left + 1).find((w) => w.playing);
    assert.deepEqual(next.paths, ['/tmp/mic-off.wav']);
    assert.ok(next.at >= switchedAt - 0.01 && next.at < 0.6, JSON.stringify(next));
    assert.notEqual(next.player, first.player);
    assert.deepEqual(d.testState(), { state: 'playing', which: 'off' });
    // A take that ran out is told so by the program, and its player stops.
    ended = true;
    await new Promise((r) => setTimeout(r, 350));
    assert.equal(d.testState().state, 'ready');
    assert.equal(wishes().at(-1).playing, false);
  });
  test('a take whose clip the program will not play says so and stops', async () => {
    const app = scriptedApp({
      filters_test_record: { tracks: ['mic'] }, audio_filters_preview: { path: '/tmp/gone.wav' }, preview_sound: new Error('Файл не найден'),
    });
    const d = new VideoDefaults(app);
    d.adopt({ sound: { filters: { mic: [{ id: 'g', type: 'gain', db: 3 }] } } });
    await d.test();
    await settle();
    assert.equal(d.testState().state, 'idle');
    assert.match(JSON.stringify(app.toasts), /Проба звука не прочиталась/);
    assert.equal(d.take, null);
  });
  test('a look without filters is adopted with three empty chains', () => {
    const app = scriptedApp();
    new VideoDefaults(app).adopt({ sound: { mic: 90 } });
    assert.deepEqual(app.state.videoDefaults.sound, { mic: 90, filters: { mic: [], sys: [], mix: [] } });
  });
  test('a failed load keeps an empty look', async () => {
    const app = scriptedApp({ video_defaults_get: new Error('нет') });
    await new VideoDefaults(app).load(app.backend);
    assert.deepEqual(app.state.videoDefaults.sound.filters, { mic: [], sys: [], mix: [] });
  });
});

describe('loading a recording', () => {
  const job = { id: 1, file: '/rec/a.mp4', videoPath: '/rec/a.mp4', status: 'done', aiMode: 'video' };
  const source = { exists: true, path: '/rec/a.mp4', size: 10, mtime: 20 };
  // The frame player's stream of the recording, as `video_frames_open` gave it.
  const framesOf = (file, w, h, ms) => ({ file, base: 'vlvideo://localhost/' + file + '/', w, h, ms, fps: 30 });
  const shown = framesOf('/rec/a.mp4', 1920, 1080, 10000);
  const load = async (answers, state = { videoFrames: shown }, before = () => {}) => {
    const app = scriptedApp(answers, { videoSrc: 'asset://a', ...state });
    const ed = new VideoEditor(app);
    app.videoEd = ed;
    app.activeJob = () => job;
    before(app);
    await ed.load(job);
    return { app, ed };
  };
  const cases = [
    ['an unreadable project shows the native text', { video_project_get: new Error('Правка не читается') }, { status: 'error', message: 'Правка не читается' }],
    ['a missing video', { video_project_get: { source: { exists: false } } }, { status: 'missing' }],
    ['a project of a newer version opens, marked', { video_project_get: { source, project: { newer: true } } }, { status: 'ready', newer: true }],
    ['a replaced video asks what to do', { video_project_get: { source: { ...source, size: 11 }, project: { v: 2, source: { size: 10, mtime: 20 } } } }, { status: 'changed' }],
  ];
  for (const [name, answers, want] of cases) {
    test(name, async () => {
      const { app } = await load(answers);
      for (const [k, v] of Object.entries(want)) assert.equal(app.state.vEd[k], v, k);
    });
  }
  // The previous recording's player stays on the page (and the stage's
  // element keeps its numbers) until this recording's frames are open.
  test('a recording opened after another takes its own size and length, never the player left from before', async () => {
    const { ed } = await load({ video_project_get: { source, project: null } }, { videoFrames: null }, (app) => {
      app.videoRef = { localName: 'vl-frames', isConnected: false, videoWidth: 300, videoHeight: 200, duration: 19.17, readyState: 4 };
      setTimeout(() => app.setState({ videoFrames: framesOf('/rec/b.mp4', 300, 200, 19170) }), 150);
      setTimeout(() => app.setState({ videoFrames: shown }), 400);
    });
    assert.deepEqual([ed.status, ed.project.source.w, ed.project.source.h, ed.project.source.ms, ed.project.trim.end, ed.project.crop.w, ed.project.export.height],
      ['ready', 1920, 1080, 10000, 10000, 1920, 1080]);
  });
  test('a player on another file is turned to the edited one', async () => {
    const asked = [];
    const { ed } = await load({ video_project_get: { source, project: null } }, { videoFrames: framesOf('/rec/other.mp4', 300, 200, 5000) }, (app) => {
      app.loadVideoSrc = async (row, only) => {
        asked.push(only);
        app.setState({ videoFrames: shown });
      };
    });
    assert.deepEqual([asked, ed.status, ed.project.source.ms], [['/rec/a.mp4'], 'ready', 10000]);
  });
  // An earlier run saved this unchanged file's edit with another recording's numbers.
  const foreign = { v: 2, source: { ...source, w: 300, h: 200, ms: 19170 }, trim: { start: 0, end: 19170 }, crop: { x: 0, y: 0, w: 300, h: 200 }, splits: [4000] };
  const mended = [
    ['what spanned the other recording spans this one', foreign, { start: 0, end: 10000 }, { x: 0, y: 0, w: 1920, h: 1080 }],
    ['the user\'s own trim start and crop stay', { ...foreign, trim: { start: 1000, end: 19170 }, crop: { x: 10, y: 20, w: 200, h: 100 } }, { start: 1000, end: 10000 }, { x: 10, y: 20, w: 200, h: 100 }],
    ['a project of this file\'s own numbers is kept as it is', { ...foreign, source: { ...source, w: 1920, h: 1080, ms: 10000 }, trim: { start: 0, end: 8000 } }, { start: 0, end: 8000 }, { x: 0, y: 0, w: 300, h: 200 }],
  ];
  for (const [name, project, trim, crop] of mended) {
    test(name, async () => {
      const { ed } = await load({ video_project_get: { source, project } });
      assert.deepEqual([ed.status, ed.project.trim, ed.project.crop, ed.project.splits, ed.project.source.ms], ['ready', trim, crop, [4000], 10000]);
    });
  }
  test('a mended project is saved with the file\'s own numbers', async () => {
    const { app } = await load({ video_project_get: { source, project: foreign } });
    await new Promise((resolve) => setTimeout(resolve, 600));
    const saves = sent(app, 'video_project_save');
    assert.equal(saves.length, 1);
    assert.deepEqual([saves[0].project.source.w, saves[0].project.source.ms, saves[0].project.trim.end], [1920, 10000, 10000]);
  });
  // Only the program's decoder reads the camera in the window: a first
  // picture that is late opens a fresh frame player, never the engine's element.
  test('a camera bubble whose first picture never came opens its frames afresh, three times in all', async () => {
    const cameraAnswers = { video_camera_info: { path: '/rec/a.camera.mp4', w: 320, h: 240, offset_ms: 0 }, video_frames_open: { sid: 'cam1', ms: 10000, w: 320, h: 240 } };
    const { app, ed } = await load({ video_project_get: { source, project: null }, ...cameraAnswers });
    await settle();
    const opened = () => sent(app, 'video_frames_open').filter((a) => a.file === '/rec/a.camera.mp4').length;
    assert.deepEqual([opened(), app.state.vEd.webcam.frames.file], [1, '/rec/a.camera.mp4']);
    ed.cameraFramesGaveUp();
    assert.equal(app.state.vEd.webcam.frames, null, 'the player that gave up is taken away first');
    await settle();
    assert.deepEqual([opened(), app.state.vEd.webcam.frames.w], [2, 320]);
    ed.cameraFramesGaveUp();
    await settle();
    ed.cameraFramesGaveUp();
    await settle();
    assert.deepEqual([opened(), app.state.vEd.webcam.frames], [3, false]);
  });
  test('a new recording takes the look of the defaults, an empty microphone chain after live filters, and the export sound mix', async () => {
    const defaults = { frame: { pad: 20 }, sound: { filters: { mic: [{ id: 'g1', type: 'gain', db: 3 }], sys: [{ id: 'g2', type: 'gain' }] } }, export: { format: 'gif', fps: 12 } };
    const { ed } = await load({ video_project_get: { source, project: null, defaults, mic_live: { chain: [] } } });
    const p = ed.project;
    assert.deepEqual([p.frame.pad, p.sound.filters.mic, p.sound.filters.sys.length, p.export.format, p.export.fps, p.export.height, p.export.audio],
      [20, [], 1, 'gif', 12, 540, 'mix']);
  });
});
