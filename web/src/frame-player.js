// The editor's player without the engine's media pipeline: the program's
// ffmpeg decodes the video into pictures that come one at a time over the
// vlvideo scheme and are drawn on a canvas, on a clock of the page's own.
// Without a GPU the engine's video sink waited on the page's thread while a
// seek waited on the sink, and the window froze; a restarted sound server
// left that pipeline black. The element keeps the media element's surface
// the editor uses: time, play and pause, rate, events and frame callbacks.
// Voiced, it has the program play the stream's sound copy on its clock; the
// editor plays that copy through its sound engine instead. A file of sound
// alone (no `base`) has no pictures: it is ready at once and only its sound
// plays, on the same clock.
import { ProgramSound } from './program-sound.js';
import { FramesUnder } from './frames-under.js';

const HAVE_NOTHING = 0;
const HAVE_METADATA = 1;
const HAVE_ENOUGH_DATA = 4;
const TIME_EVENT_MS = 250;
const RETRY_MS = 200;
// A first picture that has not come by then never will (a scheme that takes
// requests and never answers them): the player reports an error, and the
// page turns to the engine's own player, the stream and the preview copy.
const FIRST_PICTURE_MS = 10000;
const MEDIA_ERR_NETWORK = 2;
const MEDIA_ERR_SRC_NOT_SUPPORTED = 4;
// The program's answer for a file gone or no longer readable under a player.
const SOURCE_LOST = 410;
// Pictures refused this many times in a row once the first one came (no
// answer, a decoder that fails) and the player stops: the file no longer
// reads, though the program has not told why.
const REFUSALS = 5;
const PICTURES_UNREAD = 'картинки ролика больше не читаются';
// Pictures come as high as the player shows them, in steps of this many
// pixels: a window being resized seldom restarts the decoder.
const HEIGHT_STEP = 120;
// Playing, a size in motion (a zoom, a resize) keeps the decoder it has until
// it has held this long: each new height starts one anew.
const HEIGHT_SETTLE_MS = 1000;
// The program playing the pictures itself is asked again this often (its
// play ends a few seconds after an ask, so one of a page gone away ends).
const PLAY_AGAIN_MS = 1000;

export class FramePlayer extends HTMLElement {
  constructor() {
    super();
    this.HAVE_NOTHING = HAVE_NOTHING;
    this.canvas = document.createElement('canvas');
    this.canvas.style.cssText = 'display:block;width:100%;height:100%;object-fit:contain';
    this._frames = null;
    this._pos = 0;
    this._clock = null;
    this._rate = 1;
    this._muted = false;
    this._volume = 1;
    this._seekTo = null;
    this._shown = -1;
    this._onCanvas = -1;
    this._shownHeight = 0;
    this._height = 0;
    this._heightWanted = 0;
    this._heightSince = 0;
    this._fetching = false;
    this._ready = HAVE_NOTHING;
    this._latency = 0;
    this._timeAt = 0;
    this._tick = 0;
    this._wait = 0;
    this._callbacks = new Map();
    this._nextCallback = 1;
    this._open = 0;
    this._error = null;
    this._firstPicture = 0;
    this._fetch = null;
    this._refusals = 0;
    this._voiced = false;
    this._backend = null;
    this._sound = null;
    // Set: while it plays the program draws its pictures under the page
    // (frames-under.js), at the place last drawn.
    this._under = null;
    this._placed = null;
    // {rate, at}: the program plays the pictures on from the last ask.
    this._played = null;
  }

  connectedCallback() {
    if (!this.canvas.parentNode) this.appendChild(this.canvas);
    // Shown larger while it stands, it asks for its picture at that size.
    this._resized = this._resized || new ResizeObserver(() => { if (!this._clock) this._pump(); });
    this._resized.observe(this);
  }

  disconnectedCallback() {
    if (this._resized) this._resized.disconnect();
    if (this._fetch) this._fetch.abort();
    this.pause();
    this._leaveUnder();
    this._dropSound();
  }

  // {base, ms, w, h, fps, soundPath}: what `video_frames_open` answered, with
  // the scheme's address of the stream. The same stream again with its
  // sound keeps playing where it is.
  set frames(f) {
    if (f === this._frames) return;
    if (f && this._frames && !this._error && (f.base || f.file) === (this._frames.base || this._frames.file)) {
      this._frames = f;
      this._followSound();
      return;
    }
    this.pause();
    this._leaveUnder();
    const open = ++this._open;
    this._frames = f || null;
    this._shown = -1;
    this._onCanvas = -1;
    // Another file may be drawn where the last one failed once.
    if (this._under) this._under.refused = false;
    this._pos = 0;
    this._seekTo = null;
    this._ready = HAVE_NOTHING;
    this._error = null;
    this._refusals = 0;
    clearTimeout(this._firstPicture);
    if (this._fetch) this._fetch.abort();
    this._dropSound();
    if (!f) return;
    if (f.base) this._firstPicture = setTimeout(() => this._noPicture(open), FIRST_PICTURE_MS);
    this._emit('loadstart');
    queueMicrotask(() => {
      if (open !== this._open) return;
      this._ready = HAVE_METADATA;
      this._emit('durationchange');
      this._emit('loadedmetadata');
      this._pump();
    });
  }

  get frames() { return this._frames; }

  // What the program's sound is asked through (the page's backend).
  get backend() { return this._backend; }
  set backend(b) {
    if (b === this._backend) return;
    this._dropSound();
    this._backend = b || null;
    this._followSound();
  }

  // The page leaves room under the player for the program's pictures.
  get under() { return !!this._under; }
  set under(on) {
    if (!!on === !!this._under) return;
    if (!on) this._leaveUnder();
    this._under = on ? new FramesUnder() : null;
  }

  get voiced() { return this._voiced; }
  set voiced(on) {
    this._voiced = !!on;
    if (!this._voiced) this._dropSound();
    this._followSound();
  }

  get duration() { return this._frames ? this._frames.ms / 1000 : NaN; }
  get videoWidth() { return this._ready >= HAVE_METADATA ? this._frames.w : 0; }
  get videoHeight() { return this._ready >= HAVE_METADATA ? this._frames.h : 0; }
  get readyState() { return this._ready; }
  get paused() { return !this._clock; }
  get seeking() { return this._seekTo != null; }
  get ended() { return !this._clock && this._frames != null && this._pos >= this.duration; }
  get error() { return this._error; }
  // The sound copy's file: the editor's sound engine plays it beside the picture.
  get soundPath() { return (this._frames && this._frames.soundPath) || ''; }

  get currentTime() {
    if (this._seekTo != null) return this._seekTo;
    if (!this._clock) return this._pos;
    // Played before its first picture came, it waits as a media element does.
    if (this._ready < HAVE_ENOUGH_DATA) return this._clock.pos;
    const t = this._clock.pos + (performance.now() - this._clock.at) / 1000 * this._rate;
    return Math.min(t, this.duration || t);
  }

  set currentTime(t) {
    const to = Math.max(0, Math.min(Number(t) || 0, this.duration || 0));
    this._seekTo = to;
    this._pos = to;
    if (this._clock) this._clock = { pos: to, at: performance.now() };
    this._emit('seeking');
    this._emit('timeupdate');
    this._followSound();
    this._pump();
  }

  get playbackRate() { return this._rate; }
  set playbackRate(r) {
    const rate = Number(r) || 1;
    if (rate === this._rate) return;
    if (this._clock) this._clock = { pos: this.currentTime, at: performance.now() };
    this._rate = rate;
    this._followSound();
    this._emit('ratechange');
  }

  get muted() { return this._muted; }
  set muted(on) {
    if (!!on === this._muted) return;
    this._muted = !!on;
    this._followSound();
    this._emit('volumechange');
  }

  get volume() { return this._volume; }
  set volume(v) {
    const to = Math.max(0, Math.min(1, Number(v) || 0));
    if (to === this._volume) return;
    this._volume = to;
    this._followSound();
    this._emit('volumechange');
  }

  play() {
    if (!this._frames || this._clock) return Promise.resolve();
    if (this._pos >= this.duration - 0.001) this.currentTime = 0;
    this._clock = { pos: this._seekTo ?? this._pos, at: performance.now() };
    this._emit('play');
    this._emit(this._ready >= HAVE_ENOUGH_DATA ? 'playing' : 'waiting');
    this._followSound();
    this._run();
    return Promise.resolve();
  }

  pause() {
    if (!this._clock) return;
    this._pos = this.currentTime;
    this._clock = null;
    this._stopTick();
    this._followSound();
    this._takeBackPicture();
    this._emit('timeupdate');
    this._emit('pause');
  }

  requestVideoFrameCallback(cb) {
    const id = this._nextCallback++;
    this._callbacks.set(id, cb);
    return id;
  }

  cancelVideoFrameCallback(id) {
    this._callbacks.delete(id);
  }

  _emit(name) {
    this.dispatchEvent(new Event(name));
  }

  // Each page frame while playing: the clock's time, its end, the next picture.
  _run() {
    this._stopTick();
    const step = () => {
      if (!this._clock) return;
      const t = this.currentTime;
      if (t >= this.duration) {
        this._pos = this.duration;
        this._clock = null;
        this._followSound();
        this._takeBackPicture();
        this._emit('timeupdate');
        this._emit('pause');
        this._emit('ended');
        return;
      }
      const now = performance.now();
      if (now - this._timeAt >= TIME_EVENT_MS) {
        this._timeAt = now;
        this._emit('timeupdate');
      }
      this._followSound();
      this._pump();
      this._next(step);
    };
    this._next(step);
  }

  // The loop's next turn: the next page frame, or while the program plays the
  // pictures itself, just after the next picture's time (the page has nothing
  // to draw between, and a page frame asked for keeps the engine's frame clock
  // waking both processes at the display's rate).
  _next(step) {
    if (this._played && this._playedOn()) {
      const f = this._frames;
      const t = this.currentTime * f.fps;
      const wait = (Math.floor(t + 1e-6) + 1 - t) / f.fps / this._rate * 1000;
      this._wait = setTimeout(() => {
        this._wait = 0;
        step();
      }, Math.max(1, wait + 1));
    } else this._tick = requestAnimationFrame(step);
  }

  _stopTick() {
    clearTimeout(this._wait);
    this._wait = 0;
    cancelAnimationFrame(this._tick);
  }

  // The picture wanted now: the seek's, or the clock's ahead by what a fetch takes.
  _wanted() {
    return this._pictureAt(this._seekTo ?? (this._clock ? this.currentTime + this._latency / 1000 * this._rate : this._pos));
  }

  // The picture shown at `t` seconds, the last one past the end.
  _pictureAt(t) {
    const f = this._frames;
    return Math.max(0, Math.min(Math.ceil(f.ms / 1000 * f.fps) - 1, Math.floor(t * f.fps + 1e-6)));
  }

  // One fetch at a time: a seek made meanwhile is taken once it answers.
  async _pump() {
    const f = this._frames;
    // Off the page it fetches nothing: put back, its size's first report pumps again.
    if (!f || !this.isConnected || this._fetching || this._error || this._ready < HAVE_METADATA) return;
    if (!f.base) {
      if (this._ready < HAVE_ENOUGH_DATA) this._canPlay();
      if (this._seekTo != null) this._seeked();
      return;
    }
    const n = this._wanted();
    const under = this._underPlace();
    if (under) return this._pumpUnder(n, under);
    const height = this._pictureHeight();
    if (n === this._onCanvas && height <= this._shownHeight) {
      this._leaveUnder();
      if (this._seekTo != null) this._seeked();
      return;
    }
    this._fetching = true;
    const open = this._open;
    const started = performance.now();
    let drawn = false;
    let retry = false;
    const fetching = new AbortController();
    this._fetch = fetching;
    try {
      const res = await fetch(f.base + 'h' + height + '/f' + n + '.jpg', { signal: fetching.signal });
      if (res.ok) {
        const picture = await createImageBitmap(await res.blob());
        if (open === this._open) {
          this._draw(picture, n);
          this._shownHeight = height;
          drawn = true;
        }
        picture.close();
      } else if (res.status === SOURCE_LOST) {
        if (open === this._open) this._lost(await res.text());
      } else retry = res.status >= 500;
    } catch {
      retry = true;
    }
    this._fetching = false;
    if (this._fetch === fetching) this._fetch = null;
    if (open !== this._open || this._error) return;
    this._latency = this._latency * 0.7 + (performance.now() - started) * 0.3;
    if (!drawn && !retry) {
      this._shown = this._onCanvas = n;
      this._shownHeight = height;
      this._leaveUnder();
    }
    this._refusals = retry ? this._refusals + 1 : 0;
    if (retry && this._ready >= HAVE_ENOUGH_DATA && this._refusals >= REFUSALS) {
      this._lost(PICTURES_UNREAD);
      return;
    }
    if (this._seekTo != null && this._wanted() === this._shown) this._seeked();
    if (retry) setTimeout(() => this._pump(), RETRY_MS);
    else if (!this._clock) this._pump();
  }

  // Where the program draws the picture while this plays, or null: paused,
  // not allowed, refused, or not shown. Full screen, the engine's black
  // backdrop lies over any hole: the canvas shows it there.
  _underPlace() {
    const u = this._under;
    if (!u || u.refused || !this._clock || !this._backend || !this._frames.sid || this._ready < HAVE_ENOUGH_DATA) return null;
    if (document.fullscreenElement) return null;
    return u.place(this, this._frames);
  }

  // Playing, the program is asked once for its own play of the pictures
  // (again when the place, the speed or the time changes, and every second);
  // seeking, for the one picture.
  async _pumpUnder(n, place) {
    const u = this._under;
    const placed = u.on && this._placed && this._placed.w === place.w && this._placed.h === place.h &&
      ['x', 'y', 'w', 'h'].every((k) => this._placed.at[k] === place.at[k] && this._placed.clip[k] === place.clip[k]);
    const playing = this._seekTo == null;
    if (placed && (playing ? this._playedOn() : n === this._shown)) {
      if (playing) this._playedPicture();
      else this._seeked();
      return;
    }
    this._fetching = true;
    const open = this._open;
    const f = this._frames;
    const started = performance.now();
    const play = playing ? { time: this.currentTime, rate: this._rate } : null;
    const shown = await u.show(this._backend, f, n, place, play);
    this._fetching = false;
    if (open !== this._open || this._under !== u) {
      if (shown) u.hide(this._backend, f);
      return;
    }
    if (shown) {
      this._latency = this._latency * 0.7 + (performance.now() - started) * 0.3;
      this._placed = place;
      this._played = play && { rate: play.rate, at: started };
      u.enter(this, place);
      this._shown = n;
      this._frameDone(n, place.w, place.h);
    }
    if (this._seekTo != null && this._wanted() === this._shown) this._seeked();
    // Paused meanwhile (or refused): the canvas takes the picture back.
    if (!this._clock || !shown) this._pump();
  }

  // The program's play goes on at the speed asked, asked again each second.
  _playedOn() {
    const p = this._played;
    return !!p && p.rate === this._rate && performance.now() - p.at < PLAY_AGAIN_MS;
  }

  // The picture the program's play shows by now: the frame callbacks hear of each.
  _playedPicture() {
    const n = this._pictureAt(this.currentTime);
    if (n === this._shown) return;
    this._shown = n;
    this._frameDone(n, this._placed.w, this._placed.h);
  }

  // The program's play stops on the picture of now.
  _stopPlayed() {
    if (!this._played) return;
    this._played = null;
    if (this._placed) this._under.hold(this._backend, this._frames, this._wanted(), this._placed);
  }

  // Stopped while the program drew its pictures: the canvas takes the one shown.
  _takeBackPicture() {
    if (!this._under || !this._under.on) return;
    this._stopPlayed();
    this._pump();
  }

  _leaveUnder() {
    if (this._under) {
      this._stopPlayed();
      this._under.leave(this, this._backend, this._frames);
    }
    this._placed = null;
  }

  // The picture's height on the screen, stepped up, the video's own at most;
  // the video's own while the player is not laid out.
  _pictureHeight() {
    const f = this._frames;
    const shown = Math.min(this.clientHeight, f.w > 0 ? this.clientWidth * f.h / f.w : Infinity) * (window.devicePixelRatio || 1);
    const want = shown > 0 ? Math.min(f.h, Math.ceil(shown / HEIGHT_STEP) * HEIGHT_STEP) : f.h;
    const now = performance.now();
    if (want !== this._heightWanted) {
      this._heightWanted = want;
      this._heightSince = now;
    }
    if (!this._height || !this._clock || now - this._heightSince >= HEIGHT_SETTLE_MS) this._height = want;
    return this._height;
  }

  _draw(picture, n) {
    const c = this.canvas;
    if (c.width !== picture.width) c.width = picture.width;
    if (c.height !== picture.height) c.height = picture.height;
    c.getContext('2d').drawImage(picture, 0, 0);
    this._shown = this._onCanvas = n;
    this._leaveUnder();
    if (this._ready < HAVE_ENOUGH_DATA) this._canPlay();
    this._frameDone(n, c.width, c.height);
  }

  // Frame `n` shows: the frame callbacks hear of it.
  _frameDone(n, width, height) {
    const meta = { mediaTime: n / this._frames.fps, width, height };
    const now = performance.now();
    const due = [...this._callbacks.values()];
    this._callbacks.clear();
    for (const cb of due) cb(now, meta);
  }

  // The first picture (or, for sound alone, the metadata) is there.
  _canPlay() {
    clearTimeout(this._firstPicture);
    this._ready = HAVE_ENOUGH_DATA;
    // A play that waited for this picture runs from here.
    if (this._clock) this._clock = { pos: this._clock.pos, at: performance.now() };
    this._emit('loadeddata');
    this._emit('canplay');
    this._emit('canplaythrough');
    if (this._clock) this._emit('playing');
  }

  // The sound copy, once it is made, on the picture's clock: still while a seek waits for its picture.
  _followSound() {
    const path = (this._voiced && this._backend && this.soundPath) || '';
    if (!path) {
      this._dropSound();
      return;
    }
    // Sound alone plays the record's own file: its refusal is the file's loss.
    // A picture's sound copy is the program's; the picture plays on without it.
    const lost = this._frames.base ? null : (text) => this._lost(text);
    if (!this._sound) this._sound = new ProgramSound(this._backend, { onRefused: lost });
    this._sound.follow(() => ({
      tracks: [{ id: 'mix', path: this.soundPath, gain: this._muted ? 0 : this._volume }],
      at: this.currentTime,
      rate: this._rate,
      playing: !this.paused && !this.seeking && this._ready >= HAVE_ENOUGH_DATA,
    }));
  }

  _dropSound() {
    if (!this._sound) return;
    this._sound.stop();
    this._sound = null;
  }

  // The file went away or turned unreadable while it played: the player
  // stops on the picture it shows and reports why as its error (`lost`).
  _lost(text) {
    if (this._error) return;
    this.pause();
    this._error = { code: MEDIA_ERR_SRC_NOT_SUPPORTED, message: String(text || ''), lost: true };
    if (this._fetch) this._fetch.abort();
    this._dropSound();
    this._emit('error');
  }

  _noPicture(open) {
    if (open !== this._open || this._ready >= HAVE_ENOUGH_DATA) return;
    this.pause();
    this._error = { code: MEDIA_ERR_NETWORK, message: 'no picture came' };
    if (this._fetch) this._fetch.abort();
    this._emit('error');
  }

  _seeked() {
    if (this._clock) this._clock = { pos: this._seekTo, at: performance.now() };
    this._seekTo = null;
    this._followSound();
    this._emit('seeked');
    this._emit('timeupdate');
  }
}

if (!customElements.get('vl-frames')) customElements.define('vl-frames', FramePlayer);
