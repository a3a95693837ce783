// The still background where the moving one cannot run: a dark glow from the
// top and two soft spots. On the processor the page draws again, under every
// part of the window that changes, whatever lies beneath it; gradients cost
// each pixel a lookup, so a playing preview or a streaming line paid for
// three of them on every frame. They are painted once per size into a
// canvas, which the page then only copies.
import { Component, html } from './util.js';

// The glow: an ellipse 120 % wide and 90 % high around the top's middle.
const GLOW = [[0, '#0b2b33'], [0.55, '#071a20'], [1, '#040f14']];
// Each spot's box, as fractions of the window plus pixels, and its colour;
// the spot fades over the ellipse that fills its box, at 55 % opacity.
const SPOTS = [
  { w: [0.6, 360], h: [0.55, 360], left: [0.05, -180], top: [-0.1, -180], rgb: '14,74,102' },
  { w: [0.5, 360], h: [0.5, 360], right: [0, -180], top: [0.2, -180], rgb: '20,110,140' },
];
const SPOT_ALPHA = 0.55;

const at = ([fraction, px], size) => fraction * size + px;

function ellipse(ctx, cx, cy, rx, ry, stops, alpha) {
  ctx.save();
  ctx.globalAlpha = alpha;
  ctx.setTransform(rx, 0, 0, ry, cx, cy);
  const g = ctx.createRadialGradient(0, 0, 0, 0, 0, 1);
  for (const [offset, colour] of stops) g.addColorStop(offset, colour);
  ctx.fillStyle = g;
  // The whole canvas, in the ellipse's own units.
  const w = ctx.canvas.width, h = ctx.canvas.height;
  ctx.fillRect(-cx / rx, -cy / ry, w / rx, h / ry);
  ctx.restore();
}

export function paintSoftBackdrop(ctx, width, height) {
  const w = ctx.canvas.width, h = ctx.canvas.height;
  const scale = w / Math.max(1, width);
  ellipse(ctx, w / 2, 0, w * 1.2, h * 0.9, GLOW, 1);
  for (const s of SPOTS) {
    const bw = at(s.w, width), bh = at(s.h, height);
    const left = s.left ? at(s.left, width) : width - at(s.right, width) - bw;
    const top = at(s.top, height);
    const stops = [[0.35, `rgb(${s.rgb})`], [0.68, `rgba(${s.rgb},.5)`], [1, `rgba(${s.rgb},0)`]];
    ellipse(ctx, (left + bw / 2) * scale, (top + bh / 2) * scale, (bw / 2) * scale, (bh / 2) * scale, stops, SPOT_ALPHA);
  }
}

export class SoftBackdrop extends Component {
  // The observer's first report comes in the first frame's update, after its
  // layout and before its paint: painted there, the page's start neither
  // waits for the gradients nor lays itself out for their size.
  componentDidMount() {
    this.observer = new ResizeObserver(() => this.paint());
    this.observer.observe(this.base);
  }

  componentWillUnmount() {
    this.observer?.disconnect();
  }

  paint() {
    const c = this.canvas;
    if (!c) return;
    const width = this.base.clientWidth, height = this.base.clientHeight;
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(width * dpr)), h = Math.max(1, Math.round(height * dpr));
    if (c.width === w && c.height === h && this.painted) return;
    c.width = w;
    c.height = h;
    const ctx = c.getContext('2d', { alpha: false });
    if (!ctx) return;
    paintSoftBackdrop(ctx, width, height);
    this.painted = true;
  }

  render({ reason }) {
    return html`<div class="aurora-soft" aria-hidden="true" data-reason=${reason || undefined}>
      <canvas ref=${(el) => (this.canvas = el)} style=${{ position: 'absolute', inset: 0, width: '100%', height: '100%', display: 'block' }}></canvas></div>`;
  }
}
