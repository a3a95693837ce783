// The look of the overlay pages against the real native side: each loads the
// token sheet and the fonts its page is served with, draws its text in Onest
// and its buttons and highlights in the app's one accent, with nothing left
// of a system font, blue buttons or teal. Also: every animation a page module
// names is defined once in the shared styles. VELMORA_SHOTS=<folder> keeps a
// picture of each page in the state the test drove it to.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { TestHost, Window, launchBrowser } from './harness.mjs';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
const shots = process.env.VELMORA_SHOTS || '';
const ACCENT = 'rgba(120, 222, 250, 0.92)';
const ON_ACCENT = 'rgba(3, 28, 38, 0.85)';
const ALL = ['Golos Text', 'Onest', 'Unbounded'];

let host;
let browser;
let main;

before(async () => {
  host = await TestHost.start();
  browser = await launchBrowser();
  main = await Window.open(host, browser, 'main', '/index.html', { quiet: true });
  await main.page.waitForFunction(() => document.documentElement.dataset.bridge === 'ready');
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

const drag = async (page, from, to) => {
  await page.mouse.move(...from);
  await page.mouse.down();
  await page.mouse.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
  await page.mouse.move(...to);
  await page.mouse.up();
};

// Each overlay window as the native side makes it, brought by its events or by
// the user's hand into a state that shows its controls. `accent` names the
// element drawn in the accent and the property that carries it.
const PAGES = [
  {
    label: 'call', address: '/call.html', size: [380, 140], fonts: ALL, text: true,
    drive: async (win) => {
      await win.page.waitForFunction(() => document.documentElement.dataset.ready === '1');
      host.emit('call:detected', { ask: true, app: 'Zoom', exe: 'zoom.exe' }, 'call');
      await win.page.waitForSelector('#actions button.primary:text-is("Только звук")');
      await win.page.click('#actions .more');
      await win.page.waitForSelector('.menu.open');
    },
    primary: '#actions button.primary',
  },
  {
    label: 'dictation', address: '/dictation.html', size: [160, 160], fonts: ALL, text: false,
    drive: async (win) => {
      await win.page.waitForFunction(() => document.documentElement.dataset.bridge === 'ready');
      host.emit('dictation:state', { phase: 'listening' }, 'dictation');
      await win.page.waitForSelector('#wrap.shown');
    },
  },
  {
    label: 'capture', address: '/capture.html', size: [588, 316], fonts: ['Golos Text', 'Onest'], text: true,
    drive: async (win) => {
      await win.page.waitForFunction(() => document.documentElement.dataset.bridge === 'ready');
      await win.page.waitForSelector('.group.on');
    },
    accent: ['.group.on', 'color', 'rgba(120, 222, 250, 0.95)'],
  },
  {
    label: 'capture-pick-0', address: '/pick.html', size: [1280, 720], fonts: ['Onest'], text: true,
    drive: async (win) => {
      await win.page.waitForFunction(() => document.documentElement.dataset.bridge === 'ready');
      host.emit('pick:hover', { kind: 'window', hint: 'Нажмите на окно для записи', rect: { x: 200, y: 120, w: 700, h: 420 },
        unit: 1, top: 0, label: 'Текстовый редактор', sub: 'заметки.txt' }, 'capture-pick-0');
      await win.page.waitForFunction(() => document.getElementById('frame').style.display === 'block');
    },
    accent: ['#frame', 'borderTopColor', ACCENT],
  },
  {
    label: 'region-0', address: '/region.html', size: [1280, 720], fonts: ['Onest'], text: true,
    drive: async (win) => {
      await win.page.waitForFunction(() => document.documentElement.dataset.bridge === 'ready');
      // Drawn to be adjusted, not recorded at once.
      host.emit('region:reset', { label: 'region-0', instant: false, max_h: 1080, origin: { x: 0, y: 0 }, top: 0 });
      await win.page.waitForSelector('#hint-text:text-is("Выделите область, потом поправьте рамку")');
      await drag(win.page, [300, 200], [900, 560]);
      await win.page.waitForSelector('#bar button.primary:visible');
    },
    primary: '#bar button.primary',
    accent: ['.handle', 'borderTopColor', ACCENT],
  },
  {
    label: 'rec', address: '/rec.html', size: [400, 210], fonts: ALL, text: true,
    drive: async (win) => {
      await win.page.waitForFunction(() => document.documentElement.dataset.bridge === 'ready');
      host.emit('rec:view', { view: 'error', text: 'Не удалось создать папку записей.' }, 'rec');
      await win.page.waitForSelector('#buttons button:text-is("Настройки записи")');
    },
    primary: '#buttons button.primary',
    display: 'h1',
  },
  {
    label: 'campreview', address: '/campreview.html', size: [320, 180], fonts: ['Onest'], text: true,
    drive: async (win) => {
      await win.page.waitForFunction(() => document.documentElement.dataset.bridge === 'ready');
      await win.page.hover('#card');
    },
  },
  {
    label: 'regionframe', address: '/frame.html?soon', size: [646, 366], fonts: ['Onest'], text: false,
    drive: async (win) => win.page.waitForFunction(() => document.documentElement.dataset.bridge),
    accent: ['#line', 'borderTopColor', 'rgba(120, 222, 250, 0.95)'],
  },
];

// What a page drew with: colours of every element, font families, animations,
// the keyframes its sheets define, its fonts and the token sheet's values.
const survey = (page) => page.evaluate(() => {
  const props = ['color', 'backgroundColor', 'borderTopColor', 'borderBottomColor', 'outlineColor', 'boxShadow', 'stroke', 'fill'];
  const colours = new Set();
  const families = new Set();
  const animations = new Set();
  for (const el of document.querySelectorAll('*')) {
    const s = getComputedStyle(el);
    for (const p of props) colours.add(s[p]);
    families.add(s.fontFamily);
    for (const name of s.animationName.split(',')) if (name.trim() !== 'none') animations.add(name.trim());
  }
  const keyframes = [];
  for (const sheet of document.styleSheets) {
    for (const rule of sheet.cssRules) if (rule.type === CSSRule.KEYFRAMES_RULE) keyframes.push(rule.name);
  }
  const fonts = [...document.fonts];
  const names = (list) => [...new Set(list.map((f) => f.family.replace(/"/g, '')))].sort();
  return {
    colours: [...colours].join(' | '), families: [...families], animations: [...animations], keyframes,
    declared: names(fonts), loaded: names(fonts.filter((f) => f.status === 'loaded')),
    cyan: getComputedStyle(document.documentElement).getPropertyValue('--cyan').trim(),
    ink: getComputedStyle(document.documentElement).getPropertyValue('--ink').trim(),
    body: getComputedStyle(document.body).fontFamily,
  };
});

const css = (page, selector, prop) => page.$eval(selector, (e, p) => getComputedStyle(e)[p], prop);

describe('overlay pages in the look of the app', () => {
  for (const p of PAGES) {
    test(`${p.label}: tokens, fonts and the accent`, async () => {
      if (p.label === 'rec') await main.page.evaluate(() => window.__VL__.core.invoke('rec_show_pick'));
      if (p.label === 'region-0') await main.page.evaluate(() => window.__VL__.core.invoke('rec_show_region'));
      const win = await Window.open(host, browser, p.label, p.address);
      try {
        await win.page.setViewportSize({ width: p.size[0], height: p.size[1] });
        await p.drive(win);
        await win.page.evaluate(() => document.fonts.ready);
        const s = await survey(win.page);
        assert.equal(s.cyan, '120, 222, 250', 'the token sheet is loaded');
        assert.equal(s.ink, '234, 249, 255');
        assert.deepEqual(s.declared, p.fonts);
        assert.match(s.body, /^Onest, "Golos Text"/);
        if (p.text) assert.ok(s.loaded.includes('Onest'), `Onest drawn: ${s.loaded}`);
        assert.ok(!s.families.some((f) => /system-ui/.test(f)), s.families.join(' | '));
        // Nothing of the old look: the blue buttons, the teal accent, the grey text colours.
        for (const old of ['61, 123, 253', '94, 234, 212', '230, 237, 240', '232, 238, 242', '154, 167, 173', '125, 138, 145']) {
          assert.ok(!s.colours.includes(old), `${old} in ${p.label}`);
        }
        for (const name of s.animations) assert.ok(s.keyframes.includes(name), `animation ${name} is defined`);
        if (p.primary) {
          assert.equal(await css(win.page, p.primary, 'backgroundColor'), ACCENT);
          assert.equal(await css(win.page, p.primary, 'color'), ON_ACCENT);
        }
        if (p.accent) assert.equal(await css(win.page, p.accent[0], p.accent[1]), p.accent[2]);
        if (p.display) assert.match(await css(win.page, p.display, 'fontFamily'), /^Unbounded/);
        if (shots) await win.page.screenshot({ path: path.join(shots, `overlay-${p.label}.png`), omitBackground: true });
        assert.deepEqual(win.errors, []);
      } finally {
        await win.close();
      }
    });
  }
});

// Names of the key-frame animations the page modules put in their styles.
function animationsOfModules() {
  const files = [];
  const walk = (dir) => {
    for (const f of readdirSync(dir)) {
      const p = path.join(dir, f);
      if (statSync(p).isDirectory()) walk(p);
      else if (p.endsWith('.js')) files.push(p);
    }
  };
  walk(path.join(web, 'src'));
  const used = new Map();
  for (const file of files) {
    for (const value of readFileSync(file, 'utf8').matchAll(/animation:\s*([^,}]*)/g)) {
      for (const m of value[1].matchAll(/['"`]([A-Za-z][\w-]*)[\s'"`]/g)) {
        if (m[1] !== 'none') used.set(m[1], path.relative(web, file));
      }
    }
  }
  return used;
}

test('every animation a page module names is defined once in the shared styles', () => {
  const defined = [...readFileSync(path.join(web, 'styles.css'), 'utf8').matchAll(/@keyframes\s+([\w-]+)/g)].map((m) => m[1]);
  const used = animationsOfModules();
  assert.ok(used.has('ui-spin') && used.has('spin'), [...used.keys()].join());
  for (const [name, file] of used) assert.equal(defined.filter((d) => d === name).length, 1, `${name} of ${file}`);
});
