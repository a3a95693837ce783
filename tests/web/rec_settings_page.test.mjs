// The recording pages of the settings screen in Chromium against the real
// native side of the test host, with a private PulseAudio server and a private
// X display: hot keys grabbed for real, the sound server's devices and levels,
// the call programs and their rules, dictation's switch and modes.
// Heard on PipeWire too: sound page|calls page
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { TestHost, Window, launchBrowser, pageErrors, waitStored, waitUntil } from './harness.mjs';
import { PREVIEW_STREAM, SoundServer, MIC, MIC_FEED, OUTPUT } from './sound_server.mjs';
import { startXvfb, holdKey } from './x_server.mjs';

const VERSION = /project\(velmora VERSION (\d+\.\d+)/.exec(readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8'))[1];

let host;
let browser;
let sound;
let x;

let root;

before(async () => {
  root = mkdtempSync(path.join(tmpdir(), 'velmora-rec-pages-'));
  mkdirSync(path.join(root, 'pulse-config'), { recursive: true });
  sound = await SoundServer.start(root, path.join(root, 'pulse-config'));
  x = await startXvfb();
  host = await TestHost.start({
    prepare: (dir) => writeFileSync(path.join(dir, 'config.json'), JSON.stringify({
      ui: { notes_seen: VERSION }, onboarding: { completed: true }, dictation: { enabled: true },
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
  if (root) rmSync(root, { recursive: true, force: true });
});

const stored = () => host.storedConfig();
const dig = (o, key) => key.split('.').reduce((v, k) => (v == null ? v : v[k]), o);
const waitToast = (win, text) =>
  win.page.waitForFunction((t) => [...document.querySelectorAll('[role="status"]')].some((e) => e.textContent.includes(t)), text, { timeout: 10000 });

async function openPage(key, options = {}) {
  const win = await Window.open(host, browser, 'main', '/index.html', options);
  await win.page.setViewportSize({ width: 1360, height: 900 });
  await win.page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
  await win.page.evaluate(async () => {
    window.__app = (await import('/src/app.js')).App.instance;
  });
  await win.page.waitForFunction(() => window.__app.state.onboarding != null, null, { timeout: 15000 });
  await win.page.click('button[aria-label="Настройки"]');
  await win.page.click('#settings-nav-' + key);
  await win.page.waitForSelector(`[data-settings-page="${key}"]`);
  return win;
}

describe('hot keys page', () => {
  test('a caught combination is grabbed, one another client holds fails under its row, and the side buttons', async () => {
    const other = await holdKey(x.display, 'F9');
    const win = await openPage('hotkeys');
    try {
      const row = (which) => win.page.locator(`[data-hotkey="${which}"]`);
      await win.page.click('[data-hotkey="rec_stop"] [data-combo]');
      await win.page.waitForSelector('[data-hotkey="rec_stop"] button:text-is("Нажмите комбинацию…")');
      await win.page.keyboard.press('Control+Alt+F8');
      await waitToast(win, 'Назначено: Ctrl + Alt + F8');
      await waitStored(host, 'hotkeys.rec_stop', 'ctrl+alt+F8');
      assert.equal(await row('rec_stop').locator('[data-combo]').textContent(), 'Ctrl + Alt + F8');

      // The desktop's other program holds Ctrl+Alt+F9: the failure stands under that row only.
      await win.page.click('[data-hotkey="rec_pause"] [data-combo]');
      await win.page.keyboard.press('Control+Alt+F9');
      await waitToast(win, 'Горячая клавиша: «Ctrl + Alt + F9» занята другой программой');
      const failure = await row('rec_pause').locator('[data-failure]').textContent();
      assert.match(failure, /^«Ctrl \+ Alt \+ F9» занята другой программой/);
      assert.equal(await row('rec_stop').locator('[data-failure]').count(), 0);

      // The capture key's factory combination: removed, then offered back.
      await row('capture').locator('button:has-text("Снять клавишу")').click();
      await win.page.waitForSelector('[data-hotkey="capture"] [data-combo]:text-is("Не назначена")');
      await waitStored(host, 'hotkeys.capture', 'none');
      await row('capture').locator('button:has-text("Вернуть Shift + Print Screen")').click();
      await win.page.waitForSelector('[data-hotkey="capture"] [data-combo]:text-is("Shift + Print Screen")');
      // Dictation's row never offers removal.
      assert.equal(await row('dictate').locator('button:has-text("Снять клавишу")').count(), 0);
      assert.deepEqual(pageErrors(win), []);
    } finally {
      other.release();
      await win.close();
    }
  });

  test('a lone modifier or an unknown key is refused and nothing is stored', async () => {
    const win = await openPage('hotkeys');
    try {
      const before = dig(stored(), 'hotkeys.record_sound');
      await win.page.click('[data-hotkey="record_sound"] [data-combo]');
      await win.page.keyboard.press('KeyQ');
      await waitToast(win, 'Нужен Ctrl, Alt или Super — либо служебная клавиша: Pause, Insert или F-ряд');
      await win.page.keyboard.press('Control');
      await win.page.keyboard.press('Escape');
      await win.page.waitForFunction(() => window.__app.state.dictationCapture === null);
      assert.equal(dig(stored(), 'hotkeys.record_sound'), before);
      // An unknown key name in the settings is refused by the native side with its sentence.
      const refused = await win.page.evaluate(() => window.__app.backend.invoke('set_hotkey', { which: 'record_sound', combo: 'ctrl+Blorp' })
        .then((st) => st.failures.record_sound, (e) => 'rejected: ' + e));
      assert.match(refused, /неизвестная клавиша|непонятная комбинация/);
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });
});

describe('sound page', () => {
  test('the server\'s microphones, the levels of a tone, and the mixer written on release', async () => {
    const win = await openPage('audio');
    try {
      await win.page.waitForFunction(() => Array.isArray(window.__app.state.onbMicDevices) && window.__app.state.onbMicDevices.length > 0);
      const ids = await win.page.evaluate(() => window.__app.state.onbMicDevices.map((d) => d.id));
      assert.ok(ids.includes(MIC), ids.join(', '));
      // Computer sound: a tone to the output moves the system bar.
      const tone = sound.tone(440, 20, 0.5);
      sound.play(tone, OUTPUT, 'player');
      await win.page.waitForFunction(() => window.__app.state.sysLevel > 0.3, null, { timeout: 30000 });
      await win.page.waitForFunction(() => parseFloat(document.querySelector('[data-meter="sys"]').style.width) > 50, null, { timeout: 5000 });
      // The microphone hears what is played into its feed.
      sound.play(tone, MIC_FEED, 'singer');
      await win.page.waitForFunction(() => window.__app.state.onbMicLevel > 0.3, null, { timeout: 30000 });

      // The slider's number follows the pointer; the value is written on release.
      const slider = win.page.locator('input[type="range"]').nth(1);
      await slider.evaluate((el) => {
        el.value = '150';
        el.dispatchEvent(new Event('input', { bubbles: true }));
      });
      assert.equal(dig(stored(), 'mixer.sys'), undefined, 'nothing written while dragging');
      await slider.evaluate((el) => el.dispatchEvent(new Event('change', { bubbles: true })));
      await waitStored(host, 'mixer.sys', 150);

      // Leaving the page stops both monitors: the levels stop coming.
      await win.page.click('#settings-nav-general');
      await win.page.waitForFunction(() => window.__app.state.sysLevel === 0);
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(await win.page.evaluate(() => window.__app.state.sysLevel), 0);
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });

  test('an unplugged microphone shows the red text and the way back to the system\'s one', async () => {
    const win = await openPage('audio');
    try {
      await win.page.evaluate(() => window.__app.backend.setConfig('audio.mic_device_id', 'unplugged-usb'));
      await win.page.click('#settings-nav-general');
      await win.page.click('#settings-nav-audio');
      await win.page.waitForSelector('text=Выбранный микрофон не подключён — пока пишется микрофон системы.');
      await win.page.click('button:has-text("Оставить этот")');
      await waitStored(host, 'audio.mic_device_id', '');
    } finally {
      await win.close();
    }
  });
});

describe('sound page without a sound server', () => {
  test('the microphone chooser says why it has no list instead of searching forever', async () => {
    const lonely = await TestHost.start({
      prepare: (dir) => writeFileSync(path.join(dir, 'config.json'), JSON.stringify({ onboarding: { completed: true }, ui: { notes_seen: VERSION } })),
      env: { DISPLAY: x.display, PULSE_SERVER: 'unix:' + path.join(tmpdir(), 'velmora-no-sound-server') },
    });
    const win = await Window.open(lonely, browser, 'main');
    try {
      await win.page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
      await win.page.click('button[aria-label="Настройки"]');
      await win.page.click('#settings-nav-audio');
      const chooser = win.page.locator('[data-mic-chooser]');
      // The reason is the sound server's, in the page's typography (no-break spaces after short words).
      await win.page.waitForFunction(() => /Список микрофонов не получен: .+/.test(document.querySelector('[data-mic-chooser]').textContent.replace(/\u00a0/g, ' ')),
        null, { timeout: 30000 });
      assert.equal(await chooser.locator('text=Ищу микрофоны…').count(), 0);
      assert.equal(await chooser.locator('[role="button"]').innerText(), 'Микрофоны не найдены');
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
      await lonely.stop();
    }
  });
});

describe('sound page: filters of new recordings', () => {
  test('the filter buttons show once the chains are read, and the first press opens their dialog', async () => {
    let release;
    const until = new Promise((resolve) => { release = resolve; });
    const win = await openPage('audio', { late: { path: /^\/video_defaults_get$/, until } });
    const page = win.page;
    try {
      // The chains' code is in, the chains are not: a button then would open nothing.
      await page.waitForFunction(() => !!window.__app.videoDefaults && window.__app.state.videoDefaults == null);
      await page.waitForSelector('text=Убирать шум');
      assert.equal(await page.locator('button[aria-label="Фильтры звука: Микрофон"]').count(), 0);
      release();
      await page.click('button[aria-label="Фильтры звука: Микрофон"]');
      const dialog = page.locator('[role="dialog"][aria-label="Фильтры звука записи · Микрофон"]');
      await dialog.locator('text=Новые записи открываются в редакторе с этой цепочкой').waitFor({ timeout: 10000 });
      assert.deepEqual(pageErrors(win), []);
    } finally {
      release();
      await win.close();
    }
  });

  test('a filter added to the microphone\'s default chain is kept, and the test take plays', async () => {
    const win = await openPage('audio');
    const page = win.page;
    try {
      await page.click('button[aria-label="Фильтры звука: Микрофон"]');
      const dialog = page.locator('[role="dialog"][aria-label="Фильтры звука записи · Микрофон"]');
      await dialog.locator('text=Новые записи открываются в редакторе с этой цепочкой').waitFor();
      await dialog.locator('[role="button"]:has-text("Добавить фильтр")').click();
      await dialog.locator('[role="menu"] [role="menuitem"]:text-is("Усиление")').click();
      await dialog.locator('[role="option"][aria-selected="true"]:has-text("Усиление")').waitFor();
      await dialog.locator('button:text-is("Готово")').click();
      await page.waitForSelector('button[aria-label="Фильтры звука: Микрофон"]:has-text("Фильтры: Усиление")');
      await page.waitForSelector('button[aria-label="Фильтры звука: Звук компьютера"]:has-text("Фильтры: Нет")');
      // The chain is the native defaults' one: a new page reads it back.
      await page.waitForFunction(() => window.__app.backend.invoke('video_defaults_get').then((d) => (d?.sound?.filters?.mic || []).length === 1), null, { timeout: 10000 });

      await page.waitForSelector('text=Запишет 5 секунд микрофона и звука компьютера — послушать с фильтрами и без.');
      sound.play(sound.tone(330, 12, 0.4), MIC_FEED, 'speaker');
      await page.click('button[aria-label="Проверить"]');
      await page.waitForSelector('button[aria-label="Записываю 5 секунд…"]');
      await page.waitForSelector('text=Скажите что-нибудь и включите звук на компьютере.');
      // Listening with the filters, then "Без" continues without them. The
      // program plays the take out of an output of its own, closed once the
      // take ran out.
      await page.waitForSelector('button[aria-label="Стоп"]', { timeout: 60000 });
      await waitUntil(() => sound.playing().includes(PREVIEW_STREAM), () => JSON.stringify(sound.playing()));
      await page.click('button:text-is("Без")');
      await page.waitForFunction(() => window.__app.state.defTest.which === 'off' && window.__app.state.defTest.state === 'playing');
      await page.waitForSelector('button[aria-label="Сыграть ещё"]', { timeout: 20000 });
      await waitUntil(() => !sound.playing().includes(PREVIEW_STREAM), () => JSON.stringify(sound.playing()));
      assert.equal(await page.evaluate(() => document.querySelectorAll('audio').length), 0);
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });
});

describe('calls page', () => {
  test('a row\'s pills send all its names, a removed row comes back, the picker lists who holds the microphone', async () => {
    const win = await openPage('calls');
    try {
      const enabled = await win.page.evaluate(() => window.__app.backend.invoke('set_calls_enabled', { enabled: true }).then(() => true, (e) => String(e)));
      assert.equal(enabled, true);
      await win.page.evaluate(() => window.__app.backend.loadCalls());
      await win.page.waitForSelector('[data-call-app="Zoom"]');
      await win.page.click('[data-call-app="Zoom"] button:text-is("Только звук")');
      const rules = () => (stored().calls || {}).rules || {};
      await waitUntil(() => rules()['zoom.exe'] === 'audio' && rules()['cpthost.exe'] === 'audio', () => JSON.stringify(rules()));
      // The row shows its new rule before it is removed, as a user sees it: the removal keeps what the row shows.
      const zoomRule = () => window.__app.state.callsKnownApps.filter((a) => a.title === 'Zoom').every((a) => a.rule === 'audio');
      await win.page.waitForFunction(zoomRule);
      await win.page.click('[data-call-app="Zoom"] button[aria-label="Убрать Zoom из списка"]');
      await win.page.waitForSelector('[data-call-app="Zoom"]', { state: 'detached' });
      await waitToast(win, 'Zoom убран из списка');
      await win.page.click('[role="status"] button:text-is("Вернуть")');
      await win.page.waitForSelector('[data-call-app="Zoom"] button:text-is("Только звук")');
      await win.page.waitForFunction(zoomRule);

      // A program recording from the microphone shows in the picker.
      const holder = sound.play('', MIC, 'zoom', { record: true });
      await new Promise((r) => setTimeout(r, 500));
      await win.page.click('button:text-is("Добавить свою")');
      await win.page.waitForFunction(() => (window.__app.state.callsMicProcesses || []).some((p) => /zoom/i.test(p.exe)), null, { timeout: 10000 });
      holder.kill('SIGKILL');
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });

  test('set_call_rule with no names or an unknown rule is refused and stores nothing', async () => {
    const win = await openPage('calls');
    try {
      const before = JSON.stringify(stored().calls);
      for (const args of [{ exes: [], rule: 'audio' }, { exes: ['zoom.exe'], rule: 'sometimes' }]) {
        const out = await win.page.evaluate((a) => window.__app.backend.invoke('set_call_rule', a).then(() => 'resolved', (e) => String(e)), args);
        assert.notEqual(out, 'resolved', JSON.stringify(args));
      }
      assert.equal(JSON.stringify(stored().calls), before);
    } finally {
      await win.close();
    }
  });
});

describe('screen recording page', () => {
  test('quality, the folders with the free-space line, and a folder that is a file', async (t) => {
    const win = await openPage('recording');
    try {
      await win.page.waitForSelector('[data-quality]');
      await win.page.click('[data-quality] button:has-text("720p")');
      await waitStored(host, 'recording.quality', 'low');
      await win.page.waitForSelector('[data-quality] button[aria-pressed="true"]:has-text("720p")');
      await win.page.waitForFunction(() => /^Свободно \d+\u00a0ГБ — примерно .+ в\u00a0720p\.$/.test(document.querySelector('[data-free]').textContent));
      // A quality that is no preset reads as the middle one.
      await win.page.evaluate(() => window.__app.backend.setConfig('recording.quality', 'ultra').then(() => window.__app.backend.loadRecording()));
      await win.page.waitForSelector('[data-quality] button[aria-pressed="true"]:has-text("1080p")');
      // A folder setting that names a file: the page says the folder is not there.
      const file = path.join(host.home, 'not-a-folder');
      writeFileSync(file, 'x');
      await win.page.evaluate((f) => window.__app.backend.setConfig('recording.dir', f).then(() => window.__app.backend.loadRecording()), file);
      await win.page.waitForSelector('[data-free]:text-is("Папки нет — выберите другую.")');
      await win.page.click('button:text-is("Вернуть папку по умолчанию")');
      await waitStored(host, 'recording.dir', '');
      // Switches write their keys and read the information again.
      await win.page.click('[data-row="Быстрая запись"] [role="switch"]');
      await waitStored(host, 'recording.one_file', true);
      await win.page.waitForSelector('text=В быстрой записи редактор не открывается.');
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });
});

describe('dictation page', () => {
  test('the switch and the modes', async () => {
    const win = await openPage('dictation');
    try {
      await win.page.waitForSelector('[data-row="Голосовой ввод"] [role="switch"][aria-checked="true"]');
      await win.page.click('button:text-is("Удержанием")');
      await waitStored(host, 'dictation.mode', 'hold');
      await win.page.waitForSelector('text=Запись идёт, пока клавиша зажата. Отпустили — текст вставился.');
      await win.page.click('[data-row="Голосовой ввод"] [role="switch"]');
      await waitStored(host, 'dictation.enabled', false);
      await win.page.waitForSelector('button:text-is("Удержанием")', { state: 'detached' });
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });
});
