// The camera bubble ("campreview"): the user's own camera, mirrored, polled
// from the native side as JPEG bytes, with a line of text while there is no
// picture (starting, not answering, paused, or the native side's note).
const api = window.__VL__;
const invoke = (cmd, args = {}) => (api ? api.core.invoke(cmd, args) : Promise.reject(new Error('вне программы')));
const $ = (id) => document.getElementById(id);

const POLL_MS = 40; // faster than the camera's 24 frames a second
const SILENT_MS = 6000;

const state = { paused: false, lastFrame: Date.now(), address: null, busy: false, note: '', timer: null, live: false };

function showMessage(text) {
  state.live = false;
  $('card').classList.remove('live');
  $('message').textContent = text;
}

function showFrame(bytes) {
  const address = URL.createObjectURL(new Blob([bytes], { type: 'image/jpeg' }));
  $('picture').src = address;
  if (state.address) URL.revokeObjectURL(state.address);
  state.address = address;
  state.lastFrame = Date.now();
  state.live = true;
  $('card').classList.add('live');
}

function byteLength(answer) {
  if (answer instanceof ArrayBuffer) return answer.byteLength;
  if (ArrayBuffer.isView(answer)) return answer.byteLength;
  return 0;
}

async function tick() {
  if (state.busy) return;
  state.busy = true;
  try {
    const answer = await invoke('campreview_frame');
    if (byteLength(answer) > 0 && !state.paused) return showFrame(answer);
    if (state.paused) showMessage('Пауза');
    else if (state.note) showMessage(state.note);
    else if (Date.now() - state.lastFrame > SILENT_MS) showMessage('Камера не отвечает');
    else if (!state.live) showMessage('Камера запускается…');
  } catch {
    // The window is closing.
  } finally {
    state.busy = false;
  }
}

function pollOn() {
  state.lastFrame = Date.now();
  if (!state.timer) state.timer = setInterval(tick, POLL_MS);
  tick();
}

function pollOff() {
  if (state.timer) clearInterval(state.timer);
  state.timer = null;
  state.note = '';
  showMessage('Камера запускается…');
}

if (api) {
  api.event.listen('campreview:mode', (e) => {
    const mode = e && e.payload && e.payload.mode;
    if (mode !== 'recording') state.paused = false;
    if (mode === 'off') pollOff();
    else pollOn();
  });
  api.event.listen('call:paused', (e) => {
    const paused = !!(e && e.payload && e.payload.paused);
    if (state.paused && !paused) state.lastFrame = Date.now();
    state.paused = paused;
    tick();
  });
  api.event.listen('campreview:note', (e) => {
    state.note = e && e.payload && typeof e.payload.text === 'string' ? e.payload.text : '';
    if (!state.live) tick();
  });
  pollOn();
}

$('close').addEventListener('click', () => invoke('campreview_close').catch(() => {}));
$('resize').addEventListener('mousedown', (e) => {
  if (e.button !== 0) return;
  e.preventDefault();
  e.stopPropagation();
  api?.window.getCurrentWindow().startResizeDragging('SouthEast').catch(() => {});
});
$('card').addEventListener('mousedown', (e) => {
  if (e.button !== 0 || e.target.closest('.control')) return;
  api?.window.getCurrentWindow().startDragging().catch(() => {});
});
document.documentElement.dataset.bridge = api ? 'ready' : 'none';
