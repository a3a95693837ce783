// A picker window ("capture-pick-N") over one monitor: dims it and frames what
// the native side reports under the mouse; a left click records it, Esc or a
// right press goes back to the panel.
import { backdropShower } from './backdrop.js';

const api = window.__VL__;
const invoke = (cmd, args = {}) => (api ? api.core.invoke(cmd, args) : Promise.reject(new Error('вне программы')));
const $ = (id) => document.getElementById(id);

export function draw(view) {
  if (!view || typeof view !== 'object') return;
  if (typeof view.hint === 'string' && view.hint) $('hint-text').textContent = view.hint;
  const top = Number.isFinite(view.top) ? view.top : 0;
  $('hint').style.top = Math.max(28, top + 12) + 'px';
  document.body.classList.toggle('screen', view.kind === 'screen');
  const rect = view.rect;
  const frame = $('frame');
  if (!rect) {
    frame.style.display = 'none';
    $('dim').style.display = '';
    $('title').textContent = '';
    $('sub').textContent = '';
    document.body.classList.remove('over');
    return;
  }
  const unit = Number.isFinite(view.unit) && view.unit > 0 ? view.unit : (window.devicePixelRatio || 1);
  Object.assign(frame.style, {
    display: 'block',
    left: rect.x / unit + 'px',
    top: rect.y / unit + 'px',
    width: rect.w / unit + 'px',
    height: rect.h / unit + 'px',
  });
  $('dim').style.display = 'none';
  $('title').textContent = view.label || '';
  $('title').style.display = view.label ? '' : 'none';
  $('sub').textContent = view.sub || '';
  $('caption').style.display = view.label || view.sub ? '' : 'none';
  document.body.classList.add('over');
}

// Without a compositor the picker shows the desktop's picture under its dim.
const putBackdrop = backdropShower(() => $('backdrop'));
const showBackdrop = (view) => putBackdrop(view && typeof view.backdrop === 'string' ? view.backdrop : '');

function refresh() {
  draw({ rect: null });
  invoke('capture_pick_view')
    .then(async (view) => {
      await showBackdrop(view);
      draw(view);
    })
    .catch(() => {});
}

if (api) {
  api.event.listen('pick:hover', (e) => draw(e && e.payload));
  api.event.listen('pick:reset', refresh);
  refresh();
}
document.addEventListener('mousedown', (e) => {
  if (e.button === 2) invoke('capture_pick_cancel').catch(() => {});
  else if (e.button === 0) invoke('capture_pick_click').catch(() => {});
});
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') invoke('capture_pick_cancel').catch(() => {});
});
document.addEventListener('contextmenu', (e) => e.preventDefault());
document.documentElement.dataset.bridge = api ? 'ready' : 'none';
