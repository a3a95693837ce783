// The dictation orb: its arithmetic on its own, and the page in Chromium
// driven by the run's events; where nothing composites, the reach the page
// tells the native side holds everything the orb draws, at rest and loud.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { BANDS, TUNE, ease, easeFactors, flash, hexColour, hideDelay, norm, shapeBands, stateCode } from '../../web/src/orb-math.js';
import { TestHost, Window, launchBrowser } from './harness.mjs';

describe('orb arithmetic', () => {
  test('silence stays exactly zero and full voice is bounded', () => {
    assert.equal(norm(TUNE, 0), 0);
    assert.equal(norm(TUNE, -1), 0);
    assert.equal(norm(TUNE, NaN), 0);
    assert.ok(norm(TUNE, 0.01) > 0.01, 'quiet input is lifted');
    assert.ok(Math.abs(norm(TUNE, 1) - (0.8 + 0.2 * 0.96)) < 1e-12);
    assert.ok(norm(TUNE, 5) <= 1);
    let shown = 0;
    const f = easeFactors(TUNE, 1 / 60);
    for (let i = 0; i < 600; i++) shown = ease(shown, norm(TUNE, 0), f);
    assert.equal(shown, 0);
  });

  test('smoothing is as fast per second at 120 Hz as at 60 Hz', () => {
    const run = (hz) => {
      let v = 0;
      const f = easeFactors(TUNE, 1 / hz);
      for (let i = 0; i < hz / 2; i++) v = ease(v, 1, f);
      return v;
    };
    assert.ok(Math.abs(run(60) - run(120)) < 1e-9);
    const fall = (hz) => {
      let v = 1;
      const f = easeFactors(TUNE, 1 / hz);
      for (let i = 0; i < hz / 2; i++) v = ease(v, 0, f);
      return v;
    };
    assert.ok(Math.abs(fall(60) - fall(120)) < 1e-9);
    assert.ok(fall(60) > 1 - run(60), 'release is slower than attack');
  });

  test('any band array fills 24 bands with its last value', () => {
    const twelve = Array.from({ length: 12 }, (_, i) => i / 12);
    const out = shapeBands(twelve);
    assert.equal(out.length, BANDS);
    for (let i = 12; i < 24; i++) assert.equal(out[i], 11 / 12);
    assert.deepEqual(shapeBands([2, -1, null, 'x']).slice(0, 4), [1, 0, 0, 0]);
    assert.equal(shapeBands([]), null);
    assert.equal(shapeBands('no'), null);
  });

  test('states, colours, flash and the fade delays', () => {
    assert.deepEqual(['done', 'failed', 'listening', 'thinking', undefined].map(stateCode), [1, 2, 0, 0, 0]);
    assert.deepEqual(hexColour('#fff'), [1, 1, 1]);
    assert.deepEqual(hexColour('#5ff778').map((v) => Math.round(v * 255)), [0x5f, 0xf7, 0x78]);
    assert.equal(flash(TUNE, 0), 0);
    assert.equal(flash(TUNE, TUNE.flashRise), 1);
    assert.ok(Math.abs(flash(TUNE, TUNE.flashRise + 0.5) - Math.exp(-2)) < 1e-12);
    assert.deepEqual(['done', 'failed', 'listening'].map(hideDelay), [900, 2600, null]);
  });
});

describe('orb page', () => {
  let host;
  let browser;
  before(async () => {
    host = await TestHost.start();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('follows the run and sends its two commands', async () => {
    const win = await Window.open(host, browser, 'dictation', '/dictation.html');
    try {
      await win.page.waitForFunction(() => document.documentElement.dataset.bridge === 'ready', null, { timeout: 10000 });
      host.emit('dictation:state', { phase: 'listening', text: '', interim: '', note: '', app: '' });
      await win.page.waitForFunction(() => document.getElementById('wrap').classList.contains('shown'));
      const gl = await win.page.evaluate(() => !!window.orb);
      if (gl) {
        host.emit('dictation:level', { level: 0, wave: [], bands: Array.from({ length: 12 }, (_, i) => (i + 1) / 12) });
        await win.page.waitForFunction(() => window.orb.snapshot().want[23] === 1);
        await win.page.waitForTimeout(300);
        const snap = await win.page.evaluate(() => window.orb.snapshot());
        assert.equal(snap.shown, 0, 'a level of 0 stays 0');
        assert.equal(snap.want.length, 24);
        for (let i = 11; i < 24; i++) assert.equal(snap.want[i], 1);
        assert.ok(snap.bands[23] > 0);
        assert.equal(snap.active, true);
      }
      await win.page.click('#orb');
      host.emit('dictation:state', { phase: 'done', text: 'Речь', interim: '', note: '', app: 'x' });
      await new Promise((r) => setTimeout(r, 1500));
      const keys = host.calls.filter((c) => c.label === 'dictation').map((c) => c.key);
      assert.ok(keys.includes('dictation_stop'), keys.join(','));
      assert.ok(keys.includes('dictation_overlay_hide'), keys.join(','));
      assert.equal(await win.page.evaluate(() => document.getElementById('wrap').classList.contains('shown')), false);
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
    }
  });

  // Every pixel the orb draws (alpha above 2/255) lies within `radius` CSS
  // pixels of its middle: counted on the frame the orb has just drawn.
  const drawnOutside = (page, radius) => page.evaluate((r) => new Promise((done) => requestAnimationFrame(() => {
    const gl = document.querySelector('#orb canvas');
    const copy = document.createElement('canvas');
    copy.width = gl.width;
    copy.height = gl.height;
    const ctx = copy.getContext('2d');
    ctx.drawImage(gl, 0, 0);
    const { data } = ctx.getImageData(0, 0, gl.width, gl.height);
    const scale = gl.width / gl.clientWidth;
    let outside = 0, inside = 0;
    for (let y = 0; y < gl.height; y++) {
      for (let x = 0; x < gl.width; x++) {
        if (data[(y * gl.width + x) * 4 + 3] <= 2) continue;
        const d = Math.hypot(x + 0.5 - gl.width / 2, y + 0.5 - gl.height / 2) / scale;
        if (d > r) outside++; else inside++;
      }
    }
    done({ outside, inside });
  })), radius);

  test('shaped, it tells how far the orb reaches and draws nothing beyond', async () => {
    const win = await Window.open(host, browser, 'dictation', '/dictation.html?shaped');
    // The radius the page sent last.
    const said = () => win.page.evaluate(() => document.documentElement.dataset.reach);
    const last = async () => Number(await said());
    try {
      await win.page.waitForFunction(() => document.documentElement.dataset.bridge === 'ready', null, { timeout: 10000 });
      // The desktop's picture from beneath the window is drawn beneath the
      // orb in place of a dark disc of its own.
      const white = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4//8/AAX+Av4N70a4AAAAAElFTkSuQmCC';
      host.emit('dictation:backdrop', { backdrop: white });
      await win.page.waitForFunction(() => document.documentElement.classList.contains('backdrop'), null, { timeout: 5000 });
      assert.equal(await win.page.evaluate(() => getComputedStyle(document.getElementById('orb')).backgroundColor), 'rgba(0, 0, 0, 0)');
      assert.match(await win.page.evaluate(() => getComputedStyle(document.body).backgroundImage), /^url\("data:image\/png/);
      host.emit('dictation:state', { phase: 'listening' });
      await win.page.waitForFunction(() => document.getElementById('wrap').classList.contains('shown'));
      await win.page.waitForTimeout(500);
      const keys = host.calls.filter((c) => c.page === win.id).map((c) => c.key);
      assert.ok(keys.indexOf('dictation_orb_radius') >= 0, keys.join(','));
      assert.ok(keys.indexOf('dictation_orb_radius') < keys.indexOf('overlay_painted'), `the reach comes before the shape shows: ${keys.join(',')}`);
      if (!(await win.page.evaluate(() => !!window.orb))) return;

      const loud = Array.from({ length: 24 }, () => 1);
      for (let i = 0; i < 20; i++) {
        host.emit('dictation:level', { level: 1, bands: loud });
        await win.page.waitForTimeout(90);
      }
      const talking = await last();
      assert.ok(talking >= 76 && talking <= 80, `talking the orb reaches ${talking}`);
      const big = await drawnOutside(win.page, talking);
      assert.equal(big.outside, 0, `drawn beyond ${talking} while talking`);
      assert.ok(big.inside > 1000, 'the orb is drawn');

      for (let i = 0; i < 60 && (await last()) > 56; i++) {
        host.emit('dictation:level', { level: 0, bands: [0] });
        await win.page.waitForTimeout(90);
      }
      await win.page.waitForTimeout(300);
      const rest = await last();
      assert.ok(rest >= 48 && rest <= 56, `at rest the orb reaches ${rest}: ${await said()}`);
      const quiet = await drawnOutside(win.page, rest);
      assert.equal(quiet.outside, 0, `drawn beyond ${rest} at rest`);
      assert.ok(quiet.inside > 1000, 'the orb is drawn at rest');
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
    }
  });
});
