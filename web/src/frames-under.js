// A playing frame player's pictures drawn by the program under the page
// (`video_frames_show`): without a GPU the web engine redrawing a moving
// picture costs it most of a core, the program drawing it what a plain
// player does. The program draws only where the page is see-through, so the
// page opens a hole through the layers under the player's box: those marked
// `data-under-ground` (childless grounds) are masked there, those marked
// `data-under-clear` (and the document's own ground) lose their colour,
// which the program draws in their place; a box's rounded corners are the
// page's to draw over the picture. Whatever the page draws over the
// box (frames, cursors, the camera, buttons) stays over the picture.

// A size in motion (a zoom, a resize) keeps the decoder's size until it has
// held this long; the program scales the pictures meanwhile.
const SIZE_SETTLE_MS = 1000;
// The hole closed, the program's picture stays under the page until the
// page's own picture has surely reached the window (a busy machine takes its
// time): taken away at once, the window's ground showed in between.
const HIDE_AFTER_MS = 1000;

// The part of `box` inside the window, in device pixels.
function windowPixels(box, dpr) {
  const left = Math.max(0, box.left);
  const top = Math.max(0, box.top);
  const right = Math.min(window.innerWidth, box.right);
  const bottom = Math.min(window.innerHeight, box.bottom);
  if (right - left < 1 || bottom - top < 1) return null;
  const x = Math.round(left * dpr);
  const y = Math.round(top * dpr);
  return { x, y, w: Math.round(right * dpr) - x, h: Math.round(bottom * dpr) - y };
}

const FULL = 'linear-gradient(#000, #000)';

// A mask that leaves `el` whole but for the hole's rectangle: four bands
// around it, in the element's own units (a scaled stage's too).
function holeStyle(el, hole) {
  const r = el.getBoundingClientRect();
  const sx = el.offsetWidth ? r.width / el.offsetWidth : 1;
  const sy = el.offsetHeight ? r.height / el.offsetHeight : 1;
  const W = el.offsetWidth;
  const H = el.offsetHeight;
  const x = (hole.left - r.left) / sx;
  const y = (hole.top - r.top) / sy;
  const w = hole.width / sx;
  const h = hole.height / sy;
  const bands = [
    ['0 0', `${W}px ${Math.max(0, y)}px`],
    [`0 ${y + h}px`, `${W}px ${Math.max(0, H - y - h)}px`],
    [`0 ${y}px`, `${Math.max(0, x)}px ${h}px`],
    [`${x + w}px ${y}px`, `${Math.max(0, W - x - w)}px ${h}px`],
  ];
  return {
    maskImage: bands.map(() => FULL).join(', '), maskPosition: bands.map((b) => b[0]).join(', '),
    maskSize: bands.map((b) => b[1]).join(', '), maskRepeat: 'no-repeat',
  };
}

function ask(f, n, place, play, opens) {
  const a = { sid: f.sid, n, w: place.w, h: place.h, at: place.at, clip: place.clip };
  if (play) a.play = play;
  if (opens) a.opens = true;
  return a;
}

export class FramesUnder {
  constructor() {
    this.on = false;
    this.refused = false;
    this._size = null;
    this._wanted = null;
    this._since = 0;
    this._hole = null;
    this._changed = [];
  }

  // Where the pictures of `player` (showing `f`) go now: {w, h} decoded, `at`
  // and `clip` in the window's device pixels; null while it shows none.
  place(player, f) {
    if (!f.w || !f.h || !player.isConnected) return null;
    const dpr = window.devicePixelRatio || 1;
    const r = player.getBoundingClientRect();
    const k = Math.min(r.width / f.w, r.height / f.h);
    if (!(k > 0)) return null;
    const cw = f.w * k;
    const ch = f.h * k;
    const at = { x: Math.round((r.left + (r.width - cw) / 2) * dpr), y: Math.round((r.top + (r.height - ch) / 2) * dpr), w: Math.round(cw * dpr), h: Math.round(ch * dpr) };
    const clipEl = player.closest('[data-under-clip]') || player;
    const box = clipEl.getBoundingClientRect();
    const clip = windowPixels(box, dpr);
    if (!clip || at.w < 2 || at.h < 2) return null;
    const size = this._decodeSize(f, at);
    return { w: size.w, h: size.h, at, clip, hole: box };
  }

  // The decoder's size: the size shown, to the pixel (ffmpeg scales faster
  // than a paint does, and a picture drawn one to one costs the window a
  // copy), kept while `at` is in motion.
  _decodeSize(f, at) {
    const want = { w: at.w, h: at.h };
    const now = performance.now();
    if (!this._wanted || this._wanted.w !== want.w || this._wanted.h !== want.h) {
      this._wanted = want;
      this._since = now;
    }
    if (!this._size || now - this._since >= SIZE_SETTLE_MS) this._size = want;
    return this._size;
  }

  // Frame `n` drawn there; false when the program did not draw it, and from
  // then on the page draws this player's pictures itself. With `play`
  // ({time, rate} of the player's clock) the program goes on with the next
  // pictures at their time, until the next ask.
  async show(backend, f, n, place, play) {
    try {
      // The canvas drew where the hole opens: the program has the view drop that.
      await backend.videoFramesShow(ask(f, n, place, play, !this.on));
      return true;
    } catch {
      this.refused = true;
      return false;
    }
  }

  // Frame `n` drawn there, and the program's play stopped.
  hold(backend, f, n, place) {
    Promise.resolve(backend.videoFramesShow(ask(f, n, place, null))).catch(() => {});
  }

  // The program's picture shows: the canvas steps aside and the page opens its hole.
  enter(player, place) {
    const moved = !this._hole || ['left', 'top', 'width', 'height'].some((k) => this._hole[k] !== place.hole[k]);
    if (this.on && !moved) return;
    if (!this.on) player.canvas.style.visibility = 'hidden';
    this.on = true;
    this._restore();
    this._hole = place.hole;
    for (const el of document.querySelectorAll('[data-under-ground]')) this._set(el, holeStyle(el, place.hole));
    for (const el of [document.documentElement, document.body, ...document.querySelectorAll('[data-under-clear]')]) {
      this._set(el, { background: 'transparent' });
    }
  }

  // The canvas shows the picture again: the hole closes and, once the page
  // has drawn that, the program's picture goes (unless it came back meanwhile).
  leave(player, backend, f) {
    if (!this.on) return;
    this.on = false;
    this._hole = null;
    player.canvas.style.visibility = '';
    this._restore();
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => {
      if (!this.on || !player.frames || player.frames.sid !== f.sid) this.hide(backend, f);
    }, HIDE_AFTER_MS)));
  }

  // The program's picture of `f` goes (one drawn for a file the player no longer shows too).
  hide(backend, f) {
    if (backend && f && f.sid) Promise.resolve(backend.videoFramesHide({ sid: f.sid })).catch(() => {});
  }

  _set(el, style) {
    const before = {};
    for (const k of Object.keys(style)) before[k] = el.style[k];
    this._changed.push([el, before]);
    Object.assign(el.style, style);
  }

  _restore() {
    for (const [el, before] of this._changed.splice(0)) Object.assign(el.style, before);
  }
}
