// Design tokens and style builders of the main window. Screens never spell a
// colour, radius or type size: they ask these builders. Touches no document at import.
import { html, hov, Icon } from './util.js';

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
  glassBlur: 'blur(26px)',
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

export function progressFill(pct) {
  return { height: '100%', width: clamp(Number(pct) || 0, 0, 100) + '%', background: C.cyan(0.86), borderRadius: R.pill, transition: 'width .2s linear' };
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
  const disabled = m.state === 'loading' || m.state === 'none';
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

export function mixerChannel({ label: text, value, level, meter = true, onInput, onCommit, filters }) {
  return html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 6 }}>
    ${trackHead({ label: text, filters, right: html`<span style=${{ color: C.dim, fontSize: 12 }}>${Math.round(Number(value) || 0)}%</span>` })}
    ${meter ? html`<div style=${progressTrack(4)}><div style=${{ ...progressFill(meterPct(level)), background: meterColor(level), transition: 'none' }}></div></div>` : null}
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
