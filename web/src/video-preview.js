// The preview half of the video editor: painted layers, per-frame placement
// of the video, camera and effect sprites, skipping cuts and speeding pieces,
// thumbnails, sizes, and the timeline's pointer handling. Per-frame work
// writes element styles directly and never re-renders the page.
import * as TL from './video-timeline.js';
import {
  makeCanvas, paintBackdrop, paintRippleSprite, paintCursorSprite, paintWebcamRing,
} from './video-paint.js';
import { createRef, seekMedia, mediaTime } from './util.js';
import { meterPct, meterColor, playheadLeft } from './ds.js';
import { timelineView } from './video-tlview.js';
import { ProgramSound } from './program-sound.js';

export const SPRITE = 256;
const REPAINT_MS = 60;
// How long a paused video's frame callback stays after a seek or a load brought a frame.
const SETTLE_MS = 250;
const HAVE_FUTURE_DATA = 3;
const SKIP_GUARD_MS = 60;
// Playing, the playhead and the counter's text change together, this often
// at most, as often as a media element tells its time: each change is a page
// update, drawn anew over the picture. A text drawn anew with every picture
// took a third of the page's time; moved eight times a second, the playhead
// kept the preview above a windowed player's cost. Paused, a seek or a step
// shows its own frame at once.
const SHOWN_PLAYING_MS = 250;
const DRAG_PX = 4;
const WALLPAPER_WAIT_MS = 5000;
const REF_NAMES = ['area', 'box', 'video', 'camBox', 'camVideo', 'spot', 'blur', 'playhead', 'counter', 'tlBox', 'tlCanvas', 'fxGhost', 'camGhost', 'musicGhost', 'tlTrack', 'tlThumb', 'hoverLine', 'hoverTip'];

function canvasUrl(canvas) {
  if (canvas.convertToBlob) return canvas.convertToBlob({ type: 'image/png' }).then((b) => URL.createObjectURL(b));
  return new Promise((resolve) => canvas.toBlob((b) => resolve(URL.createObjectURL(b)), 'image/png'));
}

function loadImage(src) {
  return new Promise((resolve) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = src;
  });
}

export function previewMethods(ed) {
  const refs = Object.fromEntries(REF_NAMES.map((n) => [n, createRef()]));
  refs.sprites = [0, 1, 2, 3, 4].map(() => createRef());
  let painting = false;
  let again = false;
  let layerKey = '';
  let spriteStyle = '';
  let attached = null;
  let frameCb = 0;
  let lastSkip = null;
  let shownAt = 0;
  let rateSet = false;
  let mutedByUs = false;
  let camKey = '';
  let bgImage = null;
  let bgImageSrc = '';
  let thumbUrls = [];
  let sizeObs = null;
  let drag = null;
  const layerUrls = [];
  const sound = { engine: null, music: null, sources: null, playerVolume: null, meterAt: 0, known: false };

  const project = () => ed.project;
  const ready = () => ed.status === 'ready' && !!ed.project;

  const m = {
    refs,

    playheadMs() {
      const el = ed.app.videoRef;
      return el ? Math.round(mediaTime(el) * 1000) : 0;
    },

    seek(ms) {
      const el = ed.app.videoRef;
      if (!el) return;
      seekMedia(el, Math.max(0, ms) / 1000);
      m.paintFrame(ms);
    },

    scrollTo(ms) {
      const box = refs.tlBox.current;
      const p = project();
      if (!box || !p || (ed.v().tlZoom || 1) <= 1) return;
      const w = box.scrollWidth - 24;
      const x = ms / Math.max(1, p.source.ms) * w;
      if (x < box.scrollLeft || x > box.scrollLeft + box.clientWidth - 40) box.scrollLeft = Math.max(0, x - box.clientWidth / 3);
    },

    // --- layers ------------------------------------------------------------------------

    wallpaperReady() {
      const p = project();
      if (!p || (p.background.kind !== 'wallpaper' && p.background.kind !== 'image')) return Promise.resolve(null);
      const src = p.background.kind === 'image' ? ed.v().bgSrc : TL.wallpaperSrc(p.background.wallpaper);
      if (!src) return Promise.resolve(null);
      const timeout = new Promise((_, reject) => setTimeout(() => reject(new Error('Обои не загрузились')), WALLPAPER_WAIT_MS));
      return Promise.race([loadImage(src).then((img) => {
        if (!img && p.background.kind === 'wallpaper') throw new Error('Обои не загрузились');
        return img;
      }), timeout]);
    },

    repaint() {
      again = true;
      if (painting) return;
      painting = true;
      (async () => {
        while (again) {
          again = false;
          try {
            await m.paintLayers();
          } catch {
            layerKey = '';
          }
          await new Promise((resolve) => setTimeout(resolve, REPAINT_MS));
        }
        painting = false;
        m.paintFrame();
      })();
    },

    async paintLayers() {
      const p = project();
      if (!p) return;
      const bg = p.background;
      const src = bg.kind === 'image' ? ed.v().bgSrc : bg.kind === 'wallpaper' ? TL.wallpaperSrc(bg.wallpaper) : '';
      if (src !== bgImageSrc) {
        bgImageSrc = src;
        bgImage = null;
        if (src) loadImage(src).then((img) => { if (bgImageSrc === src) { bgImage = img; m.repaint(); } });
      }
      const { at, ...webcam } = p.webcam;
      const key = JSON.stringify([bg, p.frame, p.export.height, p.crop.w, p.crop.h, webcam, !!ed.camera, p.cursor.style, !!bgImage]);
      if (key === layerKey) return;
      layerKey = key;
      const stage = TL.stageSize(p);
      const layers = { ...(ed.v().layers || {}) };
      const made = [];
      layers.backdrop = await canvasUrl(paintBackdrop(p, stage.w, stage.h, makeCanvas, bgImage));
      made.push(layers.backdrop);
      const wr = ed.camera && p.webcam.show ? TL.webcamRect(p, ed.camera) : null;
      const ring = wr ? paintWebcamRing(p, wr, makeCanvas) : null;
      layers.webcamRing = ring ? await canvasUrl(ring) : null;
      if (ring) made.push(layers.webcamRing);
      if (spriteStyle !== p.cursor.style) {
        spriteStyle = p.cursor.style;
        layers.sprites = { rp: await canvasUrl(paintRippleSprite(SPRITE, makeCanvas)), cur: await canvasUrl(paintCursorSprite(p.cursor.style, 2 * SPRITE, makeCanvas)) };
        made.push(layers.sprites.rp, layers.sprites.cur);
      }
      if (layerKey !== key) {
        made.forEach((u) => URL.revokeObjectURL(u));
        return;
      }
      const old = layerUrls.splice(0, layerUrls.length, ...Object.values(layers).flatMap((v) => (v && typeof v === 'object' ? Object.values(v) : [v])).filter(Boolean));
      setTimeout(() => old.filter((u) => !layerUrls.includes(u)).forEach((u) => URL.revokeObjectURL(u)), 1000);
      ed.set({ layers });
    },

    // --- frames ------------------------------------------------------------------------

    attach(video) {
      if (attached === video) return;
      // Another player element (the frame player gave way to the engine's):
      // the sound engine is made anew around it, with its volume.
      if (attached && video && sound.engine) m.dropSound(true);
      m.detach();
      attached = video;
      if (!video) return;
      let framesSeen = 0;
      // A frame callback left waiting keeps the engine's frame clock ticking
      // though nothing plays (a few per cent of a core on a software
      // rasteriser): a paused video that shows its frame waits for none, and
      // play, a seek or a load ask again.
      let waiting = false;
      const want = () => {
        if (waiting || attached !== video) return;
        waiting = true;
        frameCb = video.requestVideoFrameCallback ? video.requestVideoFrameCallback(loop) : requestAnimationFrame(loop);
      };
      const loop = (now, meta) => {
        waiting = false;
        if (attached !== video) return;
        framesSeen++;
        m.onFrame(video, meta ? meta.mediaTime * 1000 : video.currentTime * 1000);
        want();
        if (still()) video._vlSettle();
      };
      const still = () => attached === video && video.paused && !video.seeking;
      video._vlWant = want;
      // The frame a seek or a load brings is drawn first.
      video._vlSettle = () => setTimeout(() => {
        if (!waiting || !still()) return;
        waiting = false;
        if (video.cancelVideoFrameCallback) video.cancelVideoFrameCallback(frameCb);
        else cancelAnimationFrame(frameCb);
      }, SETTLE_MS);
      for (const ev of ['play', 'seeking', 'loadstart']) video.addEventListener(ev, want);
      for (const ev of ['pause', 'seeked', 'loadeddata']) video.addEventListener(ev, video._vlSettle);
      want();
      if (still() && video.readyState >= 2) video._vlSettle();
      // A view drawn without compositing never reports its video's frames:
      // while such a video plays, the page's own frames place and count it.
      const drive = () => {
        if (attached !== video || video.paused) { video._vlDrive = 0; return; }
        m.onFrame(video, video.currentTime * 1000);
        video._vlDrive = requestAnimationFrame(drive);
      };
      video._vlWatch = () => {
        const seen = framesSeen;
        setTimeout(() => {
          if (attached === video && !video.paused && framesSeen === seen && !video._vlDrive) video._vlDrive = requestAnimationFrame(drive);
        }, 400);
      };
      video.addEventListener('playing', video._vlWatch);
      video._vlRepaint = () => m.paintFrame();
      video._vlSkip = () => { if (!video.paused) m.skipCut(video); };
      for (const ev of ['seeked', 'pause', 'loadedmetadata']) video.addEventListener(ev, video._vlRepaint);
      video.addEventListener('timeupdate', video._vlSkip);
    },

    detach() {
      const video = attached;
      if (!video) return;
      if (video.cancelVideoFrameCallback) video.cancelVideoFrameCallback(frameCb);
      else cancelAnimationFrame(frameCb);
      for (const ev of ['seeked', 'pause', 'loadedmetadata']) video.removeEventListener(ev, video._vlRepaint);
      for (const ev of ['play', 'seeking', 'loadstart']) video.removeEventListener(ev, video._vlWant);
      for (const ev of ['pause', 'seeked', 'loadeddata']) video.removeEventListener(ev, video._vlSettle);
      video.removeEventListener('timeupdate', video._vlSkip);
      video.removeEventListener('playing', video._vlWatch);
      if (video._vlDrive) cancelAnimationFrame(video._vlDrive);
      video._vlDrive = 0;
      attached = null;
    },

    onFrame(video, ms) {
      if (!ready()) return;
      if (!video.paused) m.skipCut(video);
      m.paintFrame(ms);
    },

    skipCut(video) {
      const p = project();
      if (!p || !ed.tabShown()) return;
      const now = video.currentTime * 1000;
      const next = TL.nextKept(now, p);
      if (next === null) {
        video.pause();
        video.currentTime = Math.max(0, p.trim.end - 1) / 1000;
        ed.atEnd = true;
        return;
      }
      if (next - now > 1) {
        if (lastSkip === next && Math.abs(now - next) < SKIP_GUARD_MS) return;
        lastSkip = next;
        video.currentTime = next / 1000;
      }
    },

    placeBox(el, r, k, cam) {
      if (!el) return;
      el.style.left = Math.round((r.x - cam.x) * k) + 'px';
      el.style.top = Math.round((r.y - cam.y) * k) + 'px';
      el.style.width = Math.round(r.w * k) + 'px';
      el.style.height = Math.round(r.h * k) + 'px';
    },

    // Only the stage's own player is placed, cut and painted: the job
    // screen's mini player holds the picture once the tab is left.
    staged(video) {
      return !!(video && refs.box.current && refs.box.current.contains(video));
    },

    paintFrame(msIn) {
      const p = project();
      const video = ed.app.videoRef;
      const v = ed.v();
      if (!p || !m.staged(video)) return;
      const ms = msIn != null && !video.paused ? msIn : mediaTime(video) * 1000;
      const rect = TL.contentRect(p);
      const sel = v.sel;
      const zoomSel = sel && sel.kind === 'block' && sel.lane === 'zoom' && video.paused;
      const cam = ed.status !== 'ready' || v.cropMode || zoomSel ? { ...p.crop } : TL.cameraAt(ms, p, null, ed.trail);
      const k = rect.w / cam.w;
      if (ed.status === 'ready' && !v.cropMode) {
        video.style.position = 'absolute';
        video.style.left = Math.round(-cam.x * k) + 'px';
        video.style.top = Math.round(-cam.y * k) + 'px';
        video.style.width = Math.round(p.source.w * k) + 'px';
        video.style.height = Math.round(p.source.h * k) + 'px';
      }
      m.paintLanes(p, ms, cam, k);
      const still = video.paused || video.seeking;
      m.placePlayhead(still ? mediaTime(video) * 1000 : ms, !still);
      const fx = ed.trail ? TL.fxAt(ms, p, ed.trail, cam) : { rp: [], cur: null };
      const items = [...fx.rp.slice(0, 4).map((r) => r), ...new Array(Math.max(0, 4 - fx.rp.length)).fill(null), fx.cur];
      refs.sprites.forEach((ref, i) => {
        const el = ref.current;
        const it = items[i];
        if (!el) return;
        if (!it) { el.style.display = 'none'; return; }
        el.style.display = 'block';
        el.style.left = (it.x - it.d / 2) + 'px';
        el.style.top = (it.y - it.d / 2) + 'px';
        el.style.width = it.d + 'px';
        el.style.height = it.d + 'px';
        el.style.opacity = String(it.a);
      });
      m.syncSpeed(video, ms, p);
      m.syncSound(video);
      m.syncCam(video, ms, p);
      m.syncMusic(video, p);
    },

    paintLanes(p, ms, cam, k) {
      const spotEl = refs.spot.current;
      const spot = TL.spotAt(ms, p);
      if (spotEl) {
        if (!spot) spotEl.style.display = 'none';
        else {
          const s = TL.spotSpec(spot);
          spotEl.style.display = 'block';
          m.placeBox(spotEl, s, k, cam);
          spotEl.style.borderRadius = s.radius * k + 'px';
          spotEl.style.boxShadow = `0 0 0 100000px rgba(0,0,0,${s.dim})`;
        }
      }
      const blurEl = refs.blur.current;
      const blur = TL.blurAt(ms, p);
      const video = ed.app.videoRef;
      if (blurEl) {
        if (!blur || !video || !video.videoWidth) blurEl.style.display = 'none';
        else {
          const s = TL.blurSpec(blur, p);
          // The frame player's picture is its canvas, smaller than the source.
          const from = video.canvas || video;
          const scale = (video.canvas ? from.width : video.videoWidth) / p.source.w;
          const pixel = s.kind === 'pixel';
          const cw = pixel ? Math.ceil(s.w / s.size) : Math.max(1, Math.round(s.w * Math.min(1, k)));
          const ch = pixel ? Math.ceil(s.h / s.size) : Math.max(1, Math.round(s.h * Math.min(1, k)));
          if (blurEl.width !== cw) blurEl.width = cw;
          if (blurEl.height !== ch) blurEl.height = ch;
          const ctx = blurEl.getContext('2d');
          ctx.filter = pixel ? 'none' : `blur(${TL.blurSigma(s.size) * cw / s.w}px)`;
          try {
            ctx.drawImage(from, s.x * scale, s.y * scale, s.w * scale, s.h * scale, 0, 0, cw, ch);
          } catch {
            // a frame not decoded yet
          }
          blurEl.style.imageRendering = pixel ? 'pixelated' : 'auto';
          blurEl.style.display = 'block';
          m.placeBox(blurEl, s, k, cam);
        }
      }
      if (ed.camera) {
        const key = TL.webcamKey(TL.webcamRectAt(p, ed.camera, ms));
        if (key !== camKey) {
          camKey = key;
          ed.set({ camMs: Math.round(ms) });
        }
      }
    },

    syncSpeed(video, ms, p) {
      const e = TL.speedAt(ms, p);
      if (e && e.speed !== 1) {
        if (video.playbackRate !== e.speed) video.playbackRate = e.speed;
        rateSet = true;
      } else if (rateSet) {
        video.playbackRate = 1;
        rateSet = false;
      }
      if (e && e.mute) {
        if (!video.muted) { video.muted = true; mutedByUs = true; }
      } else if (mutedByUs) {
        video.muted = false;
        mutedByUs = false;
      }
    },

    syncCam(video, ms, p) {
      const cv = refs.camVideo.current;
      if (!cv || !ed.camera) return;
      if (cv.seeking) {
        // A paused stage paints no more frames: once this seek ends, follow
        // whatever the stage was sought to meanwhile.
        if (video.paused && !cv._vlResync) {
          cv._vlResync = true;
          cv.addEventListener('seeked', () => { cv._vlResync = false; m.paintFrame(); }, { once: true });
        }
        return;
      }
      const pos = mediaTime(video) - ed.camera.offset;
      const hidden = !TL.webcamRectAt(p, ed.camera, ms) || (Number.isFinite(cv.duration) && pos > cv.duration + 0.5);
      const box = refs.camBox.current;
      if (box) box.style.visibility = hidden ? 'hidden' : 'visible';
      if (hidden) { cv.pause(); return; }
      const want = Math.min(Math.max(0, pos), Math.max(0, (cv.duration || 0) - 0.2));
      const off = mediaTime(cv) - want;
      if (video.paused || pos < 0) {
        cv.pause();
        if (Math.abs(off) > 0.02) seekMedia(cv, want);
        return;
      }
      if (Math.abs(off) > 0.3) {
        seekMedia(cv, want);
        cv.playbackRate = video.playbackRate;
      } else cv.playbackRate = video.playbackRate * (off < -0.04 ? 1.05 : off > 0.04 ? 0.95 : 1);
      if (cv.paused) cv.play().catch(() => {});
    },

    // A music block's sound: the program plays it as a player of its own
    // beside the picture's sound, on the output's time (a cut or a speed
    // block leaves it running) with its volume and fades.
    syncMusic(video, p) {
      if (!sound.music && !TL.laneOf(p, 'music').length) return;
      if (!sound.music) sound.music = new ProgramSound(ed.app.backend);
      sound.music.follow(() => {
        const now = project();
        const at = now && !video.paused && ed.tabShown() ? TL.musicAt(video.currentTime * 1000, now) : null;
        const path = at && (ed.v().musicPath || {})[at.block.file];
        if (!path) return { tracks: [], at: 0, rate: 1, playing: false };
        return { tracks: [{ id: 'music', path, gain: TL.clamp(at.gain, 0, 1) }], at: at.pos / 1000, rate: 1, playing: true };
      });
    },

    placePlayhead(ms, playing) {
      const now = performance.now();
      if (playing && now - shownAt < SHOWN_PLAYING_MS) return;
      shownAt = playing ? now : 0;
      const p = project();
      const ph = refs.playhead.current;
      const canvas = refs.tlCanvas.current;
      if (ph && canvas && p) {
        // The playhead stands inside the canvas: its place is the time's, as drawn.
        const x = TL.clamp(ms, 0, p.source.ms) / Math.max(1, p.source.ms) * canvas.clientWidth;
        ph.style.left = playheadLeft(x, window.devicePixelRatio || 1) + 'px';
      }
      // The counter's text stands out of the flow (screens/video.js): a text
      // that changes inside the bar's flex row had the engine lay out and
      // draw the whole lower page anew, four times a second while playing.
      const counter = refs.counter.current;
      if (counter && p) counter.textContent = TL.frameText(TL.toOut(ms, p));
    },

    // --- sound, thumbnails, sizes ------------------------------------------------------

    // The program plays the sound (program-sound.js): the separate tracks
    // with their own volumes and meters, else the player's sound copy. The
    // player itself is silenced while the tab shows a ready project.
    async loadSound(seq, key) {
      m.dropSound();
      let t = {};
      try {
        t = (await ed.app.backend.videoAudioTracks(key)) || {};
      } catch {
        t = {};
      }
      if (seq !== ed.seq) return;
      const split = !!(t.mic && t.sys);
      ed.set({ sound: { split } });
      sound.sources = split ? { mic: t.mic, sys: t.sys } : null;
      sound.known = true;
    },

    // The engine is made as soon as its sounds are known, paused beside the
    // paused picture, so the first ▶ finds it ready.
    prepareSound(video) {
      if (sound.engine || !ready() || !ed.tabShown() || !m.staged(video)) return;
      m.syncSound(video);
    },

    soundEngine(video) {
      if (sound.engine) return sound.engine;
      // Made on the mix before the separate tracks are known, it would keep the mix.
      if (!sound.known) return null;
      // The engine's own player (a file the program's decoder cannot read) keeps its sound.
      const sources = sound.sources || (video.soundPath ? { mix: video.soundPath } : null);
      if (!sources) return null;
      sound.engine = { out: new ProgramSound(ed.app.backend), tracks: Object.entries(sources).map(([track, path]) => ({ track, path })) };
      sound.playerVolume = video.volume;
      video.volume = 0;
      sound.meterAt = 0;
      return sound.engine;
    },

    syncSound(video) {
      const p = project();
      if (!p || !ed.tabShown()) return;
      const eng = m.soundEngine(video);
      if (!eng) return;
      eng.out.follow(() => {
        const now = project();
        return {
          tracks: eng.tracks.map((t) => ({
            id: t.track, path: t.path,
            gain: video.muted || !now ? 0 : (now.sound[t.track] ?? 100) / 100 * (t.track === 'mic' ? Math.SQRT1_2 : 1),
          })),
          at: video.currentTime,
          rate: video.playbackRate,
          // A player still waiting for its picture stands too.
          playing: !video.paused && !video.seeking && video.readyState >= HAVE_FUTURE_DATA && ed.tabShown(),
        };
      });
      const now = performance.now();
      if (now - sound.meterAt < 50) return;
      sound.meterAt = now;
      for (const t of eng.tracks) {
        const peak = eng.out.levels[t.track] || 0;
        const bar = document.querySelector(`[data-meter="snd-${t.track}"]`);
        if (bar) {
          bar.style.width = meterPct(peak) + '%';
          bar.style.background = meterColor(peak);
        }
      }
    },

    dropSound(keepSources) {
      const eng = sound.engine;
      if (eng) {
        eng.out.stop();
        if (ed.app.videoRef) ed.app.videoRef.volume = sound.playerVolume ?? 1;
      }
      sound.engine = null;
      if (!keepSources) {
        sound.sources = null;
        sound.known = false;
        if (sound.music) sound.music.stop();
      }
    },

    async loadThumbs(seq, key, ms) {
      thumbUrls.forEach((u) => URL.revokeObjectURL(u));
      thumbUrls = [];
      try {
        const r = await ed.app.backend.videoThumbs(key, Math.max(8, Math.min(120, Math.ceil(ms / 3000))));
        if (seq !== ed.seq || !r || !r.path) throw new Error('no strip');
        const img = await loadImage(ed.app.backend.fileSrc(r.path));
        if (seq !== ed.seq || !img) throw new Error('no strip');
        const tiles = [];
        for (let i = 0; i < r.count; i++) {
          const c = makeCanvas(r.tile_w, r.tile_h);
          c.getContext('2d').drawImage(img, i * r.tile_w, 0, r.tile_w, r.tile_h, 0, 0, r.tile_w, r.tile_h);
          tiles.push(await canvasUrl(c));
        }
        if (seq !== ed.seq) { tiles.forEach((u) => URL.revokeObjectURL(u)); return; }
        thumbUrls = tiles;
        ed.set({ thumbs: { tiles, intervalMs: r.interval_ms || 10000, videoMs: r.video_ms || ms } });
      } catch {
        if (seq === ed.seq) ed.set({ thumbs: 'error' });
      }
    },

    syncView() {
      const area = refs.area.current;
      const box = refs.tlBox.current;
      const video = ed.app.videoRef;
      if (m.staged(video)) {
        if (ed.status !== 'idle') m.attach(video);
      } else m.detach();
      if (sound.engine && !ed.tabShown()) m.dropSound(true);
      else m.prepareSound(video);
      if (!sizeObs && typeof ResizeObserver !== 'undefined') {
        sizeObs = new ResizeObserver(() => m.measure());
      }
      if (sizeObs && area && area !== m._area) { if (m._area) sizeObs.unobserve(m._area); sizeObs.observe(area); m._area = area; }
      if (sizeObs && box && box !== m._tl) { if (m._tl) sizeObs.unobserve(m._tl); sizeObs.observe(box); m._tl = box; }
    },

    measure() {
      const area = refs.area.current;
      const box = refs.tlBox.current;
      const v = ed.v();
      const fit = area ? { w: Math.round(area.clientWidth), h: Math.round(area.clientHeight) } : null;
      const tlWidth = box ? Math.round(box.clientWidth) : 0;
      if ((fit && (!v.fit || v.fit.w !== fit.w || v.fit.h !== fit.h)) || tlWidth !== v.tlWidth) ed.set({ fit, tlWidth });
    },

    dropView() {
      m.detach();
      m.dropSound();
      thumbUrls.forEach((u) => URL.revokeObjectURL(u));
      thumbUrls = [];
      layerUrls.splice(0).forEach((u) => URL.revokeObjectURL(u));
      layerKey = '';
      spriteStyle = '';
      camKey = '';
    },

    // --- timeline ----------------------------------------------------------------------

    tlMs(ev, raw) {
      const canvas = refs.tlCanvas.current;
      const p = project();
      if (!canvas || !p) return 0;
      const r = canvas.getBoundingClientRect();
      const t = (ev.clientX - r.left) / Math.max(1, r.width) * p.source.ms;
      return raw ? t : TL.clamp(Math.round(t), 0, p.source.ms);
    },

    tlDown(ev, what, arg) {
      if (ev.button !== 0 || !ready()) return;
      ev.preventDefault();
      const target = ev.currentTarget;
      if (target.setPointerCapture) target.setPointerCapture(ev.pointerId);
      const p0 = project();
      const startMs = m.tlMs(ev, true);
      const x0 = ev.clientX;
      drag = { what, arg, moved: false };
      ed.gesture = true;
      const video = ed.app.videoRef;
      if (what === 'seek') {
        const t = m.tlMs(ev);
        m.seek(t);
        ed.set({ sel: TL.pieces(p0).length > 1 ? { kind: 'piece', ms: t } : null });
      } else if (what === 'trim-start' || what === 'trim-end') {
        ed.set({ dragging: what === 'trim-start' ? 'start' : 'end' });
      } else if (what === 'block') {
        const b = TL.laneOf(p0, arg.lane).find((x) => x.id === arg.id);
        if (b) ed.selectBlock(arg.lane, arg.id, arg.part === 'body' ? b.from : null);
        if (arg.part !== 'body') ed.set({ dragging: 'block' });
      } else if (what === 'lane' && video) video.pause();
      const edgeOff = what === 'trim-start' ? p0.trim.start - startMs : what === 'trim-end' ? p0.trim.end - startMs : 0;
      const move = (e) => {
        if (Math.abs(e.clientX - x0) >= DRAG_PX) drag.moved = true;
        const t = m.tlMs(e, true);
        const p = project();
        if (what === 'seek') m.seek(TL.clamp(Math.round(t), 0, p.source.ms));
        else if (what === 'trim-start' || what === 'trim-end') {
          const edge = what === 'trim-start' ? 'start' : 'end';
          const v = TL.clamp(Math.round(t + edgeOff), 0, p.source.ms);
          ed.setTrim(edge, v);
          m.seek(edge === 'start' ? ed.project.trim.start : ed.project.trim.end - 1);
        } else if (what === 'block') {
          const b = TL.laneOf(p0, arg.lane).find((x) => x.id === arg.id);
          const d = Math.round(t - startMs);
          if (!b || Math.abs(d) < 1) return;
          const to = TL.moveBlock(p0, arg.lane, arg.id, arg.part, b.from + d, b.to + d);
          if (to) {
            ed.updateBlock(arg.lane, arg.id, to, `block-${arg.lane}:${arg.id}`);
            m.seek(arg.part === 'end' ? to.to - 1 : to.from);
          }
        } else if (what === 'lane' && drag.moved) m.showGhost(arg, { from: Math.min(startMs, t), to: Math.max(startMs, t) });
      };
      const up = (e) => {
        target.removeEventListener('pointermove', move);
        target.removeEventListener('pointerup', up);
        target.removeEventListener('pointercancel', up);
        const t = m.tlMs(e);
        if (what === 'lane' && e.type === 'pointerup') m.laneRelease(arg, Math.round(startMs), t, drag.moved, e.clientX);
        m.showGhost(arg, null);
        drag = null;
        ed.endGesture();
        ed.set({ dragging: '' });
      };
      target.addEventListener('pointermove', move);
      target.addEventListener('pointerup', up);
      target.addEventListener('pointercancel', up);
    },

    laneRelease(lane, from, to, moved, clientX) {
      const p = project();
      const range = moved && Math.abs(to - from) >= TL.BLOCK_MIN_MS ? { from: Math.min(from, to), to: Math.max(from, to) } : null;
      if (lane === 'fx') {
        const kinds = TL.EFFECT_KINDS.filter((k) => !TL.effectFit(p, k, from, range || undefined).reason);
        if (!kinds.length) { m.seek(from); return; }
        m.openFxPick(from, range, clientX);
        return;
      }
      if (moved && !range) return;
      ed.addBlock(lane, from, range ? TL.effectFit(p, lane, from, range) : undefined);
    },

    showGhost(lane, range) {
      const ref = { fx: refs.fxGhost, camera: refs.camGhost, music: refs.musicGhost }[lane];
      const el = ref && ref.current;
      const canvas = refs.tlCanvas.current;
      const p = project();
      if (!el || !canvas || !p) return;
      if (!range) { el.style.display = 'none'; return; }
      const w = canvas.clientWidth;
      el.style.display = 'flex';
      el.style.left = Math.round(range.from / p.source.ms * w) + 'px';
      el.style.width = Math.max(6, Math.round((range.to - range.from) / p.source.ms * w)) + 'px';
    },

    laneHover(ev, lane) {
      if (drag || ed.v().fxPick) return;
      const p = project();
      if (!p) return;
      if (ev.target && ev.target.closest && ev.target.closest('[data-block], button')) {
        m.showGhost(lane, null);
        return;
      }
      const t = m.tlMs(ev);
      let best = null;
      if (lane === 'fx') best = m.bestFit(t);
      else if (lane !== 'camera' || ed.camera) best = TL.proposeBlock(p, lane, t);
      m.showGhost(lane, best);
    },
  };
  Object.assign(m, timelineView(ed, refs, project));
  return m;
}
