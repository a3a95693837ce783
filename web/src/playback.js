// Media playback of the main window: the direct file, then an HLS stream, then
// a preview copy, each on failure of the previous; positions on the transcript's time line.
import { isVideoPath, AUDIO_EXTS, errText, seekMedia, mediaTime } from './util.js';
import { parseTimeToSec } from './vals-job.js';
import { openFrames } from './frames-open.js';

const H265 = /h\.?265|hevc/i;
const HAVE_CURRENT_DATA = 2;
// The period hls.js gives its stall watch when media is attached.
const STALL_WATCH_MS = 100;
// Times a file's frames are opened before the engine's player takes it.
const FRAME_OPENS = 3;
// The video tab shows the editor's own playhead and counter: there a playing
// row's place (read by the record's other tab and the kept place) follows at
// this step, as each change of it renders the whole app anew (four a second
// took a third of the page's time while the preview played).
const EDITOR_ROW_MS = 1000;
// The player's words for a file no longer where it was, by its kind.
function goneText(path) {
  if (isVideoPath(path)) return 'видеофайл больше не найден';
  const ext = /\.([^./\\]+)$/.exec(String(path || ''));
  return ext && AUDIO_EXTS.includes(ext[1].toLowerCase()) ? 'звуковой файл больше не найден' : 'файл больше не найден';
}

// The player's message for a file it cannot play: the program's reason as
// it tells it (its words are whole: gone, no rights, not readable), else gone.
function playerFailure(reason, path) {
  return 'Плеер: ' + (errText(reason, 160) || goneText(path));
}

// Candidate files of a row, in the order they are tried.
export function videoCandidates(row, only) {
  if (only) return [{ path: only, offset: 0, fallback: false }];
  if (!row) return [];
  const out = [];
  const add = (path, offset = 0, fallback = false) => {
    if (path && !out.some((c) => c.path === path)) out.push({ path, offset, fallback });
  };
  if (row.videoPath) {
    add(row.videoPath, row.videoOffsetSec || 0);
    add(row.file, 0);
  } else if (row.compressTech && H265.test(row.compressTech)) {
    add(row.file, 0, !!row.compressedPath && row.compressedPath !== row.file);
    add(row.compressedPath, 0);
  } else {
    add(row.compressedPath, 0);
    add(row.file, 0);
  }
  return out;
}

// Target of a jump between lines; null when there is none.
export function jumpTarget(starts, now, dir) {
  let cur = -1;
  for (let i = 0; i < starts.length; i++) if (starts[i] <= now + 0.05) cur = i;
  if (dir > 0) {
    const next = starts.find((s) => s > now + 0.5);
    return next == null ? null : next;
  }
  if (cur >= 0 && now - starts[cur] > 3) return starts[cur];
  const ref = cur >= 0 ? starts[cur] : now;
  let target = null;
  for (const s of starts) if (s < ref - 0.05) target = s;
  return target;
}

// A paused stream player standing on a shown frame has nothing to fetch, yet
// its loader and its stall watch each tick ten times a second (and a growing
// playlist reloads): both stop until play or a seek asks for data again.
// Returns the undo; undo(true) leaves the player loading, for a move to
// another element.
export function restWhilePaused(hls, v) {
  let resting = false;
  // The stall watch is no loader: stopping the load leaves its timer running.
  const watch = hls.gapController && typeof hls.gapController.clearInterval === 'function' ? hls.gapController : null;
  let watchPeriod = 0;
  const rest = () => {
    if (resting || !v.paused || v.seeking || v.readyState < HAVE_CURRENT_DATA) return;
    resting = true;
    hls.stopLoad();
    if (watch && watch.hasInterval()) {
      watchPeriod = STALL_WATCH_MS;
      watch.clearInterval();
    }
  };
  const wake = () => {
    if (!resting) return;
    resting = false;
    if (watch && watchPeriod && watch.media) watch.setInterval(watchPeriod);
    watchPeriod = 0;
    hls.startLoad(v.currentTime, true);
  };
  const on = { pause: rest, seeked: rest, loadeddata: rest, canplay: rest, play: wake, seeking: wake };
  for (const [name, fn] of Object.entries(on)) v.addEventListener(name, fn);
  rest();
  return (keepLoading) => {
    for (const [name, fn] of Object.entries(on)) v.removeEventListener(name, fn);
    if (keepLoading) wake();
  };
}

export function playbackMethods(app) {
  let srcReq = 0;
  let streamReq = 0;
  let playingPath = '';
  let hls = null;
  let hlsEl = null;
  let hlsRestOff = null;
  let nativeStream = null;
  let resume = null;
  let pendingSeek = null;
  let rowTimeAt = 0;
  let handledSrc = '';
  let fallbackToastFor = '';
  // How often the frames of the file now playing were opened.
  let framesOpened = 0;
  let autoLoadedRow = null;
  // A press on play while the player still turns to the stream: the
  // stream starts playing once it is attached.
  let switching = false;
  let playWanted = false;
  // The file went away or turned unreadable while it played: {file, at},
  // the candidate it was and the place it stopped; ▶ opens that file afresh
  // from there, no other one.
  let lost = null;
  let playingFile = null;

  const active = () => app.activeJob();
  // The player in the page: the one a closed view left behind plays nothing
  // (a frame player comes once its stream is open, after the source).
  const el = () => (app.videoRef && app.videoRef.isConnected ? app.videoRef : null);
  // Plays once the page has drawn the player the last change chose.
  const playSoon = () => setTimeout(() => el() && el().play().catch(() => {}), 0);

  const m = {
    setVideoRef(node) {
      if (node) app.videoRef = node;
    },

    totalOf(row, media) {
      const offset = app.state.videoOffsetSec || 0;
      const dur = media && Number.isFinite(media.duration) ? media.duration : 0;
      if (offset > 0) return parseTimeToSec(row && row.audioDuration) || dur + offset;
      return dur;
    },

    // `again`: the one candidate tried again after it stopped reading while
    // it played; a file the program's decoder cannot read then ends the load
    // rather than going to the engine's player.
    async loadVideoSrc(row, only, again = null) {
      const req = ++srcReq;
      const strict = !!again;
      const rowId = row && row.id;
      const list = again ? [again] : videoCandidates(row, only);
      let unread = null;
      for (const c of list) {
        const src = app.backend ? await app.backend.videoSrcFor(c.path, true) : c.path;
        if (req !== srcReq || (rowId && app.state.activeJobId !== rowId && !only)) return false;
        if (!src) continue;
        playingPath = c.path;
        playingFile = c;
        if (app._previewFile && app._previewFile !== c.path) {
          app._previewFile = null;
          app.setState({ previewPct: null });
        }
        m.detachStream();
        // Tried again, the stopped player stays in place until the file's pictures come.
        const frames = strict ? app.state.videoFrames : null;
        app.setState({ videoSrc: src, videoStream: '', videoPlaybackFallback: c.fallback, videoPictureMissing: false, videoIsPreviewCopy: false, videoOffsetSec: c.offset, videoFrames: frames });
        fallbackToastFor = c.fallback ? src : '';
        framesOpened = 0;
        // Answered once the player that shows it is chosen: a play asked for then finds it.
        const failure = await m.openFrames(c.path, req, strict);
        if (req !== srcReq) return false;
        if (!failure) return true;
        unread = failure;
      }
      if (req !== srcReq) return false;
      if (unread && !strict) app.setState({ videoSrc: '', videoFrames: null });
      app.addError(playerFailure(unread, list.length ? list[0].path : ''));
      return false;
    },

    // The editor's picture: the program's own decoder (frame-player.js);
    // false when it cannot read the file, and the engine's player shows it.
    // The pictures come at once; the sound joins the playing picture when
    // its copy is made. A file of sound alone the engine's player cannot
    // take in the window either: why the program cannot read it is the
    // answer then, and no player is chosen.
    async openFrames(path, req, strict = false) {
      framesOpened++;
      const { frames, hasSound, failure } = await openFrames(app.backend, path);
      if (req !== srcReq) return null;
      if (!frames && (strict || !isVideoPath(path))) return failure || new Error('звук не найден');
      app.setState({ videoFrames: frames });
      if (frames && hasSound) m.openFramesSound(frames, req);
      return null;
    },

    async openFramesSound(frames, req) {
      let ans = null;
      try {
        ans = await app.backend.videoFramesSound(frames.file);
      } catch {
        ans = null;
      }
      const now = app.state.videoFrames;
      if (req !== srcReq || !ans || !ans.sound || !now || now.base !== frames.base) return;
      app.setState({ videoFrames: { ...now, soundPath: ans.sound } });
    },

    // The frame player's first picture never came. A busy machine can be
    // late with it: the frames are opened afresh a few times, since the
    // engine's player reads no file of the program's in the window; only
    // then does it take the file, and on from there the stream and the
    // preview copy.
    framesGaveUp(v) {
      const wasPlaying = !v.paused;
      const keepTime = m.carryTime(v);
      const frames = app.state.videoFrames;
      const resumed = () => {
        keepTime();
        if (wasPlaying && el()) el().play().catch(() => {});
      };
      if (frames && frames.base && framesOpened < FRAME_OPENS) {
        const req = srcReq;
        app.setState({ videoFrames: null }, () => m.openFrames(frames.file, req).then(() => req === srcReq && resumed()));
        return;
      }
      app.setState({ videoFrames: false }, resumed);
    },

    // The player stopped on a file gone or unreadable: the user hears why,
    // and ▶ tries the file again where it stopped.
    sourceLost(v) {
      const row = active();
      const total = row ? m.totalOf(row, v) : 0;
      const at = total > 0 ? Math.min(1, (mediaTime(v) + (app.state.videoOffsetSec || 0)) / total) : 0;
      lost = { file: playingFile, at };
      playWanted = false;
      m.onVideoTime();
      app.addError(playerFailure(v.error.message, playingPath));
    },

    async retryLost(row) {
      const was = lost;
      lost = null;
      pendingSeek = was.at;
      const ok = await m.loadVideoSrc(row, undefined, was.file);
      if (!ok) {
        pendingSeek = null;
        if (!lost) lost = was;
        return;
      }
      playSoon();
    },

    onVideoCanPlay() {
      m.onVideoTime();
      const v = el();
      if (!v) return;
      const frames = app.state.videoFrames;
      const missing = isVideoPath(playingPath) && !(frames && !frames.base) && (!v.videoWidth || !v.videoHeight);
      if (missing !== !!app.state.videoPictureMissing) app.setState({ videoPictureMissing: missing });
      const src = app.state.videoSrc;
      if (fallbackToastFor && fallbackToastFor === src && !missing) {
        fallbackToastFor = '';
        app.addInfo('H.265 сохранён; для предпросмотра используем совместимый исходник');
      }
      if (missing && handledSrc !== src) {
        handledSrc = src;
        if (app._previewFile == null && !hls && !nativeStream) m.startStream(playingPath);
      }
    },

    onVideoError() {
      const v = el();
      if (app.state.videoFrames && v && v.error && v.error.lost) {
        m.sourceLost(v);
        return;
      }
      if (app.state.videoFrames && v && v.error) {
        m.framesGaveUp(v);
        return;
      }
      if (nativeStream && app.state.videoSrc === nativeStream.url) {
        if (v && Number.isFinite(v.duration) && v.duration - v.currentTime < 4) return;
        const fb = nativeStream.fallback;
        nativeStream = null;
        fb();
        return;
      }
      m.onVideoCanPlay();
    },

    async startStream(file, options = {}) {
      const req = ++streamReq;
      const valid = () => req === streamReq && playingPath === file;
      switching = true;
      const done = () => { if (req === streamReq) switching = false; };
      try {
        await m.openStream(file, options, valid);
      } finally {
        done();
      }
    },

    async openStream(file, options, valid) {
      app.setState({ videoPictureMissing: false, videoIsPreviewCopy: true });
      const direct = app.state.videoSrc;
      const fallback = () => {
        if (!valid()) return;
        nativeStream = null;
        m.detachStream();
        app.setState({
          videoStream: '', videoSrc: options.noNative ? '' : direct, videoPictureMissing: !options.noNative, videoIsPreviewCopy: !!options.noNative,
        });
        m.preparePreview();
      };
      let ans;
      try {
        ans = await app.backend.videoStreamOpen(file);
      } catch {
        fallback();
        return;
      }
      if (!valid()) return;
      if (ans && ans.copy) {
        const src = await app.backend.videoSrcFor(ans.copy, true);
        if (!valid()) return;
        m.detachStream();
        app.setState({ videoSrc: src, videoStream: '', videoPictureMissing: false, videoIsPreviewCopy: true, previewPct: null });
        return;
      }
      if (!ans || !ans.sid) {
        fallback();
        return;
      }
      const url = app.backend.streamUrl(ans.sid);
      const probe = el() || document.createElement('video');
      if (!options.forceHls && probe.canPlayType && probe.canPlayType('application/vnd.apple.mpegurl')) {
        nativeStream = { url, fallback };
        const v = el();
        const wasPlaying = (v && !v.paused) || playWanted;
        playWanted = false;
        app.setState({ videoSrc: url, videoStream: '' }, m.carryTime(v));
        if (wasPlaying) playSoon();
        return;
      }
      const Hls = await app.backend.loadHls();
      if (!valid()) return;
      if (!Hls || !Hls.isSupported()) {
        fallback();
        return;
      }
      m.detachStream();
      const v = el();
      resume = v ? { at: v.currentTime || 0, play: !v.paused } : { at: 0, play: false };
      const inst = new Hls({
        enableWorker: false,
        startPosition: resume.at,
        maxBufferLength: 30,
        backBufferLength: 60,
        fragLoadPolicy: {
          default: {
            maxTimeToFirstByteMs: 35000,
            maxLoadTimeMs: 60000,
            timeoutRetry: { maxNumRetry: 2, retryDelayMs: 0, maxRetryDelayMs: 0 },
            errorRetry: { maxNumRetry: 3, retryDelayMs: 500, maxRetryDelayMs: 2000 },
          },
        },
      });
      hls = inst;
      inst.on(Hls.Events.ERROR, (_, data) => {
        if (!data || !data.fatal || hls !== inst) return;
        const media = el();
        if (media && Number.isFinite(media.duration) && media.duration - media.currentTime < 4) {
          inst.stopLoad();
          return;
        }
        fallback();
      });
      inst.loadSource(url);
      app.setState({ videoStream: url, videoSrc: url, previewPct: null }, m.carryTime(v));
      setTimeout(() => m.syncStream(), 0);
    },

    // A new source starts at 0 until it has loaded: the time the user stood
    // at in the old one reads as the playhead meanwhile, so a cut or a mark
    // made then lands there. Called once the new source is in the page.
    carryTime(v) {
      const at = v ? mediaTime(v) : 0;
      return () => {
        const now = el();
        if (now && at > 0) seekMedia(now, at);
      };
    },

    detachStream() {
      if (hls) {
        if (hlsRestOff) hlsRestOff();
        hlsRestOff = null;
        hls.destroy();
        hls = null;
        hlsEl = null;
      }
    },

    syncStream() {
      if (!hls) return;
      if (!app.state.videoStream) {
        m.detachStream();
        return;
      }
      const v = el();
      if (!v || v === hlsEl) return;
      const had = hlsEl;
      const pos = had ? { at: had.currentTime, play: !had.paused } : resume;
      if (hlsRestOff) hlsRestOff(true);
      if (had) hls.detachMedia();
      hls.attachMedia(v);
      hlsEl = v;
      hlsRestOff = restWhilePaused(hls, v);
      if (pos) {
        const once = () => {
          v.removeEventListener('loadedmetadata', once);
          if (pos.at) seekMedia(v, pos.at);
          if (pos.play || playWanted) v.play().catch(() => {});
          playWanted = false;
        };
        v.addEventListener('loadedmetadata', once);
      }
    },

    hlsActive() {
      return !!hls;
    },

    async preparePreview() {
      const row = active();
      const file = playingPath || (row && (row.compressedPath || row.file));
      if (!file || !app.backend) return;
      app._previewFile = file;
      app.setState({ previewPct: 0 });
      try {
        const ans = await app.backend.makePreview(file);
        if (ans) {
          if (app._previewFile !== file) return;
          const src = await app.backend.videoSrcFor(ans, true);
          m.detachStream();
          app.setState({ videoSrc: src, videoStream: '', videoPictureMissing: false, videoPlaybackFallback: false, videoIsPreviewCopy: true, previewPct: null });
        } else {
          app.setState({ previewPct: 0 });
        }
      } catch (err) {
        if (app._previewFile === file) app.setState({ previewPct: null });
        app.addError('Ролик не подготовился к просмотру: ' + errText(err, 160));
      }
    },

    onVideoTime() {
      const v = el();
      const row = active();
      if (!v || !row || !Number.isFinite(v.duration) || !(v.duration > 0)) return;
      const offset = app.state.videoOffsetSec || 0;
      const total = m.totalOf(row, v);
      if (pendingSeek != null && total > 0) {
        seekMedia(v, Math.max(0, pendingSeek * total - offset));
        pendingSeek = null;
      }
      const playhead = total > 0 ? Math.min(1, (v.currentTime + offset) / total) : 0;
      const playing = !v.paused;
      const now = performance.now();
      const editing = app.state.screen === 'job' && row.aiMode === 'video';
      if (editing && playing && row.playing && row.durationSec === total && now - rowTimeAt < EDITOR_ROW_MS) return;
      if (row.playhead !== playhead || row.playing !== playing || row.durationSec !== total) {
        rowTimeAt = now;
        app.updateJob(row.id, { playhead, playing, durationSec: total });
      }
    },

    // False when the file it loaded for the seek did not open.
    seekJob(frac) {
      const row = active();
      if (!row) return;
      const v = el();
      const f = Math.min(1, Math.max(0, Number(frac) || 0));
      if (v && app.state.videoSrc && Number.isFinite(v.duration) && v.duration > 0) {
        const total = m.totalOf(row, v);
        seekMedia(v, Math.max(0, f * total - (app.state.videoOffsetSec || 0)));
        app.updateJob(row.id, { playhead: f });
        return;
      }
      pendingSeek = f;
      app.updateJob(row.id, { playhead: f });
      return app.state.videoSrc ? true : m.loadVideoSrc(row);
    },

    // The player at `frac` of the record, playing when `playing`: the file is
    // loaded for it when none is.
    async resumeAt(frac, playing) {
      if ((await m.seekJob(frac)) === false || !playing) return;
      playSoon();
    },

    seekToSeconds(sec) {
      const row = active();
      if (!row) return;
      const dur = parseTimeToSec(row.audioDuration) || row.durationSec || 0;
      if (dur > 0) m.seekJob(Math.min(1, Math.max(0, sec / dur)));
      const lines = row.transcript || [];
      let idx = -1;
      lines.forEach((l, i) => {
        if (parseTimeToSec(l.time) <= sec + 1) idx = i;
      });
      if (idx >= 0 && app.flashLine) app.flashLine(idx);
    },

    async toggleJobPlay() {
      const row = active();
      if (!row) return;
      const v = el();
      if (lost && app.state.videoSrc) {
        await m.retryLost(row);
        return;
      }
      if (!app.state.videoSrc) {
        const ok = await m.loadVideoSrc(row);
        if (ok) playSoon();
        return;
      }
      if (!v) return;
      if (v.paused) {
        if (switching || v.error) playWanted = true;
        v.play().catch(() => {});
      } else {
        playWanted = false;
        v.pause();
      }
    },

    async openPlayer() {
      const row = active();
      if (!row) return;
      if (document.pictureInPictureElement) {
        document.exitPictureInPicture().catch(() => {});
        return;
      }
      if (!row.videoPath && app.state.showVideoPlayer) {
        app.setState({ showVideoPlayer: false });
        return;
      }
      if (!app.state.videoSrc) await m.loadVideoSrc(row);
      const ok = await m.tryPip();
      if (ok) return;
      if (row.videoPath) app.setAiMode(row.id, 'video');
      else app.setState({ showVideoPlayer: true });
    },

    async tryPip() {
      if (app.state.videoSrc && !el()) await new Promise((r) => setTimeout(r, 30));
      const v = el();
      if (!v || !document.pictureInPictureEnabled || !v.requestPictureInPicture || app.state.videoPictureMissing) return false;
      if (v.readyState < 1) {
        await new Promise((r) => {
          const t = setTimeout(r, 1500);
          v.addEventListener('loadedmetadata', () => { clearTimeout(t); r(); }, { once: true });
        });
      }
      if (!v.videoWidth) return false;
      try {
        await v.requestPictureInPicture();
        return true;
      } catch {
        return false;
      }
    },

    async enterPiP() {
      const v = el();
      const row = active();
      if (!v || !app.state.videoSrc) {
        app.addInfo('Сначала запустите предпросмотр видео');
        return;
      }
      if (app.state.videoPictureMissing || v.readyState < 1) {
        app.addInfo('Картинка в картинке недоступна: видеодорожка не декодируется');
        return;
      }
      if (document.pictureInPictureElement) {
        document.exitPictureInPicture().catch(() => {});
        return;
      }
      const fallbackPlayer = () => {
        if (row && row.mode === 'compress') {
          app.setState({ showVideoPlayer: true });
          app.addInfo('Системный PiP недоступен — открыли мини-плеер внутри приложения');
        } else app.addInfo('«Картинка в картинке» недоступна в этой версии');
      };
      if (!document.pictureInPictureEnabled || !v.requestPictureInPicture) {
        fallbackPlayer();
        return;
      }
      try {
        await v.requestPictureInPicture();
      } catch (err) {
        app.addInfo('«Картинка в картинке» недоступна' + (err && err.name === 'InvalidStateError' ? ': у файла нет доступной видеодорожки' : ''));
      }
    },

    onVideoPip(on) {
      app.setState({ videoInPip: on });
      const ms = navigator.mediaSession;
      if (!ms || !ms.setActionHandler) return;
      try {
        ms.setActionHandler('previoustrack', on ? () => m.jumpLine(-1) : null);
        ms.setActionHandler('nexttrack', on ? () => m.jumpLine(1) : null);
      } catch {
        /* not every action is supported */
      }
    },

    jumpLine(dir) {
      const v = el();
      const row = active();
      if (!v || !row || !row.transcript) return;
      const offset = app.state.videoOffsetSec || 0;
      const starts = row.transcript.map((l) => Number(l.start != null ? l.start : parseTimeToSec(l.time)) || 0);
      const target = jumpTarget(starts, v.currentTime + offset, dir);
      if (target == null) return;
      seekMedia(v, Math.max(0, target - offset));
    },

    videoFullscreen() {
      const v = el();
      if (v && v.requestFullscreen) v.requestFullscreen().catch(() => {});
    },

    // The record's screen left: a player whose control shows nowhere else
    // (no mini player in sight, no picture-in-picture) stops, rather than
    // sound on unseen; the one a closed screen left behind stops with it.
    stopUnseenPlay() {
      if (app.state.showVideoPlayer || app.state.videoInPip) return;
      playWanted = false;
      for (const p of document.querySelectorAll('vl-frames')) if (!p.paused) p.pause();
      const v = app.videoRef;
      if (v && !v.paused) v.pause();
    },

    closeVideoPlayer(e) {
      if (e) e.stopPropagation();
      const row = active();
      const v = el();
      if (row && row.mode === 'compress' && v && Number.isFinite(v.duration) && v.duration > 0) pendingSeek = v.currentTime / v.duration;
      app.setState({ showVideoPlayer: false });
    },

    videoResizeStart(e) {
      e.preventDefault();
      e.stopPropagation();
      const start = { x: e.clientX, y: e.clientY, w: (app.state.videoSize && app.state.videoSize.w) || 460, h: (app.state.videoSize && app.state.videoSize.h) || 300 };
      const move = (ev) => app.setState({
        videoSize: {
          w: Math.min(1200, Math.max(280, start.w + ev.clientX - start.x)),
          h: Math.min(900, Math.max(180, start.h + ev.clientY - start.y)),
        },
      });
      const up = () => {
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', up);
      };
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', up);
    },

    videoDragStart(e) {
      e.preventDefault();
      e.stopPropagation();
      const frame = app.frameRef.current;
      const box = e.currentTarget.parentElement;
      if (!frame || !box) return;
      const fr = frame.getBoundingClientRect(), br = box.getBoundingClientRect();
      const dx = e.clientX - br.left, dy = e.clientY - br.top;
      const move = (ev) => app.setState({
        videoDragPos: {
          x: Math.min(Math.max(0, ev.clientX - fr.left - dx), Math.max(0, fr.width - br.width)),
          y: Math.min(Math.max(0, ev.clientY - fr.top - dy), Math.max(0, fr.height - br.height)),
        },
      });
      const up = () => {
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', up);
      };
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', up);
    },

    openRecordingsFolder() {
      const row = active();
      if (row && app.backend) app.backend.revealPath(row.videoPath || row.file);
    },

    showInFolder() {
      const row = active();
      if (app.backend) app.backend.showInFolder(row);
    },

    installHevcCodec() {
      // No system decoder store here: the direct file, the stream and the preview copy cover playback.
      app.addInfo('Декодер H.265 ставится средствами системы: после установки перезапустите приложение');
    },

    onActiveJobChanged() {
      srcReq++;
      lost = null;
      handledSrc = '';
      autoLoadedRow = null;
      m.detachStream();
      nativeStream = null;
      pendingSeek = null;
      playingPath = '';
      const s = app.state;
      if (s.videoSrc || s.videoStream || s.videoFrames || s.showVideoPlayer || s.videoPlaybackFallback || s.videoPictureMissing) {
        app.setState({ videoSrc: '', videoStream: '', videoFrames: null, showVideoPlayer: false, videoPlaybackFallback: false, videoPictureMissing: false });
      }
      const row = active();
      if (s.screen === 'job' && row && row.status === 'done' && row.videoPath && autoLoadedRow !== row.id) {
        autoLoadedRow = row.id;
        m.loadVideoSrc(row);
      }
    },
  };
  return m;
}
