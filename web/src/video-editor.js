// The controller of the "Видео" tab: which recording is edited, its project
// with undo and saving, the look defaults, every editing operation, the keys
// and the exports. The preview half (layers, per-frame placement, timeline
// pointer) lives in video-preview.js and is mixed into the same object.
import * as TL from './video-timeline.js';
import { needsBackdrop, exportPlan, spotMasks } from './video-plan.js';
import {
  makeCanvas, pngBase64, paintBackdrop, paintMask, paintRippleSprite, paintCursorSprite, paintSpotMask, paintWebcamMask, paintWebcamRing,
} from './video-paint.js';
import { pluginKnown, PLUGIN, TRACK_KEYS } from './audio-filters.js';
import { FilterChains } from './filter-chains.js';
import { previewMethods } from './video-preview.js';
import { errText, isVideoPath, mediaTime } from './util.js';
import { openFrames } from './frames-open.js';

export const SAVE_DELAY_MS = 500;
export const DEFAULTS_DELAY_MS = 800;
export const MAX_UNDO = 100;
export const GROUP_MS = 800;
const META_WAIT_MS = 10000;
// A player that knows nothing of its file yet, and has no error, is waited for
// longer: on a busy machine its first numbers can take more than the usual wait.
const META_LOADING_MS = 60000;
// Times the camera's frames are opened before its bubble stays dark.
const CAMERA_OPENS = 3;
const LIVE = ['preparing', 'queued', 'waiting', 'running'];
const copy = (v) => JSON.parse(JSON.stringify(v));
let idCounter = 0;

export function newBlockId(lane) {
  return lane[0] + Date.now().toString(36).slice(-5) + (idCounter++).toString(36);
}

// The job a tab edits: a finished recording with video, or an imported video file.
export function importedVideo(job) {
  return !!job && !job.videoPath && (job.kind || 'file') === 'file' && (isVideoPath(job.file) || isVideoPath(job.compressedPath));
}

export function editKey(job) {
  return job ? job.baseKey || job.file : null;
}

// Default export height of a format: MP4 the source height, GIF and WebP a stage at most 960 wide.
export function formatHeight(p, format) {
  if (format === 'mp4') return TL.clamp(TL.floorEven(Math.min(p.source.h, 2160)), 144, 2160);
  const st = TL.stageSize(p);
  return Math.max(144, TL.floorEven(Math.min(960, st.w) * st.h / st.w));
}

// Cuts with one range taken out again, even where it merged with neighbours.
export function withoutRange(cuts, from, to) {
  const out = [];
  for (const c of cuts) {
    if (c.to <= from || c.from >= to) out.push(c);
    else {
      if (c.from < from) out.push({ from: c.from, to: from });
      if (c.to > to) out.push({ from: to, to: c.to });
    }
  }
  return out;
}

export class VideoEditor {
  constructor(app) {
    this.app = app;
    this.seq = 0;
    this.key = null;
    this.project = null;
    this.status = 'idle';
    this.newer = false;
    this.trail = null;
    this.camera = null;
    this.undo = [];
    this.redo = [];
    this.group = '';
    this.groupAt = 0;
    this.gesture = false;
    this.saveTimer = null;
    this.defaultsTimer = null;
    this.lastLook = '';
    this.exports = {};
    this.prep = {};
    this.bgImage = null;
    Object.assign(this, previewMethods(this));
    this.filters = new FilterChains(app, {
      name: 'fltEd',
      key: () => this.key,
      chains: () => (this.status === 'ready' && this.project ? this.project.sound.filters : null),
      edit: (track, fn, group) => this.edit((p) => { p.sound.filters[track] = fn(p.sound.filters[track]); }, { group: group || 'flt-' + track }),
      previewAt: () => this.playheadMs(),
      onPluginSaved: () => this.scheduleDefaults(true),
    });
  }

  v() {
    return this.app.state.vEd || {};
  }

  set(patch) {
    this.app.setState((s) => ({ vEd: { ...(s.vEd || {}), ...patch } }));
  }

  // --- life ------------------------------------------------------------------------------

  tabShown() {
    const job = this.app.activeJob && this.app.activeJob();
    return this.app.state.screen === 'job' && !!job && job.aiMode === 'video' && editKey(job) === this.key;
  }

  wanted() {
    const s = this.app.state;
    if (s.screen !== 'job') return null;
    const job = this.app.activeJob && this.app.activeJob();
    if (!job || job.status !== 'done' || job.recording) return null;
    const key = editKey(job);
    if (job.videoPath || (importedVideo(job) && (job.aiMode === 'video' || key === this.key))) return { job, key };
    return null;
  }

  sync() {
    const want = this.wanted();
    const key = want ? want.key : null;
    if (key !== this.key) {
      this.flush();
      if (want) this.load(want.job);
      else if (this.key !== null || this.v().status !== 'idle') this.reset();
    }
    this.syncView();
  }

  reset() {
    this.seq++;
    this.dropView();
    this.key = null;
    this.project = null;
    this.status = 'idle';
    this.trail = null;
    this.camera = null;
    this.undo = [];
    this.redo = [];
    if (Object.keys((this.filters.st() || {}).vstOpen || {}).length) this.app.backend.vstEditCloseAll().catch(() => {});
    this.filters.close();
    this.set({ key: null, status: 'idle', project: null, layers: null, sel: null });
  }

  async load(job) {
    this.reset();
    const seq = this.seq;
    const key = editKey(job);
    const bridge = this.app.backend;
    this.key = key;
    this.status = 'loading';
    this.set({
      key, status: 'loading', project: null, newer: false, imported: importedVideo(job), cursor: false, cursorHidden: false, webcam: null, thumbs: 'loading',
      sel: null, cropMode: false, canUndo: false, canRedo: false, saveError: '', layers: null, bgSrc: '', musicPath: {}, exp: this.exports[key] || null,
      panelTab: this.v().panelTab || 'bg', tlZoom: 1, dragging: '',
    });
    const fail = (message) => {
      if (seq !== this.seq) return;
      this.status = 'error';
      this.set({ status: 'error', message });
    };
    let got;
    try {
      got = (await bridge.videoProjectGet(key)) || {};
    } catch (err) {
      return fail(errText(err, 300));
    }
    if (seq !== this.seq) return undefined;
    if (!got.source || !got.source.exists) {
      this.status = 'missing';
      this.set({ status: 'missing' });
      return undefined;
    }
    // The player must show exactly the file the native side edits.
    if (!this.app.state.videoSrc && this.app.loadVideoSrc) {
      await this.app.loadVideoSrc(job, importedVideo(job) ? got.source.path : undefined);
      if (seq !== this.seq) return undefined;
    }
    const meta = await this.waitMeta(seq, key, job, got.source.path);
    if (seq !== this.seq) return undefined;
    if (!meta) return fail('Ролик не открылся.');
    if (meta.other) return fail('Видео не открылось.');
    const source = { path: got.source.path, size: got.source.size, mtime: got.source.mtime, ...meta };
    const saved = got.project;
    let project;
    let status = 'ready';
    let mended = false;
    this.newer = !!(saved && saved.newer);
    if (saved && !saved.newer && TL.sourceChanged(saved, source)) {
      status = 'changed';
      project = TL.defaultProject(source);
    } else if (saved && !saved.newer) {
      // An earlier run may have saved this file's edit with another recording's numbers.
      mended = TL.foreignSource(saved, source);
      project = TL.normalizeProject(mended ? TL.refitted(saved, source) : saved, source);
    } else {
      project = TL.defaultProject(source);
      if (!saved) {
        project = TL.withLook(project, got.defaults, got.bg || null);
        if (got.mic_live && project.sound && project.sound.filters) project.sound.filters.mic = [];
        project = TL.normalizeProject(project, source);
      }
    }
    project = this.fixed(project);
    project.export.height = formatHeight(project, project.export.format);
    project.export.audio = 'mix';
    // The music copies beside the recording, by file name: the program plays them.
    const musicPath = {};
    for (const p of got.music || []) musicPath[String(p).split(/[\\/]/).pop()] = p;
    this.project = project;
    this.status = status;
    this.set({
      status, project, newer: this.newer, cursor: !!got.cursor, micLive: got.mic_live || null, micClean: !!got.mic_clean,
      bgSrc: project.background.image ? bridge.fileSrc(project.background.image) : '', musicPath,
    });
    this.loadCamera(seq, key);
    this.loadSound(seq, key);
    if (got.cursor) this.loadTrail(seq, key);
    if (mended) this.scheduleSave();
    this.repaint();
    this.loadThumbs(seq, key, project.source.ms);
    return undefined;
  }

  // The edited file's size and length as its player knows them; {other:
  // true} when the player keeps showing another file.
  async waitMeta(seq, key, job, path) {
    let asked = false;
    let switched = false;
    let deadline = Date.now() + META_WAIT_MS;
    const loadingDeadline = Date.now() + META_LOADING_MS;
    while (seq === this.seq) {
      // The player may turn to a preview copy or stream while we wait: the file's own numbers then.
      if (this.app.state.videoIsPreviewCopy && !asked) {
        asked = true;
        try {
          const m = await this.app.backend.videoSourceMeta(key);
          if (m && m.w >= 2 && m.h >= 2 && m.ms > 0) return { w: m.w, h: m.h, ms: Math.round(m.ms) };
        } catch {
          // falls back to the player's own numbers
        }
        if (seq !== this.seq) return null;
      }
      const frames = this.app.state.videoFrames;
      if (frames && frames.file === path && frames.w >= 2 && frames.h >= 2 && frames.ms > 0) {
        return { w: frames.w, h: frames.h, ms: Math.round(frames.ms) };
      }
      if (frames && frames.file !== path && !switched && this.app.loadVideoSrc) {
        switched = true;
        await this.app.loadVideoSrc(job, path);
        if (seq !== this.seq) return null;
        continue;
      }
      // The engine's element only once the frame player gave the file up: an
      // element left from the recording shown before knows that one's numbers.
      const el = frames === false && this.app.videoRef && this.app.videoRef.localName === 'video' ? this.app.videoRef : null;
      if (el && el.isConnected && el.videoWidth >= 2 && el.videoHeight >= 2 && Number.isFinite(el.duration) && el.duration > 0) {
        return { w: el.videoWidth, h: el.videoHeight, ms: Math.round(el.duration * 1000) };
      }
      if (this.app.state.previewPct != null) deadline = Date.now() + META_WAIT_MS;
      const reading = frames == null || (el && !el.error && el.readyState === el.HAVE_NOTHING);
      if (Date.now() > deadline && !(reading && Date.now() < loadingDeadline)) return frames ? { other: true } : null;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return null;
  }

  async loadCamera(seq, key) {
    try {
      const c = await this.app.backend.videoCameraInfo(key);
      if (seq !== this.seq || !c || !c.path) return;
      const camera = { path: c.path, w: c.w, h: c.h, offset: (c.offset_ms || 0) / 1000, opened: 0 };
      this.camera = camera;
      this.set({ webcam: { w: c.w, h: c.h, frames: null } });
      this.repaint();
      await this.openCameraFrames(seq, camera);
    } catch {
      // no camera: the feature stays off
    }
  }

  // The bubble is drawn by the program's decoder as the stage is: the
  // engine's element reads no file of the program's in this window, and
  // seeked with the stage it could freeze it. Without frames the bubble
  // stays dark; the export reads the file itself.
  async openCameraFrames(seq, camera) {
    camera.opened++;
    const { frames } = await openFrames(this.app.backend, camera.path);
    if (seq !== this.seq || this.camera !== camera) return;
    this.set({ webcam: { ...this.v().webcam, frames } });
    this.repaint();
  }

  // The bubble's first picture never came (on a busy machine it can take
  // longer than its player waits): a fresh player opens its frames again, a few times.
  cameraFramesGaveUp() {
    const camera = this.camera;
    if (!camera) return;
    const retry = camera.opened < CAMERA_OPENS;
    this.set({ webcam: { ...this.v().webcam, frames: retry ? null : false } });
    if (retry) this.openCameraFrames(this.seq, camera).catch(() => {});
  }

  async loadTrail(seq, key) {
    try {
      const text = await this.app.backend.videoCursorRead(key);
      if (seq !== this.seq) return;
      this.trail = TL.parseTrack(text);
      this.set({ cursor: this.trail.n > 0, cursorHidden: this.trail.n > 0 && this.trail.hidden });
      this.repaint();
    } catch {
      if (seq === this.seq) this.set({ cursor: false });
    }
  }

  fixed(p) {
    p.frame.chrome = 'none';
    return p;
  }

  // --- edits and history -----------------------------------------------------------------

  edit(fn, { group = '' } = {}) {
    if (this.status !== 'ready' || !this.project) return;
    const prev = this.project;
    const draft = copy(prev);
    fn(draft);
    const next = this.fixed(TL.normalizeProject(draft, prev.source));
    if (JSON.stringify(next) === JSON.stringify(prev)) return;
    const now = Date.now();
    const same = group && group === this.group && (this.gesture || now - this.groupAt < GROUP_MS);
    if (!same) {
      this.undo.push(prev);
      if (this.undo.length > MAX_UNDO) this.undo.shift();
    }
    this.group = group;
    this.groupAt = now;
    this.redo = [];
    this.apply(next);
    this.scheduleDefaults(false);
  }

  apply(p) {
    this.project = p;
    const exp = this.exports[this.key];
    if (exp && ['done', 'error', 'cancelled'].includes(exp.state)) delete this.exports[this.key];
    this.set({ project: p, canUndo: this.undo.length > 0, canRedo: this.redo.length > 0, exp: this.exports[this.key] || null });
    this.repaint();
    this.scheduleSave();
  }

  undoStep() {
    if (!this.undo.length || this.status !== 'ready') return;
    this.redo.push(this.project);
    this.group = '';
    this.apply(this.undo.pop());
  }

  redoStep() {
    if (!this.redo.length || this.status !== 'ready') return;
    this.undo.push(this.project);
    this.group = '';
    this.apply(this.redo.pop());
  }

  endGesture() {
    this.gesture = false;
    this.group = '';
  }

  scheduleSave() {
    clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => this.save(), SAVE_DELAY_MS);
  }

  async save() {
    clearTimeout(this.saveTimer);
    this.saveTimer = null;
    if (!this.key || !this.project || this.newer) return;
    try {
      await this.app.backend.videoProjectSave(this.key, this.project);
      if (this.v().saveError) this.set({ saveError: '' });
    } catch {
      this.set({ saveError: 'Правки не сохранились.' });
    }
  }

  flush() {
    if (this.saveTimer) return this.save();
    return Promise.resolve();
  }

  scheduleDefaults(force) {
    clearTimeout(this.defaultsTimer);
    const key = this.key;
    this.defaultsTimer = setTimeout(async () => {
      if (this.key !== key || this.status !== 'ready' || !this.project) return;
      const look = TL.lookOf(this.project);
      const text = JSON.stringify(look);
      if (!force && text === this.lastLook) return;
      this.lastLook = text;
      try {
        await this.app.backend.videoDefaultsSave(key, look);
        if (this.app.onVideoDefaults) this.app.onVideoDefaults(look);
      } catch {
        // defaults are a convenience
      }
    }, DEFAULTS_DELAY_MS);
  }

  startOver() {
    this.undo = [];
    this.redo = [];
    this.status = 'ready';
    this.set({ status: 'ready' });
    this.apply(this.fixed(TL.defaultProject(this.project.source)));
    this.save();
  }

  showAsIs() {
    this.status = 'ready';
    this.set({ status: 'ready' });
  }

  setOpt(path, value, group) {
    const [section, field] = path.split('.');
    this.edit((p) => { p[section][field] = value; }, { group: group || path });
  }

  setShadowOffset(x, y) {
    this.gesture = true;
    this.edit((p) => { p.frame.shadow_x = x; p.frame.shadow_y = y; }, { group: 'shadow-xy' });
  }

  setFormat(format) {
    this.edit((p) => {
      p.export.format = format;
      p.export.fps = format === 'mp4' ? 30 : 15;
      p.export.height = formatHeight({ ...p, export: { ...p.export, height: p.source.h } }, format);
    });
    this.set({ openSel: null });
  }

  // --- timeline --------------------------------------------------------------------------

  setTrim(edge, ms) {
    this.edit((p) => { p.trim[edge] = Math.round(ms); }, { group: 'trim-' + edge });
  }

  split() {
    const t = Math.round(this.playheadMs());
    this.edit((p) => { p.splits.push(t); });
  }

  removePiece() {
    const p = this.project;
    if (!p) return;
    const all = TL.pieces(p);
    if (all.length < 2) return;
    const sel = this.v().sel;
    const at = sel && sel.kind === 'piece' ? sel.ms : this.playheadMs();
    const piece = TL.pieceAt(at, p);
    if (!piece) return;
    this.edit((d) => { d.cuts.push({ from: piece.from, to: piece.to }); });
    this.set({ sel: null });
    this.app.addToast('Кусок вырезан', 'info', { label: 'Вернуть', onClick: () => this.restoreRange(piece.from, piece.to) });
  }

  restoreRange(from, to) {
    this.edit((p) => { p.cuts = withoutRange(p.cuts, from, to); });
  }

  restoreCut(i) {
    this.edit((p) => { p.cuts.splice(i, 1); });
  }

  restoreAll() {
    this.edit((p) => { p.cuts = []; });
  }

  setPieceSpeed(k, mute, all) {
    const p = this.project;
    const sel = this.v().sel;
    const list = all ? TL.pieces(p) : [TL.pieceAt(sel && sel.kind === 'piece' ? sel.ms : this.playheadMs(), p)].filter(Boolean);
    if (!list.length) return;
    this.edit((d) => { d.speed = TL.withPieceSpeed(d.speed, list, k, mute); });
  }

  stepFrame(dir, big) {
    const el = this.app.videoRef;
    const p = this.project;
    if (!el || !p) return;
    el.pause();
    const index = Math.floor(mediaTime(el) * TL.STEP_FPS + 0.000001);
    const last = Math.max(0, Math.ceil(p.source.ms / 1000 * TL.STEP_FPS) - 1);
    const target = TL.clamp(index + dir * (big ? TL.STEP_FPS : 1), 0, last);
    this.seek(Math.round((target + 0.5) / TL.STEP_FPS * 1000));
  }

  // --- blocks ----------------------------------------------------------------------------

  newBlock(lane, from, to) {
    const p = this.project;
    const b = { id: newBlockId(lane), from, to };
    const C = p.crop;
    if (lane === 'zoom') {
      const c = this.trail ? TL.cursorAt(from, this.trail) : null;
      const k = this.trail ? TL.trackScale(this.trail, p) : { x: 1, y: 1 };
      Object.assign(b, { level: p.zoom.level, x: Math.round(c && c.visible ? c.x * k.x : C.x + C.w / 2), y: Math.round(c && c.visible ? c.y * k.y : C.y + C.h / 2) });
    } else if (lane === 'camera') Object.assign(b, { layout: 'center', shape: p.webcam.shape, size: 60 });
    else if (lane === 'blur' || lane === 'spot') {
      const f = lane === 'blur' ? TL.BLUR_RECT : TL.SPOT_RECT;
      b.rect = { x: TL.evenRound(C.x + f[0] * C.w), y: TL.evenRound(C.y + f[1] * C.h), w: TL.evenRound(f[2] * C.w), h: TL.evenRound(f[3] * C.h) };
    }
    return b;
  }

  addBlock(lane, ms, range, extra) {
    const p = this.project;
    if (!p) return;
    if (lane === 'music' && !extra) {
      if (TL.effectFit(p, 'music', ms).reason) return;
      this.pickMusic(ms);
      return;
    }
    if (lane === 'camera' && !this.camera) return;
    const place = range || TL.proposeBlock(p, lane, ms, extra && extra.dur > 0 ? extra.dur : undefined);
    if (!place) {
      this.seek(ms);
      return;
    }
    const b = { ...this.newBlock(lane, place.from, place.to), ...(extra || {}) };
    this.edit((d) => { d.lanes[lane].push(b); });
    this.selectBlock(lane, b.id, b.from);
  }

  addAtPlayhead(lane) {
    const el = this.app.videoRef;
    if (el) el.pause();
    const ms = this.playheadMs();
    const fit = TL.effectFit(this.project, lane, ms);
    if (fit.reason) {
      this.app.addInfo(fitReasonText(lane, fit.reason));
      return;
    }
    if (lane === 'music') this.pickMusic(ms);
    else this.addBlock(lane, ms, fit);
  }

  pickEffect(kind, ms, range) {
    const fit = TL.effectFit(this.project, kind, ms, range);
    if (fit.reason) this.app.addInfo(fitReasonText(kind, fit.reason));
    else this.addBlock(kind, ms, fit);
  }

  selectBlock(lane, id, at) {
    this.set({ sel: { kind: 'block', lane, id }, openSel: null, panelTab: 'effects' });
    if (at != null) {
      const el = this.app.videoRef;
      if (el) el.pause();
      this.seek(at);
    }
  }

  selectFromList(lane, id) {
    const b = TL.laneOf(this.project, lane).find((x) => x.id === id);
    if (b) this.selectBlock(lane, id, b.from);
    if (b) this.scrollTo(b.from);
  }

  updateBlock(lane, id, patch, group) {
    this.edit((p) => {
      const b = p.lanes[lane].find((x) => x.id === id);
      if (b) Object.assign(b, patch);
    }, { group: group || `${lane}-${id}` });
  }

  removeBlock(lane, id) {
    this.edit((p) => { p.lanes[lane] = p.lanes[lane].filter((x) => x.id !== id); });
    this.set({ sel: null });
  }

  clearSelection() {
    if (this.v().sel) this.set({ sel: null });
  }

  zoomsFromClicks() {
    const list = this.trail ? TL.zoomBlocksFromClicks(this.trail, this.project) : [];
    if (!list.length) {
      this.app.addInfo(this.trail && TL.clicksFromTrack(this.trail).length ? 'Свободного места у кликов нет' : 'В записи нет кликов');
      return;
    }
    this.edit((p) => { for (const b of list) p.lanes.zoom.push({ ...b, id: newBlockId('zoom') }); });
    this.app.addToast('Приближений по кликам: ' + list.length, 'info', { label: 'Отменить', onClick: () => this.undoStep() });
  }

  async pickMusic(ms, replaceId) {
    const el = this.app.videoRef;
    if (el) el.pause();
    const bridge = this.app.backend;
    const key = this.key;
    let from;
    try {
      from = bridge.dialog && await bridge.dialog.open({ multiple: false, filters: [{ name: 'Звук', extensions: ['mp3', 'm4a', 'aac', 'wav', 'ogg', 'flac', 'opus'] }] });
    } catch (err) {
      this.app.addError(errText(err, 200));
      return;
    }
    if (!from || key !== this.key) return;
    let got;
    try {
      got = await bridge.videoMusicImport(key, Array.isArray(from) ? from[0] : from);
    } catch (err) {
      this.app.addError(errText(err, 200));
      return;
    }
    if (key !== this.key || !got) return;
    this.set({ musicPath: { ...(this.v().musicPath || {}), [got.file]: got.path } });
    const dur = got.dur || 0;
    if (replaceId) {
      this.updateBlock('music', replaceId, { file: got.file, name: got.name, dur, offset: 0 });
      return;
    }
    const place = TL.proposeBlock(this.project, 'music', ms, dur || 30000);
    if (!place) {
      this.app.addInfo('Здесь нет места для музыки');
      return;
    }
    this.addBlock('music', ms, place, { file: got.file, name: got.name || 'Музыка', dur });
  }

  // --- frame -----------------------------------------------------------------------------

  setBackground(patch) {
    this.edit((p) => { Object.assign(p.background, patch); });
  }

  toggleBackground() {
    const bg = this.project.background;
    if (bg.kind !== 'none') {
      this.lastKind = bg.kind;
      this.setBackground({ kind: 'none' });
    } else this.setBackground({ kind: this.lastKind || 'wallpaper' });
  }

  async pickBackgroundImage() {
    const bridge = this.app.backend;
    const key = this.key;
    try {
      const from = bridge.dialog && await bridge.dialog.open({ multiple: false, filters: [{ name: 'Картинка', extensions: ['png', 'jpg', 'jpeg', 'webp', 'bmp'] }] });
      if (!from || key !== this.key) return;
      const path = await bridge.videoBgImport(key, Array.isArray(from) ? from[0] : from);
      if (key !== this.key) return;
      this.set({ bgSrc: bridge.fileSrc(path) + '?' + Date.now() });
      this.setBackground({ kind: 'image', image: path });
    } catch (err) {
      this.app.addError(errText(err, 200));
    }
  }

  setCropSize(axis, value) {
    const n = Math.round(Number(String(value).replace(/[\s\u00a0]/g, '').replace(',', '.')));
    if (Number.isFinite(n)) {
      this.edit((p) => {
        const full = axis === 'w' ? p.source.w : p.source.h;
        const size = TL.clamp(n, TL.MIN_CROP, full);
        const pos = axis === 'w' ? 'x' : 'y';
        const centre = p.crop[pos] + p.crop[axis] / 2;
        p.crop[axis] = size;
        p.crop[pos] = TL.clamp(Math.round(centre - size / 2), 0, full - size);
      });
    }
    this.set({ fieldTick: (this.v().fieldTick || 0) + 1 });
  }

  setCropFull() {
    this.edit((p) => { p.crop = { x: 0, y: 0, w: p.source.w, h: p.source.h }; });
  }

  // A pointer drag on the stage: `move(dx, dy)` gets the movement in screen pixels.
  stageDrag(ev, dragging, move) {
    if (ev.button !== 0 || this.status !== 'ready') return;
    ev.preventDefault();
    ev.stopPropagation();
    const el = ev.currentTarget;
    if (el.setPointerCapture) el.setPointerCapture(ev.pointerId);
    const x0 = ev.clientX;
    const y0 = ev.clientY;
    this.gesture = true;
    this.set({ dragging });
    const onMove = (e) => move(e.clientX - x0, e.clientY - y0);
    const onUp = () => {
      el.removeEventListener('pointermove', onMove);
      el.removeEventListener('pointerup', onUp);
      el.removeEventListener('pointercancel', onUp);
      this.endGesture();
      this.set({ dragging: '' });
    };
    el.addEventListener('pointermove', onMove);
    el.addEventListener('pointerup', onUp);
    el.addEventListener('pointercancel', onUp);
  }

  // The bubble's place while dragged, outside camera blocks only; k = screen pixels per stage pixel.
  camDown(ev, k) {
    const p = this.project;
    if (!this.camera || TL.blockAt(TL.laneOf(p, 'camera'), this.playheadMs())) return;
    const r = TL.webcamRect(p, this.camera);
    if (!r) return;
    this.stageDrag(ev, 'cam', (dx, dy) => {
      const at = TL.webcamAt(this.project, this.camera, r.x + dx / k, r.y + dy / k, 8 / k);
      this.edit((d) => { d.webcam.at = at; }, { group: 'cam-move' });
    });
  }

  // The zoom's focus while its frame is dragged; k = screen pixels per source pixel.
  zoomDown(ev, id, k) {
    const b = TL.laneOf(this.project, 'zoom').find((x) => x.id === id);
    if (!b || b.follow) return;
    const fx = b.pts && b.pts.length ? b.pts[0][1] : b.x;
    const fy = b.pts && b.pts.length ? b.pts[0][2] : b.y;
    this.stageDrag(ev, 'region', (dx, dy) => this.updateBlock('zoom', id, { x: Math.round(fx + dx / k), y: Math.round(fy + dy / k), pts: [] }, 'focus-' + id));
  }

  // A blur or spotlight rectangle moved whole or by a handle (n, s, e, w and corners); k as above.
  regionDown(ev, lane, id, handle, k) {
    const b = TL.laneOf(this.project, lane).find((x) => x.id === id);
    if (!b) return;
    const r0 = b.rect;
    const W = TL.floorEven(this.project.source.w);
    const H = TL.floorEven(this.project.source.h);
    this.stageDrag(ev, 'region', (dxs, dys) => {
      const dx = dxs / k;
      const dy = dys / k;
      let { x, y, w, h } = r0;
      if (handle === 'move') {
        x = TL.clamp(x + dx, 0, W - w);
        y = TL.clamp(y + dy, 0, H - h);
      } else {
        if (handle.includes('w')) { const nx = TL.clamp(x + dx, 0, x + w - 16); w += x - nx; x = nx; }
        if (handle.includes('e')) w = TL.clamp(w + dx, 16, W - x);
        if (handle.includes('n')) { const ny = TL.clamp(y + dy, 0, y + h - 16); h += y - ny; y = ny; }
        if (handle.includes('s')) h = TL.clamp(h + dy, 16, H - y);
      }
      const rect = { x: TL.evenRound(x), y: TL.evenRound(y), w: TL.evenRound(w), h: TL.evenRound(h) };
      this.updateBlock(lane, id, { rect }, 'region-' + id);
    });
  }

  useCleanMic(on) {
    const live = this.v().micLive;
    this.edit((p) => {
      p.sound.mic_clean = on;
      if (on && !p.sound.filters.mic.length && live && Array.isArray(live.chain)) p.sound.filters.mic = live.chain;
    });
  }

  openFilters(track, sel) { this.filters.open(track, sel); }
  closeFilters() { this.filters.close(); }
  showFilterFailure(x) { this.filters.showFailure(x); }

  // --- keys ------------------------------------------------------------------------------

  onKey(e) {
    const s = this.app.state;
    const job = this.app.activeJob && this.app.activeJob();
    if (this.status !== 'ready' || !this.tabShown() || !job) return false;
    if ((this.filters.st() || {}).flt || s.anchorPop || s.confirm) return false;
    const t = e.target;
    if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return false;
    const mod = e.ctrlKey || e.metaKey;
    const v = this.v();
    if (mod && e.code === 'KeyZ') { e.preventDefault(); if (e.shiftKey) this.redoStep(); else this.undoStep(); return true; }
    if (mod && e.code === 'KeyY') { e.preventDefault(); this.redoStep(); return true; }
    if (e.key === 'Escape') {
      if (v.openSel) this.set({ openSel: null });
      else if (v.sel) this.set({ sel: null });
      else return false;
      return true;
    }
    if (mod || e.altKey) return false;
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') { e.preventDefault(); this.stepFrame(e.key === 'ArrowLeft' ? -1 : 1, e.shiftKey); return true; }
    if (e.code === 'KeyS') { e.preventDefault(); this.split(); return true; }
    if (e.key === 'Delete' || e.key === 'Backspace') {
      e.preventDefault();
      if (v.sel && v.sel.kind === 'block') this.removeBlock(v.sel.lane, v.sel.id);
      else this.removePiece();
      return true;
    }
    return false;
  }

  // --- export ----------------------------------------------------------------------------

  setExp(key, st) {
    if (st) this.exports[key] = st;
    else delete this.exports[key];
    if (key === this.key) this.set({ exp: st || null });
  }

  async startExport() {
    const p = this.project;
    const key = this.key;
    if (!p || !key || TL.outDuration(p) <= 0) return;
    const cur = this.exports[key];
    if (cur && LIVE.includes(cur.state)) return;
    const trail = this.trail;
    const camera = this.camera;
    const bgWait = this.wallpaperReady();
    bgWait.catch(() => {});
    const dest = await this.app.backend.askExportPath(key, p.export.format);
    if (!dest) return;
    const token = {};
    this.prep[key] = token;
    this.setExp(key, { state: 'preparing', pct: 0, key });
    const alive = () => this.prep[key] === token;
    try {
      const plugins = await this.pluginCatalogue(p);
      const plan = await exportPlan(p, trail, null, {
        webcam: camera ? { w: camera.w, h: camera.h } : null,
        plugins,
        onProgress: (f) => alive() && this.setExp(key, { state: 'preparing', pct: Math.round(f * 100), key }),
      });
      if (!alive()) return;
      const job = await this.assembleJob(p, plan, camera, dest, key, bgWait);
      if (!alive()) return;
      const id = await this.app.backend.videoExportStart(job);
      if (!alive()) return;
      delete this.prep[key];
      const now = this.exports[key];
      if (!now || now.state === 'preparing') this.setExp(key, { id, key, state: 'queued', pct: 0 });
    } catch (err) {
      if (!alive()) return;
      delete this.prep[key];
      this.setExp(key, { state: 'error', key, reason: errText(err, 300) });
    }
  }

  // The scanned plug-in list, asked for only when a chain holds a plug-in.
  async pluginCatalogue(p) {
    const has = TRACK_KEYS.some((t) => p.sound.filters[t].some((f) => f.type === PLUGIN));
    if (!has) return [];
    await this.filters.loadPlugins(false);
    const list = (this.app.state.vstList || {}).list || [];
    for (const t of TRACK_KEYS) {
      for (const f of p.sound.filters[t]) if (f.type === PLUGIN && !pluginKnown(f, list)) this.filters.error(f.id, 'Плагин не найден в папке плагинов — его удалили или перенесли.');
    }
    return list;
  }

  async assembleJob(p, plan, camera, dest, key, bgWait) {
    const { webcamLooks, ...job } = plan;
    const webcamEntry = async (r) => ({
      x: r.x, y: r.y, w: r.w, h: r.h, crop: [r.crop.x, r.crop.y, r.crop.w, r.crop.h],
      mask_png: await pngBase64(paintWebcamMask(p, r, makeCanvas)),
      ring_png: r.border > 0 ? await pngBase64(paintWebcamRing(p, r, makeCanvas)) : null,
    });
    const spotPngs = [];
    const spot = spotMasks(plan.spot, (w, h, radius) => { spotPngs.push(paintSpotMask(w, h, radius, makeCanvas)); return spotPngs.length - 1; });
    if (spot) spot.masks = await Promise.all(spot.masks.map((i) => pngBase64(spotPngs[i])));
    job.key = key;
    job.spot = spot;
    job.webcam_layouts = camera ? await Promise.all(webcamLooks.map(webcamEntry)) : [];
    job.webcam_runs = camera ? plan.webcam_runs : [];
    job.dest_path = dest;
    const stage = TL.stageSize(p);
    const content = TL.contentRect(p);
    if (needsBackdrop(p)) {
      const image = await bgWait;
      job.backdrop_png = await pngBase64(paintBackdrop(p, stage.w, stage.h, makeCanvas, image));
    } else job.backdrop_png = null;
    job.chrome = null;
    job.mask_png = content.radius > 0 ? await pngBase64(paintMask(p, content.w, content.h, makeCanvas)) : null;
    job.highlight = null;
    job.ripples = plan.ripples ? { png: await pngBase64(paintRippleSprite(256, makeCanvas)), slots: plan.ripples } : null;
    job.cursor = plan.cursor ? { png: await pngBase64(paintCursorSprite(p.cursor.style, 512, makeCanvas)), track: plan.cursor } : null;
    const own = camera && p.webcam.show ? TL.webcamRect(p, { w: camera.w, h: camera.h }) : null;
    job.webcam = own ? await webcamEntry(own) : null;
    return job;
  }

  cancelExport() {
    const key = this.key;
    const cur = this.exports[key];
    if (!cur) return;
    if (cur.state === 'preparing') {
      delete this.prep[key];
      this.setExp(key, null);
      this.app.addInfo('Выгрузка отменена');
      return;
    }
    if (cur.id != null) this.app.backend.videoExportCancel(cur.id).catch((err) => this.app.addError(errText(err, 200)));
  }

  onExport(ev, quiet) {
    if (!ev || !ev.key) return;
    const pct = TL.clamp(Math.round((Number(ev.pct) || 0) * 100), 0, 100);
    this.setExp(ev.key, { ...ev, pct });
    if (quiet) return;
    if (ev.state === 'done') this.app.addToast('Ролик выгружен', 'ok', { label: 'Показать в папке', onClick: () => this.app.backend.revealPath(ev.path) });
    if (ev.state === 'cancelled') this.app.addInfo('Выгрузка отменена');
  }

  clearExportFail() {
    const cur = this.exports[this.key];
    if (cur && cur.state === 'error') this.setExp(this.key, null);
  }
}

export function fitReasonText(lane, reason) {
  const kinds = { zoom: 'приближение', blur: 'размытие', spot: 'прожектор', music: 'музыка', camera: 'вид камеры' };
  return reason === 'busy' ? 'Здесь уже есть ' + (kinds[lane] || '') : 'До соседнего блока меньше 0,3 с';
}

