// A long list's lines (a transcript's, the history's) as a window: only the
// lines near the view are in the page, the rest stand as room above and
// below, measured once drawn and guessed until then. A transcript of ten
// thousand lines then costs a render what one of fifty does, so the window
// answers while it opens or streams in.
// The list must be a direct child of its scroller; each drawn line's root
// carries `data-row` with its index in the list. A line marked in `joined`
// continues the one before it without the gap: it is drawn pulled up by the
// gap (the `pull` its drawing is given, in px) unless it is the first drawn.
// `sizes`, when given, holds each line's characters: a line not drawn yet is
// guessed as high as the lines drawn so far make a line of its length.
// The window keeps what the view shows while the lines around it change,
// and a view at the end of the list at its end as lines come. A list with
// `keepView` false (one read from its top, that grows at its top) leaves
// the view to the browser: the window never scrolls it, for a scroll set
// by hand cuts short a wheel's scroll still under way; the room above its
// view is rows measured on the way down, so it stands as they did.
import { html, Component } from './util.js';
import { HeightGuess } from './row-heights.js';

// Lines are drawn this far beyond each edge of the view, and drawn anew once
// the view comes closer than the margin to the edge of what is drawn. Where
// the view jumps to, the lines are drawn only half as far: a jump then lays
// out half of what it would, and scrolling on from there draws the rest.
const OVERSCAN_PX = 900;
const MARGIN_PX = 300;
const JUMP_REACH_PX = 450;
// A list is first drawn from its top: this many lines, fewer where they are long.
const FIRST_DRAW = 40;
const FIRST_DRAW_CHARS = 8000;
const GUESS_PX = 44;
// A jump to a line that was not drawn is put right again while the lines
// around it get measured.
const JUMP_PASSES = 6;

function firstLines(sizes) {
  let chars = 0;
  for (let i = 0; sizes && i < FIRST_DRAW && i < sizes.length; i++) {
    chars += sizes[i];
    if (chars > FIRST_DRAW_CHARS) return i + 1;
  }
  return FIRST_DRAW;
}

export class LineWindow extends Component {
  constructor(props) {
    super(props);
    this.guess = new HeightGuess(GUESS_PX);
    this.resetLines(props.resetKey, props.sizes);
    this.onScroll = () => this.sync();
    // The user takes the view over from a jump still being aimed.
    this.onUserInput = () => {
      this.jump = null;
    };
  }

  // Another list is drawn anew from its top, or around the line it was asked
  // to open at (see openNextAt). How high lines of a length are is kept from
  // the list before: the window is as wide as it was.
  resetLines(key, sizes) {
    this.key = key;
    this.heights = [];
    this.sized = [];
    this.at = null;
    this.range = [0, firstLines(sizes)];
    this.jump = null;
    const open = this.openAt;
    this.openAt = null;
    if (open != null && this.scroller && open < this.props.count) {
      const at = this.offsets();
      this.aim = { idx: open, into: 0 };
      this.jump = { idx: open, block: 'start', smooth: false, passes: JUMP_PASSES };
      this.range = this.linesAround(at, JUMP_REACH_PX, JUMP_REACH_PX, at[open]);
    }
    this.drawn = [0, 0];
    this.fresh = new Set();
    this.seen = -1;
  }

  // The list drawn next for another `resetKey` opens with line `idx` at the top of the view.
  openNextAt(idx) {
    this.openAt = idx;
  }

  componentDidMount() {
    this.scroller = this.base.parentNode;
    this.scroller.addEventListener('scroll', this.onScroll, { passive: true });
    for (const type of ['wheel', 'pointerdown', 'keydown']) this.scroller.addEventListener(type, this.onUserInput, { passive: true });
    this.width = this.base.clientWidth;
    // Lines wrap anew at another width: what was measured no longer holds.
    this.resize = new ResizeObserver(() => {
      if (!this.shown() || this.base.clientWidth === this.width) return;
      this.width = this.base.clientWidth;
      this.forget();
      this.sync(true);
    });
    this.resize.observe(this.base);
    this.shownAt = this.at;
    this.sync();
  }

  componentWillUnmount() {
    this.scroller.removeEventListener('scroll', this.onScroll);
    for (const type of ['wheel', 'pointerdown', 'keydown']) this.scroller.removeEventListener(type, this.onUserInput);
    this.resize.disconnect();
  }

  // Any update may change the guessed room above the drawn lines: what the
  // view showed before it (see viewPlace) is put back after it.
  componentDidUpdate(props, state, place) {
    const moved = this.restoreView(place);
    this.shownAt = this.at;
    this.finishJump(moved);
    this.sync();
  }

  // A list on a screen out of sight has no sizes to go by: what was
  // measured and drawn stays until it shows again.
  shown() {
    return this.base.getClientRects().length > 0;
  }

  lineEl(idx) {
    for (const el of this.base.children) if (Number(el.dataset.row) === idx) return el;
    return null;
  }

  forget() {
    this.heights = [];
    this.sized = [];
    this.guess.forget();
    this.at = null;
  }

  // Where each line starts, from the top of the list; the last entry is the list's height.
  offsets() {
    const { count: n, gap = 0, joined, sizes } = this.props;
    const same = this.at && this.at.length === n + 1 && this.atGap === gap && this.atJoined === joined && this.atSizes === sizes;
    if (same) return this.at;
    const at = new Float64Array(n + 1);
    for (let i = 0; i < n; i++) {
      const h = this.heights[i] ?? this.guess.guess(sizes ? sizes[i] : undefined);
      at[i + 1] = at[i] + h + (i < n - 1 && !(joined && joined[i + 1]) ? gap : 0);
    }
    this.at = at;
    this.atGap = gap;
    this.atJoined = joined;
    this.atSizes = sizes;
    return at;
  }

  measure() {
    const { sizes } = this.props;
    for (const el of this.base.children) {
      const idx = Number(el.dataset.row);
      // Whole pixels would add up to a room that is off by a row's fraction each.
      const h = el.getBoundingClientRect().height;
      const size = sizes ? sizes[idx] : undefined;
      const was = this.heights[idx];
      if (was === h && this.sized[idx] === size) continue;
      if (was != null) this.guess.add(this.sized[idx], was, -1);
      this.guess.add(size, h);
      this.heights[idx] = h;
      this.sized[idx] = size;
      this.at = null;
    }
  }

  // The first line whose top is at most `y` in the room `at` gives.
  lineAt(at, y) {
    let lo = 0, hi = this.props.count - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (at[mid] <= y) lo = mid;
      else hi = mid - 1;
    }
    return Math.max(0, lo);
  }

  // Where the view's top stands in the list as the page shows it now.
  shownTop() {
    return this.scroller.getBoundingClientRect().top - this.base.getBoundingClientRect().top;
  }

  // The lines from `above` pixels over the view to `below` pixels under it,
  // the view's top standing at `top` in the room `at` gives.
  linesAround(at, above, below, top) {
    const view = this.scroller.clientHeight;
    return [this.lineAt(at, top - above), this.lineAt(at, top + view + below) + 1];
  }

  // What the view shows, to keep in place while the drawn lines and the
  // guessed room around them change: the end of the list when the view was
  // at it; else the line at its top and how far into it, read from the line
  // itself when it is drawn and from the room as drawn when the view is over
  // room only (a jump on its way). A view at the very top stays there by itself.
  viewPlace() {
    const sc = this.scroller;
    if (!this.shown() || this.props.keepView === false) return null;
    if (sc.scrollHeight - sc.scrollTop - sc.clientHeight <= 2) return { bottom: true };
    if (sc.scrollTop <= 0) return null;
    const { top, bottom } = sc.getBoundingClientRect();
    for (const el of this.base.children) {
      const r = el.getBoundingClientRect();
      if (r.bottom <= top) continue;
      if (r.top < bottom) return { idx: Number(el.dataset.row), into: top - r.top, top: r.top };
      break;
    }
    const at = this.shownAt;
    if (!at || at.length !== this.props.count + 1) return null;
    const shown = this.shownTop();
    const idx = this.lineAt(at, shown);
    return { idx, into: shown - at[idx] };
  }

  // The view's top in the room `at` gives, for what `place` says it shows.
  placeTop(at, place) {
    if (!place) return this.shownTop();
    if (place.bottom) return at[this.props.count] - (this.base.getBoundingClientRect().bottom - this.scroller.getBoundingClientRect().top);
    return at[place.idx] + place.into;
  }

  // A jump being aimed says where the view goes; else what it shows stays.
  getSnapshotBeforeUpdate() {
    const aim = this.aim;
    this.aim = null;
    return aim || this.viewPlace();
  }

  restoreView(place) {
    if (!place) return false;
    const sc = this.scroller;
    let by = 0;
    const el = place.bottom ? null : this.lineEl(place.idx);
    if (place.bottom) by = sc.scrollHeight - sc.clientHeight - sc.scrollTop;
    else if (el && place.top != null) by = el.getBoundingClientRect().top - place.top;
    else by = this.placeTop(this.at, place) - this.shownTop();
    if (Math.abs(by) < 1) return false;
    sc.scrollTop += by;
    return true;
  }

  finishJump(moved) {
    const jump = this.jump;
    if (!jump) return;
    jump.passes -= 1;
    if (jump.passes <= 0) this.jump = null;
    const el = this.lineEl(jump.idx);
    // The lines drawn meanwhile changed the guess of where the line is.
    if (!el) {
      if (this.jump) this.jumpNear(jump.idx, jump.block);
      return;
    }
    // A smooth scroll runs on by itself unless the view was moved under it.
    if (!jump.smooth || moved) el.scrollIntoView({ block: jump.block, behavior: 'auto' });
  }

  // Measures what is drawn and draws anew, `reach` beyond the view's edges,
  // when the view nears the edge of it.
  sync(force = false, reach = OVERSCAN_PX) {
    if (!this.base || !this.scroller || !this.shown()) return;
    const n = this.props.count;
    // Where the view stands is read before the drawn lines are measured anew:
    // the measures move the room around them.
    const place = this.aim || this.viewPlace();
    this.measure();
    const at = this.offsets();
    const top = this.placeTop(at, place);
    const [from, to] = this.range;
    if (n && !force) {
      const [needFrom, needTo] = this.linesAround(at, MARGIN_PX, MARGIN_PX, top);
      if (from <= needFrom && Math.min(to, n) >= needTo) return;
    }
    this.range = n ? this.linesAround(at, reach, reach, top) : [0, 0];
    if (!force && this.range[0] === from && this.range[1] === to) return;
    this.forceUpdate();
  }

  // Brings a line into view, drawn or not; `behavior` holds for a drawn line.
  scrollToLine(idx, block = 'center', behavior = 'smooth') {
    if (!this.scroller || idx < 0 || idx >= this.props.count) return;
    const el = this.lineEl(idx);
    if (el) {
      el.scrollIntoView({ block, behavior });
      this.jump = { idx, block, smooth: behavior === 'smooth', passes: JUMP_PASSES };
      return;
    }
    this.jump = { idx, block, smooth: false, passes: JUMP_PASSES };
    this.jumpNear(idx, block);
  }

  // Draws what stands where the line should be and brings the view there.
  jumpNear(idx, block) {
    const at = this.offsets();
    const lineH = at[idx + 1] - at[idx];
    this.aim = { idx, into: block === 'center' ? (lineH - this.scroller.clientHeight) / 2 : 0 };
    this.sync(true, JUMP_REACH_PX);
  }

  // Lines new to the list fade in while they are drawn; one scrolled back into view does not.
  freshLines(count, from, to, animate) {
    if (!animate) this.fresh.clear();
    else if (this.seen >= 0) for (let i = this.seen; i < count; i++) this.fresh.add(i);
    this.seen = count;
    const [was, wasTo] = this.drawn;
    for (const i of this.fresh) if (i >= was && i < wasTo && (i < from || i >= to)) this.fresh.delete(i);
    this.drawn = [from, to];
  }

  render({ count, gap = 0, joined, sizes, resetKey, animate, line }) {
    if (resetKey !== this.key) this.resetLines(resetKey, sizes);
    const to = Math.min(this.range[1], count);
    const from = Math.min(this.range[0], to);
    this.freshLines(count, from, to, animate);
    const at = this.offsets();
    const lines = [];
    for (let i = from; i < to; i++) lines.push(line(i, this.fresh.has(i), i > from && joined && joined[i] ? -gap : 0));
    const below = to < count ? at[count] - at[to] + (joined && joined[to] ? 0 : gap) : 0;
    return html`<div style=${{ display: 'flex', flexDirection: 'column', gap, flexShrink: 0, paddingTop: at[from], paddingBottom: below, overflowAnchor: 'none' }}>${lines}</div>`;
  }
}
