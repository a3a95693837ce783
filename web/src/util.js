// Small shared helpers of the main page and its screens: templates, the
// window-shell flag and command call, media extensions, icons, key names, clocks.
import { h, Component, createRef, Fragment, render } from '../vendor/preact.module.js';
import htm from '../vendor/htm.module.js';
import { logoFor } from './logos.js';

export const html = htm.bind(h);
export { h, Component, createRef, Fragment, render };

const G = typeof window !== 'undefined' ? window : {};

// True inside the program's own window: its global API object (or the bridge under it) is there.
export const IS_APP_WINDOW = !!(G.__VL__ || G.__VL_IPC__);

export const VIDEO_EXTS = ['mp4', 'mov', 'mkv', 'avi', 'webm', 'm4v', 'wmv', 'flv', 'mpg', 'mpeg', 'ts', 'mts', 'm2ts', '3gp', 'ogv', 'vob', 'mxf', 'asf', 'f4v'];
export const AUDIO_EXTS = ['wav', 'mp3', 'm4a', 'aac', 'flac', 'ogg', 'opus', 'wma', 'aiff'];

export function isVideoPath(p) {
  const m = /\.([^./\\]+)$/.exec(String(p || ''));
  return !!m && VIDEO_EXTS.includes(m[1].toLowerCase());
}

const HAVE_CURRENT_DATA = 2;

// WebKitGTK's Media Source loses a seek made before the first frame is in:
// the seek never ends or the stream's next append fails, and the picture
// stays black. Until that frame the last time asked for waits for it.
export function seekMedia(el, sec) {
  if (el.readyState >= HAVE_CURRENT_DATA) {
    el._vlSeekTo = null;
    el.currentTime = sec;
    return;
  }
  if (el._vlSeekTo == null) {
    el.addEventListener('loadeddata', () => {
      const at = el._vlSeekTo;
      el._vlSeekTo = null;
      if (at != null) el.currentTime = at;
    }, { once: true });
  }
  el._vlSeekTo = sec;
}

// The element's time in seconds, or the time a waiting seek goes to.
export function mediaTime(el) {
  return el._vlSeekTo ?? el.currentTime;
}

export const IS_MAC = false;
export const NATIVE_TITLEBAR = false;
export const MAX_F_KEY = 24;

const letters = Array.from({ length: 26 }, (_, i) => 'Key' + String.fromCharCode(65 + i));
const digits = Array.from({ length: 10 }, (_, i) => 'Digit' + i);
const numpad = Array.from({ length: 10 }, (_, i) => 'Numpad' + i);
const fkeys = Array.from({ length: MAX_F_KEY }, (_, i) => 'F' + (i + 1));
export const ASSIGNABLE_CODES = new Set([
  ...letters, ...digits,
  'Backquote', 'Backslash', 'BracketLeft', 'BracketRight', 'Comma', 'Equal', 'Minus', 'Period', 'Quote', 'Semicolon', 'Slash',
  'Backspace', 'CapsLock', 'Enter', 'Space', 'Tab', 'Delete', 'End', 'Home', 'Insert', 'PageDown', 'PageUp',
  'PrintScreen', 'ScrollLock', 'Pause', 'Escape', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight',
  'NumLock', 'NumpadAdd', 'NumpadDecimal', 'NumpadDivide', 'NumpadEnter', 'NumpadEqual', 'NumpadMultiply', 'NumpadSubtract',
  ...numpad, ...fkeys,
]);
export const MODIFIER_CODES = new Set(['ShiftLeft', 'ShiftRight', 'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight', 'MetaLeft', 'MetaRight']);

export const HOTKEY_TITLES = {
  dictate: 'Диктовка',
  capture: 'Захват видео',
  record_sound: 'Записать только звук',
  rec_pause: 'Пауза',
  rec_stop: 'Остановить запись',
};

// A command through the window shell; in a plain browser it resolves with nothing.
export function shellInvoke(cmd, args = {}) {
  const api = G.__VL__;
  if (api && api.core) return api.core.invoke(cmd, args);
  return Promise.resolve(undefined);
}

// Hover colours without re-rendering: set CSS variables on enter, remove them on leave.
export function hov(vars) {
  return {
    onMouseEnter: (e) => {
      for (const [k, v] of Object.entries(vars || {})) e.currentTarget.style.setProperty(k, v);
    },
    onMouseLeave: (e) => {
      for (const k of Object.keys(vars || {})) e.currentTarget.style.removeProperty(k);
    },
  };
}

// Keyboard activation for elements that cannot be buttons because they hold buttons.
export function kbd(onActivate, options = {}) {
  const { role = 'button', disabled = false } = options;
  return {
    role,
    tabIndex: 0,
    onKeyDown: (e) => {
      if (disabled || !onActivate) return;
      if (e.target !== e.currentTarget || e.isComposing) return;
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        onActivate(e);
      }
    },
  };
}

export function Icon({ id, size = 16, stroke = 2, fill = 'none', color = 'currentColor', style }) {
  return html`<svg width=${size} height=${size} viewBox="0 0 24 24" fill=${fill} stroke=${color}
    stroke-width=${stroke} stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"
    style=${{ flex: 'none', display: 'block', ...(style || {}) }}><use href=${'#' + id} /></svg>`;
}

export function LucideIcon({ node, size = 16, stroke = 2, color = 'currentColor', style }) {
  const parts = Array.isArray(node) ? node : [];
  return html`<svg width=${size} height=${size} viewBox="0 0 24 24" fill="none" stroke=${color}
    stroke-width=${stroke} stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"
    style=${{ flex: 'none', display: 'block', ...(style || {}) }}>
    ${parts.map(([tag, attrs], i) => h(tag, { ...attrs, key: i }))}</svg>`;
}

export function PromptIcon({ id, lucide, size = 16, stroke = 2, style }) {
  const icon = String(id || '');
  if (icon.startsWith('lucide:')) {
    const node = lucide && lucide[icon.slice(7)];
    if (!node) return html`<span style=${{ display: 'inline-block', width: size, height: size, ...(style || {}) }}></span>`;
    return html`<${LucideIcon} node=${node} size=${size} stroke=${stroke} style=${style} />`;
  }
  return html`<${Icon} id=${icon || 'i-sparkle'} size=${size} stroke=${stroke} style=${style} />`;
}

// A program's mark: its own icon, else the brand silhouette, else a round initial.
// A program's icon is asked for once a mark of it is drawn without one
// (`icon` undefined: never asked), all such names of a turn in one batch:
// nothing is looked up for marks the user never sees.
let iconAsker = null;
const iconsWanted = new Set();
export function askIconsWith(ask) {
  iconAsker = ask;
}
function wantIcon(exe) {
  if (!iconAsker || !exe || iconsWanted.has(exe)) return;
  if (!iconsWanted.size) {
    setTimeout(() => {
      const names = [...iconsWanted];
      iconsWanted.clear();
      iconAsker(names);
    }, 0);
  }
  iconsWanted.add(exe);
}

export function AppMark({ icon, exe, letter, color = '#5b6770', size = 22, radius = 5, dim = false, title }) {
  if (icon === undefined) wantIcon(exe);
  const wrap = { width: size, height: size, flex: 'none', opacity: dim ? 0.45 : 1, display: 'inline-flex', alignItems: 'center', justifyContent: 'center' };
  if (icon) {
    return html`<span style=${wrap} title=${title}><img src=${icon} alt="" width=${size} height=${size}
      style=${{ objectFit: 'contain', borderRadius: radius, display: 'block' }} /></span>`;
  }
  const logo = logoFor(exe);
  if (logo) {
    const fillc = logo.hex === '#000000' ? '#ffffff' : logo.hex;
    return html`<span style=${wrap} title=${title}><svg width=${size * 0.86} height=${size * 0.86} viewBox="0 0 24 24" aria-hidden="true">
      <path d=${logo.path} fill=${fillc} /></svg></span>`;
  }
  return html`<span title=${title} style=${{ ...wrap, borderRadius: '50%', background: color, color: '#fff',
    fontWeight: 700, fontSize: Math.round(size / 2), lineHeight: 1 }}>${String(letter || '?').slice(0, 1).toUpperCase()}</span>`;
}

export function isModifierCode(code) {
  return MODIFIER_CODES.has(code);
}

export function codeToName(code) {
  return ASSIGNABLE_CODES.has(code) ? code : null;
}

const KEY_LABELS = {
  ctrl: 'Ctrl', shift: 'Shift', alt: 'Alt', super: 'Super', fn: 'Fn',
  Space: 'Space', Enter: 'Enter', NumpadEnter: 'Num Enter', Backspace: 'Backspace', Delete: 'Delete', Escape: 'Esc',
  Tab: 'Tab', CapsLock: 'Caps Lock', ArrowUp: '↑', ArrowDown: '↓', ArrowLeft: '←', ArrowRight: '→',
  Backquote: '`', Backslash: '\\', BracketLeft: '[', BracketRight: ']', Comma: ',', Equal: '=', Minus: '−',
  Period: '.', Quote: "'", Semicolon: ';', Slash: '/', NumpadAdd: 'Num +', NumpadSubtract: 'Num −',
  NumpadMultiply: 'Num ×', NumpadDivide: 'Num ÷', NumpadDecimal: 'Num .', NumpadEqual: 'Num =',
  PageUp: 'Page Up', PageDown: 'Page Down', PrintScreen: 'Print Screen', ScrollLock: 'Scroll Lock', NumLock: 'Num Lock',
};

function keyLabel(part) {
  if (Object.prototype.hasOwnProperty.call(KEY_LABELS, part)) return KEY_LABELS[part];
  const lower = part.toLowerCase();
  if (['ctrl', 'shift', 'alt', 'super', 'fn'].includes(lower)) return KEY_LABELS[lower];
  let m = /^Key([A-Z])$/.exec(part);
  if (m) return m[1];
  m = /^Digit(\d)$/.exec(part);
  if (m) return m[1];
  m = /^Numpad(\d)$/.exec(part);
  if (m) return 'Num ' + m[1];
  if (/^F\d{1,2}$/.test(part)) return part;
  const cap = part.charAt(0).toUpperCase() + part.slice(1);
  if (Object.prototype.hasOwnProperty.call(KEY_LABELS, cap)) return KEY_LABELS[cap];
  if (part.length === 1) return part.toUpperCase();
  return cap;
}

export function comboKeys(combo) {
  return String(combo || '')
    .split('+')
    .map((p) => p.trim())
    .filter(Boolean)
    .map(keyLabel);
}

export function comboLabel(combo) {
  return comboKeys(combo).join(' + ');
}

export function sameCombo(a, b) {
  const norm = (c) =>
    String(c || '')
      .toLowerCase()
      .split('+')
      .map((p) => p.trim())
      .filter(Boolean)
      .sort()
      .join('+');
  const x = norm(a);
  return x !== '' && x === norm(b);
}

export function hotkeyFailureText(text) {
  return String(text || '').replace(/«([\p{L}\p{N}+]+)»/gu, (_, combo) => '«' + comboLabel(combo) + '»');
}

export function hexToRgba(hex, alpha) {
  let m = /^#?([0-9a-f]{6})$/i.exec(String(hex || ''));
  const value = m ? m[1] : '888888';
  m = value.match(/../g).map((x) => parseInt(x, 16));
  return `rgba(${m[0]},${m[1]},${m[2]},${alpha})`;
}

const two = (n) => String(n).padStart(2, '0');

export function clockLabel(ms) {
  const total = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
  const hh = Math.floor(total / 3600), mm = Math.floor((total % 3600) / 60), ss = total % 60;
  return hh > 0 ? `${hh}:${two(mm)}:${two(ss)}` : `${mm}:${two(ss)}`;
}

export function spanLabel(ms) {
  const s = Math.max(1, Math.round((Number(ms) || 0) / 1000));
  if (s < 60) return `${s} с`;
  if (s < 3600) {
    const m = Math.floor(s / 60), r = s % 60;
    return r ? `${m} мин ${r} с` : `${m} мин`;
  }
  const hh = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60);
  return m ? `${hh} ч ${m} мин` : `${hh} ч`;
}

// First characters of an error, whatever shape the rejection took.
// Shortened texts end at a word boundary with an ellipsis, never mid-word.
export function clipText(text, max) {
  const t = String(text ?? '');
  if (!(t.length > max)) return t;
  const cut = t.slice(0, max);
  const space = cut.search(/\s\S*$/);
  return (space > max / 2 ? cut.slice(0, space) : cut).replace(/[\s,.;:—-]+$/, '') + '…';
}

export function errText(err, max = Infinity) {
  let t;
  if (err == null) t = '';
  else if (typeof err === 'string') t = err;
  else if (err.message) t = String(err.message);
  else t = String(err);
  return clipText(t, max);
}

// The formatters and the collator below are made on their first use: the
// engine's first one reads its locale's data, 6 ms of the main page's start,
// and the first screen shows no time and sorts no name.
function onFirstUse(make) {
  let made;
  let done = false;
  return () => {
    if (!done) {
      made = make();
      done = true;
    }
    return made;
  };
}

// A row's clock time ("14:05"). One formatter for every row: making one per
// call, as toLocaleTimeString does, cost a long history's list most of its drawing.
const clockFormat = onFirstUse(() => (typeof Intl !== 'undefined' ? new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit' }) : null));
export function clockTime(ms) {
  const format = clockFormat();
  return format ? format.format(ms) : new Date(ms).toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit' });
}

// A moment's date and time as toLocaleString('ru-RU') writes it ("01.01.2027, 14:05:07"),
// from one formatter too: the engine makes a formatter per toLocaleString call,
// and a panel redrawn with each batch of words paid that twice a redraw.
const dateTimeFormat = onFirstUse(() => (typeof Intl !== 'undefined'
  ? new Intl.DateTimeFormat('ru-RU', { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' })
  : null));
export function dateTimeText(ms) {
  const at = new Date(ms);
  if (!Number.isFinite(at.getTime())) return '';
  const format = dateTimeFormat();
  return format ? format.format(at) : at.toLocaleString('ru-RU');
}

// Names in Russian alphabetical order, as a sort's comparison.
const nameCollator = onFirstUse(() => (typeof Intl !== 'undefined' ? new Intl.Collator('ru') : null));
export function compareNames(a, b) {
  const collator = nameCollator();
  return collator ? collator.compare(a, b) : a < b ? -1 : a > b ? 1 : 0;
}

// The form of a Russian noun after a number: 1, 21 файл; 2, 24 файла; 5, 11, 12 файлов; a fraction (1,5) takes
// the form of 2. Every count the pages show goes through here.
export function pluralWord(n, one, few, many) {
  const x = Math.abs(Number(String(n).replace(',', '.')) || 0);
  if (!Number.isInteger(x)) return few;
  const m10 = x % 10, m100 = x % 100;
  return m10 === 1 && m100 !== 11 ? one : m10 >= 2 && m10 <= 4 && (m100 < 12 || m100 > 14) ? few : many;
}

export function plural(n, one, few, many) {
  return `${n} ${pluralWord(n, one, few, many)}`;
}
