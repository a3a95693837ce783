// The older screens' looks under their former names, fed from the design
// tokens, plus the window's stacking layers and the speaker and service colours.
import { C, R, Z as DS_Z, toggleTrack, toggleKnob, pill } from './ds.js';

export const Z = DS_Z;

export const SPEAKER_COLORS = ['#ff8a75', '#63c9f5', '#b98af0', '#f5c261', '#6ee7b7', '#f472b6'];

export function speakerColor(i) {
  const n = SPEAKER_COLORS.length;
  return SPEAKER_COLORS[(((Number(i) || 0) % n) + n) % n];
}

export const SERVICE_COLORS = {
  'discord.exe': '#5865F2',
  'ktalk.exe': '#22C1A6',
  'talk.exe': '#22C1A6',
  'kontur.talk.exe': '#22C1A6',
  'zoom.exe': '#2D8CFF',
  'cpthost.exe': '#2D8CFF',
  'teams.exe': '#6264A7',
  'ms-teams.exe': '#6264A7',
  'telemost.exe': '#FC3F1D',
  'sberjazz.exe': '#21A038',
  'jazz.exe': '#21A038',
  'skype.exe': '#00AFF0',
  'telegram.exe': '#29A9EB',
  'slack.exe': '#611F69',
  'webexmta.exe': '#00BCEB',
  'googlemeet.exe': '#00897B',
  'chrome.exe': '#4285F4',
  'msedge.exe': '#0F7BC0',
  'firefox.exe': '#FF7139',
};

// The same program always gets the same colour: from the table, else a hue from its name.
export function serviceColor(exe, titleText) {
  const key = String(exe || '').toLowerCase();
  if (SERVICE_COLORS[key]) return SERVICE_COLORS[key];
  const name = String(exe || titleText || '');
  let h = 0;
  for (const ch of name) h = (h * 31 + ch.charCodeAt(0)) % 360;
  return `hsl(${h}, 55%, 52%)`;
}

export const toggleStyle = toggleTrack;
export const toggleKnobStyle = toggleKnob;
export const destOptStyle = (on) => pill(on);

export function pillTabStyle(on) {
  return { fontSize: 20, fontWeight: 700, letterSpacing: '0.02em', color: on ? C.text : C.ink(0.4), cursor: 'pointer', background: 'none', border: 'none' };
}

export function popStyle(open, extra = {}) {
  return {
    position: 'absolute', background: C.pop, border: `1px solid ${C.white(0.12)}`, borderRadius: R.ctl, padding: 5, zIndex: 6,
    boxShadow: C.popShadow, transformOrigin: 'top left', opacity: open ? 1 : 0,
    transform: open ? 'none' : 'translateY(-4px) scale(0.95)', pointerEvents: open ? 'auto' : 'none',
    transition: 'opacity .16s, transform .16s', ...extra,
  };
}

export function seg(on, gap = 7) {
  return {
    padding: '11px 18px', borderRadius: R.pill, fontSize: 14, fontWeight: 500, display: 'inline-flex', alignItems: 'center', gap,
    color: on ? C.onDeep : C.white(0.55), transition: 'color .28s', background: 'transparent', border: 'none', cursor: 'pointer',
    position: 'relative', zIndex: 1, whiteSpace: 'nowrap',
  };
}

export function pillStyle(on) {
  return { padding: '6px 10px', borderRadius: 9, fontSize: 13, background: on ? C.cyan(0.16) : `var(--hb, transparent)`, color: on ? C.ink(0.92) : C.white(0.5), cursor: 'pointer', border: 'none' };
}

export function jobTabStyle(on) {
  return { height: 34, padding: '0 12px', borderRadius: R.chip, background: on ? C.sel : 'var(--hb, transparent)', color: on ? C.text : C.ink(0.5), display: 'inline-flex', alignItems: 'center', gap: 6, border: 'none', cursor: 'pointer' };
}

export function menuOptStyle(active, colour) {
  return {
    padding: '8px 10px', borderRadius: R.chip, fontSize: 13, lineHeight: '18px', cursor: 'pointer', display: 'flex', alignItems: 'center', gap: 8,
    color: active ? colour : C.text2, background: active ? hexA(colour, 0.14) : 'var(--hb, transparent)',
  };
}

export function optStyle(on) {
  return {
    padding: '7px 10px', margin: '1px 0', borderRadius: 7, fontSize: 15, lineHeight: '20px', whiteSpace: 'nowrap', cursor: 'pointer',
    background: on ? C.cyan(0.14) : 'var(--hb, transparent)', color: on ? C.ink(0.98) : C.white(0.85), fontWeight: on ? 600 : 400,
    display: 'flex', alignItems: 'center', gap: 8,
  };
}

export function jobViewCardStyle(on) {
  return {
    padding: 10, borderRadius: 14, border: `1px solid ${on ? C.cyan(0.85) : C.line}`, cursor: 'pointer', flex: 1,
    background: on ? C.selSoft : C.sunken, boxShadow: on ? `inset 0 0 0 1px ${C.cyan(0.85)}, 0 0 14px ${C.cyan(0.15)}` : 'none',
  };
}

function hexA(hex, a) {
  const m = /^#([0-9a-f]{6})$/i.exec(String(hex || ''));
  if (!m) return `rgba(120,222,250,${a})`;
  const v = m[1].match(/../g).map((x) => parseInt(x, 16));
  return `rgba(${v[0]},${v[1]},${v[2]},${a})`;
}

export function segContentStyle(selected, colour, first, last, playing) {
  return {
    padding: '9px 14px', background: hexA(colour, playing ? 0.2 : 0.08), flex: 1, minWidth: 0,
    borderTopLeftRadius: first ? 10 : 0, borderTopRightRadius: first ? 10 : 0,
    borderBottomLeftRadius: last ? 10 : 0, borderBottomRightRadius: last ? 10 : 0,
    border: selected ? `1px solid ${hexA(colour, 0.55)}` : '1px solid transparent',
    boxShadow: playing ? `inset 2px 0 0 ${hexA(colour, 0.9)}` : 'none',
  };
}

export function segLabelStyle(first, selected, colour) {
  return { fontSize: 14, fontWeight: 700, color: colour, opacity: first || selected ? 1 : 'var(--rh, 0)', cursor: 'pointer' };
}

export const segRowStyle = { display: 'flex', gap: 12 };

export function inputStyle(extra = {}) {
  return { background: C.lineSoft, border: `1px solid ${C.hoverUp}`, borderRadius: 10, padding: '9px 12px', fontSize: 14, color: C.text, outline: 'none', ...extra };
}

export const hr = { height: 1, background: C.line, border: 'none', margin: '10px 0' };

export { hexA };
