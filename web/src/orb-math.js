// The dictation orb's arithmetic, without the DOM: tuning, smoothing that does
// not depend on the frame rate, input shaping, the spectrum's bands and the
// "done" flash.

export const BANDS = 24;

export const TUNE = {
  wave: 0.5, speed: 0.5, glow: 1.3, react: 1.0, rush: 6.0, waveRush: 0.5, glowRush: 0.5, grow: 0.2, soft: 0.1,
  round: 0.35, flashRise: 0.15, flashFall: 4.0, flashMix: 0.34, flashGlow: 0.2, waveSpeed: 1.0, waveRushSpeed: 12.0,
  waveGlow: 0.8, waveGlowRush: 0.8, fillIdle: 0.4, fillRush: 0.22, sizeIdle: 0.6, sizeTalk: 0.8, curve: 0.9, mid: 0.8,
  ratio: 0.96, attack: 0.07, release: 0.035,
  cLow: '#27a2de', cMid: '#4cc2e9', cDeep: '#073c4f', cDone: '#5ff778',
  w0: '#474bb8', w1: '#4e91e9', w2: '#4cc2e9', w3: '#72eecf',
};

export const clamp01 = (v) => Math.min(1, Math.max(0, Number.isFinite(v) ? v : 0));

// "#rgb" or "#rrggbb" to three floats 0..1.
export function hexColour(hex) {
  let h = String(hex).replace('#', '');
  if (h.length === 3) h = h.split('').map((c) => c + c).join('');
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16) / 255);
}

// Per-frame rise and fall factors for a frame of dt seconds, equal per second
// at any frame rate.
export function easeFactors(tune, dt) {
  return { a: 1 - (1 - tune.attack) ** (60 * dt), r: 1 - (1 - tune.release) ** (60 * dt) };
}

export const ease = (cur, want, f) => cur + (want - cur) * (want > cur ? f.a : f.r);

// Lifts quiet input and compresses above the knee; silence stays exactly 0.
export function norm(tune, v) {
  if (!(v > 0)) return 0;
  const x = Math.min(v, 1) ** tune.curve;
  return Math.min(1, x <= tune.mid ? x : tune.mid + (x - tune.mid) * tune.ratio);
}

// Any non-empty array to 24 band values: band i takes element min(i, n - 1).
export function shapeBands(bands) {
  if (!Array.isArray(bands) || bands.length === 0) return null;
  const out = new Array(BANDS);
  for (let i = 0; i < BANDS; i++) out[i] = clamp01(Number(bands[Math.min(i, bands.length - 1)]) || 0);
  return out;
}

export const stateCode = (name) => (name === 'done' ? 1 : name === 'failed' ? 2 : 0);

// The mint flash after "done": rises over flashRise seconds, then decays.
export function flash(tune, t) {
  return Math.min(t / tune.flashRise, 1) * Math.exp(-Math.max(t - tune.flashRise, 0) * tune.flashFall);
}

export const bandByte = (v) => Math.min(255, Math.max(0, Math.round(v * 255)));

// How far from its middle the orb draws anything, as a share of half the
// canvas: its size for the shown level, swelled by the loudest band's sector
// (the level the shader mixes in, at most), with room for the shell's wobble.
export function orbReach(tune, shown, bands) {
  const a = clamp01(shown * tune.react);
  const loudest = Math.max(0, ...bands) * tune.react;
  const lvl = loudest + (a - loudest) * tune.round;
  return (tune.sizeIdle + (tune.sizeTalk - tune.sizeIdle) * a) * (1 + tune.grow * lvl) * 1.04;
}

// How long the orb stays after the run's last state before it fades (ms).
export const hideDelay = (phase) => (phase === 'done' ? 900 : phase === 'failed' ? 2600 : null);
