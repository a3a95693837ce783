// The settings screen, its actions and the first-run wizard end to end: the
// real page modules in Chromium against the real native side of the test host
// on a temporary data folder. The screens are mounted by a small stand-in of
// the main component (only in this test), so they run whatever the main page
// composes around them. Checks that need a native command the build does not
// answer yet are skipped with the command's name.
import assert from 'node:assert/strict';
import { readFileSync, copyFileSync, readdirSync, statSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { TestHost, Window, launchBrowser } from './harness.mjs';

const STAND_IN = readFileSync(new URL('./stand_in_main.js', import.meta.url), 'utf8');
const UNBUILT = 'Эта функция пока недоступна в этой версии программы';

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

// Mounts the settings screen and the wizard with the real bridge, state and actions
// (the same stand-in the window pictures use).
async function mount(win, { width = 1360 } = {}) {
  await win.page.setViewportSize({ width, height: 900 });
  await win.page.waitForFunction(() => !!window.__VL__, null, { timeout: 10000 });
  await win.page.evaluate(`(async () => {${STAND_IN}})()`);
  await win.page.waitForSelector('[data-screen="settings"]');
}

const built = (win, cmd, args = {}) =>
  win.page.evaluate(([c, a]) => window.__VL__.core.invoke(c, a).then(() => true, (e) => !String(e).startsWith('Эта функция пока недоступна')), [cmd, args]);

const toasts = (win) => win.page.$$eval('[data-toast]', (els) => els.map((e) => [e.dataset.toast, e.textContent]));
const waitToast = (win, text) =>
  win.page.waitForFunction((t) => [...document.querySelectorAll('[data-toast]')].some((e) => e.textContent.includes(t)), text, { timeout: 10000 });
const page = (win, key) => win.page.click('#settings-nav-' + key);
const switchOf = (win, title) => win.page.locator(`[data-row="${title}"] [role="switch"]`);
// Script errors of the page; refused commands also log their failed request, which is expected here.
const pageErrors = (win) => win.errors.filter((e) => !e.includes('Failed to load resource'));
const dataDir = () => path.join(host.home, 'data', 'Velmora');

async function openMain() {
  const win = await Window.open(host, browser, 'main');
  await mount(win);
  return win;
}

describe('settings screen', () => {
  test('menu, search and the pages that are not there yet', async () => {
    const win = await openMain();
    try {
      for (const label of ['Общее', 'Горячие клавиши', 'Расшифровка', 'Спикеры', 'Память', 'Скорость', 'Продвинутое', 'Облачные']) {
        assert.ok(await win.page.locator('nav[aria-label="Разделы настроек"] >> text=' + label).count(), label);
      }
      await win.page.fill('input[aria-label="Поиск по настройкам"]', 'корзина');
      assert.deepEqual(await win.page.$$eval('nav button[id^="settings-nav-"]', (b) => b.map((x) => x.id)), ['settings-nav-general']);
      await win.page.fill('input[aria-label="Поиск по настройкам"]', 'абракадабра');
      await win.page.waitForSelector('text=Ничего не нашлось.', { timeout: 5000 });
      await win.page.click('button[aria-label="Очистить"]');
      // Language-model pages wait for their settings; pages drawn elsewhere show their heading only.
      await page(win, 'cloud');
      await win.page.waitForSelector('[data-settings-page="cloud"] >> text=Загружаю настройки…');
      await page(win, 'hotkeys');
      await win.page.waitForSelector('[data-settings-page="hotkeys"] h2:text-is("Горячие клавиши")');
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });

  test('a refused system switch goes back with its toast; a refused settings write keeps the value', async () => {
    const win = await openMain();
    try {
      const sw = switchOf(win, 'Автозапуск при старте Windows');
      await sw.click();
      const refused = await win.page.evaluate(() => window.__VL__.core.invoke('set_autostart', { enabled: true }).then(() => '', (e) => String(e)));
      if (refused) {
        await waitToast(win, 'Автозапуск: ' + refused.slice(0, 40));
        await win.page.waitForFunction(() => window.__t.state.autostart === false);
        assert.equal(await sw.getAttribute('aria-checked'), 'false');
      } else {
        await win.page.waitForFunction(() => window.__t.state.autostart === true);
      }
      // A settings key: the page keeps what was chosen, the refusal is shown.
      const writes = await built(win, 'set_config_value', { key: 'ui.probe', value: 1 });
      await switchOf(win, 'Анимация фона').click();
      await win.page.waitForFunction(() => window.__t.state.bgAnimated === false);
      if (!writes) await waitToast(win, UNBUILT + ' (set_config_value)');
    } finally {
      await win.close();
    }
  });

  test('each kind of setting survives a reload and a restart of the host', async (t) => {
    let win = await openMain();
    try {
      const missing = [];
      for (const [cmd, args] of [['get_config', {}], ['get_settings', {}], ['set_config_value', { key: 'ui.probe', value: 1 }],
        ['set_setting', { key: 'match_threshold', value: 90 }]]) {
        if (!(await built(win, cmd, args))) missing.push(cmd);
      }
      if (missing.length) {
        t.skip('не собраны: ' + missing.join(', '));
        return;
      }
      // Without every command of the page's initial load the stored values are
      // read back through the same commands the load uses.
      let fullLoad = true;
      for (const cmd of ['get_integrations', 'list_models', 'models_status']) if (!(await built(win, cmd))) fullLoad = false;
      await page(win, 'compression');
      await win.page.click('button:text-is("1080p")');
      await win.page.click('button:text-is("AV1")');
      await win.page.fill('input[aria-label="Суффикс имени сжатого файла"]', '_small');
      await switchOf(win, 'Аппаратное ускорение').click();
      await page(win, 'speakers');
      await win.page.evaluate(() => window.__t.commitVoiceThreshold(60));
      await page(win, 'general');
      await win.page.click('button:text-is("Рядом с исходником")');
      await win.page.fill('input[aria-label="Имя файла"]', '{name}-{date}');
      await win.page.waitForTimeout(300);
      const expect = async (w) => {
        if (!fullLoad) {
          const stored = await w.page.evaluate(async () => {
            const c = await window.__VL__.core.invoke('get_config');
            const st = await window.__VL__.core.invoke('get_settings');
            return [String(c.compression.height), c.compression.codec, c.compression.suffix, c.compression.hardware, st.match_threshold, c.output.dest, c.output.naming];
          });
          assert.deepEqual(stored, ['1080', 'av1', '_small', false, 60, 'near', '{name}-{date}']);
          return;
        }
        await w.page.waitForFunction(() => window.__t.state.codec === 'av1', null, { timeout: 10000 });
        const s = await w.page.evaluate(() => {
          const x = window.__t.state;
          return [x.qualityDef, x.codec, x.suffixTemplate, x.nvenc, x.voiceThreshold, x.destMode, x.namingTemplate];
        });
        assert.deepEqual(s, ['1080', 'av1', '_small', false, 60, 'near', '{name}-{date}']);
      };
      await win.page.reload();
      await mount(win);
      await expect(win);
      await win.close();
      win = null;
      // A new host process on the same settings file.
      const again = await TestHost.start();
      try {
        const dir = path.join(again.home, 'data', 'Velmora');
        mkdirSync(dir, { recursive: true });
        copyFileSync(path.join(dataDir(), 'config.json'), path.join(dir, 'config.json'));
        const w2 = await Window.open(again, browser, 'main');
        try {
          await mount(w2);
          await expect(w2);
        } finally {
          await w2.close();
        }
      } finally {
        await again.stop();
      }
    } finally {
      if (win) await win.close();
    }
  });
});

describe('storage and speed pages', () => {
  test('the storage page shows the sizes of the files on disk', async () => {
    const win = await openMain();
    try {
      const logs = path.join(dataDir(), 'logs');
      mkdirSync(logs, { recursive: true });
      writeFileSync(path.join(logs, 'big.log'), Buffer.alloc(3_000_000, 1));
      const bytes = readdirSync(logs).reduce((n, f) => n + statSync(path.join(logs, f)).size, 0);
      await page(win, 'storage');
      await win.page.click('button[aria-label="Посчитать заново"]');
      await win.page.waitForSelector('[data-area="logs"]', { timeout: 20000 });
      const size = await win.page.textContent('[data-area="logs"] [data-size]');
      assert.equal(size.replace(/^не меньше /, ''), Math.round(bytes / 1e6) + ' МБ');
    } finally {
      await win.close();
    }
  });

  test('the speed page lists the models and says when there is nothing to measure', async (t) => {
    const win = await openMain();
    try {
      await page(win, 'bench');
      if (!(await built(win, 'list_models'))) {
        await win.page.waitForSelector('text=Список моделей ещё не загрузился.');
        t.skip('не собрана команда list_models');
        return;
      }
      // The model list as the transcription page shows it, also when the rest of the initial load is refused.
      await win.page.evaluate(() => window.__t.backend.refreshModels());
      await win.page.waitForSelector('[data-bench]');
      const models = await win.page.evaluate(() => window.__t.state.backendModels.length);
      assert.equal(await win.page.locator('[data-bench]').count(), models);
      if (!(await win.page.evaluate(() => window.__t.state.backendModels.some((m) => m.downloaded)))) {
        await win.page.waitForSelector('text=Мерить пока не на чем: скачайте хотя бы одну модель распознавания.');
      }
    } finally {
      await win.close();
    }
  });

  test('benchmark events fill the rows and the verdict', async () => {
    const win = await openMain();
    try {
      await win.page.evaluate(() => window.__t.setState({
        backendModels: [{ repo: 'org/fast', label: 'Быстрая — модель', downloaded: true, size_mb: 300 }], benchRunning: true, benchRows: [],
      }));
      await page(win, 'bench');
      host.emit('bench:progress', { label: 'Быстрая', index: 0, total: 1 });
      await win.page.waitForSelector('text=Считаю Быстрая — 1 из 1');
      host.emit('bench:row', { repo: 'org/fast', label: 'Быстрая', seconds: 1.5, x: 20, device: 'CPU', error: '' });
      await win.page.waitForSelector('[data-bench="org/fast"] >> text=3 мин');
      host.emit('bench:done', { cancelled: false });
      await waitToast(win, 'Замер закончен');
      assert.equal(await win.page.textContent('[data-verdict]'), 'Быстро: самая шустрая — Быстрая, 20× быстрее записи.');
    } finally {
      await win.close();
    }
  });
});

describe('key combinations', () => {
  test('capture refuses, assigns and times out with the specified texts', async () => {
    const win = await openMain();
    try {
      await win.page.evaluate(() => window.__t.startHotkeyCapture('capture'));
      await win.page.keyboard.press('Shift+KeyA');
      await waitToast(win, 'Нужен Ctrl, Alt или Win — либо служебная клавиша: Pause, Insert или F-ряд');
      await win.page.keyboard.press('Control+Shift+Space');
      await waitToast(win, 'Это сочетание уже стоит на «Диктовка». Нажмите другое.');
      await win.page.keyboard.press('Control+Shift+KeyR');
      await waitToast(win, 'Назначено: Ctrl + Shift + R');
      assert.equal(await win.page.evaluate(() => window.__t.state.hotkeyBindings.capture), 'ctrl+shift+KeyR');
      const hotkeys = await built(win, 'dictation_status');
      if (!hotkeys) await waitToast(win, 'Горячая клавиша: ' + UNBUILT + ' (set_hotkey)');
      // Six seconds without a usable key end the capture.
      await win.page.evaluate(() => window.__t.startHotkeyCapture('capture'));
      await waitToast(win, 'Комбинация не поймана. Некоторые сочетания с Win Windows забирает себе — выберите другое.');
      assert.equal(await win.page.evaluate(() => window.__t.state.dictationCapture), null);
    } finally {
      await win.close();
    }
  });

  test('a combination another program holds is announced for that action', async () => {
    const win = await openMain();
    try {
      await win.page.evaluate(() => window.__t.backend.applyDictationStatus(
        { enabled: true, hotkey: 'ctrl+shift+space', hotkeys: { capture: 'alt+F9' }, failures: { capture: 'сочетание «alt+F9» занято другой программой' } },
        ['capture']));
      await waitToast(win, 'Горячая клавиша: сочетание «Alt + F9» занято другой программой');
    } finally {
      await win.close();
    }
  });
});

describe('first-run wizard', () => {
  test('from the first screen to the last step; a failed download offers a retry', async () => {
    const win = await openMain();
    try {
      await win.page.evaluate(() => window.__t.setState({
        onboardingOpen: true, onbStep: 'features', onbFeatures: { dict: true, calls: false, ai: false },
        componentsStatus: { asr: false, diar: false, ffmpeg: false, ytdlp: false },
        backendModels: [{ repo: 'org/gigaam-v4', label: 'GigaAM v4 — русский', size_mb: 1200, vendor: 'sber' }],
      }));
      await win.page.waitForSelector('[role="dialog"][aria-label="Настройка приложения"]');
      await win.page.waitForSelector('button[data-primary]:text-is("Скачать · 1,4 ГБ")');
      await win.page.click('[data-feature="transcribe"]');
      await waitToast(win, 'Без расшифровки остальное не работает');
      await win.page.click('[data-feature="dict"]');
      assert.equal(await win.page.evaluate(() => window.__t.state.onbFeatures.dict), false);
      await win.page.click('[data-feature="dict"]');
      const downloads = await built(win, 'models_status'); // answered by the same part as the downloads
      await win.page.click('button[data-primary]');
      await win.page.waitForSelector('[data-step="dict"]');
      if (!downloads) {
        await win.page.waitForSelector('[data-badge="retry"]:has-text("Не скачалось · повторить")');
      }
      host.emit('models:progress', { part: 'asr', file: 'model.onnx', done: 50, total: 100 });
      host.emit('models:done', { ok: false, error: 'обрыв связи' });
      await win.page.waitForSelector('[data-badge="retry"]');
      await win.page.click('button:text-is("Дальше")');
      await win.page.waitForSelector('[data-step="done"]');
      await win.page.waitForSelector('text=Модели не скачались — попробуйте ещё раз.');
      await win.page.waitForSelector('button:text-is("Попробовать снова")');
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });

  test('a model fetched from a loopback server and the first run marked done', async (t) => {
    const win = await openMain();
    try {
      const missing = [];
      for (const cmd of ['onboarding_status', 'models_status', 'download_models', 'onboarding_finish']) {
        if (!(await built(win, cmd))) missing.push(cmd);
      }
      // The host would also need its model address pointed at a loopback server
      // with a generated model set; it has no such switch yet.
      t.skip(missing.length ? 'не собраны: ' + missing.join(', ') : 'у тестового хоста нет адреса моделей для проверки');
    } finally {
      await win.close();
    }
  });
});
