// The call pill: asks whether to record a noticed call, shows a running
// recording in one row, counts down before a video and reports the result.
// It only draws and sends commands; the native side decides everything.
import * as view from './call-view.js';

const api = window.__VL__;
const $ = (id) => document.getElementById(id);
const card = $('card');
const els = {
  ring: $('ring'), arc: document.querySelector('#ring .arc'), digit: $('digit'), dot: $('dotbox'), title: $('title'),
  timer: $('timer'), mic: $('micmark'), micfill: $('micfill'), voices: $('voices'), size: $('size'),
  expand: $('expand'), pause: $('pause'), stop: $('stop'), cancel: $('cancel'), line: $('line'), talk: $('talk'),
  actions: $('actions'),
};
const state = {
  mode: 'idle', app: '', exe: '', elapsed: 0, video: false, mic: true, paused: false, warned: false, sticky: false,
  heard: false, open: false, view: 'none', lastSaved: null, counting: null, lines: [], region: false,
};
let tick = null;
let dismissTimer = null;
let meterTimer = null;
let savePosTimers = [];
const onWindows = /Windows/.test(navigator.userAgent);
const videoOffered = /Windows|Macintosh/.test(navigator.userAgent);

const invokeRaw = (cmd, args) => (api ? api.core.invoke(cmd, args || {}) : Promise.resolve(null));

// Every command but the status: a refusal shows on the card, often the only window open.
async function send(cmd, args) {
  try {
    return await invokeRaw(cmd, args);
  } catch (err) {
    state.warned = true;
    setCompact(false);
    els.line.classList.add('warn');
    els.line.textContent = view.failureText(err);
    return undefined;
  }
}

function show(el, on) {
  el.hidden = !on;
}

// The voices and the size belong to a running recording only.
function hideRecordingFigures() {
  show(els.voices, false);
  show(els.size, false);
}

function setCompact(on) {
  card.classList.toggle('compact', on);
  for (const el of [els.dot, els.timer, els.mic, els.pause, els.stop]) show(el, on || state.warned);
  show(els.line, !on);
  show(els.actions, !on && !state.warned);
  show(els.expand, on && state.mode === 'recording' && !state.region);
}

function button(text, onClick, primary) {
  const b = document.createElement('button');
  b.textContent = text;
  if (primary) b.classList.add('primary');
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    onClick();
  });
  return b;
}

function closeMenus() {
  for (const m of document.querySelectorAll('.menu.open')) m.classList.remove('open');
}

function skipButton() {
  const wrap = document.createElement('div');
  wrap.className = 'split';
  wrap.append(button('Не писать', () => send('calls_dismiss')));
  const hint = 'Не писать час, до конца дня или никогда';
  const more = button('⌄', () => menu.classList.toggle('open'));
  more.className = 'more';
  more.title = hint;
  more.setAttribute('aria-label', hint);
  const menu = document.createElement('div');
  menu.className = 'menu';
  for (const [text, period] of [['Не писать час', 'hour'], ['Не писать сегодня', 'today'], ['Не писать никогда', 'never']])
    menu.append(button(text, () => send('calls_snooze', { period })));
  wrap.append(more, menu);
  return wrap;
}

function actions(list) {
  els.actions.replaceChildren(...list);
}

function drawTimer() {
  els.timer.textContent = view.clock(state.elapsed);
}

function startTimer() {
  stopTimer();
  drawTimer();
  tick = setInterval(() => {
    if (state.mode === 'recording' && !state.paused) {
      state.elapsed += 1;
      drawTimer();
    }
  }, 1000);
}

function stopTimer() {
  if (tick) clearInterval(tick);
  tick = null;
}

function drawMic() {
  els.mic.classList.toggle('off', !state.mic);
  els.mic.title = state.mic ? 'Микрофон пишется' : 'Микрофон выключен — ваш голос в запись не попадает';
  show(els.mic, state.mode === 'recording' && !els.timer.hidden);
}

function drawPause() {
  card.classList.toggle('paused', state.paused);
  els.pause.textContent = state.paused ? '▶' : '❚❚';
  els.pause.title = state.paused ? 'Продолжить запись' : 'Пауза';
  // A screen reader says what the icon does, not its glyph.
  els.pause.setAttribute('aria-label', els.pause.title);
  if (state.paused) els.micfill.style.height = '0';
}

function drawHint() {
  card.title = state.region ? 'Потяните — область поедет следом' : '';
}

function render() {
  card.classList.add('on');
  card.classList.toggle('region', state.region);
  drawHint();
  card.classList.toggle('video', state.video);
  els.line.classList.remove('warn');
  actions([]);
  if (state.mode === 'recording') {
    setCompact(true);
    els.title.textContent = state.app || 'Созвон';
    show(els.title, !state.region);
    drawTimer();
    drawMic();
    drawPause();
    return;
  }
  setCompact(false);
  hideRecordingFigures();
  show(els.title, true);
  els.title.textContent = 'Похоже, идёт созвон' + (state.app ? ` в ${state.app}` : '');
  if (state.mode === 'ask') {
    els.line.textContent = 'Записать?';
    const list = [];
    if (videoOffered) list.push(button('Звук и видео', () => send('calls_start_video'), true));
    list.push(button('Только звук', () => send('calls_start', { appName: state.app }), !videoOffered), skipButton());
    actions(list);
  } else {
    els.line.textContent = 'Запись не ведётся.';
    actions([button('Записать', () => send('calls_start', { appName: state.app }), true), button('Скрыть', () => send('calls_dismiss'))]);
  }
}

function cancelDismiss() {
  if (dismissTimer) clearTimeout(dismissTimer);
  dismissTimer = null;
}

function showSaved(saved) {
  state.lastSaved = saved;
  state.view = 'saved';
  if (state.counting) return;
  state.mode = 'idle';
  stopTimer();
  card.classList.add('on');
  card.classList.remove('region', 'paused', 'video');
  card.title = '';
  show(els.title, true);
  state.warned = false;
  setCompact(false);
  show(els.expand, false);
  hideRecordingFigures();
  const { title, text } = view.resultTexts(saved);
  els.title.textContent = title;
  els.line.classList.remove('warn');
  els.line.textContent = text;
  actions([button('Открыть', () => send('open_history'), true), button('Скрыть', () => send('calls_dismiss'))]);
  cancelDismiss();
  dismissTimer = setTimeout(() => {
    dismissTimer = null;
    send('calls_dismiss');
  }, 12000);
}

// The chevron's tooltip and its name for a screen reader say what a click does.
function labelExpand() {
  const label = state.open ? 'Свернуть текст' : 'Показать текст разговора';
  els.expand.title = label;
  els.expand.setAttribute('aria-label', label);
}

function collapseText() {
  if (!state.open) return;
  state.open = false;
  labelExpand();
  els.talk.style.display = 'none';
  send('call_set_expanded', { expanded: false });
}

function showSaving() {
  collapseText();
  state.mode = 'saving';
  state.view = 'saving';
  state.paused = false;
  state.region = false;
  stopTimer();
  card.classList.remove('region', 'paused');
  // The drag hint belongs to a region being recorded, not to what follows it.
  card.title = '';
  show(els.title, true);
  state.warned = false;
  setCompact(false);
  show(els.expand, false);
  hideRecordingFigures();
  els.title.textContent = state.video ? 'Собираю видео и расшифровку…' : 'Собираю расшифровку…';
  els.line.textContent = state.video ? 'Складываю звук и картинку в ролик.' : 'Складываю реплики в транскрипт.';
  actions([]);
}

function drawTalk() {
  els.talk.replaceChildren(
    ...state.lines.map((l) => {
      const row = document.createElement('div');
      row.className = l.side;
      const who = document.createElement('b');
      who.textContent = `${view.speaker(l.side)}:`;
      row.append(who, ` ${l.text}`);
      return row;
    }),
  );
  els.talk.scrollTop = els.talk.scrollHeight;
}

function onLine({ side, text }) {
  if (state.mode !== 'recording') return;
  if (state.warned) {
    if (!view.lineClearsWarning(side, state.sticky)) return;
    state.warned = false;
    state.sticky = false;
    els.line.classList.remove('warn');
    setCompact(!state.open);
    send('call_set_expanded', { expanded: false });
  }
  state.heard = true;
  state.lines = view.addLine(state.lines, side, text);
  if (state.open) drawTalk();
  els.line.replaceChildren();
  const who = document.createElement('b');
  who.textContent = `${view.speaker(side)}:`;
  els.line.append(who, ` ${text}`);
}

function onWarning({ kind, text }) {
  if (state.mode !== 'recording') return;
  state.warned = true;
  state.sticky = view.STICKY_WARNINGS.includes(kind);
  card.classList.remove('compact');
  for (const el of [els.dot, els.timer, els.mic, els.pause, els.stop]) show(el, true);
  els.title.textContent = state.app || 'Созвон';
  show(els.line, true);
  els.line.classList.add('warn');
  els.line.textContent = text || 'Собеседника не слышно.';
  show(els.actions, false);
}

function startCountdown({ left_ms, total_ms, title, region }) {
  cancelDismiss();
  closeMenus();
  const total = Math.max(1, total_ms ?? 3000);
  state.counting = { end: performance.now() + Math.max(0, left_ms || 0), total };
  card.classList.add('on', 'compact', 'counting', 'video');
  card.classList.toggle('region', !!region);
  for (const el of [els.dot, els.timer, els.mic, els.voices, els.size, els.expand, els.pause, els.stop, els.line, els.talk, els.actions])
    show(el, false);
  show(els.ring, true);
  show(els.cancel, true);
  els.title.textContent = title || '';
  const frame = () => {
    if (!state.counting) return;
    const ring = view.ringAt(state.counting.end - performance.now(), state.counting.total);
    els.arc.style.strokeDashoffset = String(ring.offset);
    els.arc.style.visibility = ring.arc ? 'visible' : 'hidden';
    els.digit.textContent = ring.digit;
    requestAnimationFrame(frame);
  };
  frame();
}

function endCountdown({ keep }) {
  if (!state.counting) return;
  state.counting = null;
  card.classList.remove('counting');
  show(els.ring, false);
  show(els.cancel, false);
  show(els.talk, true);
  if (!keep) {
    state.view = 'none';
    return;
  }
  card.classList.toggle('video', state.video);
  if (state.view === 'saved' && state.lastSaved) showSaved(state.lastSaved);
  else if (state.view === 'saving') showSaving();
  else if (state.view === 'ask' || state.view === 'idle') {
    state.mode = state.view;
    render();
  }
}

function onStarted(p) {
  state.counting = null;
  show(els.ring, false);
  show(els.cancel, false);
  card.classList.remove('counting');
  cancelDismiss();
  state.mode = 'recording';
  if (p.app) state.app = p.app;
  state.video = !!p.video;
  state.mic = p.mic !== false;
  state.region = p.mode === 'region';
  state.elapsed = 0;
  state.heard = state.warned = state.sticky = state.paused = false;
  state.lines = [];
  state.open = false;
  labelExpand();
  els.talk.style.display = 'none';
  els.talk.replaceChildren();
  els.line.textContent = '';
  els.size.textContent = '';
  render();
  startTimer();
}

function onMeter(level) {
  if (!state.mic || state.paused) {
    els.micfill.style.height = '0';
    return;
  }
  const v = Math.min(1, Math.sqrt(Math.max(0, Number(level) || 0)) * 1.25);
  els.micfill.style.height = `${Math.round(v * 100)}%`;
  if (meterTimer) clearTimeout(meterTimer);
  meterTimer = setTimeout(() => (els.micfill.style.height = '0'), 350);
}

function listen(name, fn) {
  api.event.listen(name, (e) => fn((e && e.payload) || {}));
}

function wire() {
  els.arc.style.strokeDasharray = String(view.RING_LENGTH);
  card.classList.toggle('win', onWindows);
  document.addEventListener('click', closeMenus);
  els.pause.addEventListener('click', async () => {
    const paused = !state.paused;
    if ((await send('calls_set_paused', { paused })) !== undefined) {
      state.paused = paused;
      drawPause();
    }
  });
  els.stop.addEventListener('click', () => send('calls_stop'));
  els.cancel.addEventListener('click', () => send('capture_countdown_cancel'));
  els.expand.addEventListener('click', () => {
    state.open = !state.open;
    labelExpand();
    els.talk.style.display = state.open ? 'block' : 'none';
    card.classList.toggle('compact', !state.open);
    show(els.line, false);
    show(els.actions, false);
    if (state.open) drawTalk();
    send('call_set_expanded', { expanded: state.open });
  });
  card.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || state.counting || e.target.closest('button, a, input')) return;
    const win = api.window.getCurrentWindow();
    // No hint goes along with a dragged pill: it would cross the picture.
    card.title = '';
    window.addEventListener('mouseup', drawHint, { once: true });
    win.startDragging();
    for (const t of savePosTimers) clearTimeout(t);
    savePosTimers = [500, 1200, 2600].map((ms) =>
      setTimeout(async () => {
        const pos = await win.outerPosition();
        if (pos) send('overlay_save_pos', { label: 'call', x: Math.round(pos.x), y: Math.round(pos.y) });
      }, ms),
    );
  });

  listen('call:detected', (p) => {
    state.mode = p.ask ? 'ask' : 'idle';
    state.app = p.app || '';
    state.exe = p.exe || '';
    state.elapsed = 0;
    state.view = state.mode;
    if (!state.counting) render();
    if (p.error && !state.counting) {
      els.line.classList.add('warn');
      els.line.textContent = view.failureText(p.error);
    }
  });
  listen('countdown:start', startCountdown);
  listen('countdown:end', endCountdown);
  listen('call:started', onStarted);
  listen('call:state', (p) => {
    if (p.elapsed_sec) state.elapsed = p.elapsed_sec;
    if (state.mode !== 'recording') return;
    drawTimer();
    const size = state.video ? view.sizeText(p.video_bytes) : '';
    els.size.textContent = size;
    show(els.size, !!size && !state.region);
    const voices = view.voicesText(p.voices, state.video);
    els.voices.textContent = voices;
    show(els.voices, !!voices && !state.region);
  });
  listen('call:mic_level', (p) => state.mode === 'recording' && onMeter(p.level));
  listen('call:line', onLine);
  listen('call:warning', onWarning);
  listen('call:paused', (p) => {
    if (state.mode !== 'recording') return;
    state.paused = !!p.paused;
    if (typeof p.elapsed_sec === 'number') state.elapsed = p.elapsed_sec;
    drawPause();
    drawTimer();
  });
  listen('call:stopping', showSaving);
  listen('call:text_saved', (p) => {
    if (!p.video || state.mode !== 'saving') return;
    els.title.textContent = 'Собираю ролик…';
    els.line.textContent = 'Расшифровка уже в Истории, ролик появится там же.';
    actions([button('Открыть', () => send('open_history'))]);
  });
  listen('call:saved', showSaved);
  listen('call:finished', () => {
    if (state.mode === 'recording') state.mode = 'idle';
    stopTimer();
  });
  listen('call:gone', () => {
    state.mode = 'idle';
    state.view = 'none';
    stopTimer();
  });
}

// Once the card is on the screen (two frames after it is drawn) the window's
// shape may show: before that a desktop without a compositor shows a box. A
// window that shows nothing yet may get no frames: then a moment later.
let paintedSent = false;
function painted() {
  if (paintedSent || !api) return;
  paintedSent = true;
  let told = false;
  const tell = () => {
    if (told) return;
    told = true;
    invokeRaw('overlay_painted').catch(() => {});
  };
  requestAnimationFrame(() => requestAnimationFrame(tell));
  setTimeout(tell, 150);
}

async function start() {
  if (!api) {
    state.mode = 'ask';
    state.app = 'Zoom';
    render();
    return;
  }
  wire();
  document.documentElement.dataset.bridge = 'ready';
  let status;
  try {
    status = await invokeRaw('calls_status');
  } catch {
    render();
    painted();
    return;
  }
  if (!status) return painted();
  const countdownDue = !!status.countdown && !status.recording;
  const saved = status.save || status.saved;
  if (saved) {
    if (countdownDue) {
      state.lastSaved = saved;
      state.view = 'saved';
      startCountdown(status.countdown);
    } else showSaved(saved);
    document.documentElement.dataset.ready = '1';
    painted();
    return;
  }
  state.app = status.app || '';
  state.elapsed = status.elapsed_sec || 0;
  state.video = !!status.mode && status.mode !== 'audio';
  state.mic = status.mic !== false;
  state.region = !!status.recording && status.mode === 'region';
  state.mode = view.modeOf(status);
  if (countdownDue) {
    state.view = state.mode;
    startCountdown(status.countdown);
  } else {
    render();
    if (state.mode === 'recording') {
      state.paused = !!status.paused;
      drawPause();
      const size = state.video ? view.sizeText(status.video_bytes) : '';
      els.size.textContent = size;
      show(els.size, !!size);
      startTimer();
      if (status.note) onWarning(status.note);
    }
  }
  document.documentElement.dataset.ready = '1';
  painted();
}

start();
