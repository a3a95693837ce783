// The dictation orb: a glowing ball drawn by one WebGL shader, moved only by
// the microphone's level and 24 spectrum bands.
import {
  BANDS, TUNE, bandByte, clamp01, ease, easeFactors, flash, hexColour, norm, orbReach, shapeBands, stateCode,
} from './orb-math.js';

const VERT = 'attribute vec2 p; void main(){ gl_Position = vec4(p, 0.0, 1.0); }';

const FRAG = `precision highp float;
uniform vec2 uRes; uniform float uTime, uAmp, uState, uFlash, uRot, uHover, uLinePhase;
uniform float uWave, uGlow, uReact, uWaveRush, uGlowRush, uGrow, uSoft, uRound, uFlashMix, uFlashGlow;
uniform float uWaveGlow, uWaveGlowRush, uFillIdle, uFillRush, uSizeIdle, uSizeTalk;
uniform vec3 cLow, cMid, cDeep, cDone, w0, w1, w2, w3;
uniform sampler2D uSpec;
const float PI = 3.14159265; const float INNER = 0.32; const float OUTER = 0.62; const float NSCALE = 0.65;
float specAt(float t){ return texture2D(uSpec, vec2(clamp(t, 0.0, 1.0), 0.5)).r; }
float specSoft(float t){
  if (uSoft < 0.001) return specAt(t);
  float w = uSoft;
  return 0.12*specAt(t-w) + 0.24*specAt(t-w*0.5) + 0.28*specAt(t) + 0.24*specAt(t+w*0.5) + 0.12*specAt(t+w);
}
vec3 hash33(vec3 p){ p = fract(p * vec3(0.1031, 0.11369, 0.13787)); p += dot(p, p.yxz + 19.19);
  return -1.0 + 2.0 * fract(vec3(p.x + p.y, p.x + p.z, p.y + p.z) * p.zyx); }
float snoise3(vec3 p){
  const float K1 = 0.333333333; const float K2 = 0.166666667;
  vec3 i = floor(p + (p.x + p.y + p.z) * K1); vec3 d0 = p - (i - (i.x + i.y + i.z) * K2);
  vec3 e = step(vec3(0.0), d0 - d0.yzx); vec3 i1 = e * (1.0 - e.zxy); vec3 i2 = 1.0 - e.zxy * (1.0 - e);
  vec3 d1 = d0 - (i1 - K2); vec3 d2 = d0 - (i2 - K1); vec3 d3 = d0 - 0.5;
  vec4 h = max(0.6 - vec4(dot(d0,d0), dot(d1,d1), dot(d2,d2), dot(d3,d3)), 0.0);
  vec4 n = h*h*h*h * vec4(dot(d0, hash33(i)), dot(d1, hash33(i + i1)), dot(d2, hash33(i + i2)), dot(d3, hash33(i + 1.0)));
  return dot(vec4(31.316), n);
}
float light1(float i, float k, float d){ return i / (1.0 + d * k); }
float light2(float i, float k, float d){ return i / (1.0 + d * d * k); }
vec4 extractAlpha(vec3 c){ float m = max(max(c.r, c.g), c.b); return vec4(c / (m + 1e-5), m); }
vec4 shell(vec2 uv, float lvl){
  float ang = atan(uv.y, uv.x); float a = uAmp * uReact; float len = length(uv);
  float N = snoise3(vec3(uv * NSCALE, uTime * 0.5)) * 0.5 + 0.5;
  float R = mix(mix(OUTER, 1.0, 0.4), mix(OUTER, 1.0, 0.6), N);
  float D = len > 0.0 ? distance(uv, R * uv / len) : 0.0;
  float rim = light1(1.0, 10.0, D) * smoothstep(1.05 * R, R, len);
  float cl = 0.5 + 0.5 * cos(ang + 0.35 * uTime);
  float ha = -0.07 * uTime; float d = distance(uv, R * vec2(cos(ha), sin(ha)));
  float spark = light2(1.5, 5.0, d) * light1(1.0, 50.0, D);
  float outer = mix(0.90, OUTER, clamp(1.6 * a, 0.0, 1.0));
  float fadeOut = smoothstep(1.0, mix(outer, 1.0, 0.5 * N), len);
  float fadeIn = smoothstep(INNER, mix(INNER, 1.0, 0.5), len);
  vec3 col = mix(cLow, cMid, 0.5 + 0.5 * cl); col = mix(cDeep, col, rim);
  col = (col + spark * (0.08 + 0.45 * a)) * fadeOut * fadeIn;
  vec4 e = extractAlpha(clamp(col, 0.0, 1.0));
  e.a = clamp(e.a * uGlow * (0.62 + uGlowRush * a + 0.35 * lvl), 0.0, 1.0);
  return e;
}
vec3 lines(vec2 calm){
  float r = length(calm); float mask = smoothstep(0.90, 0.20, r);
  if (mask <= 0.002) return vec3(0.0);
  float xN = clamp(calm.x / 0.72, -1.0, 1.0); float env = pow(cos(PI * 0.5 * min(abs(xN), 1.0)), 2.0);
  float g = 0.045 + 0.020 * (1.0 - uAmp); vec3 acc = vec3(0.0); vec3 csum = vec3(0.0);
  for (int s = 0; s < 4; s++){
    float f = float(s) / 3.0;
    float L = 0.5 * (specAt(0.82 * f + 0.06) + specAt(0.82 * f + 0.14)) * uReact;
    vec3 wc = s == 0 ? w0 : (s == 1 ? w1 : (s == 2 ? w2 : w3));
    float A = (0.055 * uWave + uWaveRush * L) * env; float freq = 4.0 + 5.0 * f; float sp = uLinePhase * (0.38 + 0.20 * f);
    float y = A * sin(calm.x * freq + sp) + 0.35 * A * sin(2.1 * calm.x * freq - 0.9 * sp)
            + 0.050 * uWave * sin(2.4 * calm.x + uLinePhase * (0.30 + 0.16 * f)) * env;
    acc += wc * (g / (abs(calm.y - y) + g)) * uWaveGlow * (0.85 + 0.35 * L); csum += wc;
  }
  return acc / max(csum, vec3(1e-4)) * mask * (1.0 + uWaveGlowRush * uAmp);
}
void main(){
  vec2 base = (gl_FragCoord.xy - uRes * 0.5) / min(uRes.x, uRes.y) * 2.0 / mix(uSizeIdle, uSizeTalk, clamp(uAmp * uReact, 0.0, 1.0));
  float cr = cos(uRot), sr = sin(uRot);
  vec2 uv = vec2(cr * base.x - sr * base.y, sr * base.x + cr * base.y);
  uv.x += uHover * 0.09 * sin(10.0 * uv.y + uTime); uv.y += uHover * 0.09 * sin(10.0 * uv.x + uTime);
  float lvl = mix(specSoft(abs(atan(uv.y, uv.x)) / PI) * uReact, uAmp * uReact, uRound);
  float grow = 1.0 + uGrow * lvl; uv /= grow; vec2 calm = base / grow;
  vec4 sh = shell(uv, lvl); vec3 ln = lines(calm);
  float fill = smoothstep(0.98, 0.06, length(uv)) * (uFillIdle + uFillRush * uAmp * uReact);
  vec3 body = mix(cDeep, cMid, 0.68 + 0.25 * uAmp * uReact);
  float la = min(max(max(ln.r, ln.g), ln.b), 1.0); vec3 lc = ln / max(la, 1e-4);
  vec3 col = mix(body, sh.rgb, sh.a); col = mix(col, lc, la);
  float alpha = clamp(fill + 0.95 * sh.a + la, 0.0, 1.0);
  if (uState > 0.5 && uState < 1.5){ col = mix(col, cDone, uFlash * uFlashMix); alpha = clamp(alpha + uFlash * uFlashGlow, 0.0, 1.0); }
  if (uState > 1.5) col = mix(col, vec3(1.00, 0.52, 0.50), 0.85);
  if (alpha <= 0.002){ gl_FragColor = vec4(0.0); return; }
  gl_FragColor = vec4(col, alpha);
}`;

function compile(gl, kind, source) {
  const shader = gl.createShader(kind);
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    console.error('orb: шейдер не собрался —', gl.getShaderInfoLog(shader));
    return null;
  }
  return shader;
}

export function createOrb(host) {
  const canvas = document.createElement('canvas');
  const opts = { alpha: true, antialias: true, premultipliedAlpha: false, depth: false };
  const gl = canvas.getContext('webgl', opts) || canvas.getContext('experimental-webgl', opts);
  if (!gl) return null;
  const vs = compile(gl, gl.VERTEX_SHADER, VERT);
  const fs = compile(gl, gl.FRAGMENT_SHADER, FRAG);
  if (!vs || !fs) return null;
  const program = gl.createProgram();
  gl.attachShader(program, vs);
  gl.attachShader(program, fs);
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return null;
  host.appendChild(canvas);

  const tune = { ...TUNE };
  const s = {
    target: 0, shown: 0, bandsWant: new Array(BANDS).fill(0), bandsShown: new Array(BANDS).fill(0),
    phase: 0, linePhase: 0, rot: 0, state: 0, doneAt: null, active: false, dead: false, last: null, raf: 0,
  };
  const bytes = new Uint8Array(BANDS);

  gl.useProgram(program);
  const buf = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, buf);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
  const loc = gl.getAttribLocation(program, 'p');
  gl.enableVertexAttribArray(loc);
  gl.vertexAttribPointer(loc, 2, gl.FLOAT, false, 0, 0);
  const tex = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, tex);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
  const u = (name) => gl.getUniformLocation(program, name);
  const f1 = (name, v) => gl.uniform1f(u(name), v);

  canvas.addEventListener('webglcontextlost', () => {
    s.dead = true;
    cancelAnimationFrame(s.raf);
    canvas.remove();
  });

  function frame(now) {
    if (s.dead) return;
    s.raf = requestAnimationFrame(frame);
    const dt = s.last === null ? 0 : Math.min((now - s.last) / 1000, 0.1);
    s.last = now;
    if (!s.active) return;
    const scale = Math.min(window.devicePixelRatio || 1, 2);
    const w = Math.round(host.clientWidth * scale), h = Math.round(host.clientHeight * scale);
    if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
    const k = easeFactors(tune, dt);
    s.shown = ease(s.shown, norm(tune, s.target), k);
    for (let i = 0; i < BANDS; i++) {
      s.bandsShown[i] = ease(s.bandsShown[i], norm(tune, s.bandsWant[i]), k);
      bytes[i] = bandByte(s.bandsShown[i]);
    }
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.LUMINANCE, BANDS, 1, 0, gl.LUMINANCE, gl.UNSIGNED_BYTE, bytes);
    const rush = 1 + (tune.rush - 1) * s.shown;
    s.phase += dt * tune.speed * rush;
    s.linePhase += dt * tune.waveSpeed * (1 + (tune.waveRushSpeed - 1) * s.shown);
    s.rot += dt * 0.09 * rush;
    const fl = s.state === 1 && s.doneAt !== null ? flash(tune, (now - s.doneAt) / 1000) : 0;
    gl.viewport(0, 0, w, h);
    gl.uniform2f(u('uRes'), w, h);
    f1('uTime', s.phase); f1('uAmp', s.shown); f1('uState', s.state); f1('uFlash', fl); f1('uRot', s.rot);
    f1('uHover', Math.min(s.shown * 1.6, 1) * 0.22); f1('uLinePhase', s.linePhase);
    for (const [name, key] of [['uWave', 'wave'], ['uGlow', 'glow'], ['uReact', 'react'], ['uWaveRush', 'waveRush'],
      ['uGlowRush', 'glowRush'], ['uGrow', 'grow'], ['uSoft', 'soft'], ['uRound', 'round'], ['uFlashMix', 'flashMix'],
      ['uFlashGlow', 'flashGlow'], ['uWaveGlow', 'waveGlow'], ['uWaveGlowRush', 'waveGlowRush'], ['uFillIdle', 'fillIdle'],
      ['uFillRush', 'fillRush'], ['uSizeIdle', 'sizeIdle'], ['uSizeTalk', 'sizeTalk']]) f1(name, tune[key]);
    for (const key of ['cLow', 'cMid', 'cDeep', 'cDone', 'w0', 'w1', 'w2', 'w3']) gl.uniform3fv(u(key), hexColour(tune[key]));
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  }
  s.raf = requestAnimationFrame(frame);

  return {
    setAmp(v) { s.target = clamp01(v); },
    setShape(bands) { const shaped = shapeBands(bands); if (shaped) s.bandsWant = shaped; },
    setState(name) {
      const next = stateCode(name);
      if (next === 1 && s.state !== 1) s.doneAt = performance.now();
      if (next !== 1) s.doneAt = null;
      s.state = next;
    },
    setActive(on) { s.active = !!on; },
    setTune(values) { Object.assign(tune, values); },
    tune,
    // How far from the host's middle the orb draws now, in CSS pixels.
    reach() { return (Math.min(host.clientWidth, host.clientHeight) / 2) * orbReach(tune, s.shown, s.bandsShown); },
    // What the frame loop holds now, for the page's checks.
    snapshot() { return { shown: s.shown, bands: [...s.bandsShown], want: [...s.bandsWant], state: s.state, active: s.active }; },
    destroy() { s.dead = true; cancelAnimationFrame(s.raf); canvas.remove(); },
  };
}
