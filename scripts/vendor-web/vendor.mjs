// Writes what the pages load from pinned npm packages: the libraries and fonts
// under web/vendor, the icon data modules, the provider logos, the favicon and
// the editor's wallpapers (drawn here, so they are the same on every run).
//
//   node scripts/vendor-web/vendor.mjs <node_modules> <web folder>
//
// The output is committed; tests/web/vendor.test.mjs runs this again into a
// temporary folder and compares, so a changed pin cannot go unnoticed.
import { mkdirSync, readFileSync, writeFileSync, copyFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import zlib from 'node:zlib';

const [modules, web] = process.argv.slice(2);
if (!modules || !web) {
  console.error('usage: vendor.mjs <node_modules> <web folder>');
  process.exit(2);
}
const pkg = (...p) => path.join(modules, ...p);
const out = (...p) => path.join(web, ...p);
const write = (file, data) => {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, data);
};
const copy = (from, to) => {
  mkdirSync(path.dirname(to), { recursive: true });
  copyFileSync(from, to);
};

// Libraries.
rmSync(out('vendor'), { recursive: true, force: true });
copy(pkg('preact', 'dist', 'preact.module.js'), out('vendor', 'preact.module.js'));
copy(pkg('htm', 'dist', 'htm.module.js'), out('vendor', 'htm.module.js'));
copy(pkg('hls.js', 'dist', 'hls.light.min.js'), out('vendor', 'hls.light.min.js'));
copy(pkg('hls.js', 'LICENSE'), out('vendor', 'hls.LICENSE'));
// preact.module.js ends with a source-map comment naming a file we do not serve.
for (const f of ['preact.module.js', 'htm.module.js', 'hls.light.min.js']) {
  const text = readFileSync(out('vendor', f), 'utf8').replace(/\n?\/\/# sourceMappingURL=\S+\s*$/, '\n');
  writeFileSync(out('vendor', f), text);
}

// Fonts: four subsets each, under the family names the pages use.
const SUBSETS = ['cyrillic-ext', 'cyrillic', 'latin-ext', 'latin'];
function unicodeRanges(cssFile) {
  const css = readFileSync(cssFile, 'utf8');
  const ranges = {};
  for (const block of css.split('@font-face').slice(1)) {
    const name = /\/\*\s*[\w-]+?-(cyrillic-ext|cyrillic|latin-ext|latin|vietnamese|math|symbols)[\w-]*\s*\*\//.exec(
      css.slice(css.indexOf(block) - 80, css.indexOf(block)),
    );
    const range = /unicode-range:\s*([^;]+);/.exec(block);
    const url = /url\(\.\/files\/[\w-]+?-(cyrillic-ext|cyrillic|latin-ext|latin|vietnamese|math|symbols)-/.exec(block);
    const subset = (url && url[1]) || (name && name[1]);
    if (subset && range) ranges[subset] = range[1].trim();
  }
  return ranges;
}
const FONTS = [
  {
    dir: 'onest',
    family: 'Onest',
    pkg: ['@fontsource-variable', 'onest'],
    css: 'index.css',
    file: (s) => `onest-${s}-wght-normal.woff2`,
    weight: '400 700',
  },
  {
    dir: 'unbounded',
    family: 'Unbounded',
    pkg: ['@fontsource', 'unbounded'],
    css: '700.css',
    file: (s) => `unbounded-${s}-700-normal.woff2`,
    weight: '700',
  },
  {
    dir: 'golos',
    family: 'Golos Text',
    pkg: ['@fontsource-variable', 'golos-text'],
    css: 'index.css',
    file: (s) => `golos-text-${s}-wght-normal.woff2`,
    weight: '400 800',
  },
];
for (const font of FONTS) {
  const ranges = unicodeRanges(pkg(...font.pkg, font.css));
  let css = `/* ${font.family}: four subsets by script, served from the page folder. */\n`;
  for (const s of SUBSETS) {
    if (!ranges[s]) throw new Error(`${font.family}: no unicode range for ${s}`);
    copy(pkg(...font.pkg, 'files', font.file(s)), out('vendor', font.dir, font.file(s)));
    css +=
      `@font-face {\n  font-family: '${font.family}';\n  font-style: normal;\n  font-display: swap;\n` +
      `  font-weight: ${font.weight};\n  src: url(./${font.file(s)}) format('woff2');\n  unicode-range: ${ranges[s]};\n}\n`;
  }
  write(out('vendor', font.dir, `${font.dir}.css`), css);
}

// Lucide: name -> list of [tag, attributes].
const nodes = JSON.parse(readFileSync(pkg('lucide-static', 'icon-nodes.json'), 'utf8'));
const names = Object.keys(nodes).sort();
let lucide = '// The Lucide icon set (lucide-static 1.34.0, ISC licence) as element lists; generated.\n';
lucide += 'export const LUCIDE = {\n';
for (const n of names) lucide += `  ${JSON.stringify(n)}: ${JSON.stringify(nodes[n])},\n`;
lucide += '};\nexport const LUCIDE_NAMES = Object.keys(LUCIDE);\n';
write(out('src', 'icons-lucide.js'), lucide);

// Brand silhouettes: simple-icons 11, and 16 for the brands 11 lacks.
const BRANDS = [
  ['discord', ['discord.exe']],
  ['zoom', ['zoom.exe', 'cpthost.exe']],
  ['microsoftteams', ['teams.exe', 'ms-teams.exe']],
  ['telegram', ['telegram.exe']],
  ['slack', ['slack.exe']],
  ['skype', ['skype.exe']],
  ['webex', ['webexmta.exe']],
  ['googlemeet', ['googlemeet.exe']],
  ['googlechrome', ['chrome.exe']],
  ['microsoftedge', ['msedge.exe']],
  ['firefoxbrowser', ['firefox.exe']],
  ['obsidian', ['obsidian.exe']],
  ['notion', ['notion.exe']],
  ['ollama', ['ollama.exe', 'ollama app.exe']],
  ['lmstudio', ['lm studio.exe', 'lmstudio.exe']],
  ['n8n', ['n8n.exe']],
];
const require = createRequire(import.meta.url);
function brand(slug) {
  for (const dir of ['simple-icons', 'simple-icons-16']) {
    let svg;
    try {
      svg = readFileSync(pkg(dir, 'icons', `${slug}.svg`), 'utf8');
    } catch {
      continue;
    }
    let data;
    for (const sub of ['_data', 'data']) {
      try {
        data = JSON.parse(readFileSync(pkg(dir, sub, 'simple-icons.json'), 'utf8'));
        break;
      } catch {
        /* the data file moved between major versions */
      }
    }
    const list = Array.isArray(data) ? data : data.icons;
    const entry = list.find((i) => (i.slug || slugOf(i.title)) === slug);
    const d = /<path d="([^"]+)"/.exec(svg)[1];
    const title = /<title>([^<]+)<\/title>/.exec(svg)[1];
    return { slug, title, hex: '#' + (entry ? entry.hex : '888888'), path: d, version: dir === 'simple-icons' ? 11 : 16 };
  }
  throw new Error(`no brand icon ${slug}`);
}
function slugOf(title) {
  return title
    .toLowerCase()
    .replace(/\+/g, 'plus')
    .replace(/\./g, 'dot')
    .replace(/&/g, 'and')
    .normalize('NFD')
    .replace(/[^a-z0-9]/g, '');
}
void require;
let logos = '// Brand silhouettes of simple-icons (CC0), one path on a 24 × 24 box each; generated.\n';
logos += 'export const LOGOS = {\n';
for (const [slug, exes] of BRANDS) {
  const b = brand(slug);
  logos += `  ${JSON.stringify(slug)}: { title: ${JSON.stringify(b.title)}, hex: ${JSON.stringify(b.hex)}, exes: ${JSON.stringify(exes)},\n    path: ${JSON.stringify(b.path)} },\n`;
}
logos += `};

const BY_EXE = new Map();
for (const [slug, logo] of Object.entries(LOGOS)) for (const exe of logo.exes) BY_EXE.set(exe, { slug, ...logo });

// A logo by the lower-cased process name, else by the name itself as a slug.
export function logoFor(exe) {
  const key = String(exe || '').trim().toLowerCase();
  if (!key) return null;
  if (BY_EXE.has(key)) return BY_EXE.get(key);
  if (LOGOS[key]) return { slug: key, ...LOGOS[key] };
  return null;
}
`;
write(out('src', 'logos.js'), logos);

// Provider logos served as files.
const svgOf = (b) =>
  `<svg role="img" viewBox="0 0 24 24" xmlns="http://www.w3.org/2000/svg"><title>${b.title}</title><path fill="${b.hex}" d="${b.path}"/></svg>\n`;
write(out('logos', 'nvidia.svg'), svgOf(brand('nvidia')));
write(out('logos', 'openai.svg'), svgOf({ ...brand('openai'), hex: '#FFFFFF' }));
// No published silhouette exists for this provider: a green disc with its initial.
write(
  out('logos', 'sber.svg'),
  '<svg role="img" viewBox="0 0 24 24" xmlns="http://www.w3.org/2000/svg"><title>Sber</title>' +
    '<circle cx="12" cy="12" r="11" fill="#21A038"/><path fill="none" stroke="#fff" stroke-width="2.4" stroke-linecap="round" ' +
    'd="M15.8 8.2c-.9-1-2.2-1.5-3.7-1.5-2 0-3.5 1.1-3.5 2.7 0 3.6 7.4 1.9 7.4 5.4 0 1.6-1.6 2.8-3.8 2.8-1.6 0-3-.6-3.9-1.7"/></svg>\n',
);

// PNG writer for the favicon (RGBA, no filter).
const CRC = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
function png(w, h, rgba) {
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++) rgba.copy(raw, y * (w * 4 + 1) + 1, y * w * 4, (y + 1) * w * 4);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
// The program's mark, the same drawing as the window icon of the native side.
function mark(w, h) {
  const px = Buffer.alloc(w * h * 4);
  const cx = (w - 1) / 2, cy = (h - 1) / 2, r = w / 2 - 1;
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const d = Math.hypot(x - cx, y - cy);
      const a = Math.min(1, Math.max(0, r + 0.5 - d));
      const ring = d > r * 0.55 && d < r * 0.75;
      px.set(ring ? [0xf2, 0xee, 0xff] : [0x6d, 0x4a, 0xe8], (y * w + x) * 4);
      px[(y * w + x) * 4 + 3] = Math.round(a * 255);
    }
  return px;
}
write(out('favicon.png'), png(32, 32, mark(32, 32)));

// Wallpapers: soft light fields in five colour sets, drawn from a seed per id.
const jpeg = require(path.resolve(pkg('jpeg-js')));
const SETS = [
  ['beautiful-blue', 'Синева', [1, 2, 3, 4, 5, 6], ['#0b1d3a', '#1f4fd1', '#38bdf8', '#a5d8ff']],
  ['deep-dusk', 'Сумерки', [1, 6, 7, 13, 16, 17, 18, 22, 24, 29], ['#120c2b', '#3b1d6e', '#c2417a', '#f59e6b']],
  ['green-glory', 'Зелень', [1, 2, 5, 8, 10, 11, 16, 17], ['#06231b', '#0f6b4a', '#34d399', '#d9f99d']],
  ['pretty-in-pink', 'Розовый', [1, 2, 3, 4, 5, 6], ['#3a0d2e', '#b83280', '#f472b6', '#fde2f3']],
  ['vibrant-vista', 'Яркий', [1, 4, 6, 13, 16, 19, 21, 22, 23, 28], ['#1e1b4b', '#7c3aed', '#f97316', '#facc15']],
];
const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
function seedOf(text) {
  let h = 2166136261;
  for (const ch of text) h = Math.imul(h ^ ch.codePointAt(0), 16777619);
  return h >>> 0;
}
function wallpaper(id, palette, w, h) {
  const rand = rng(seedOf(id));
  const cols = palette.map(hex);
  const angle = rand() * Math.PI * 2;
  const ax = Math.cos(angle), ay = Math.sin(angle);
  const blobs = Array.from({ length: 4 }, (_, i) => ({
    x: rand(), y: rand(), r: 0.25 + rand() * 0.45, c: cols[1 + (i % 3)], k: 0.55 + rand() * 0.4,
  }));
  const data = Buffer.alloc(w * h * 4);
  for (let y = 0; y < h; y++) {
    const v = y / h;
    for (let x = 0; x < w; x++) {
      const u = x / w;
      const g = Math.min(1, Math.max(0, 0.5 + ((u - 0.5) * ax + (v - 0.5) * ay * 0.5625) * 0.9));
      let r = cols[0][0] * (1 - g * 0.5) + cols[1][0] * g * 0.5;
      let gg = cols[0][1] * (1 - g * 0.5) + cols[1][1] * g * 0.5;
      let b = cols[0][2] * (1 - g * 0.5) + cols[1][2] * g * 0.5;
      for (const bl of blobs) {
        const dx = u - bl.x, dy = (v - bl.y) * 0.5625;
        const f = bl.k * Math.exp(-(dx * dx + dy * dy) / (bl.r * bl.r * 0.35));
        r += (bl.c[0] - r) * f;
        gg += (bl.c[1] - gg) * f;
        b += (bl.c[2] - b) * f;
      }
      const o = (y * w + x) * 4;
      data[o] = r;
      data[o + 1] = gg;
      data[o + 2] = b;
      data[o + 3] = 255;
    }
  }
  return jpeg.encode({ data, width: w, height: h }, 78).data;
}
rmSync(out('wallpapers'), { recursive: true, force: true });
let readme =
  '# Wallpapers\n\nForty backgrounds for the video editor, 2560 × 1440, with 176 × 100 thumbnails.\n' +
  'They are drawn by scripts/vendor-web/vendor.mjs from a seed per name and belong to Velmora;\n' +
  'they may be used and shared freely with the program and the videos made with it.\n';
for (const [set, , numbers, palette] of SETS) {
  for (const n of numbers) {
    const id = `${set}-${String(n).padStart(3, '0')}`;
    write(out('wallpapers', `${id}.jpg`), wallpaper(id, palette, 2560, 1440));
    write(out('wallpapers', 'thumb', `${id}.jpg`), wallpaper(id, palette, 176, 100));
  }
}
write(out('wallpapers', 'README.md'), readme);

// The icon sprite of the main page, written between its markers in index.html.
const SPRITE = {
  'i-link': 'link', 'i-clip': 'paperclip', 'i-chevd': 'chevron-down', 'i-chevup': 'chevron-up', 'i-dots': 'ellipsis',
  'i-arrowup': 'arrow-up', 'i-check': 'check', 'i-profile': 'message-square', 'i-film': 'film', 'i-globe': 'globe',
  'i-x': 'x', 'i-search': 'search', 'i-combo': 'expand', 'i-alert': 'triangle-alert', 'i-info': 'info',
  'i-pencil': 'pencil', 'i-chevr': 'chevron-right', 'i-trash': 'trash-2', 'i-minus': 'minus', 'i-scissors': 'scissors',
  'i-zoom-out': 'zoom-out', 'i-music': 'music', 'i-focus': 'focus', 'i-zoom-in': 'zoom-in', 'i-pointer': 'mouse-pointer-2',
  'i-frame': 'frame', 'i-maximize': 'maximize', 'i-webcam': 'webcam', 'i-crop': 'crop', 'i-square': 'square', 'i-queue': null, 'i-clock': 'clock',
  'i-text': 'type', 'i-list': 'list', 'i-user-front': 'user', 'i-user-back': 'user-round', 'i-home-roof': null,
  'i-home-body': null, 'i-users': 'users', 'i-home': 'house', 'i-undo': 'undo-2', 'i-redo': 'redo-2',
  'i-rotate': 'rotate-cw', 'i-gear': 'settings', 'i-wand': 'wand-sparkles', 'i-sparkle': 'sparkles', 'i-bug': 'bug',
  'i-camera': 'camera', 'i-grip': 'grip-vertical', 'i-volume': 'volume-2', 'i-audio-lines': 'audio-lines',
  'i-region': 'square-dashed', 'i-videocam': 'video', 'i-arrowleft': 'arrow-left', 'i-copy': 'copy', 'i-sliders2': null,
  'i-sliders': 'sliders-horizontal', 'i-download': 'download', 'i-spinner': 'loader-circle', 'i-folder': 'folder',
  'i-upload': 'upload', 'i-mic': 'mic', 'i-chip': 'cpu', 'i-eye': 'eye', 'i-eye-off': 'eye-off',
  'i-message': 'message-square', 'i-monitor': 'monitor', 'i-app-window': 'app-window', 'i-settings2': 'settings-2',
  'i-keyboard': 'keyboard', 'i-flask': 'flask-conical', 'i-clapper': 'clapperboard', 'i-folder-watch': 'folder-search',
  'i-chat-text': 'message-square-text', 'i-brain': 'brain', 'i-eraser': 'eraser', 'i-gauge': 'gauge',
  'i-drive': 'hard-drive', 'i-cloud': 'cloud', 'i-plus': 'plus', 'i-star': 'star',
};
// Drawn here: the queue (three lines with a dot), the two-bar sliders, and the house in two parts for its animation.
const OWN = {
  'i-queue': [['path', { d: 'M3 6h13' }], ['path', { d: 'M3 12h13' }], ['path', { d: 'M3 18h9' }], ['circle', { cx: '19', cy: '18', r: '1.5' }]],
  'i-sliders2': [['path', { d: 'M4 8h9' }], ['path', { d: 'M17 8h3' }], ['path', { d: 'M4 16h3' }], ['path', { d: 'M11 16h9' }], ['path', { d: 'M15 6v4' }], ['path', { d: 'M9 14v4' }]],
  'i-home-roof': [['path', { d: 'M3 10.5 12 3l9 7.5' }]],
  'i-home-body': [['path', { d: 'M5 9.5V20a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V9.5' }], ['path', { d: 'M10 21v-6h4v6' }]],
};
const esc = (v) => String(v).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
let sprite = '<svg xmlns="http://www.w3.org/2000/svg" style="display:none" aria-hidden="true">\n';
for (const [id, name] of Object.entries(SPRITE)) {
  const parts = name ? nodes[name] : OWN[id];
  if (!parts) throw new Error(`no icon ${name} for ${id}`);
  const inner = parts
    .map(([tag, attrs]) => `<${tag} ${Object.entries(attrs).filter(([k]) => k !== 'key').map(([k, v]) => `${k}="${esc(v)}"`).join(' ')}/>`)
    .join('');
  sprite += `<symbol id="${id}" viewBox="0 0 24 24">${inner}</symbol>\n`;
}
sprite += '</svg>';
try {
  const index = readFileSync(out('index.html'), 'utf8');
  const next = index.replace(/<!-- sprite -->[\s\S]*<!-- \/sprite -->/, `<!-- sprite -->\n${sprite}\n<!-- /sprite -->`);
  writeFileSync(out('index.html'), next);
} catch (err) {
  if (err.code !== 'ENOENT') throw err;
}
