// The recording window ("rec"): the native side chooses the view (the window
// list, a start error, the low-disk warning, a notice) and the page draws it.
import { describe, escCloses, initial, keepChosen, micOptions } from './rec-logic.js';

const api = window.__VL__;
const invoke = (cmd, args = {}) => (api ? api.core.invoke(cmd, args) : Promise.reject(new Error('вне программы')));
const $ = (id) => document.getElementById(id);

const state = { view: { view: 'pick' }, windows: null, chosen: null, busy: false };

function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}

function drawButtons(buttons) {
  const box = $('buttons');
  box.replaceChildren();
  for (const b of buttons) {
    const node = el('button', b.primary ? 'primary' : '', b.text);
    node.type = 'button';
    if (b.disabled) node.disabled = true;
    node.addEventListener('click', b.run || (() => invoke(b.cmd, b.args || {}).catch(() => {})));
    box.append(node);
  }
}

function start() {
  if (!state.chosen || state.busy) return;
  state.busy = true;
  drawPickButtons();
  // A refusal comes back as a new view from the native side.
  invoke('rec_start_window', { hwnd: state.chosen.hwnd, pid: state.chosen.pid })
    .catch(() => {})
    .finally(() => {
      state.busy = false;
      if (state.view.view === 'pick') drawPickButtons();
    });
}

function drawPickButtons() {
  drawButtons([
    { text: 'Отмена', cmd: 'rec_close' },
    { text: state.busy ? 'Запускаю…' : 'Записать', primary: true, disabled: !state.chosen || state.busy, run: start },
  ]);
}

function drawList() {
  const list = $('list');
  list.replaceChildren();
  if (state.windows === null) {
    list.append(el('div', 'empty', 'Ищу окна…'));
    return;
  }
  if (state.windows.length === 0) {
    list.append(el('div', 'empty', 'Открытых окон нет. Разверните окно, которое хотите записать.'));
    return;
  }
  for (const w of state.windows) {
    const row = el('div', 'row');
    row.setAttribute('role', 'option');
    const chosen = state.chosen && state.chosen.hwnd === w.hwnd && state.chosen.pid === w.pid;
    row.classList.toggle('chosen', !!chosen);
    row.setAttribute('aria-selected', chosen ? 'true' : 'false');
    const icon = el('div', 'icon');
    if (typeof w.icon === 'string' && w.icon.startsWith('data:image/')) {
      const img = el('img');
      img.alt = '';
      img.src = w.icon;
      icon.append(img);
    } else {
      icon.textContent = initial(w.app);
    }
    const names = el('div', 'names');
    names.append(el('span', 'app', w.app || ''), el('span', 'title', w.title || ''));
    row.append(icon, names);
    row.addEventListener('click', () => choose(w));
    row.addEventListener('dblclick', () => {
      choose(w);
      start();
    });
    list.append(row);
  }
  list.append(el('div', 'hint', 'Свёрнутые окна не показываются.'));
}

function choose(w) {
  state.chosen = w;
  drawList();
  drawPickButtons();
}

function loadWindows() {
  invoke('rec_windows')
    .then((windows) => {
      state.windows = Array.isArray(windows) ? windows : [];
      state.chosen = keepChosen(state.chosen, state.windows);
    })
    .catch(() => {
      state.windows = [];
    })
    .finally(() => {
      if (state.view.view !== 'pick') return;
      drawList();
      drawPickButtons();
    });
}

function loadMics() {
  invoke('mic_devices')
    .then((answer) => {
      const { options, picked } = micOptions(answer);
      const select = $('mic-select');
      select.replaceChildren(...options.map((o) => {
        const node = el('option', '', o.text);
        node.value = o.value;
        return node;
      }));
      select.value = picked;
      $('mic').style.display = '';
    })
    .catch(() => {
      $('mic').style.display = 'none';
    });
}

$('mic-select').addEventListener('change', (e) => {
  invoke('rec_set_mic', { id: e.target.value }).catch(loadMics);
});

// Every view but the list asks the native side for its own height.
function fit() {
  requestAnimationFrame(() => {
    const height = $('card').getBoundingClientRect().height + 2;
    invoke('rec_fit', { height }).catch(() => {});
  });
}

export function draw(view) {
  state.view = view && typeof view === 'object' ? view : { view: 'pick' };
  const pick = state.view.view === 'pick';
  document.body.classList.toggle('pick', pick);
  document.body.dataset.view = String(state.view.view || '');
  if (pick) {
    $('title').textContent = 'Что записать?';
    $('text').textContent = 'В запись попадёт только выбранная программа.';
    state.chosen = null;
    state.windows = null;
    drawList();
    drawPickButtons();
    loadMics();
    loadWindows();
    return;
  }
  const shown = describe(state.view);
  $('title').textContent = shown.title;
  $('text').textContent = shown.text;
  drawButtons(shown.buttons);
  fit();
}

document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && escCloses(state.view)) invoke('rec_close').catch(() => {});
  if (e.key === 'Enter' && state.view.view === 'pick' && !(e.target instanceof HTMLButtonElement)) start();
});
window.addEventListener('focus', () => {
  if (state.view.view === 'pick' && !state.busy) loadWindows();
});

if (api) {
  api.event.listen('rec:view', (e) => draw(e && e.payload));
  invoke('rec_view').then(draw).catch(() => draw({ view: 'pick' }));
} else {
  draw({ view: 'pick' });
}
document.documentElement.dataset.bridge = api ? 'ready' : 'none';
