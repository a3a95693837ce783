// The development stands in a plain browser against the page folder: the
// design-system stand built from the design module with the main page's icon
// sprite, following edits of that module; the orb stand with a control for
// every tuning value, applied to the live orb.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { PAGE_ORIGIN, launchBrowser } from './harness.mjs';
import { staticPage } from './static_pages.mjs';
import { C, R, F } from '../../web/src/ds.js';
import { TUNE } from '../../web/src/orb-math.js';

const shots = process.env.VELMORA_SHOTS || '';
let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

async function openStand(name) {
  const page = await staticPage(browser);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(`${PAGE_ORIGIN}/${name}`);
  await page.waitForFunction(() => document.documentElement.dataset.lab === 'ready', null, { timeout: 15000 });
  await page.evaluate(() => document.fonts.ready);
  return { page, errors };
}

// The font families the page declares and those whose faces it has loaded.
const fontsOf = (page) => page.evaluate(() => {
  const all = [...document.fonts];
  const names = (list) => [...new Set(list.map((f) => f.family.replace(/"/g, '')))].sort();
  return { declared: names(all), loaded: names(all.filter((f) => f.status === 'loaded')) };
});

test('the design-system stand shows every token and builder from the design module, with the icons of the main page', async () => {
  const { page, errors } = await openStand('ds-lab.html');
  try {
    assert.equal(await page.title(), 'Дизайн-система — стенд');
    const tokens = await page.$$eval('[data-token]', (els) => els.map((e) => e.dataset.token));
    assert.deepEqual(tokens, Object.keys(C));
    assert.deepEqual(await page.$$eval('[data-radius]', (els) => els.map((e) => e.dataset.radius)), Object.keys(R));
    assert.deepEqual(await page.$$eval('[data-type]', (els) => els.map((e) => e.dataset.type)), Object.keys(F));
    // Every kind and size of button, enabled and disabled; the disabled ones take no clicks.
    assert.equal(await page.locator('[data-btn]').count(), 3 * 3 * 2);
    assert.equal(await page.$eval('[data-btn="primary"]', (b) => getComputedStyle(b).backgroundColor), 'rgba(120, 222, 250, 0.92)');
    // The sprite came from index.html: its icons draw.
    assert.ok(await page.locator('svg[data-sprite] symbol#i-check').count());
    const box = await page.locator('[data-section="Карточки и отметки"] svg use').first().evaluate((u) => u.closest('svg').getBBox().width);
    assert.ok(box > 0);
    // The stand's controls work as on the screens.
    const sw = page.locator('button[role="switch"][aria-label="Переключатель"]');
    assert.equal(await sw.getAttribute('aria-checked'), 'true');
    await sw.click();
    assert.equal(await sw.getAttribute('aria-checked'), 'false');
    await page.click('[data-select] [role="button"]');
    await page.waitForFunction(() => getComputedStyle(document.querySelector('[data-select] [role="button"] + div')).opacity === '1');
    // The spinner turns with the shared styles' animation.
    assert.equal(await page.$eval('.ui-spin', (e) => e.getAnimations().length), 1);
    assert.deepEqual(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(2, 10, 13)');
    const fonts = await fontsOf(page);
    assert.deepEqual(fonts.declared, ['Golos Text', 'Onest', 'Unbounded']);
    assert.deepEqual(fonts.loaded, ['Onest', 'Unbounded']);
    if (shots) await page.screenshot({ path: `${shots}/ds-lab.png`, fullPage: true });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('the design-system stand reloads itself when the design module changes on the server', async () => {
  const { page, errors } = await openStand('ds-lab.html');
  try {
    const original = readFileSync(new URL('../../web/src/ds.js', import.meta.url), 'utf8');
    let edited = false;
    await page.route('**/src/ds.js', (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: edited ? original + '\n// edited\n' : original }));
    await page.evaluate(() => { window.beforeEdit = true; });
    await page.waitForTimeout(1500);
    assert.equal(await page.evaluate(() => window.beforeEdit), true, 'an unchanged module keeps the page');
    edited = true;
    await page.waitForFunction(() => window.beforeEdit === undefined && document.documentElement.dataset.lab === 'ready', null, { timeout: 10000 });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('the orb stand has a control for every tuning value and applies it to the live orb', async () => {
  const { page, errors } = await openStand('orb-lab.html');
  try {
    assert.equal(await page.title(), 'Шар — стенд подбора');
    assert.deepEqual((await page.$$eval('[data-tune]', (els) => els.map((e) => e.dataset.tune))).sort(), Object.keys(TUNE).sort());
    const gl = await page.evaluate(() => !!window.orb);
    if (gl) {
      // A slider moved by the user changes the orb's own tuning at once.
      const slider = page.locator('input[data-tune="glow"]');
      const { x, y, width, height } = await slider.boundingBox();
      await page.mouse.click(x + width - 2, y + height / 2);
      const glow = await page.evaluate(() => window.orb.tune.glow);
      assert.ok(glow > TUNE.glow, String(glow));
      assert.match(await page.inputValue('#values'), new RegExp(`"glow": ${glow}`));
      await page.click('button:text-is("Сбросить")');
      assert.equal(await page.evaluate(() => window.orb.tune.glow), TUNE.glow);
      await page.click('button[data-phase="done"]');
      await page.waitForFunction(() => window.orb.snapshot().state === 1);
      // A colour well's choice arrives as its input event (the system picker cannot be driven).
      await page.$eval('#tune-cMid', (e) => { e.value = '#ff0000'; e.dispatchEvent(new Event('input')); });
      assert.equal(await page.evaluate(() => window.orb.tune.cMid), '#ff0000');
    } else {
      await page.waitForSelector('#nogl:visible');
    }
    const fonts = await fontsOf(page);
    assert.deepEqual(fonts.declared, ['Golos Text', 'Onest', 'Unbounded']);
    if (shots) await page.screenshot({ path: `${shots}/orb-lab.png`, fullPage: true });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
