// The timeline's view, part of the editor's preview: zoom around an anchor,
// the custom scrollbar, the hover line with its time tip, and the place of
// the effect kind menu. Written straight into element styles.
import * as TL from './video-timeline.js';

export const TL_PAD = 12;
const THUMB_MIN = 24;
const TIP_MARGIN = 24;
const LABEL_GAP = 52;

export function canvasWidth(visible, zoom) {
  return Math.max(200, Math.round((visible - 2 * TL_PAD) * zoom));
}

// The scroll position that shows source time `t` at `anchor` px from the box's left edge.
export function anchoredScroll(t, ms, width, anchor) {
  return TL_PAD + t / Math.max(1, ms) * width - anchor;
}

// Thumb of a `track` px scrollbar over a `total` px wide content of which `visible` shows.
export function thumbGeom(track, visible, total, scroll) {
  const w = Math.min(track, Math.max(THUMB_MIN, Math.round(track * visible / Math.max(1, total))));
  const room = Math.max(0, total - visible);
  return { w, left: room > 0 ? Math.round((track - w) * TL.clamp(scroll, 0, room) / room) : 0 };
}

// Left edge of a `w` px wide tip centred at x, kept inside [lo, hi].
export function tipLeft(x, w, lo, hi) {
  return Math.round(TL.clamp(x - w / 2, lo, Math.max(lo, hi - w)));
}

export function timelineView(ed, refs, project) {
  let hoverAt = null;
  let hoverFrame = 0;
  const box = () => refs.tlBox.current;

  const v = {
    // The visible part of the canvas, in canvas pixels.
    tlVisible() {
      const b = box();
      return b ? { left: Math.max(0, b.scrollLeft - TL_PAD), width: b.clientWidth - 2 * TL_PAD } : { left: 0, width: 0 };
    },

    tlZoomTo(zoom, clientX) {
      const b = box();
      const p = project();
      if (!b || !p) return;
      if (ed.v().fxPick) v.closeFxPick();
      const from = ed.v().tlZoom || 1;
      const z = TL.clamp(Math.round(zoom * 100) / 100, 1, 64);
      if (z === from) return;
      const ms = p.source.ms;
      const oldW = canvasWidth(b.clientWidth, from);
      const timeAt = (x) => (b.scrollLeft + x - TL_PAD) / oldW * ms;
      let anchor = b.clientWidth / 2;
      let t = timeAt(anchor);
      if (clientX != null) {
        anchor = clientX - b.getBoundingClientRect().left;
        t = timeAt(anchor);
      } else {
        const ph = ed.playheadMs();
        const x = TL_PAD + ph / Math.max(1, ms) * oldW - b.scrollLeft;
        if (x >= 0 && x <= b.clientWidth) {
          anchor = x;
          t = ph;
        }
      }
      ed.set({ tlZoom: z });
      requestAnimationFrame(() => {
        b.scrollLeft = anchoredScroll(t, ms, canvasWidth(b.clientWidth, z), anchor);
        v.tlScrolled();
      });
    },

    tlZoomBy(k, clientX) {
      v.tlZoomTo((ed.v().tlZoom || 1) * k, clientX);
    },

    // With Ctrl, Cmd, Alt or Shift the wheel zooms around the mouse; without, it scrolls a zoomed timeline.
    onTlWheel(ev) {
      const b = box();
      if (!b) return;
      if (ev.ctrlKey || ev.metaKey || ev.altKey || ev.shiftKey) {
        ev.preventDefault();
        const delta = ev.deltaY || ev.deltaX;
        v.tlZoomBy(delta < 0 ? 1.25 : 0.8, ev.clientX);
      } else if ((ed.v().tlZoom || 1) > 1) {
        ev.preventDefault();
        b.scrollLeft += (ev.deltaMode === 1 ? 16 : 1) * (ev.deltaY || ev.deltaX);
      }
    },

    tlScrolled() {
      const b = box();
      const canvas = refs.tlCanvas.current;
      if (!b) return;
      if (canvas) canvas.style.setProperty('--tl-vis', Math.max(0, b.clientWidth - 2 * TL_PAD) + 'px');
      if (ed.v().fxPick) v.closeFxPick();
      const track = refs.tlTrack.current;
      const thumb = refs.tlThumb.current;
      if (!track || !thumb) return;
      const g = thumbGeom(track.clientWidth, b.clientWidth, b.scrollWidth, b.scrollLeft);
      thumb.style.width = g.w + 'px';
      thumb.style.left = g.left + 'px';
    },

    // Pressing the track centres the thumb under the mouse; dragging moves the scroll with it.
    tlThumbDown(ev) {
      const b = box();
      const track = refs.tlTrack.current;
      const thumb = refs.tlThumb.current;
      if (ev.button !== 0 || !b || !track || !thumb) return;
      ev.preventDefault();
      const r = track.getBoundingClientRect();
      const tw = thumb.offsetWidth;
      const onThumb = ev.target === thumb;
      const grab = onThumb ? ev.clientX - thumb.getBoundingClientRect().left : tw / 2;
      const place = (clientX) => {
        const room = Math.max(1, r.width - tw);
        b.scrollLeft = TL.clamp(clientX - r.left - grab, 0, room) / room * Math.max(0, b.scrollWidth - b.clientWidth);
        v.tlScrolled();
      };
      if (!onThumb) place(ev.clientX);
      track.setPointerCapture(ev.pointerId);
      const move = (e) => place(e.clientX);
      const up = () => {
        track.removeEventListener('pointermove', move);
        track.removeEventListener('pointerup', up);
        track.removeEventListener('pointercancel', up);
      };
      track.addEventListener('pointermove', move);
      track.addEventListener('pointerup', up);
      track.addEventListener('pointercancel', up);
    },

    // The hover line and the source time under the mouse, at most once per frame.
    tlHover(ev) {
      const over = ev && ev.target && ev.target.closest && ev.target.closest('[data-tl-nohover], input');
      hoverAt = !ev || ed.gesture || over ? null : ev.clientX;
      if (hoverFrame) return;
      hoverFrame = requestAnimationFrame(() => {
        hoverFrame = 0;
        v.paintHover();
      });
    },

    paintHover() {
      const canvas = refs.tlCanvas.current;
      const line = refs.hoverLine.current;
      const tip = refs.hoverTip.current;
      const p = project();
      if (!canvas || !line || !tip || !p) return;
      const labels = [...canvas.querySelectorAll('[data-tl-label]')];
      if (hoverAt == null) {
        line.style.display = 'none';
        tip.style.display = 'none';
        labels.forEach((l) => { l.style.visibility = ''; });
        return;
      }
      const r = canvas.getBoundingClientRect();
      const x = TL.clamp(Math.round(hoverAt - r.left), 0, Math.round(r.width));
      tip.textContent = TL.frameText(x / Math.max(1, r.width) * p.source.ms);
      line.style.display = 'block';
      line.style.left = x + 'px';
      tip.style.display = 'block';
      const vis = v.tlVisible();
      tip.style.left = tipLeft(x, tip.offsetWidth, vis.left, vis.left + vis.width + 2 * TL_PAD - TIP_MARGIN) + 'px';
      for (const l of labels) {
        const mid = l.offsetLeft + l.offsetWidth / 2;
        l.style.visibility = Math.abs(mid - x) < LABEL_GAP ? 'hidden' : '';
      }
    },

    // The kind menu opens at the click point minus 15 px, over the ghost.
    openFxPick(ms, range, clientX) {
      const ghost = refs.fxGhost.current;
      const g = ghost ? ghost.getBoundingClientRect() : null;
      setTimeout(() => {
        ed.set({ fxPick: { ms, range, x: Math.round(clientX - 15), top: g ? Math.round(g.top) : null, h: g ? Math.round(g.height) : 0 } });
        ed.showGhost('fx', range || v.bestFit(ms));
      }, 0);
    },

    bestFit(ms) {
      const p = project();
      let best = null;
      for (const k of TL.EFFECT_KINDS) {
        const f = TL.effectFit(p, k, ms);
        if (!f.reason && (!best || f.to - f.from > best.to - best.from)) best = f;
      }
      return best;
    },

    closeFxPick() {
      ed.set({ fxPick: null });
      ed.showGhost('fx', null);
    },

    // Called on each timeline render: a menu closed elsewhere or a playing video hides the ghost.
    syncFxPick() {
      const el = ed.app.videoRef;
      if (ed.v().fxPick && el && !el.paused) v.closeFxPick();
    },
  };
  return v;
}
