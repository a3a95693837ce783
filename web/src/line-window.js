// The transcript's lines as a window: only the lines near the view are in the
// page, the rest stand as room above and below, measured once drawn and
// guessed until then. A transcript of ten thousand lines then costs a render
// what one of fifty does, so the window answers while it opens or streams in.
// The list must be a direct child of its scroller; each drawn line's root
// carries `data-idx` with its index.
import { html, Component } from './util.js';

// Lines are drawn this far beyond each edge of the view, and drawn anew once
// the view comes closer than the margin to the edge of what is drawn.
const OVERSCAN_PX = 900;
const MARGIN_PX = 300;
const FIRST_DRAW = 40;
const GUESS_PX = 44;
// A jump to a line that was not drawn is put right again while the lines
// around it get measured.
const JUMP_PASSES = 6;

export class LineWindow extends Component {
  constructor(props) {
    super(props);
    this.resetLines(props.resetKey);
    this.onScroll = () => this.sync();
    // The user takes the view over from a jump still being aimed.
    this.onUserInput = () => {
      this.jump = null;
    };
  }

  resetLines(key) {
    this.key = key;
    this.forget();
    this.range = [0, FIRST_DRAW];
    this.drawn = [0, 0];
    this.fresh = new Set();
    this.seen = -1;
    this.jump = null;
  }

  componentDidMount() {
    this.scroller = this.base.parentNode;
    this.scroller.addEventListener('scroll', this.onScroll, { passive: true });
    for (const type of ['wheel', 'pointerdown', 'keydown']) this.scroller.addEventListener(type, this.onUserInput, { passive: true });
    this.width = this.base.clientWidth;
    // Lines wrap anew at another width: what was measured no longer holds.
    this.resize = new ResizeObserver(() => {
      if (this.base.clientWidth === this.width) return;
      this.width = this.base.clientWidth;
      this.forget();
      this.sync(true);
    });
    this.resize.observe(this.base);
    this.sync();
  }

  componentWillUnmount() {
    this.scroller.removeEventListener('scroll', this.onScroll);
    for (const type of ['wheel', 'pointerdown', 'keydown']) this.scroller.removeEventListener(type, this.onUserInput);
    this.resize.disconnect();
  }

  // Any update may change the guessed room above the drawn lines.
  getSnapshotBeforeUpdate() {
    return this.holdView();
  }

  componentDidUpdate(props, state, hold) {
    const moved = this.restoreView(hold);
    this.finishJump(moved);
    this.sync();
  }

  lineEl(idx) {
    for (const el of this.base.children) if (Number(el.dataset.idx) === idx) return el;
    return null;
  }

  forget() {
    this.heights = [];
    this.measured = { sum: 0, n: 0 };
    this.at = null;
  }

  // Where each line starts, from the top of the list; the last entry is the list's height.
  offsets() {
    const { count: n, gap = 0 } = this.props;
    if (this.at && this.at.length === n + 1 && this.atGap === gap) return this.at;
    const guess = this.measured.n ? this.measured.sum / this.measured.n : GUESS_PX;
    const at = new Float64Array(n + 1);
    for (let i = 0; i < n; i++) at[i + 1] = at[i] + (this.heights[i] ?? guess) + (i < n - 1 ? gap : 0);
    this.at = at;
    this.atGap = gap;
    return at;
  }

  measure() {
    for (const el of this.base.children) {
      const idx = Number(el.dataset.idx);
      const h = el.offsetHeight;
      const was = this.heights[idx];
      if (was === h) continue;
      if (was == null) this.measured.n += 1;
      this.measured.sum += h - (was || 0);
      this.heights[idx] = h;
      this.at = null;
    }
  }

  // The lines from `above` pixels over the view to `below` pixels under it.
  linesAround(at, above, below) {
    const n = this.props.count;
    const sc = this.scroller;
    const top = sc.getBoundingClientRect().top - this.base.getBoundingClientRect().top;
    const lineAt = (y) => {
      let lo = 0, hi = n - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (at[mid] <= y) lo = mid;
        else hi = mid - 1;
      }
      return lo;
    };
    return [lineAt(top - above), lineAt(top + sc.clientHeight + below) + 1];
  }

  // What is in view stays in place while the drawn lines change: the end of
  // the list when the view was at it, else the first line showing. A view at
  // the very top stays there by itself, and one moved past what is drawn (by
  // its owner) shows no line to hold.
  holdView() {
    const sc = this.scroller;
    if (sc.scrollHeight - sc.scrollTop - sc.clientHeight <= 2) return { bottom: true };
    if (sc.scrollTop <= 0) return null;
    const { top, bottom } = sc.getBoundingClientRect();
    for (const el of this.base.children) {
      const r = el.getBoundingClientRect();
      if (r.bottom > top) return r.top < bottom ? { idx: Number(el.dataset.idx), top: r.top } : null;
    }
    return null;
  }

  restoreView(hold) {
    if (!hold) return false;
    const sc = this.scroller;
    let by = 0;
    if (hold.bottom) by = sc.scrollHeight - sc.clientHeight - sc.scrollTop;
    else {
      const el = this.lineEl(hold.idx);
      if (el) by = el.getBoundingClientRect().top - hold.top;
    }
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

  // Measures what is drawn and draws anew when the view nears the edge of it.
  sync(force = false) {
    if (!this.base || !this.scroller) return;
    const n = this.props.count;
    this.measure();
    const at = this.offsets();
    const [from, to] = this.range;
    if (n && !force) {
      const [needFrom, needTo] = this.linesAround(at, MARGIN_PX, MARGIN_PX);
      if (from <= needFrom && Math.min(to, n) >= needTo) return;
    }
    this.range = n ? this.linesAround(at, OVERSCAN_PX, OVERSCAN_PX) : [0, 0];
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

  // Scrolls to where the line should be and draws what is there.
  jumpNear(idx, block) {
    const sc = this.scroller;
    const at = this.offsets();
    const listTop = this.base.getBoundingClientRect().top - sc.getBoundingClientRect().top + sc.scrollTop;
    const lineH = at[idx + 1] - at[idx];
    sc.scrollTop = listTop + at[idx] - (block === 'center' ? (sc.clientHeight - lineH) / 2 : 0);
    this.sync(true);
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

  render({ count, gap = 0, resetKey, animate, line }) {
    if (resetKey !== this.key) this.resetLines(resetKey);
    const to = Math.min(this.range[1], count);
    const from = Math.min(this.range[0], to);
    this.freshLines(count, from, to, animate);
    const at = this.offsets();
    const lines = [];
    for (let i = from; i < to; i++) lines.push(line(i, this.fresh.has(i)));
    const below = to < count ? at[count] - at[to] + gap : 0;
    return html`<div style=${{ display: 'flex', flexDirection: 'column', gap, flexShrink: 0, paddingTop: at[from], paddingBottom: below, overflowAnchor: 'none' }}>${lines}</div>`;
  }
}
