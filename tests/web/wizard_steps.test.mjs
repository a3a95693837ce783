// The first-run wizard's dictation and calls steps in Chromium against the real
// native side of the test host, on a private X display and PulseAudio server:
// what each step shows, what it stores, and that finishing the wizard grabs the
// hot key picked on the way and starts the folder watch the wizard held back.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { TestHost, Window, launchBrowser, pageErrors, waitUntil } from './harness.mjs';
import { SoundServer, MIC, MIC_FEED } from './sound_server.mjs';
import { ctrlAltKeyFree, startXvfb } from './x_server.mjs';

const root = mkdtempSync(path.join(tmpdir(), 'velmora-wizard-'));
const watched = path.join(root, 'Входящие');
let host;
let browser;
let sound;
let x;

before(async () => {
  mkdirSync(path.join(root, 'pulse-config'), { recursive: true });
  mkdirSync(watched, { recursive: true });
  sound = await SoundServer.start(root, path.join(root, 'pulse-config'));
  x = await startXvfb();
  host = await TestHost.start({
    // A clean install as start-up leaves it: the wizard is due, and the folder watch waits for it.
    prepare: (dir) => writeFileSync(path.join(dir, 'config.json'), JSON.stringify({
      onboarding: { completed: false }, watch_folder: watched, watch_enabled: true,
    })),
    env: { DISPLAY: x.display, ...sound.env },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await x?.stop();
  await sound?.stop();
  rmSync(root, { recursive: true, force: true });
});

const stored = () => JSON.parse(readFileSync(path.join(host.dataDir, 'config.json'), 'utf8'));
const dig = (o, key) => key.split('.').reduce((v, k) => (v == null ? v : v[k]), o);
const waitStored = (key, want) => waitUntil(() => JSON.stringify(dig(stored(), key)) === JSON.stringify(want), () => `${key}: ${JSON.stringify(dig(stored(), key))}`);
const log = () => readFileSync(path.join(host.dataDir, 'logs', 'app.log'), 'utf8');
const wizard = '[role="dialog"][aria-label="Настройка приложения"]';
const onStep = (page, step) => page.waitForSelector(`${wizard}[data-step="${step}"]`, { timeout: 15000 });

test('the dictation and calls steps show and store their choices; finishing grabs the key and starts the watch', async () => {
  const win = await Window.open(host, browser, 'main');
  const page = win.page;
  try {
    await page.setViewportSize({ width: 1360, height: 900 });
    await page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
    await onStep(page, 'features');
    await page.click('[data-feature="dict"]');
    await waitStored('dictation.enabled', true);
    await page.click('[data-feature="calls"]');
    await waitStored('calls.enabled', true);
    await page.click(`${wizard} button[data-primary]`);

    // Dictation: the key, how to hold it, and the microphone of the sound server with its level.
    await onStep(page, 'dict');
    const dialog = page.locator(wizard);
    for (const text of ['Диктовка', 'Текст встанет там, где стоит курсор — в любом приложении.', 'Горячая клавиша', 'Как держать', 'Микрофон']) {
      await dialog.locator(`text=${text}`).first().waitFor();
    }
    await dialog.locator('text=Держите — пишет, пока держите. Коротко нажали — пишет до второго нажатия.').waitFor();
    await page.evaluate(async () => {
      window.__app = (await import('/src/app.js')).App.instance;
    });
    await page.waitForFunction((mic) => (window.__app.state.onbMicDevices || []).some((d) => d.id === mic), MIC);
    await dialog.locator('text=Скажите что-нибудь — полоска должна дёрнуться').waitFor();
    sound.play(sound.tone(440, 20, 0.5), MIC_FEED, 'singer');
    await dialog.locator('text=Слышно — микрофон работает').waitFor({ timeout: 30000 });

    assert.equal(ctrlAltKeyFree(x.display, 'F7'), true, 'nobody holds Ctrl+Alt+F7 yet');
    await dialog.locator('button:text-is("Изменить")').click();
    await dialog.locator('text=Клавиша или комбинация…').waitFor();
    await page.keyboard.press('Control+Alt+F7');
    await dialog.locator('kbd:text-is("F7")').first().waitFor();
    await waitStored('dictation.hotkey', 'ctrl+alt+F7');
    // While the wizard is due the program grabs no key: the combination is still free.
    assert.equal(ctrlAltKeyFree(x.display, 'F7'), true, 'no key is grabbed before the wizard ends');
    await dialog.locator('button:text-is("Удержанием")').click();
    await waitStored('dictation.mode', 'hold');
    await dialog.locator('text=Запись идёт, пока клавиша зажата. Отпустили — текст вставился.').waitFor();
    await page.click(`${wizard} button[data-primary]:text-is("Дальше")`);

    // Calls: no program is ticked on a clean install; "Дальше" then keeps the step
    // with the red line; a ticked program gets the wizard's rule, then the one chosen.
    await onStep(page, 'calls');
    for (const text of ['Ассистент звонков', 'Сам замечает созвон, записывает и расшифровывает его.', 'Когда начался созвон', 'Программы для звонков']) {
      await dialog.locator(`text=${text}`).first().waitFor();
    }
    assert.equal(await dialog.locator('text=Микрофон').count(), 0, 'the microphone was chosen on the dictation step');
    await dialog.locator('text=Ничего не выбрано').waitFor();
    await page.click(`${wizard} button[data-primary]:text-is("Дальше")`);
    await dialog.locator('text=Выберите хотя бы одну — иначе записывать нечего.').waitFor();
    assert.equal(await page.getAttribute(wizard, 'data-step'), 'calls');

    await dialog.locator('text=Ничего не выбрано').click();
    await dialog.locator('div:has(> span:text-is("Zoom"))').last().click();
    await dialog.locator('span:text-is("Zoom")').first().waitFor();
    const rules = () => (stored().calls || {}).rules || {};
    await waitUntil(() => rules()['zoom.exe'] === 'ask' && rules()['cpthost.exe'] === 'ask', () => JSON.stringify(rules()));
    await dialog.locator('text=Похоже, идёт созвон').waitFor();
    await dialog.locator('button:text-is("Только звук")').click();
    await waitUntil(() => rules()['zoom.exe'] === 'audio' && rules()['cpthost.exe'] === 'audio', () => JSON.stringify(rules()));
    await waitStored('calls.trigger', 'auto');
    await dialog.locator('text=Идёт запись').waitFor();
    assert.equal(await dialog.locator('text=Выберите хотя бы одну — иначе записывать нечего.').count(), 0);
    await page.click(`${wizard} button[data-primary]:text-is("Дальше")`);

    // The last step: the models are missing here, so finishing skips the rest of the setup.
    await onStep(page, 'done');
    assert.ok(!log().includes('слежу за папкой'), 'the folder watch waits for the wizard');
    await page.click(`${wizard} button[data-primary]:text-is("Завершить настройку")`);
    await page.waitForSelector(wizard, { state: 'detached' });
    await waitStored('onboarding.completed', true);
    await waitUntil(() => !ctrlAltKeyFree(x.display, 'F7'), () => 'the dictation key is grabbed once the wizard ends');

    // The folder watch runs now: a video put into the folder goes to the job queue.
    await waitUntil(() => log().includes(`слежу за папкой: ${watched}`), log);
    const clip = path.join(watched, 'Встреча.mp4');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10:duration=1', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', clip]);
    await waitUntil(() => log().includes(`в очередь (watch, transcribe): ${clip}`), log, 30000);
    assert.deepEqual(pageErrors(win), []);
  } finally {
    await win.close();
  }
});
