// The animated background of the main window: a WebGL aurora at most 20 frames
// a second, and a still light background where the processor would draw it: the
// program reports a software GL, or the page's own frames stay slow.
import { Component, html } from './util.js';
import { FRAME_MS, JUDGED_FRAMES, slowFrames } from './frame-cost.js';
import { SoftBackdrop } from './soft-backdrop.js';

const VERT = 'attribute vec2 p; void main(){ gl_Position = vec4(p, 0.0, 1.0); }';

function fragSource(high) {
  return `precision ${high ? 'highp' : 'mediump'} float;
uniform vec2 res; uniform float t; uniform float seed;
float hash(vec2 p){ ${high ? '' : 'p = mod(p, 31.0);'} p = fract(p * vec2(234.34, 435.345)); p += dot(p, p + 34.23); return fract(p.x * p.y); }
float noise(vec2 p){ vec2 i = floor(p); vec2 f = fract(p); vec2 u = f * f * (3.0 - 2.0 * f);
  float a = hash(i), b = hash(i + vec2(1.0, 0.0)), c = hash(i + vec2(0.0, 1.0)), d = hash(i + vec2(1.0, 1.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y); }
float fbm(vec2 p){ float v = 0.0, a = 0.5; for (int i = 0; i < 5; i++){ v += a * noise(p); p = p * 2.03 + vec2(17.0, 9.2); a *= 0.5; } return v; }
vec3 pal(float x){
  vec3 c0 = vec3(0.012,0.110,0.149), c1 = vec3(0.055,0.290,0.400), c2 = vec3(0.078,0.431,0.549), c3 = vec3(0.110,0.576,0.690), c4 = vec3(0.243,0.659,0.769);
  float s = x * 4.0; vec3 c = c0;
  c = mix(c, c1, smoothstep(0.0, 1.0, s)); c = mix(c, c2, smoothstep(1.0, 2.0, s)); c = mix(c, c3, smoothstep(2.0, 3.0, s)); c = mix(c, c4, smoothstep(3.0, 4.0, s));
  return c; }
void main(){
  float sd = ${high ? 'seed' : 'mod(seed, 31.0)'};
  vec2 p = (gl_FragCoord.xy - 0.5 * res) / min(res.x, res.y) * 0.9;
  float curtain = fbm(vec2(p.x * 2.0 + t * 0.15, p.y * 0.6 - t * 0.05)) + sd;
  float band = fbm(vec2(p.x * 3.5 - t * 0.1, curtain * 2.0));
  float glow = smoothstep(0.15, 0.85, band) * (1.0 - abs(p.y) * 0.7);
  vec3 col = pal(clamp(glow, 0.0, 1.0));
  col = (col - 0.5) * 1.6 + 0.5;
  float Y = dot(col, vec3(0.299, 0.587, 0.114)); float I = dot(col, vec3(0.596, -0.274, -0.322)); float Q = dot(col, vec3(0.211, -0.523, 0.312));
  float h = atan(Q, I) + 0.12; float ch = sqrt(I * I + Q * Q); I = ch * cos(h); Q = ch * sin(h);
  col = vec3(Y + 0.956 * I + 0.621 * Q, Y - 0.272 * I - 0.647 * Q, Y - 1.106 * I + 1.703 * Q);
  col += (hash(gl_FragCoord.xy + vec2(sd * 17.0, sd * 31.0)) - 0.5) * 0.03;
  gl_FragColor = vec4(clamp(col, 0.0, 1.0), 1.0);
}`;
}

let loggedLight = false;


// Why the views would be drawn on the processor, from the program's facts; none when they would not.
function softwareReason(facts) {
  if (!facts || !facts.software) return '';
  if (!facts.glCompositing) return 'WebKit без GL';
  return facts.renderer || 'нет GL';
}

export class AuroraCanvas extends Component {
  constructor(props) {
    super(props);
    this.state = { light: false, reason: '' };
    this.canvas = null;
    this.time = 0;
    this.last = 0;
    this.raf = 0;
    this.costs = [];
    this.intervals = [];
    this.tick = this.tick.bind(this);
    this.resize = this.resize.bind(this);
    this.visibility = this.visibility.bind(this);
  }

  useLight(reason) {
    if (!loggedLight) {
      loggedLight = true;
      console.info('аврора: рисует процессор (' + reason + ') — включён лёгкий фон');
    }
    this.setState({ light: true, reason });
  }

  componentDidMount() {
    if (this.props.still) {
      this.setState({ light: true });
      return;
    }
    const software = softwareReason(this.props.facts);
    if (software) {
      this.useLight(software);
      return;
    }
    const c = this.canvas;
    const gl = c && c.getContext('webgl', { alpha: true, antialias: false, depth: false, stencil: false, preserveDrawingBuffer: false, powerPreference: 'low-power' });
    if (!gl) {
      this.useLight('нет WebGL');
      return;
    }
    const prec = gl.getShaderPrecisionFormat(gl.FRAGMENT_SHADER, gl.HIGH_FLOAT);
    const high = !!(prec && prec.precision > 0);
    const sh = (type, src) => {
      const s = gl.createShader(type);
      gl.shaderSource(s, src);
      gl.compileShader(s);
      return s;
    };
    const prog = gl.createProgram();
    gl.attachShader(prog, sh(gl.VERTEX_SHADER, VERT));
    gl.attachShader(prog, sh(gl.FRAGMENT_SHADER, fragSource(high)));
    gl.linkProgram(prog);
    if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) {
      this.useLight('шейдер не собрался');
      return;
    }
    gl.useProgram(prog);
    const buf = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buf);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
    const loc = gl.getAttribLocation(prog, 'p');
    gl.enableVertexAttribArray(loc);
    gl.vertexAttribPointer(loc, 2, gl.FLOAT, false, 0, 0);
    this.gl = gl;
    this.pixel = new Uint8Array(4);
    this.u = { res: gl.getUniformLocation(prog, 'res'), t: gl.getUniformLocation(prog, 't'), seed: gl.getUniformLocation(prog, 'seed') };
    c.addEventListener('webglcontextlost', (e) => {
      e.preventDefault();
      this.lost = true;
      this.lostTimer = setTimeout(() => this.useLight('контекст потерян'), 5000);
    });
    c.addEventListener('webglcontextrestored', () => {
      clearTimeout(this.lostTimer);
      this.lost = false;
    });
    window.addEventListener('resize', this.resize);
    document.addEventListener('visibilitychange', this.visibility);
    if (typeof ResizeObserver !== 'undefined') {
      this.ro = new ResizeObserver(this.resize);
      this.ro.observe(c);
    }
    this.resize();
    this.visibility();
  }

  componentWillUnmount() {
    this.stop();
    window.removeEventListener('resize', this.resize);
    document.removeEventListener('visibilitychange', this.visibility);
    if (this.ro) this.ro.disconnect();
    clearTimeout(this.lostTimer);
  }

  stop() {
    cancelAnimationFrame(this.raf);
    this.raf = 0;
  }

  // A hidden or minimised window asks for no frames at all.
  visibility() {
    if (document.visibilityState === 'hidden') {
      this.stop();
    } else if (!this.raf && this.gl) {
      this.forget();
      this.raf = requestAnimationFrame(this.tick);
    }
  }

  resize() {
    const c = this.canvas;
    if (!c || !this.gl) return;
    const dpr = Math.min(1.25, window.devicePixelRatio || 1);
    const w = Math.max(1, Math.round(c.clientWidth * dpr)), h = Math.max(1, Math.round(c.clientHeight * dpr));
    if (c.width !== w || c.height !== h) {
      c.width = w;
      c.height = h;
      if (document.visibilityState !== 'hidden') this.draw();
    }
  }

  draw() {
    const gl = this.gl;
    if (!gl || this.lost) return;
    gl.viewport(0, 0, this.canvas.width, this.canvas.height);
    gl.uniform2f(this.u.res, this.canvas.width, this.canvas.height);
    gl.uniform1f(this.u.t, this.time * 0.512);
    gl.uniform1f(this.u.seed, 6099);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  }

  // Samples from before a pause say nothing about the frames after it.
  forget() {
    this.costs = [];
    this.intervals = [];
    this.drawnAt = 0;
  }

  // One drawn frame: what it cost (the draw and reading one pixel back, which
  // waits for the draw) and how long since the last one; slow over a whole
  // window of frames, and the light background takes over.
  measured(cost, now) {
    this.costs.push(cost);
    if (this.drawnAt) this.intervals.push(now - this.drawnAt);
    this.drawnAt = now;
    if (this.costs.length < JUDGED_FRAMES) return;
    const slow = slowFrames(this.costs, this.intervals);
    this.forget();
    if (slow) {
      this.componentWillUnmount();
      this.useLight(slow);
    }
  }

  tick(now) {
    this.raf = requestAnimationFrame(this.tick);
    const reduced = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
    if (this.props.paused || reduced || this.lost) {
      this.last = now;
      this.forget();
      return;
    }
    if (now - this.last < FRAME_MS) return;
    this.time += Math.min(0.1, (now - this.last) / 1000);
    this.last = now;
    const t0 = performance.now();
    this.draw();
    const gl = this.gl;
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, this.pixel);
    this.measured(performance.now() - t0, now);
  }

  render({ paused, still }, { light, reason }) {
    if (light || still) {
      return html`<${SoftBackdrop} reason=${reason} />`;
    }
    return html`<canvas ref=${(el) => (this.canvas = el)} aria-hidden="true"
      style=${{ position: 'absolute', inset: 0, width: '100%', height: '100%', display: 'block',
        animation: paused ? 'auroraDrift 40s ease-in-out infinite' : 'none', transition: 'transform 1.2s ease-out' }} />`;
  }
}
