// The page side of the command bridge, injected at document start into the
// program's own pages. The native side wraps this text as
//   (function (config) { … })({pageOrigin, ipc, asset, video, label});
// and installs nothing when the page is not one of its own.
'use strict';

if (location.protocol + '//' + location.host !== config.pageOrigin || window.__VL__) {
  return;
}

const ERROR_TYPE = 'application/vnd.velmora.error+json';
const BYTES_TYPE = 'application/octet-stream';

let nextSeq = 0;
// Tells this load of the document from the next one, whose numbering restarts.
const loadId = Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) => b.toString(16).padStart(2, '0')).join('');
let nextListener = 1;
const listeners = new Map(); // id -> {event, handler}
const dragHandlers = new Map(); // id -> handler

function isBytes(value) {
  return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
}

// One command: POST <ipc><name>?seq=<n>. The calls of a page are numbered so the
// native side runs them in the order they were made; listeners asked for
// before a command are registered before it runs.
function invoke(cmd, args = {}, options = undefined) {
  void options;
  sendListens();
  return send(cmd, args);
}

async function send(cmd, args) {
  const raw = isBytes(args);
  const seq = nextSeq++;
  const url = config.ipc + encodeURIComponent(cmd) + '?seq=' + seq + '&load=' + loadId + (raw ? '&raw=1' : '');
  let response;
  try {
    response = await fetch(url, {
      method: 'POST',
      body: raw ? args : JSON.stringify(args === undefined ? {} : args),
      cache: 'no-store',
    });
  } catch (err) {
    throw String(err && err.message ? err.message : err);
  }
  const type = (response.headers.get('content-type') || '').split(';')[0].trim();
  if (type === BYTES_TYPE) return response.arrayBuffer();
  const text = await response.text();
  let value = null;
  try {
    value = text === '' ? null : JSON.parse(text);
  } catch (_) {
    value = text;
  }
  if (type === ERROR_TYPE || !response.ok) throw value;
  return value;
}

function convertFileSrc(path, protocol = 'asset') {
  const base = protocol === 'vlvideo' ? config.video : config.asset;
  return base + encodeURIComponent(path);
}

// Listeners asked for together (a page subscribing to its events at start)
// travel as one request, sent once the asking code has run or before the next
// command, whichever comes first.
let waitingListens = null; // [{event, id, resolve, reject}]

function sendListens() {
  const batch = waitingListens;
  waitingListens = null;
  if (!batch) return;
  send('plugin:event|listen', { listeners: batch.map(({ event, id }) => ({ event, handler: id })) }).then(
    (ids) => {
      batch.forEach((entry, i) => {
        if (Array.isArray(ids) && ids[i] === entry.id) entry.resolve();
        else entry.reject('invalid args for plugin:event|listen');
      });
    },
    (err) => batch.forEach((entry) => entry.reject(err)),
  );
}

// Resolves once the native side has registered the listener, so a page can ask
// for a snapshot right after without missing an event sent in between.
async function listen(event, handler) {
  const id = nextListener++;
  listeners.set(id, { event, handler });
  try {
    await new Promise((resolve, reject) => {
      if (!waitingListens) {
        waitingListens = [];
        queueMicrotask(sendListens);
      }
      waitingListens.push({ event, id, resolve, reject });
    });
  } catch (err) {
    listeners.delete(id);
    throw err;
  }
  return () => unlisten(event, id);
}

async function once(event, handler) {
  let stop = null;
  stop = await listen(event, (e) => {
    if (stop) stop();
    handler(e);
  });
  return stop;
}

function unlisten(event, id) {
  if (!listeners.delete(id)) return Promise.resolve();
  return invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
}

function report(err) {
  console.error(err);
}

function receive(message) {
  if (!message || typeof message !== 'object') return;
  if (message.kind === 'event') {
    for (const id of message.ids || []) {
      const entry = listeners.get(id);
      if (!entry || entry.event !== message.event) continue;
      try {
        entry.handler({ event: message.event, id, payload: message.payload });
      } catch (err) {
        report(err);
      }
    }
  } else if (message.kind === 'drag') {
    const payload = { type: message.type, paths: message.paths || [], position: message.position || { x: 0, y: 0 } };
    for (const handler of dragHandlers.values()) {
      try {
        handler({ event: 'drag-drop', payload });
      } catch (err) {
        report(err);
      }
    }
  }
}

const currentWindow = Object.freeze({
  label: config.label,
  startDragging: () => invoke('plugin:window|start_dragging'),
  startResizeDragging: (direction) => invoke('plugin:window|start_resize_dragging', { value: direction }),
  outerPosition: () => invoke('plugin:window|outer_position'),
});

let nextDrag = 1;
const currentWebview = Object.freeze({
  label: config.label,
  // File drops reach the page with their paths: enter, over, drop, leave.
  onDragDropEvent: async (handler) => {
    const id = nextDrag++;
    dragHandlers.set(id, handler);
    return () => {
      dragHandlers.delete(id);
    };
  },
});

const api = {
  core: Object.freeze({ invoke, convertFileSrc }),
  event: Object.freeze({ listen, once }),
  window: Object.freeze({ getCurrentWindow: () => currentWindow }),
  webview: Object.freeze({ getCurrentWebview: () => currentWebview }),
  dialog: Object.freeze({
    open: (options = {}) => invoke('plugin:dialog|open', { options }),
    save: (options = {}) => invoke('plugin:dialog|save', { options }),
  }),
  opener: Object.freeze({
    openUrl: (url) => invoke('plugin:opener|open_url', { url }),
    revealItemInDir: (path) => invoke('plugin:opener|reveal_item_in_dir', { path }),
  }),
};

Object.defineProperty(window, '__VL_IPC__', {
  value: Object.freeze({ receive }),
  writable: false,
  configurable: false,
  enumerable: false,
});
Object.defineProperty(window, '__VL__', {
  value: Object.freeze(api),
  writable: false,
  configurable: false,
  enumerable: false,
});
