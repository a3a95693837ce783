// A region selector ("region-N") over one monitor: the user drags a
// rectangle, adjusts it when the view asks for that, and records it; Esc, a
// right press or "Отмена" give up. A drag begun on another monitor clears this one.
// Where nothing composites the window cannot show the desktop through itself:
// the view then brings the desktop's picture, shown beneath the dim.
import {
  barPlace, captionInside, clamp, crop, fromPoints, handleAt, hintText, inside, resized, sizeCaption, startArgs, tooSmall,
} from './region-logic.js';
import { backdropShower } from './backdrop.js';

const api = window.__VL__;
const invoke = (cmd, args = {}) => (api ? api.core.invoke(cmd, args) : Promise.reject(new Error('вне программы')));
const $ = (id) => document.getElementById(id);
const own = api ? api.window.getCurrentWindow().label : '';

let view = { instant: true, max_h: 0, origin: { x: 0, y: 0 }, top: 0 };
let mode = 'idle';
let rect = null;
let grab = null;

const ratio = () => window.devicePixelRatio || 1;
const kUnit = () => (Number.isFinite(view.unit) && view.unit > 0 ? view.unit : ratio());
const kPx = () => (Number.isFinite(view.px) && view.px > 0 ? view.px : ratio());
const topBand = () => (Number.isFinite(view.top) ? view.top : 0);
const size = () => ({ w: window.innerWidth, h: window.innerHeight });

function render() {
  const body = document.body.classList;
  body.toggle('has-rect', !!rect);
  body.toggle('adjust', ['adjust', 'move', 'resize'].includes(mode));
  body.toggle('drag', ['draw', 'move', 'resize'].includes(mode));
  $('hint').style.top = Math.max(28, topBand() + 12) + 'px';
  if (!rect) return;
  Object.assign($('sel').style, { left: rect.x + 'px', top: rect.y + 'px', width: rect.w + 'px', height: rect.h + 'px' });
  const caption = $('size');
  caption.textContent = sizeCaption(rect, kPx(), view.max_h);
  const within = captionInside(rect, topBand());
  caption.classList.toggle('above', !within);
  caption.style.left = rect.x + (within ? 6 : 0) + 'px';
  caption.style.top = (within ? rect.y + 6 : rect.y - 6) + 'px';
  const bar = $('bar');
  const { w, h } = size();
  const place = barPlace(rect, w, h, bar.offsetWidth || 260, bar.offsetHeight || 44);
  bar.style.left = place.left + 'px';
  bar.style.top = place.top + 'px';
}

function reset() {
  mode = 'idle';
  rect = null;
  grab = null;
  $('hint-text').textContent = hintText(view.instant !== false);
  render();
}

const putBackdrop = backdropShower(() => $('backdrop'));
const showBackdrop = () => putBackdrop(typeof view.backdrop === 'string' ? view.backdrop : '');

async function apply(next) {
  if (next && typeof next === 'object') view = next;
  await showBackdrop();
  reset();
}

function start() {
  if (!rect) return;
  const args = startArgs(rect, kUnit(), view.origin || {});
  reset();
  if (args) invoke('rec_start_region', args).catch(() => {});
}

function cancel() {
  reset();
  invoke('rec_region_cancel').catch(() => {});
}

const point = (e) => ({ x: e.clientX, y: e.clientY });

document.addEventListener('mousedown', (e) => {
  if (e.button === 2) return cancel();
  if (e.button !== 0 || $('bar').contains(e.target)) return;
  const p = point(e);
  if (mode === 'adjust' && rect) {
    const handle = handleAt(rect, p);
    if (handle || inside(rect, p)) {
      mode = handle ? 'resize' : 'move';
      grab = { press: p, rect: { ...rect }, handle };
      return render();
    }
  }
  invoke('rec_region_began').catch(() => {});
  mode = 'draw';
  rect = null;
  grab = { press: p };
  render();
});

document.addEventListener('mousemove', (e) => {
  if (!grab) return;
  const p = point(e);
  const { w, h } = size();
  const dx = p.x - grab.press.x;
  const dy = p.y - grab.press.y;
  if (mode === 'draw') rect = crop(fromPoints(grab.press, p), w, h);
  else if (mode === 'move') rect = clamp({ ...grab.rect, x: grab.rect.x + dx, y: grab.rect.y + dy }, w, h);
  else if (mode === 'resize') rect = resized(grab.rect, grab.handle, dx, dy, w, h);
  render();
});

document.addEventListener('mouseup', (e) => {
  if (e.button !== 0 || !grab) return;
  const drawn = mode === 'draw';
  grab = null;
  if (drawn && (!rect || tooSmall(rect, kUnit()))) return reset();
  if (drawn && view.instant !== false) return start();
  mode = 'adjust';
  render();
});

document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') cancel();
  else if (e.key === 'Enter' && mode === 'adjust') start();
});
document.addEventListener('contextmenu', (e) => e.preventDefault());
$('start').addEventListener('click', start);
$('cancel').addEventListener('click', cancel);
window.addEventListener('resize', render);

if (api) {
  api.event.listen('region:reset', (e) => {
    const payload = e && e.payload;
    if (payload && payload.label && payload.label !== own) return;
    apply(payload);
  });
  api.event.listen('region:clear', (e) => {
    if (!e || !e.payload || e.payload.from !== own) reset();
  });
  // Ready once the first view, the desktop's picture with it, is up.
  invoke('rec_region_view').then(apply).catch(() => {}).finally(() => {
    document.documentElement.dataset.bridge = 'ready';
  });
}
reset();
if (!api) document.documentElement.dataset.bridge = 'none';
