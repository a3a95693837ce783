// A preview player's sound, played by the program itself: the window's media
// framework reads no sound from the program's own addresses, and a sound
// output of the page's, left open across a restart of the sound server, froze
// the window for good. The player stays the clock: the program hears where it
// is whenever that changes, and a few times a second while it plays (a page
// silent for longer is taken as gone). The answers carry each track's level.
// Players play beside each other (a picture's sound and its music), each
// out of an output of its own.
const TELL_MS = 100;
// The program's sound follows the player within this by itself.
const ON_TIME_SEC = 0.1;
// A fade's gain is told in steps of this; the program runs each step over
// its next chunk of sound.
const GAIN_STEP = 0.02;
let made = 0;

const sameGain = (a, b) => a === b || (a > 0 && b > 0 && Math.abs(a - b) < GAIN_STEP);
const sameTracks = (a, b) => a.length === b.length && a.every((t, i) => t.id === b[i].id && t.path === b[i].path && sameGain(t.gain, b[i].gain));

export class ProgramSound {
  // `onEnded()` once every track gave all it had while it plays;
  // `onRefused(text)` once the program will not play a track.
  constructor(backend, { onEnded, onRefused } = {}) {
    this.backend = backend;
    this.player = 'player-' + (++made);
    this.onEnded = onEnded || null;
    this.onRefused = onRefused || null;
    // The program's last answer: {playing, ended, at, levels}.
    this.heard = null;
    this._state = null;
    this._told = null;
    this._toldAt = 0;
    this._beat = 0;
  }

  // `state()`: {tracks: [{id, path, gain}], at, rate, playing} of the player now.
  follow(state) {
    this._state = state;
    this._tell(false);
  }

  stop() {
    clearInterval(this._beat);
    this._beat = 0;
    if (this._told && this._told.playing) this._send({ ...this._told, playing: false });
    this._told = null;
    this._state = null;
  }

  // Every track gave all it had while the player still plays.
  get ended() {
    return !!(this._told && this._told.playing && this.heard && this.heard.ended);
  }

  // Each track's level while it plays.
  get levels() {
    return (this._told && this._told.playing && this.heard && this.heard.levels) || {};
  }

  _tell(beat) {
    if (!this._state) return;
    const want = this._state();
    const told = this._told;
    const now = performance.now();
    const toldNow = told ? told.at + (told.playing ? (now - this._toldAt) / 1000 * told.rate : 0) : 0;
    const same = told && told.playing === want.playing && told.rate === want.rate && sameTracks(told.tracks, want.tracks) &&
      Math.abs(toldNow - want.at) < ON_TIME_SEC;
    if (same && !(beat && want.playing)) return;
    this._told = want;
    this._toldAt = now;
    if (want.playing && !this._beat) this._beat = setInterval(() => this._tell(true), TELL_MS);
    if (!want.playing) {
      clearInterval(this._beat);
      this._beat = 0;
    }
    // Nothing heard before, nothing to stop.
    if (want.playing || (told && told.playing)) this._send(want);
  }

  _send(want) {
    Promise.resolve(this.backend.previewSound({ ...want, player: this.player })).then((heard) => {
      this.heard = heard || null;
      if (this.ended && this.onEnded) {
        const ended = this.onEnded;
        this.onEnded = null;
        ended();
      }
    }, (err) => {
      // Refused, the program plays nothing of it.
      this.heard = null;
      if (!want.playing || !this.onRefused) return;
      const refused = this.onRefused;
      this.onRefused = null;
      refused(String(err));
    });
  }
}

// A clip (a listening sample, a test take) the program plays from `at`
// seconds on, the page's own clock its time.
export class ClipSound {
  // `tracks`: [{id, path, gain}]; `on`: {onEnded, onRefused} as ProgramSound's.
  constructor(backend, tracks, at, on = {}) {
    this._from = performance.now() - (at || 0) * 1000;
    this.out = new ProgramSound(backend, on);
    this.out.follow(() => ({ tracks, at: this.at, rate: 1, playing: true }));
  }

  // Seconds into the clip now.
  get at() {
    return (performance.now() - this._from) / 1000;
  }

  stop() {
    this.out.stop();
  }
}
