// The dictation orb's window: shows the orb while a run listens, moves it with
// the voice, and ends the run on a click.
import { createOrb } from './orb.js';
import { hideDelay } from './orb-math.js';

const api = window.__VL__;
const wrap = document.getElementById('wrap');
const host = document.getElementById('orb');
const orb = createOrb(host);
if (orb) host.classList.add('gl');

const invoke = (cmd) => (api ? api.core.invoke(cmd).catch(() => {}) : Promise.resolve());

// The field being dictated into keeps the focus: a press must not focus this window.
document.addEventListener('mousedown', (e) => e.preventDefault(), true);
host.addEventListener('click', () => invoke('dictation_stop'));

let fadeTimer = 0;
let hideTimer = 0;

function show() {
  wrap.classList.add('shown');
}

function onState(phase) {
  clearTimeout(fadeTimer);
  clearTimeout(hideTimer);
  show();
  orb?.setState(phase);
  orb?.setActive(true);
  const delay = hideDelay(phase);
  if (delay === null) return;
  fadeTimer = setTimeout(() => {
    wrap.classList.remove('shown');
    orb?.setActive(false);
    hideTimer = setTimeout(() => invoke('dictation_overlay_hide'), 220);
  }, delay);
}

// Where nothing composites, the window is only the circle the orb draws in
// (shaped on the native side): the page says how far the orb reaches as it
// grows with the voice, at once when it grows, a moment later when it shrinks.
const shaped = new URLSearchParams(location.search).has('shaped');
if (shaped) document.documentElement.classList.add('shaped');
const REACH_STEP = 4;
const SHRINK_AFTER_MS = 250;
// The CSS circle breathes up to its full size: 72 % of the orb's 160.
const PLAIN_REACH = 58;
let sentReach = 0;
let sentAt = 0;
function sayReach(now) {
  const reach = Math.min(80, Math.ceil((orb ? orb.reach() : PLAIN_REACH) / REACH_STEP) * REACH_STEP);
  if (reach === sentReach || (reach < sentReach && now - sentAt < SHRINK_AFTER_MS)) return;
  sentReach = reach;
  sentAt = now;
  document.documentElement.dataset.reach = String(reach);
  if (api) api.core.invoke('dictation_orb_radius', { radius: reach }).catch(() => {});
}
function followReach(now) {
  sayReach(now);
  requestAnimationFrame(followReach);
}
if (shaped) sayReach(performance.now());
// Where nothing composites, what lies beneath the window cannot show through
// it: the desktop's picture from just before the orb showed stands in for it,
// so the orb's glow lies on what the user sees, not on black.
function setBackdrop(url) {
  if (typeof url !== 'string' || !url.startsWith('data:image/')) return Promise.resolve();
  const picture = new Image();
  picture.src = url;
  return picture.decode().then(() => {
    document.body.style.backgroundImage = `url("${url}")`;
    document.documentElement.classList.add('backdrop');
  }, () => {});
}
const backdropReady = api && shaped
  ? api.event.listen('dictation:backdrop', (e) => setBackdrop(e.payload?.backdrop))
    .then(() => api.core.invoke('dictation_orb_view'))
    .then((view) => setBackdrop(view?.backdrop))
    .catch(() => {})
  : Promise.resolve();
// Two frames after the first show the orb is on the screen: the window's
// shape may show. A window that shows nothing yet may get no frames: then a
// moment later.
let told = false;
function painted() {
  if (told) return;
  told = true;
  invoke('overlay_painted');
  // Without the drawn orb its reach never changes: the first one told stands.
  if (shaped && orb) requestAnimationFrame(followReach);
}
backdropReady.then(() => {
  requestAnimationFrame(() => {
    show();
    requestAnimationFrame(() => requestAnimationFrame(painted));
  });
  setTimeout(painted, 150);
});
window.orb = orb;
if (api) {
  Promise.all([
    api.event.listen('dictation:state', (e) => onState((e.payload && e.payload.phase) || 'listening')),
    api.event.listen('dictation:level', (e) => {
      orb?.setAmp(e.payload?.level);
      orb?.setShape(e.payload?.bands);
    }),
  ]).then(() => {
    document.documentElement.dataset.bridge = 'ready';
  });
} else {
  orb?.setActive(true);
}
