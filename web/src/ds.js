// Design tokens and style builders of the main window. Screens never spell a
// colour, radius or type size: they ask these builders. Touches no document at import.
import { html, hov, Icon } from './util.js';
import { CURSOR_LOOKS, ARROW } from './cursor-looks.js';

const rgba = (v, a) => `rgba(var(--${v}), ${a})`;

export const C = {
  text: rgba('ink', 0.95),
  text2: rgba('ink', 0.85),
  text3: rgba('ink', 0.72),
  muted: rgba('ink', 0.6),
  dim: rgba('ink', 0.45),
  faint: rgba('ink', 0.35),
  ghost: rgba('ink', 0.3),
  ink: (a) => rgba('ink', a),
  accent: rgba('cyan', 0.92),
  accentText: rgba('cyan', 0.95),
  on: 'rgba(var(--on), 0.85)',
  onDeep: 'rgba(8,26,32,0.92)',
  sel: rgba('cyan', 0.16),
  selSoft: rgba('cyan', 0.12),
  selFaint: rgba('cyan', 0.1),
  cyan: (a) => rgba('cyan', a),
  glass: 'rgba(8,12,15,0.68)',
  // A variable, so the main frame can drop it over its soft background (styles.css).
  glassBlur: 'var(--glass-blur, blur(26px))',
  pop: '#181f24',
  modal: '#141a1e',
  window: '#06090c',
  ok: rgba('green', 0.95),
  okText: 'rgba(110,224,158,0.95)',
  okSoft: rgba('green', 0.14),
  green: (a) => rgba('green', a),
  bad: '#ff6b6b',
  badText: 'rgba(255,170,170,0.9)',
  badSoft: 'rgba(229,72,77,0.14)',
  badLine: 'rgba(229,72,77,0.55)',
  warn: 'rgba(255,196,74,0.85)',
  card: rgba('w', 0.045),
  control: rgba('w', 0.06),
  control2: rgba('w', 0.075),
  hover: rgba('w', 0.08),
  hoverUp: rgba('w', 0.1),
  sunken: rgba('w', 0.03),
  line: rgba('w', 0.08),
  lineSoft: rgba('w', 0.05),
  white: (a) => rgba('w', a),
  shade: (a) => `rgba(0,0,0,${a})`,
  popShadow: '0 18px 40px rgba(0,0,0,.5)',
};

export const BODY_BG = '#020a0d';
export const R = { panel: 24, card: 16, ctl: 12, chip: 8, pill: 999 };
export const F = {
  title: { fontSize: 22, lineHeight: '28px' },
  lead: { fontSize: 15, lineHeight: '24px' },
  body: { fontSize: 14, lineHeight: '20px' },
  small: { fontSize: 13, lineHeight: '20px' },
  tiny: { fontSize: 12, lineHeight: '16px' },
  micro: { fontSize: 11, lineHeight: '16px' },
};
export const FONT = {
  display: "'Unbounded','Golos Text',Arial,sans-serif",
  text: "'Onest','Golos Text',Arial,sans-serif",
  displayTracking: '0.055em',
  textTracking: '0.035em',
  nums: 'tabular-nums',
};
export const T = { fast: '.12s', mid: '.18s', slow: '.24s', ease: 'cubic-bezier(.2,.8,.2,1)' };
export const H = { btn: 48, btnSm: 40, btnXs: 32, field: 40, row: 40 };
export const HOVER_ROW = { '--hb': C.hover };
export const HOVER_SOFT = { '--hb': C.lineSoft };
export const HOVER_ADD = { '--hb': C.white(0.06), '--hc': C.ink(0.85) };
export const RING_LEN = 59.69;

export const Z = {
  screen: 1, player: 20, patchnotes: 40, bug: 41, callsPicker: 60, audioFilters: 61, permissions: 62, aiSetup: 65,
  onboarding: 70, callsPickerOverWizard: 71, anchor: 72, titlebar: 75, confirm: 80, drop: 85, toast: 90, resize: 95,
};

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export function glassLayer(radius = R.panel, { border = true } = {}) {
  return {
    position: 'absolute', inset: 0, borderRadius: radius, background: C.glass, backdropFilter: C.glassBlur,
    WebkitBackdropFilter: C.glassBlur, border: border ? `1px solid ${C.hoverUp}` : 'none', pointerEvents: 'none', zIndex: -2,
  };
}

export function title(align = 'center') {
  return { fontFamily: FONT.display, fontWeight: 700, letterSpacing: FONT.displayTracking, color: C.text, ...F.title, textAlign: align, margin: 0 };
}

export function lead(width = 560) {
  return { textAlign: 'center', maxWidth: width, margin: '0 auto', color: C.muted, ...F.lead, textWrap: 'pretty' };
}

export function btnHover(kind) {
  if (kind === 'primary') return { '--hb-primary': C.cyan(0.98) };
  if (kind === 'quiet') return { '--hb-quiet': C.hover };
  return { '--hb-ghost': C.hoverUp };
}

export function btn(kind, { size, disabled } = {}) {
  const dims = size === 'sm' ? { height: H.btnSm, padding: '0 16px', borderRadius: 12, fontSize: 14 }
    : size === 'xs' ? { height: H.btnXs, padding: '0 16px', borderRadius: 12, fontSize: 13 }
      : { height: H.btn, padding: '0 24px', borderRadius: 16, fontSize: 15 };
  const base = {
    ...dims, display: 'inline-flex', alignItems: 'center', justifyContent: 'center', gap: 8, border: 'none',
    letterSpacing: '0.033em', cursor: 'pointer', whiteSpace: 'nowrap', flex: 'none',
    transition: `background-color ${T.fast} ${T.ease}, color ${T.fast}`,
  };
  if (disabled) return { ...base, background: C.control, color: C.ghost, pointerEvents: 'none', cursor: 'default' };
  if (kind === 'primary') return { ...base, background: `var(--hb-primary, ${C.accent})`, color: C.on, fontWeight: 500 };
  if (kind === 'quiet') return { ...base, background: 'var(--hb-quiet, transparent)', color: C.dim };
  return { ...base, background: `var(--hb-ghost, ${C.control2})`, color: C.text2 };
}

export function card(on, { gap = 10, column = false, pad = '14px 16px', radius = R.ctl, hover = true, static: fixed = false } = {}) {
  return {
    display: 'flex', flexDirection: column ? 'column' : 'row', gap, padding: pad, borderRadius: radius,
    background: on ? C.cyan(0.14) : hover && !fixed ? `var(--hb, ${C.card})` : C.card,
    cursor: fixed ? 'default' : 'pointer', transition: `background-color ${T.fast} ${T.ease}`,
  };
}

export function iconBox(on, size = 32) {
  return {
    width: size, height: size, flex: 'none', display: 'inline-flex', alignItems: 'center', justifyContent: 'center',
    borderRadius: size >= 32 ? R.ctl : R.chip, background: on ? C.sel : C.lineSoft, color: on ? C.accentText : C.muted,
  };
}

export function mark(on, size = 24) {
  return {
    width: size, height: size, borderRadius: '50%', flex: 'none', display: 'inline-flex', alignItems: 'center',
    justifyContent: 'center', background: on ? C.accent : C.white(0.16), color: on ? C.onDeep : 'transparent',
  };
}

export function checkbox(on) {
  return { ...mark(on, 20), borderRadius: R.chip };
}

export function field(open, { tall = false, error = false } = {}) {
  return {
    display: 'flex', alignItems: 'center', gap: 8, width: '100%', padding: tall ? '10px 14px' : '10px 12px',
    borderRadius: R.ctl, cursor: 'pointer', minHeight: H.field, ...F.body,
    background: error ? C.card : open ? C.selSoft : C.control2, color: error ? C.badText : C.text2,
    boxShadow: error ? `inset 0 0 0 1px ${C.badLine}` : 'none',
  };
}

export const selectBox = { position: 'relative' };

export function pop(open, extra = {}) {
  return {
    position: 'absolute', top: 'calc(100% + 4px)', left: 0, right: 0, background: C.pop, borderRadius: R.ctl, padding: 5,
    zIndex: 9, boxShadow: C.popShadow, maxHeight: 206, overflowY: 'auto', transformOrigin: 'top left',
    opacity: open ? 1 : 0, transform: open ? 'none' : 'translateY(-4px) scale(0.98)', pointerEvents: open ? 'auto' : 'none',
    transition: 'opacity .16s, transform .16s', ...extra,
  };
}

export function opt(on) {
  return {
    padding: '8px 10px', margin: '1px 0', borderRadius: R.chip, fontSize: 14, cursor: 'pointer',
    background: on ? C.sel : 'var(--hb, transparent)', color: on ? C.text : C.text3, fontWeight: on ? 500 : 400,
    display: 'flex', alignItems: 'center', gap: 8,
  };
}

export const segmentBar = { display: 'inline-flex', gap: 2, padding: 4, borderRadius: R.pill, background: C.control };

export function segment(on) {
  return {
    height: 32, padding: '0 16px', fontSize: 13, borderRadius: R.pill, display: 'inline-flex', alignItems: 'center', gap: 6,
    background: on ? C.accent : 'var(--hb, transparent)', color: on ? C.onDeep : C.text3, cursor: 'pointer', border: 'none',
  };
}

export function chip(on) {
  return { padding: '9px 14px', borderRadius: R.ctl, fontSize: 13, background: on ? C.sel : `var(--hb, ${C.control2})`, color: on ? C.text : C.text3, cursor: 'pointer', border: 'none' };
}

export function badge(tone) {
  const tones = {
    ok: [C.okSoft, C.okText], bad: [C.badSoft, C.badText], accent: [C.sel, C.accentText],
  };
  const [bg, fg] = tones[tone] || [C.control2, C.muted];
  return { fontSize: 11, lineHeight: '16px', padding: '2px 8px', borderRadius: R.chip, background: bg, color: fg, display: 'inline-block' };
}

export function input(extra = {}) {
  return { background: C.control2, borderRadius: R.ctl, padding: '10px 12px', fontSize: 14, border: 'none', outline: 'none', color: C.text, ...extra };
}

export function progressTrack(h = 6) {
  return { height: h, borderRadius: R.pill, background: C.white(0.08), overflow: 'hidden', position: 'relative' };
}

// The slide is a variable: on a software rasteriser (styles.css) a bar that
// moves every few hundred ms would slide, and so repaint, without a pause.
export function progressFill(pct) {
  return { height: '100%', width: clamp(Number(pct) || 0, 0, 100) + '%', background: C.cyan(0.86), borderRadius: R.pill, transition: 'var(--fill-slide, width .2s linear)' };
}

// A track's runner while no percentage is known: a lane as wide as the track
// slides under the compositor, the bar riding at its left edge. Moving the bar
// by `left` would lay the window out and paint it on every frame.
export function runnerLane(seconds) {
  return { position: 'absolute', inset: 0, animation: `indeterminate ${seconds}s linear infinite` };
}

export function runnerBar(width) {
  return { position: 'absolute', top: 0, bottom: 0, left: 0, width, background: C.cyan(0.86), borderRadius: R.pill };
}

export function ringDash(pct) {
  const p = clamp(Number(pct) || 0, 0, 100);
  return `${(Math.round((p / 100) * RING_LEN * 10) / 10).toFixed(1)} ${RING_LEN}`;
}

export const divider = { height: 1, background: C.line, border: 'none', margin: '8px 0' };
export const note = { color: C.dim, ...F.small };

export function listRow({ pickable = false } = {}) {
  return { padding: '12px 16px', borderRadius: 16, background: pickable ? `var(--hb, ${C.card})` : C.card, cursor: pickable ? 'pointer' : 'default' };
}

export function stepDot(state) {
  const bg = state === 'active' ? C.accent : state === 'done' ? C.cyan(0.18) : C.control;
  return { width: 24, height: 24, borderRadius: '50%', background: bg, color: state === 'active' ? C.onDeep : C.text3, display: 'inline-flex', alignItems: 'center', justifyContent: 'center', fontSize: 12, flex: 'none' };
}

export function stepLine(last) {
  return { flex: 1, height: 1, background: C.line, visibility: last ? 'hidden' : 'visible' };
}

export const addPill = { padding: '8px 14px', borderRadius: R.pill, border: `1px dashed ${C.white(0.2)}`, background: 'var(--hb, transparent)', color: `var(--hc, ${C.muted})`, cursor: 'pointer', fontSize: 13 };

export function toggleTrack(on) {
  return {
    width: 40, height: 24, borderRadius: R.pill, position: 'relative', flex: 'none', boxSizing: 'border-box',
    background: on ? C.cyan(0.85) : C.white(0.12), border: `1px solid ${on ? C.cyan(0.9) : C.white(0.14)}`, transition: `background-color ${T.mid}`,
  };
}

export function toggleKnob(on) {
  return { position: 'absolute', top: 1, left: on ? 19 : 2, width: 18, height: 18, borderRadius: '50%', background: '#fff', transition: `left ${T.mid} ${T.ease}` };
}

export function pill(on, dense = false) {
  return {
    padding: dense ? '7px 12px' : '10px 18px', fontSize: dense ? 13 : 14, borderRadius: R.pill, border: 'none', cursor: 'pointer',
    background: on ? C.accent : `var(--hb, ${C.control2})`, color: on ? C.onDeep : C.text3,
  };
}

// Page fragments.

export function toggle({ on, label: text, onClick, disabled = false, hint }) {
  const click = (e) => {
    if (disabled || !onClick) return;
    onClick(e);
  };
  return html`<button class="ui-button" role="switch" aria-checked=${on ? 'true' : 'false'} aria-label=${text}
    title=${disabled ? hint : undefined} onClick=${click}
    style=${{ display: 'inline-flex', alignItems: 'center', gap: 10, opacity: disabled ? 0.45 : 1, cursor: disabled ? 'default' : 'pointer' }}>
    <span style=${toggleTrack(on)}><span style=${toggleKnob(on)}></span></span>
    ${text ? html`<span style=${{ color: C.text2, ...F.body }}>${text}</span>` : null}</button>`;
}

export function pillGroup(options, fit = false) {
  return html`<div style=${{ display: 'flex', flexWrap: 'wrap', gap: 6, width: fit ? '100%' : undefined }}>
    ${(options || []).map((o) => html`<button class="ui-button" key=${o.key || o.label} onClick=${o.onClick}
      ...${hov(HOVER_ROW)} style=${{ ...pill(o.on, o.dense), flex: fit ? 1 : 'none', textAlign: 'center' }}>${o.label}</button>`)}</div>`;
}

export function groupHead(text) {
  return html`<div style=${{ fontSize: 11, fontWeight: 600, letterSpacing: '.06em', color: C.dim, textTransform: 'uppercase', margin: '18px 0 8px' }}>${text}</div>`;
}

export function label(text) {
  return html`<div style=${{ color: C.text, ...F.body, fontWeight: 500 }}>${nbsp(text)}</div>`;
}

export function desc(text) {
  return html`<div style=${{ color: C.muted, ...F.small }}>${nbsp(text)}</div>`;
}

export function mainBtn(text, onClick, { disabled = false, title: tip } = {}) {
  return html`<button class="ui-button" disabled=${disabled} title=${tip} onClick=${disabled ? undefined : onClick}
    ...${hov(btnHover('primary'))}
    style=${{ padding: '9px 16px', borderRadius: 10, fontSize: 13, fontWeight: 600, background: disabled ? C.control : `var(--hb-primary, ${C.accent})`,
      color: disabled ? C.ghost : C.on, pointerEvents: disabled ? 'none' : 'auto', whiteSpace: 'nowrap' }}>${text}</button>`;
}

export function linkBtn(text, onClick, danger = false) {
  const base = danger ? 'rgba(255,150,150,0.75)' : C.accentText;
  const over = danger ? 'rgba(255,180,180,0.95)' : C.cyan(1);
  return html`<button class="ui-button" onClick=${onClick} ...${hov({ '--hc': over })}
    style=${{ color: `var(--hc, ${base})`, fontSize: 13, textDecoration: 'underline', textUnderlineOffset: '3px' }}>${text}</button>`;
}

export function pickBtn(text = 'Выбрать', onClick, { icon, iconOnly = false, on = false, disabled = false, title: tip } = {}) {
  return html`<button class="ui-button" disabled=${disabled} title=${tip || (iconOnly ? text : undefined)} aria-label=${text}
    onClick=${disabled ? undefined : onClick} ...${hov(HOVER_ROW)}
    style=${{ ...chip(on), display: 'inline-flex', alignItems: 'center', gap: 6, pointerEvents: disabled ? 'none' : 'auto', opacity: disabled ? 0.45 : 1 }}>
    ${icon ? html`<${Icon} id=${icon} size=${15} />` : null}${iconOnly ? null : text}</button>`;
}

export function selectField({ value, open, onToggle, options }) {
  return html`<div style=${selectBox}>
    <div class="ui-button" role="button" tabIndex="0" onClick=${onToggle} style=${field(open)}>
      <span style=${{ flex: 1, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>${value}</span>
      <${Icon} id="i-chevd" size=${14} /></div>
    <div style=${pop(open)}>
      ${(options || []).map((o) => html`<div key=${o.key || o.label} style=${opt(o.on)} ...${hov(HOVER_ROW)}
        onClick=${(e) => { e.stopPropagation(); o.onClick && o.onClick(e); }}>${o.label}</div>`)}</div></div>`;
}

export function sliderPct(value, min, max) {
  const v = Number(value);
  if (!(max > min) || !Number.isFinite(v)) return 0;
  return Math.round(((clamp(v, min, max) - min) / (max - min)) * 100);
}

export function rangeRow({ value, min = 0, max = 100, step = 1, onInput, onChange, left, right, ticks = [], tip }) {
  return html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 4 }}>
    <input class="ui-range" type="range" min=${min} max=${max} step=${step} value=${value} title=${tip}
      style=${{ '--p': sliderPct(value, min, max) }}
      onInput=${(e) => { e.currentTarget.style.setProperty('--p', sliderPct(e.currentTarget.value, min, max)); onInput && onInput(Number(e.currentTarget.value)); }}
      onChange=${(e) => onChange && onChange(Number(e.currentTarget.value))} />
    ${ticks.length ? html`<div style=${{ display: 'flex', justifyContent: 'space-between', color: C.faint, fontSize: 11 }}>${ticks.map((t) => html`<span key=${t}>${t}</span>`)}</div>` : null}
    ${left || right ? html`<div style=${{ display: 'flex', justifyContent: 'space-between', color: C.dim, fontSize: 12 }}><span>${left}</span><span>${right}</span></div>` : null}
  </div>`;
}

export function meterPct(level) {
  const l = Number(level) || 0;
  if (l <= 0.001) return 0;
  return clamp(((20 * Math.log10(l) + 60) / 60) * 100, 0, 100);
}

export function meterColor(level) {
  return (Number(level) || 0) >= 0.99 ? C.bad : C.cyan(0.86);
}

export function micPicker(model) {
  const m = model || {};
  const disabled = m.state === 'loading' || !(m.devices || []).length;
  return html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 6, opacity: disabled ? 0.55 : 1 }}>
    <div style=${selectBox}>
      <div class="ui-button" role="button" tabIndex="0" title=${m.label} onClick=${disabled ? undefined : m.onToggle} style=${field(m.open)}>
        <${Icon} id="i-mic" size=${15} /><span style=${{ flex: 1, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>${m.label}</span>
        <${Icon} id="i-chevd" size=${14} /></div>
      <div style=${pop(!!m.open)}>
        ${(m.devices || []).map((d) => html`<div key=${d.id} style=${opt(d.picked)} ...${hov(HOVER_ROW)} onClick=${(e) => { e.stopPropagation(); d.onClick && d.onClick(); }}>
          <span>${d.name}</span>${d.isDefault && m.defaultLabel ? html`<span style=${{ fontSize: 11, color: C.dim }}>${m.defaultLabel}</span>` : null}</div>`)}
      </div></div>
    ${m.showLevel ? html`<div style=${progressTrack(6)}><div style=${{ ...progressFill(m.levelPct), transition: 'none' }}></div></div>` : null}
    ${m.stateText || m.onKeepSystem ? html`<div style=${{ fontSize: 12, color: m.stateBad ? C.badText : C.text3 }}>${nbsp(m.stateText || '')}
      ${m.onKeepSystem ? html` ${linkBtn('Оставить этот', m.onKeepSystem)}` : null}</div>` : null}
  </div>`;
}

export function trackHead({ label: text, filters, right }) {
  return html`<div style=${{ display: 'flex', alignItems: 'center', gap: 8 }}>
    <span style=${{ color: C.text2, fontWeight: 500, flex: 1 }}>${text}</span>${filters || null}${right || null}</div>`;
}

// The filter chain of a track as a button in its mixer header: the summary, coloured by its state.
export function filtersButton(line) {
  return html`<button class="ui-button" title=${line.button} aria-label=${line.button} onClick=${line.open}
    style=${{ color: line.bad ? C.badText : line.active ? C.accentText : C.dim, ...F.tiny, display: 'flex', gap: 4, alignItems: 'center' }}>
    <${Icon} id="i-sliders" size=${13} />${line.summary}</button>`;
}

export function mixerChannel({ label: text, value, level, meter = true, meterKey, onInput, onCommit, filters }) {
  return html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 6 }}>
    ${trackHead({ label: text, filters, right: html`<span style=${{ color: C.dim, fontSize: 12 }}>${Math.round(Number(value) || 0)}%</span>` })}
    ${meter ? html`<div style=${progressTrack(4)}><div data-meter=${meterKey} style=${{ ...progressFill(meterPct(level)), background: meterColor(level), transition: 'none' }}></div></div>` : null}
    ${rangeRow({ value, min: 0, max: 200, onInput, onChange: onCommit })}</div>`;
}

// Russian typography: short words are glued to the next one, a dash never starts a line.
const SHORT = 'для|без|под|над|при|про|изо|обо|ото|или|как|что|это|его|еще|ещё|уже|все|всё|так|чем|где';
const GLUE = new RegExp(`(?<=^|[\\s(«"])([\\p{L}]{1,2}|\\d+|${SHORT})[^\\S\u00a0]+`, 'giu');
export function nbsp(text) {
  if (typeof text !== 'string') return text;
  let t = text;
  for (let i = 0; i < 2; i++) t = t.replace(GLUE, (_, word) => `${word}\u00a0`);
  return t.replace(/\s+([—–])/g, '\u00a0$1');
}

// --- video editor builders -----------------------------------------------------------
// The video tab draws its controls, timeline and export footer with these;
// pointer events go back through callbacks, the screen runs any drag.

const NB = '\u00a0';
const stepDecimals = (step) => { const s = String(step); return s.includes('.') ? s.length - s.indexOf('.') - 1 : 0; };

export function slider({ label: text, value, min, max, step = 1, unit, text: shown, disabled = false, hint, onInput, onCommit }) {
  const v = Number(value) || 0;
  const out = shown != null ? shown : v.toFixed(stepDecimals(step)).replace('.', ',') + (unit ? NB + unit : '');
  return html`<div title=${disabled ? hint : undefined} style=${{ display: 'flex', flexDirection: 'column', gap: 6, opacity: disabled ? 0.45 : 1, pointerEvents: disabled ? 'none' : undefined }}>
    <div style=${{ display: 'flex', ...F.small }}><span style=${{ flex: 1, color: C.text2 }}>${text}</span><span style=${{ color: C.dim, fontVariantNumeric: FONT.nums }}>${out}</span></div>
    ${rangeRow({ value: v, min, max, step, onInput, onChange: onCommit })}</div>`;
}

// Pointer coordinate → value of an offset-pad axis.
export function padValue(c, a, len, min, max, snap) {
  const n = Math.round((c - a) / len * (max - min) + min);
  return clamp(Math.abs(n) <= snap ? 0 : n, min, max);
}

export function offsetPad({ x, y, min, max, snap = 0, unit = 'px', onChange, onEnd }) {
  const at = (v) => clamp(((v - min) / (max - min)) * 84, 7, 77);
  const move = (e) => {
    const r = e.currentTarget.getBoundingClientRect();
    onChange(padValue(e.clientX, r.left, r.width, min, max, snap), padValue(e.clientY, r.top, r.height, min, max, snap));
  };
  const down = (e) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    move(e);
  };
  return html`<div style=${{ display: 'flex', gap: 12, alignItems: 'center' }}>
    <div role="slider" aria-label="Сдвиг тени" onPointerDown=${down} onPointerMove=${(e) => e.buttons & 1 && move(e)}
      onPointerUp=${() => onEnd && onEnd()} onPointerCancel=${() => onEnd && onEnd()}
      style=${{ position: 'relative', width: 84, height: 84, borderRadius: R.chip, background: C.control, touchAction: 'none', cursor: 'crosshair' }}>
      <div style=${{ position: 'absolute', left: 42, top: 0, bottom: 0, width: 1, background: x === 0 ? C.accent : C.line }}></div>
      <div style=${{ position: 'absolute', top: 42, left: 0, right: 0, height: 1, background: y === 0 ? C.accent : C.line }}></div>
      <div style=${{ position: 'absolute', left: at(x) - 6, top: at(y) - 6, width: 12, height: 12, borderRadius: '50%', background: C.text }}></div></div>
    <div style=${{ display: 'flex', flexDirection: 'column', gap: 4, color: C.text3, ...F.tiny }}>
      <span>X${NB}${x}${NB}${unit}</span><span>Y${NB}${y}${NB}${unit}</span></div></div>`;
}

export function swatch({ preset, image, color, none, icon, dot, svg, fill, fluid, square, rainbow, on, label: text, onClick, onColor, disabled }) {
  const size = fluid ? { width: '100%', aspectRatio: square ? '1 / 1' : '44 / 32' } : { width: 44, height: square ? 44 : 32 };
  let ground = C.control;
  if (preset) ground = preset;
  else if (image) ground = `center / cover no-repeat url("${image}")`;
  else if (fill) ground = fill;
  const inner = [];
  if (color !== undefined) {
    inner.push(html`<span key="c" style=${{ width: 16, height: 16, borderRadius: '50%', background: rainbow ? 'conic-gradient(#ff5c5c, #ffd45c, #5cff8a, #3cc6e2, #5c6bff, #e25cff, #ff5c5c)' : color }}></span>`);
    inner.push(html`<input key="i" type="color" value=${color || '#ffffff'} aria-label=${text} onInput=${(e) => onColor && onColor(e.currentTarget.value.toLowerCase())}
      style=${{ position: 'absolute', inset: 0, opacity: 0, cursor: 'pointer' }} />`);
  }
  if (none) inner.push(html`<span key="n" style=${{ position: 'absolute', left: '50%', top: -4, bottom: -4, width: 1, background: C.dim, transform: 'rotate(35deg)' }}></span>`);
  if (icon) inner.push(html`<${Icon} key="ic" id=${icon} size=${16} />`);
  if (dot) inner.push(html`<span key="d" style=${{ width: 14, height: 14, borderRadius: '50%', background: dot, boxShadow: `0 0 0 1px ${C.line}` }}></span>`);
  if (svg) inner.push(svg);
  return html`<button class="ui-button" title=${text} aria-label=${text} aria-pressed=${!!on} disabled=${disabled} onClick=${onClick}
    ...${hov({ '--sw': `inset 0 0 0 2px ${C.white(0.45)}` })}
    style=${{ ...size, position: 'relative', overflow: 'hidden', borderRadius: R.chip, background: ground, display: 'flex', alignItems: 'center', justifyContent: 'center',
      color: C.text2, opacity: disabled ? 0.45 : 1, outline: on ? `2px solid ${C.accent}` : 'none', outlineOffset: 2, boxShadow: `var(--sw, inset 0 0 0 1px ${C.line})` }}>${inner}</button>`;
}

export function cursorGlyph({ fill, line, dot }) {
  const pts = ARROW.map(([x, y]) => `${Math.round((5 + x * 19) * 10) / 10},${Math.round((1 + y * 19) * 10) / 10}`).join(' ');
  return html`<svg width="22" height="22" viewBox="0 0 22 22" aria-hidden="true">
    ${dot ? html`<circle cx="11" cy="11" r="5" fill=${fill} stroke=${line} stroke-width="1.5" />`
      : html`<polygon points=${pts} fill=${fill} stroke=${line} stroke-width="1.5" stroke-linejoin="round" />`}</svg>`;
}

export function cursorLookGlyph(style) {
  const look = CURSOR_LOOKS[style] || CURSOR_LOOKS.arrow;
  return cursorGlyph({ fill: look.fill, line: look.line, dot: !!look.dot });
}

export function ratioFrame(w, h) {
  const k = Math.min(28 / Math.max(1, w), 18 / Math.max(1, h));
  return { w: Math.max(6, Math.round(w * k)), h: Math.max(6, Math.round(h * k)) };
}

export function ratioTile({ w, h, label: text, on, onClick, disabled }) {
  const f = ratioFrame(w, h);
  return html`<button class="ui-button" aria-pressed=${!!on} disabled=${disabled} onClick=${onClick} title=${text}
    style=${{ height: 40, maxWidth: 52, flex: 1, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 3,
      borderRadius: R.chip, background: on ? C.sel : 'transparent', color: on ? C.accentText : C.text3, opacity: disabled ? 0.45 : 1 }}>
    <span style=${{ width: f.w, height: f.h, border: '2px solid currentColor', borderRadius: 3, boxSizing: 'border-box' }}></span>
    <span style=${{ fontSize: 11, lineHeight: '12px' }}>${text}</span></button>`;
}

// --- timeline --------------------------------------------------------------------------

export const STEP_MS = 1000 / 30;

export function timeText(ms, tenths) {
  const t = Math.max(0, Number(ms) || 0);
  const secs = Math.floor(t / 1000);
  const two = (n) => String(n).padStart(2, '0');
  const h = Math.floor(secs / 3600);
  const m = Math.floor(secs / 60) % 60;
  const base = h ? `${h}:${two(m)}:${two(secs % 60)}` : `${m}:${two(secs % 60)}`;
  return tenths ? base + ',' + Math.floor((t % 1000) / 100) : base;
}

export function timelineScale(ms, width) {
  const total = Math.max(1, ms);
  const W = Math.max(1, width);
  return {
    perMs: W / total,
    x: (t) => Math.round(clamp(t, 0, total) * W / total),
    ms: (px) => Math.round(clamp(px, 0, W) * total / W),
  };
}

const RULER_STEPS = [
  [STEP_MS, 1], [2 * STEP_MS, 2], [5 * STEP_MS, 5], [10 * STEP_MS, 2], [15 * STEP_MS, 3],
  [1000, 6], [2000, 4], [5000, 5], [10000, 5], [15000, 3], [30000, 3], [60000, 4], [120000, 4], [300000, 5],
  [600000, 5], [1800000, 3], [3600000, 4],
];

// Ticks and labels of the time ruler: {step, major: [{x, text, left, hidden}], minor: [x]}.
export function rulerMarks(ms, width, hideAt) {
  const total = Math.max(1, ms);
  const sc = timelineScale(total, width);
  const frames = 1000 * sc.perMs > 240;
  const fits = RULER_STEPS.filter(([step]) => (frames || step >= 1000) && step * sc.perMs >= 72);
  const [step, div] = fits[0] || RULER_STEPS[RULER_STEPS.length - 1];
  const W = Math.max(1, width);
  const major = [];
  const minor = [];
  for (let i = 0; i * step <= total + 1e-6; i++) {
    const t = i * step;
    const x = sc.x(t);
    const whole = Math.abs(t / 1000 - Math.round(t / 1000)) < 1e-6;
    const frame = Math.floor(t * 30 / 1000 + 1e-6);
    const text = whole ? timeText(Math.round(t)) : `${timeText(t)}:${String(frame % 30).padStart(2, '0')}`;
    major.push({ x, text, left: W - x < 20, hidden: false });
    for (let k = 1; k < div; k++) {
      const m = t + step * k / div;
      if (m < total) minor.push(sc.x(m));
    }
  }
  let prevRight = -Infinity;
  for (const m of major) {
    const w = m.text.length * 6.5;
    const from = m.left ? m.x - 4 - w : m.x + 4;
    if (m.left && from < prevRight + 4) m.hidden = true;
    if (hideAt != null && Math.abs(hideAt - m.x) < 52 + 24) m.hidden = true;
    if (!m.hidden) prevRight = from + w;
  }
  return { step, major, minor };
}

export function timelineLane(h, children) {
  return html`<div style=${{ position: 'relative', height: h }}>${children}</div>`;
}

export function timelineRuler({ ms, width, hideAt }) {
  const marks = rulerMarks(ms, width, hideAt);
  return html`<div style=${{ position: 'relative', height: 20, width }}>
    ${marks.minor.map((x) => html`<div key=${'m' + x} style=${{ position: 'absolute', left: x, bottom: 0, width: 1, height: 4, background: C.white(0.14) }}></div>`)}
    ${marks.major.map((m) => html`<div key=${'M' + m.x}>
      <div style=${{ position: 'absolute', left: m.x, top: 0, width: 1, height: 20, background: C.white(0.16) }}></div>
      ${m.hidden ? null : html`<span data-tl-label="1" style=${{ position: 'absolute', top: 2, fontSize: 11, lineHeight: '14px', color: C.dim, fontVariantNumeric: FONT.nums, whiteSpace: 'nowrap',
        ...(m.left ? { right: width - m.x + 4 } : { left: m.x + 4 }) }}>${m.text}</span>`}</div>`)}</div>`;
}

export function timelineTip({ x, text, width, lo = 0, hi, stem }) {
  const right = hi != null ? hi : width;
  const cx = clamp(x, lo + 30, Math.max(lo + 30, right - 30));
  return html`<div style=${{ position: 'absolute', left: cx, top: 1, transform: 'translateX(-50%)', height: 18, padding: '0 6px', borderRadius: 4, background: C.pop,
    color: C.text, fontSize: 11, lineHeight: '18px', fontVariantNumeric: FONT.nums, whiteSpace: 'nowrap', zIndex: 6, pointerEvents: 'none' }}>${text}
    ${stem ? html`<div style=${{ position: 'absolute', left: x - cx + 6 - 0.5, top: 18, width: 1, height: 6, background: stem }}></div>` : null}</div>`;
}

const OUT_LOOK = {
  filter: 'grayscale(1) brightness(0.28)',
  backgroundImage: 'repeating-linear-gradient(135deg, rgba(255,255,255,0.09) 0 1px, transparent 1px 7px)',
};

// Strip pieces between splits and the tiles each shows.
export function stripPieces({ ms, width, splits = [], trim, tileW, tileMs = 10000, tiles = 0 }) {
  const sc = timelineScale(ms, width);
  const cuts = [...splits].filter((s) => s > 0 && s < ms).sort((a, b) => a - b);
  const edges = [0, ...cuts, ms];
  const out = [];
  for (let i = 0; i + 1 < edges.length; i++) {
    const L = i === 0 ? 0 : sc.x(edges[i]) + 2;
    const R = i + 2 === edges.length ? sc.x(ms) : sc.x(edges[i + 1]) - 2;
    if (R - L < 1) continue;
    const list = [];
    for (let k = Math.floor(L / tileW); k <= Math.ceil(R / tileW) - 1; k++) {
      const mid = sc.ms((k + 0.5) * tileW);
      list.push({ x: k * tileW - L, index: clamp(Math.floor(mid / tileMs), 0, Math.max(0, tiles - 1)) });
    }
    out.push({ x: L, w: R - L, first: i === 0, last: i + 2 === edges.length, tiles: list });
  }
  const trimmed = trim ? { start: trim.start > 0, end: trim.end < ms } : { start: false, end: false };
  return { pieces: out, trimmed };
}

export function timelineStrip({ ms, width, h, tiles, tileMs = 10000, aspect = 16 / 9, stillMs, loading = true, splits, trim, cuts = [], selected, hoverPiece }) {
  const sc = timelineScale(ms, width);
  const tw = Math.max(16, Math.round(h * aspect));
  const { pieces: list, trimmed } = stripPieces({ ms, width, splits, trim, tileW: tw, tileMs, tiles: tiles ? tiles.length : 0 });
  const stillX = stillMs != null && stillMs < ms ? sc.x(stillMs) : null;
  const outParts = [];
  if (trim && trim.start > 0) outParts.push([0, sc.x(trim.start)]);
  if (trim && trim.end < ms) outParts.push([sc.x(trim.end), width]);
  for (const c of cuts) outParts.push([sc.x(c.from), sc.x(c.to)]);
  return html`<div style=${{ position: 'relative', height: h, width }}>
    ${list.map((pc, i) => {
      const rl = pc.first && !trimmed.start ? 0 : R.chip;
      const rr = pc.last && !trimmed.end ? 0 : R.chip;
      return html`<div key=${'p' + i} data-piece=${i} style=${{ position: 'absolute', left: pc.x, width: pc.w, top: 0, bottom: 0, overflow: 'hidden', background: C.control,
        borderRadius: `${rl}px ${rr}px ${rr}px ${rl}px`, boxShadow: hoverPiece === i && list.length > 1 ? `inset 0 0 0 1px ${C.white(0.35)}` : 'none' }}>
        ${tiles && tiles.length ? pc.tiles.map((t) => {
          const abs = pc.x + t.x;
          const still = stillX != null && abs >= stillX;
          return html`<img key=${t.x} src=${tiles[still ? tiles.length - 1 : t.index]} alt="" draggable="false"
            style=${{ position: 'absolute', left: t.x, top: 0, width: tw, height: h, objectFit: 'cover', opacity: still ? 0.35 : 1 }} />`;
        }) : (loading ? html`<div style=${{ position: 'absolute', inset: 0, display: 'flex', alignItems: 'center', paddingLeft: 8, color: C.dim, fontSize: 11 }}>Готовлю миниатюры…</div>` : null)}
      </div>`;
    })}
    ${stillX != null && width - stillX >= 64 && tiles && tiles.length ? html`<div style=${{ position: 'absolute', left: stillX, right: 0, top: 0, bottom: 0, display: 'flex', alignItems: 'center', justifyContent: 'center', color: C.text3, fontSize: 11, pointerEvents: 'none' }}>стоп-кадр</div>` : null}
    ${outParts.map(([a, b], i) => html`<div key=${'o' + i} style=${{ position: 'absolute', left: a, width: Math.max(0, b - a), top: 0, bottom: 0, background: C.shade(0.72), ...OUT_LOOK, pointerEvents: 'none' }}></div>`)}
    ${selected ? timelinePiece({ ...selected, h, on: true }) : null}
  </div>`;
}

export function trimHandle({ side, x, h, time, dragging, onPointerDown }) {
  const start = side === 'start';
  return html`<div role="slider" aria-label=${(start ? 'Начало ролика' : 'Конец ролика')} aria-valuetext=${time} title="Потяните, чтобы подрезать"
    data-tl-nohover="1" onPointerDown=${onPointerDown} ...${hov({ '--th': C.accent })}
    style=${{ position: 'absolute', left: start ? x - 12 : x, top: 0, width: 12, height: h, cursor: 'ew-resize', touchAction: 'none', zIndex: 4,
      background: dragging ? C.accent : `var(--th, ${C.text3})`, borderRadius: start ? `${R.chip}px 0 0 ${R.chip}px` : `0 ${R.chip}px ${R.chip}px 0`,
      display: 'flex', alignItems: 'center', justifyContent: 'center', gap: 2 }}>
    <span style=${{ width: 1, height: 16, background: C.onDeep }}></span><span style=${{ width: 1, height: 16, background: C.onDeep }}></span></div>`;
}

export function cutBlock({ x, w, h, label: text, short, onRestore }) {
  const shown = w >= 140 ? (text || 'вырезано') : w >= 72 ? short : '';
  return html`<div data-cut="1" ...${hov({ '--rb': '1' })} style=${{ position: 'absolute', left: x, width: w, top: 0, height: h, display: 'flex', alignItems: 'center', justifyContent: 'center', gap: 6, color: C.text3, fontSize: 11, zIndex: 2 }}>
    ${shown ? html`<span style=${{ whiteSpace: 'nowrap' }}>${shown}</span>` : null}
    <button class="ui-button" title="Вернуть кусок" aria-label="Вернуть кусок" data-tl-nohover="1" onPointerDown=${(e) => e.stopPropagation()} onClick=${onRestore}
      style=${{ width: 24, height: 24, borderRadius: R.chip, background: C.control2, display: 'flex', alignItems: 'center', justifyContent: 'center', opacity: w > 32 ? 1 : 'var(--rb, 0)' }}><${Icon} id="i-undo" size=${13} /></button></div>`;
}

export function timelinePiece({ x, w, h, on, label: text, radius = R.chip }) {
  if (!on) return null;
  return html`<div style=${{ position: 'absolute', left: x, width: w, top: 0, height: h, borderRadius: radius, boxShadow: `inset 0 0 0 2px ${C.accent}`, pointerEvents: 'none', zIndex: 3 }}>
    ${w >= 48 && text ? html`<span style=${{ position: 'absolute', left: 6, top: 6, padding: '0 5px', borderRadius: 4, background: C.shade(0.6), fontSize: 11, color: C.text }}>${text}</span>` : null}</div>`;
}

export function timelineSplit() {
  return null;
}

export function toolBtn({ text, icon, kbd: key, iconOnly, disabled, title: tip, onClick }) {
  return html`<button class="ui-button" title=${tip || text} aria-label=${text} aria-disabled=${disabled ? 'true' : undefined} onClick=${disabled ? undefined : onClick} ...${hov(HOVER_ROW)}
    style=${{ height: 32, padding: iconOnly ? 0 : '0 10px', width: iconOnly ? 32 : undefined, display: 'inline-flex', alignItems: 'center', justifyContent: 'center', gap: 6,
      borderRadius: R.chip, background: 'var(--hb, transparent)', color: C.text2, fontSize: 13, opacity: disabled ? 0.4 : 1, whiteSpace: 'nowrap' }}>
    ${icon ? html`<${Icon} id=${icon} size=${16} />` : null}${iconOnly ? null : html`<span>${text}</span>`}${!iconOnly && key ? html`<span style=${{ color: C.faint }}>${key}</span>` : null}</button>`;
}

export function iconBtn({ text, icon, disabled, onClick, width = 32 }) {
  return html`<button class="ui-button" title=${text} aria-label=${text} aria-disabled=${disabled ? 'true' : undefined} onClick=${disabled ? undefined : onClick}
    style=${{ width, height: 32, display: 'inline-flex', alignItems: 'center', justifyContent: 'center', borderRadius: R.chip, color: C.text2, opacity: disabled ? 0.4 : 1 }}><${Icon} id=${icon} size=${16} /></button>`;
}

export function zoomButtons({ zoom, onOut, onIn }) {
  return html`<span style=${{ display: 'inline-flex', gap: 2 }}>
    <button class="ui-button" title="Мельче (Ctrl, Alt или Shift + колесо)" aria-label="Мельче" disabled=${zoom <= 1} onClick=${onOut}
      style=${{ width: 32, height: 32, display: 'inline-flex', alignItems: 'center', justifyContent: 'center', color: C.text2, opacity: zoom <= 1 ? 0.4 : 1 }}><${Icon} id="i-zoom-out" size=${16} /></button>
    <button class="ui-button" title="Крупнее (Ctrl, Alt или Shift + колесо)" aria-label="Крупнее" onClick=${onIn}
      style=${{ width: 32, height: 32, display: 'inline-flex', alignItems: 'center', justifyContent: 'center', color: C.text2 }}><${Icon} id="i-zoom-in" size=${16} /></button></span>`;
}

export function zoomBlock({ x, w, h, text, auto, off, on, onClick, onEdgeDown, title: tip }) {
  const width = Math.max(8, w);
  const look = auto ? (off ? { border: `1px dashed ${C.white(0.25)}`, background: 'transparent', color: C.dim } : { border: `1px dashed ${C.accent}`, background: C.cyan(0.08) })
    : { border: `1px solid ${C.accent}`, background: C.cyan(0.25) };
  const edge = (side) => html`<div title="Потяните, чтобы изменить длину" onPointerDown=${(e) => { e.stopPropagation(); onEdgeDown && onEdgeDown(side, e); }}
    style=${{ position: 'absolute', top: 0, bottom: 0, width: 6, [side === 'start' ? 'left' : 'right']: 0, cursor: 'ew-resize' }}></div>`;
  return html`<div title=${tip || (auto ? 'Приближение к клику' : 'Приближение')} onClick=${onClick}
    style=${{ position: 'absolute', left: x, width, top: 2, height: h - 4, borderRadius: 4, boxSizing: 'border-box', ...look, color: look.color || C.text, fontSize: 11,
      display: 'flex', alignItems: 'center', paddingLeft: 6, overflow: 'hidden', boxShadow: on ? `0 0 0 2px ${C.accent}` : 'none' }}>
    ${width >= 36 ? text : null}${auto ? null : [edge('start'), edge('end')]}</div>`;
}

export function laneRow({ h = 32, rows = 1, empty, hint, icon, label: text, ghostRef, onPointerDown, onPointerMove, onPointerLeave, blocks }) {
  return html`<div data-lane=${text} onPointerDown=${onPointerDown} onPointerMove=${onPointerMove} onPointerLeave=${onPointerLeave}
    style=${{ position: 'relative', height: rows * h, background: C.sunken, borderRadius: R.chip, touchAction: 'none' }}>
    <div title=${text} style=${{ position: 'sticky', left: 0, width: 26, height: '100%', zIndex: 5, display: 'flex', alignItems: 'center', justifyContent: 'center', color: C.dim, background: C.window, float: 'left' }}>
      <${Icon} id=${icon} size=${14} /></div>
    ${empty ? html`<div style=${{ position: 'absolute', left: 0, top: 0, bottom: 0, width: 'var(--tl-vis, 100%)', display: 'flex', alignItems: 'center', justifyContent: 'center', color: C.faint, fontSize: 12, pointerEvents: 'none' }}>${hint}</div>` : null}
    <div ref=${ghostRef} style=${{ position: 'absolute', top: 2, height: h - 4, display: 'none', border: `1px dashed ${C.white(0.35)}`, borderRadius: 4, color: C.dim, alignItems: 'center', justifyContent: 'center', pointerEvents: 'none', zIndex: 1 }}>+</div>
    ${blocks}</div>`;
}

const BLOCK_GROUNDS = {
  blur: { backgroundImage: `radial-gradient(${'rgba(255,255,255,0.22)'} 1px, transparent 1.5px)`, backgroundSize: '6px 6px', backgroundColor: 'rgba(255,255,255,0.08)' },
  spot: { background: 'radial-gradient(circle at 30% 50%, rgba(255,255,255,0.28), rgba(0,0,0,0.3) 70%)' },
};

export function laneBlock({ x, w, h = 32, row = 0, look, text, icon, on, title: tip, onDown }) {
  const width = Math.max(6, w);
  const edgeW = Math.min(8, Math.max(3, Math.floor(width / 4)));
  const ground = BLOCK_GROUNDS[look] || { background: C.white(0.12) };
  const part = (p) => (e) => { e.stopPropagation(); onDown && onDown(p, e); };
  return html`<div data-block=${look} title=${tip} onPointerDown=${part('body')}
    style=${{ position: 'absolute', left: x, width, top: row * h + 2, height: h - 4, borderRadius: 4, ...ground, boxSizing: 'border-box', zIndex: on ? 3 : 2,
      border: on ? `1px solid ${C.accent}` : `1px solid ${C.white(0.12)}`, boxShadow: on ? `0 0 0 1px ${C.accent}, 0 4px 12px rgba(0,0,0,0.4)` : 'none',
      display: 'flex', alignItems: 'center', gap: 4, padding: '0 6px', overflow: 'hidden', color: C.text, fontSize: 11, cursor: 'grab', transition: `top ${T.mid} ${T.ease}`, touchAction: 'none' }}>
    ${on ? html`<div style=${{ position: 'absolute', inset: 0, background: C.sel, pointerEvents: 'none' }}></div>` : null}
    ${width >= 16 && icon ? html`<${Icon} id=${icon} size=${12} />` : null}${width >= 52 ? html`<span style=${{ whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis', position: 'relative' }}>${text}</span>` : null}
    <div onPointerDown=${part('start')} style=${{ position: 'absolute', left: 0, top: 0, bottom: 0, width: edgeW, cursor: 'ew-resize' }}></div>
    <div onPointerDown=${part('end')} style=${{ position: 'absolute', right: 0, top: 0, bottom: 0, width: edgeW, cursor: 'ew-resize' }}></div></div>`;
}

export function fxAddRow({ icon, label: text, reason, title: tip, disabled, onClick, menu }) {
  return html`<div role=${menu ? 'menuitem' : 'button'} tabIndex=${disabled ? -1 : 0} aria-disabled=${disabled ? 'true' : undefined} title=${tip}
    onClick=${disabled ? undefined : onClick} onKeyDown=${(e) => { if (!disabled && (e.key === 'Enter' || e.key === ' ')) { e.preventDefault(); onClick(); } }} ...${hov(HOVER_ROW)}
    style=${{ height: 36, display: 'flex', alignItems: 'center', gap: 10, padding: '0 10px', borderRadius: R.chip, cursor: disabled ? 'default' : 'pointer',
      background: disabled ? 'transparent' : 'var(--hb, transparent)', color: disabled ? C.dim : C.text2, fontSize: 13 }}>
    <${Icon} id=${icon} size=${16} /><span style=${{ flex: 1 }}>${text}</span>
    ${disabled ? html`<span style=${{ color: C.faint, fontSize: 12 }}>${reason}</span>` : html`<${Icon} id="i-plus" size=${14} />`}</div>`;
}

export function fxListRow({ icon, name, time, on, title: tip, onClick }) {
  return html`<div role="button" tabIndex="0" title=${tip} aria-pressed=${!!on} onClick=${onClick} onKeyDown=${(e) => e.key === 'Enter' && onClick()} ...${hov(HOVER_ROW)}
    style=${{ height: 36, display: 'flex', alignItems: 'center', gap: 10, padding: '0 10px', borderRadius: R.chip, cursor: 'pointer',
      background: on ? C.sel : 'var(--hb, transparent)', color: on ? C.accentText : C.text2, fontSize: 13 }}>
    <${Icon} id=${icon} size=${16} /><span style=${{ flex: 1, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>${name}</span>
    <span style=${{ color: C.dim, fontSize: 12, fontVariantNumeric: FONT.nums }}>${time}</span></div>`;
}

// Playhead sizes in whole screen pixels at any scale.
export function playheadGeom(dpr = 1) {
  const ld = Math.max(1, Math.round(2 * dpr));
  let td = Math.round(12 * dpr);
  if ((td - ld) % 2) td -= 1;
  return { line: ld / dpr, tri: td / dpr, triH: Math.round(8 * dpr) / dpr, triLeft: -(td - ld) / 2 / dpr, ld, td };
}

export function playheadLeft(x, dpr = 1) {
  return Math.round(x * dpr - playheadGeom(dpr).ld / 2) / dpr;
}

export function timelinePlayhead({ x, h, onPointerDown, dpr = 1, ref }) {
  const g = playheadGeom(dpr);
  return html`<div ref=${ref} data-playhead="1" style=${{ position: 'absolute', left: playheadLeft(x, dpr), top: 0, height: h, width: g.line, background: C.bad, zIndex: 7, pointerEvents: 'none' }}>
    <div style=${{ position: 'absolute', left: g.triLeft, top: 0, width: 0, height: 0, borderLeft: `${g.tri / 2}px solid transparent`, borderRight: `${g.tri / 2}px solid transparent`, borderTop: `${g.triH}px solid ${C.bad}` }}></div>
    <div title="Потяните, чтобы перемотать" onPointerDown=${onPointerDown} style=${{ position: 'absolute', left: g.line / 2 - 8, top: 0, width: 16, height: 12, pointerEvents: 'auto', cursor: 'grab' }}></div></div>`;
}

// --- export footer ---------------------------------------------------------------------

export const EXPORT_ERRORS = {
  space: 'Не хватило места на диске.',
  folder: 'В папку с роликом нельзя писать.',
  exportdir: 'Папка для выгрузки недоступна — выберите другую.',
  protected: 'Нет доступа к папке выгрузки. Разрешите его в «Системных настройках → Конфиденциальность и безопасность → Файлы и папки» или выберите другую папку.',
  target: 'Сюда сохранить нельзя — выберите другую папку.',
  targetsrc: 'Нельзя сохранить поверх самой записи — выберите другое имя.',
  busy: 'Кодировщик занят другой программой.',
  source: 'Ролик не найден — его удалили или перенесли.',
  bad: 'Ролик не читается — возможно, запись оборвалась.',
  stale: 'Ролик изменился после правки — откройте её заново.',
  reopen: 'Откройте правку заново и повторите.',
  noffmpeg: 'Не найден FFmpeg — без него выгрузка не работает.',
  wallpaper: 'Обои фона не загрузились — выберите другие и повторите.',
  music: 'Файл музыки не найден — выберите его на дорожке заново.',
  filter: 'Не сработал фильтр звука.',
  other: 'Подробности — в журнале.',
};
const WAITS = { rec: 'Ждёт: идёт запись', asr: 'Ждёт: идёт распознавание', export: 'Ждёт: идёт другая выгрузка' };
const FORMAT_LABELS = { mp4: 'MP4', gif: 'GIF', webp: 'WebP' };

// The footer's text line and links for a state record (pure, so tests read it).
export function exportFooterModel(st) {
  const s = st || { state: 'idle' };
  const links = [];
  const out = { bar: null, text: '', tone: 'dim', links, button: true, buttonDisabled: false };
  switch (s.state) {
    case 'queued':
      out.bar = 0;
      links.push(['Отменить', s.onCancel]);
      out.text = WAITS[s.wait] || WAITS.rec;
      out.button = false;
      break;
    case 'running': {
      const pct = clamp(Math.round(Number(s.pct) || 0), 0, 100);
      out.bar = pct;
      links.push(['Отменить', s.onCancel]);
      out.text = `Выгружаю…${NB}${pct}${NB}%` + (s.left ? `${NB}· осталось${NB}${String(s.left).replace(/ /g, NB)}` : '');
      out.button = false;
      break;
    }
    case 'done':
      out.text = 'Готово ·';
      out.tone = 'ok';
      links.push(['Показать в папке', s.onReveal]);
      break;
    case 'error': {
      out.tone = 'bad';
      out.text = 'Не выгрузилось. ' + (EXPORT_ERRORS[s.reason] || EXPORT_ERRORS.other);
      if (s.reason === 'protected') {
        links.push(['Повторить', s.onRetry]);
        if (s.onChangeFolder) links.push(['Сменить папку', s.onChangeFolder]);
      } else if (s.reason === 'filter' && s.onFix) {
        links.push(['Открыть фильтры', s.onFix], ['Повторить', s.onRetry]);
      } else if (s.reason === 'exportdir' && s.onChangeFolder) {
        links.push(['Сменить папку', s.onChangeFolder]);
      } else links.push(['Повторить', s.onRetry]);
      break;
    }
    case 'nospace':
      out.tone = 'bad';
      out.text = s.need && s.drive && s.free ? `Не хватает места: нужно около ${s.need}, на диске ${s.drive} свободно ${s.free}.` : 'Не хватает места на диске.';
      if (s.onChangeFolder) links.push([s.folderLabel || 'Сменить папку', s.onChangeFolder]);
      links.push(['Повторить', s.onRetry]);
      break;
    case 'empty':
      out.buttonDisabled = true;
      out.text = 'Нечего выгружать';
      if (s.onRestore) links.push(['Вернуть всё', s.onRestore]);
      break;
    case 'off':
      out.buttonDisabled = true;
      out.text = s.why || 'Сейчас выгрузить нельзя';
      break;
    default:
      break;
  }
  return out;
}

export function exportFooter(st) {
  const m = exportFooterModel(st);
  const s = st || {};
  const tone = { ok: C.okText, bad: C.badText, dim: C.text3 }[m.tone];
  const link = ([text, fn]) => html`<button key=${text} class="ui-button" onClick=${fn} style=${{ color: C.accentText, ...F.small, whiteSpace: 'nowrap' }}>${text}</button>`;
  const button = html`<div style=${{ position: 'relative', display: 'flex', width: '100%' }}>
    <button class="ui-button" data-export="1" aria-disabled=${m.buttonDisabled ? 'true' : undefined} onClick=${m.buttonDisabled ? undefined : s.onExport}
      style=${{ ...btn('primary', { size: 'sm' }), flex: 1, borderRadius: s.format ? `${R.ctl}px 0 0 ${R.ctl}px` : R.ctl, opacity: m.buttonDisabled ? 0.45 : 1 }}>Выгрузить</button>
    ${s.format ? html`<button class="ui-button" aria-haspopup="menu" aria-expanded=${!!s.formatOpen} title="Формат" onClick=${s.onFormatToggle}
      style=${{ ...btn('primary', { size: 'sm' }), borderRadius: `0 ${R.ctl}px ${R.ctl}px 0`, borderLeft: `1px solid ${C.onDeep}`, padding: '0 12px', gap: 6 }}>${FORMAT_LABELS[s.format] || s.format}<${Icon} id="i-chevup" size=${14} /></button>` : null}
    ${s.formatOpen ? html`<div role="menu" style=${{ position: 'absolute', right: 0, bottom: 'calc(100% + 6px)', minWidth: 200, maxWidth: 240, padding: 6, borderRadius: R.ctl, background: C.pop, boxShadow: C.popShadow, zIndex: Z.anchor }}>
      ${Object.keys(FORMAT_LABELS).map((f) => html`<div key=${f} role="menuitemradio" aria-checked=${s.format === f} onClick=${() => s.onFormat && s.onFormat(f)} ...${hov(HOVER_ROW)} style=${opt(s.format === f)}>${FORMAT_LABELS[f]}</div>`)}
      <div style=${divider}></div>
      <div role="menuitem" title=${s.folderPath} onClick=${s.onPickExportDir} ...${hov(HOVER_ROW)} style=${{ ...opt(false), flexDirection: 'column', alignItems: 'flex-start' }}>
        <span style=${{ color: C.dim, fontSize: 11 }}>Папка · изменить</span><span style=${{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', maxWidth: 220 }}>${s.folderName}</span></div></div>` : null}</div>`;
  return html`<div data-export-state=${s.state || 'idle'} style=${{ display: 'flex', flexDirection: 'column', gap: 8 }}>
    ${m.bar != null ? html`<div style=${{ display: 'flex', alignItems: 'center', gap: 10 }}><div style=${{ ...progressTrack(6), flex: 1 }}><div style=${progressFill(m.bar)}></div></div>${m.links.map(link)}</div>` : null}
    ${m.text ? html`<div role="status" style=${{ color: tone, ...F.small }}>${m.text}${m.bar == null ? html` ${m.links.map(link)}` : null}</div>` : null}
    ${m.button ? button : null}</div>`;
}

// --- audio filter rows -----------------------------------------------------------------

export function filterRow({ title: text, on, sel, bad, over, eyeLabel, removeLabel, rename, onSelect, onEye, onRemove, onRename, onMove, onContext, drag }) {
  const keys = (e) => {
    if (e.target.tagName === 'INPUT') return;
    if (e.altKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) { e.preventDefault(); onMove && onMove(e.key === 'ArrowUp' ? -1 : 1); } else if (e.key === 'F2') { e.preventDefault(); onRename && onRename(); } else if (e.key === 'Delete') { e.preventDefault(); onRemove && onRemove(); } else if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); onSelect && onSelect(); }
  };
  return html`<div role="option" tabIndex="0" aria-selected=${!!sel} onClick=${onSelect} onKeyDown=${keys} onContextMenu=${(e) => { e.preventDefault(); onContext && onContext(e.clientX, e.clientY); }}
    ...${hov({ '--del': '1', '--hb': C.hover })} ...${drag || {}}
    style=${{ position: 'relative', height: 40, display: 'flex', alignItems: 'center', gap: 6, padding: '0 8px', borderRadius: R.chip, background: sel ? C.sel : 'var(--hb, transparent)',
      boxShadow: over ? `inset 0 2px 0 ${C.accent}` : 'none', color: C.text2 }}>
    <span title="Перетащите, чтобы поменять порядок" style=${{ color: C.faint, cursor: 'grab' }}><${Icon} id="i-grip" size=${14} /></span>
    <button class="ui-button" aria-label=${eyeLabel} title=${eyeLabel} onClick=${(e) => { e.stopPropagation(); onEye && onEye(); }} style=${{ color: on ? C.text3 : C.faint }}><${Icon} id=${on ? 'i-eye' : 'i-eye-off'} size=${15} /></button>
    ${rename ? html`<input ref=${(el) => { if (el && !el.dataset.focused) { el.dataset.focused = '1'; el.focus(); el.select(); } }} maxLength="60" value=${rename.value} aria-label="Название фильтра"
      onKeyDown=${(e) => { e.stopPropagation(); if (e.key === 'Enter') rename.onCommit(e.currentTarget.value); else if (e.key === 'Escape') { e.preventDefault(); rename.onCancel(); } }}
      onBlur=${(e) => rename.onCommit(e.currentTarget.value)} onClick=${(e) => e.stopPropagation()} style=${{ ...input(), flex: 1, height: 28 }} />`
      : html`<span style=${{ flex: 1, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis', textDecoration: on ? 'none' : 'line-through', opacity: on ? 1 : 0.55 }}>${text}</span>`}
    ${bad ? html`<span title="Ошибка" style=${{ color: C.bad }}><${Icon} id="i-alert" size=${15} /></span>` : null}
    <button class="ui-button" aria-label=${removeLabel} title="Удалить" onClick=${(e) => { e.stopPropagation(); onRemove && onRemove(); }}
      style=${{ color: C.dim, opacity: sel ? 1 : 'var(--del, 0)' }}><${Icon} id="i-trash" size=${14} /></button></div>`;
}

export function contextMenuPlace(x, y, count, winW, winH) {
  return { left: clamp(x, 8, Math.max(8, winW - 230 - 8)), top: clamp(y, 8, Math.max(8, winH - (count * 36 + 24))) };
}

export function contextMenu({ x, y, items, onClose }) {
  const at = contextMenuPlace(x, y, items.length, typeof window !== 'undefined' ? window.innerWidth : 1360, typeof window !== 'undefined' ? window.innerHeight : 900);
  return html`<div role="menu" aria-label="Действия с фильтром" onContextMenu=${(e) => { e.preventDefault(); onClose && onClose(); }}
    style=${{ position: 'fixed', ...at, width: 230, padding: 6, borderRadius: R.ctl, background: C.pop, boxShadow: C.popShadow, zIndex: Z.anchor + 1 }}>
    ${items.map((it) => html`<div key=${it.label}>${it.separator ? html`<div style=${divider}></div>` : null}
      <div role="menuitem" tabIndex="0" onClick=${() => { onClose && onClose(); it.onClick(); }} ...${hov(HOVER_ROW)}
        style=${{ ...opt(false), gap: 10, color: it.danger ? C.badText : C.text2 }}>${it.icon ? html`<${Icon} id=${it.icon} size=${15} />` : null}
        <span style=${{ flex: 1 }}>${it.label}</span>${it.hint ? html`<span style=${{ color: C.faint, fontSize: 12 }}>${it.hint}</span>` : null}</div></div>`)}</div>`;
}

export function filterError({ text, actions = [] }) {
  return html`<div role="alert" style=${{ display: 'flex', flexDirection: 'column', gap: 8, padding: 12, borderRadius: R.ctl, background: C.badSoft, border: `1px solid ${C.badLine}` }}>
    <div style=${{ display: 'flex', gap: 8, color: C.badText, ...F.small }}><${Icon} id="i-alert" size=${16} /><span>${nbsp(text)}</span></div>
    ${actions.length ? html`<div style=${{ display: 'flex', gap: 6, flexWrap: 'wrap' }}>${actions.map(([label, fn]) => html`<button key=${label} class="ui-button" onClick=${fn} style=${btn('ghost', { size: 'xs' })}>${label}</button>`)}</div>` : null}</div>`;
}
