// The settings screen, its actions and the first-run wizard end to end: the
// main page in Chromium against the real native side of the test host on a
// temporary data folder. Checks that need a native command the build does not
// answer yet are skipped with the command's name.
import assert from 'node:assert/strict';
import { readFileSync, copyFileSync, existsSync, readdirSync, statSync, writeFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { TestHost, Window, launchBrowser, pageErrors } from './harness.mjs';

let host;
let browser;

// The release notes of this version count as read, so no dialog covers the screens.
const VERSION = /project\(velmora VERSION (\d+\.\d+)/.exec(readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8'))[1];
const notesSeen = (dataDir) => writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify({ ui: { notes_seen: VERSION } }));

before(async () => {
  host = await TestHost.start({ prepare: notesSeen, env: { DISPLAY: '' } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

// The main page once its initial load is in (the wizard's need is known), on
// the settings screen, or with the wizard it opened when `wizard` is set;
// `window.__app` is the page's own main component.
async function mount(win, { wizard = false } = {}) {
  await win.page.setViewportSize({ width: 1360, height: 900 });
  await win.page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
  await win.page.evaluate(async () => {
    window.__app = (await import('/src/app.js')).App.instance;
  });
  await win.page.waitForFunction(() => window.__app.state.onboarding != null, null, { timeout: 15000 });
  assert.equal(await win.page.evaluate(() => window.__app.state.onboardingOpen), wizard, 'the wizard is due');
  if (wizard) return;
  await win.page.click('button[aria-label="Настройки"]');
  await win.page.waitForSelector('[data-screen="settings"]');
}

const waitToast = (win, text) =>
  win.page.waitForFunction((t) => [...document.querySelectorAll('[role="status"]')].some((e) => e.textContent.includes(t)), text, { timeout: 10000 });
// Polls a condition of the files the host writes.
async function waitFor(done, timeout = 10000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline && !done()) await new Promise((r) => setTimeout(r, 100));
  assert.ok(done(), String(done));
}
const page = (win, key) => win.page.click('#settings-nav-' + key);
const switchOf = (win, title) => win.page.locator(`[data-row="${title}"] [role="switch"]`);
// Script errors of the page; refused commands also log their failed request, which is expected here.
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
      // Language-model pages open with their settings; pages drawn elsewhere show their heading only.
      await page(win, 'cloud');
      await win.page.waitForSelector('[data-settings-page="cloud"] [data-ai-page="cloud"] [data-service="polza"]');
      await page(win, 'models');
      await win.page.waitForSelector('[data-settings-page="models"] [data-ollama-status]');
      await page(win, 'hotkeys');
      await win.page.waitForSelector('[data-settings-page="hotkeys"] h2:text-is("Горячие клавиши")');
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });

  test('the autostart switch writes its entry, a refused one goes back with its toast; a switch is stored', async () => {
    const autostart = path.join(host.home, 'config', 'autostart');
    const cases = [
      { what: 'refused', blocked: true },
      { what: 'written', blocked: false },
    ];
    for (const c of cases) {
      // A file where the autostart folder belongs makes the system refuse the entry.
      if (c.blocked) writeFileSync(autostart, '');
      const win = await openMain();
      try {
        const sw = switchOf(win, 'Автозапуск при входе в систему');
        assert.equal(await sw.getAttribute('aria-checked'), 'false', c.what);
        await sw.click();
        if (c.blocked) {
          await waitToast(win, 'Автозапуск: ');
          await win.page.waitForFunction(() => window.__app.state.autostart === false);
          assert.equal(await sw.getAttribute('aria-checked'), 'false');
          assert.equal(existsSync(path.join(autostart, 'velmora.desktop')), false);
        } else {
          await win.page.waitForFunction(() => window.__app.state.autostart === true);
          assert.equal(await sw.getAttribute('aria-checked'), 'true');
          // The page flips first; the entry follows when the system has written it.
          const entry = path.join(autostart, 'velmora.desktop');
          await waitFor(() => existsSync(entry) && readFileSync(entry, 'utf8').includes('--autostart'));
          await sw.click();
          await win.page.waitForFunction(() => window.__app.state.autostart === false);
          await waitFor(() => !existsSync(entry));
        }
      } finally {
        await win.close();
        if (c.blocked) rmSync(autostart);
      }
    }
    // A plain settings switch: the page shows the choice and the settings file keeps it.
    const win = await openMain();
    try {
      await switchOf(win, 'Анимация фона').click();
      await win.page.waitForFunction(() => window.__app.state.bgAnimated === false);
      await waitFor(() => JSON.parse(readFileSync(path.join(dataDir(), 'config.json'), 'utf8')).ui?.background_animation === false);
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });

  test('each kind of setting survives a reload and a restart of the host', async () => {
    let win = await openMain();
    try {
      await page(win, 'compression');
      await win.page.click('button:text-is("1080p")');
      await win.page.click('button:text-is("AV1")');
      await win.page.fill('input[aria-label="Суффикс имени сжатого файла"]', '_small');
      await switchOf(win, 'Аппаратное ускорение').click();
      await page(win, 'speakers');
      await win.page.evaluate(() => window.__app.commitVoiceThreshold(60));
      await page(win, 'general');
      await win.page.click('button:text-is("Рядом с исходником")');
      await win.page.fill('input[aria-label="Имя файла"]', '{name}-{date}');
      await win.page.waitForTimeout(300);
      const expect = async (w) => {
        await w.page.waitForFunction(() => window.__app.state.codec === 'av1', null, { timeout: 10000 });
        const s = await w.page.evaluate(() => {
          const x = window.__app.state;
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

  test('the watched folder goes to the native side when typed out, and the watch queues what lands in it', async () => {
    const win = await openMain();
    const inbox = mkdtempSync(path.join(tmpdir(), 'velmora-inbox-'));
    try {
      const folderCalls = () => host.calls.filter((c) => c.page === win.id && c.key === 'set_watch_folder').length;
      await page(win, 'watch');
      await switchOf(win, 'Следить за папкой').click();
      await waitToast(win, 'папка для слежки не выбрана');
      const field = win.page.locator('input[aria-label="Папка не выбрана"]');
      await field.fill('');
      await field.type(path.join(inbox, 'нет такой'), { delay: 5 });
      assert.equal(folderCalls(), 0, 'nothing is sent while typing');
      await field.press('Enter');
      await waitToast(win, 'папка не найдена: ' + path.join(inbox, 'нет такой'));
      assert.equal(folderCalls(), 1);

      await field.fill(inbox);
      await field.evaluate((el) => el.blur());
      const config = () => JSON.parse(readFileSync(path.join(dataDir(), 'config.json'), 'utf8'));
      const deadline = Date.now() + 10000;
      while (config().watch_folder !== inbox && Date.now() < deadline) await win.page.waitForTimeout(100);
      assert.equal(config().watch_folder, inbox);
      assert.equal(folderCalls(), 2, 'leaving the field sent the folder once');

      // A file that lands in the folder once the native watch listens is queued by it
      // (what the folder held before that is the user's earlier work).
      const log = () => readFileSync(path.join(dataDir(), 'logs', 'app.log'), 'utf8');
      while (!log().includes(`слежу за папкой: ${inbox}`) && Date.now() < deadline + 30000) await win.page.waitForTimeout(100);
      writeFileSync(path.join(inbox, 'лекция.mp4'), 'x');
      const queuedLine = `в очередь (watch, transcribe): ${path.join(inbox, 'лекция.mp4')}`;
      while (!log().includes(queuedLine) && Date.now() < deadline + 30000) await win.page.waitForTimeout(100);
      assert.ok(log().includes(queuedLine), log());
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.page.evaluate(() => window.__VL__.core.invoke('set_watch_enabled', { enabled: false })).catch(() => {});
      await win.close();
      rmSync(inbox, { recursive: true, force: true });
    }
  });

  test('the webhook address is kept sealed: the page only learns that one is saved', async () => {
    const hits = [];
    const server = createServer((req, res) => {
      hits.push(req.url);
      req.resume();
      req.on('end', () => res.writeHead(200).end());
    });
    await new Promise((done) => server.listen(0, '127.0.0.1', done));
    const address = `http://127.0.0.1:${server.address().port}/webhook/SECRET-5a1d?key=SECRET-k`;
    const field = 'input[aria-label="Адрес вебхука из n8n"]';
    let win = await openMain();
    try {
      await page(win, 'integrations');
      await switchOf(win, 'n8n').click();
      await win.page.fill(field, address);
      await win.page.waitForFunction(() => window.__app.state.webhookUrlSaved, null, { timeout: 5000 });
      const stored = readFileSync(path.join(dataDir(), 'config.json'), 'utf8');
      assert.ok(stored.includes('url_protected'), stored);
      assert.ok(!stored.includes('SECRET'), stored);

      await win.page.reload();
      await mount(win);
      await page(win, 'integrations');
      await win.page.waitForSelector(`${field}[placeholder="Адрес сохранён. Введите новый для замены"]`, { timeout: 10000 });
      assert.equal(await win.page.inputValue(field), '');
      const config = await win.page.evaluate(() => window.__VL__.core.invoke('get_config'));
      assert.ok(!JSON.stringify(config).includes('SECRET'));
      assert.equal(config.integrations.webhook.url_present, true);
      // The test calls the saved address it cannot see.
      await win.page.click('button:text-is("Проверить")');
      await win.page.waitForSelector('text=Сценарий ответил 200 — связь есть', { timeout: 10000 });
      assert.deepEqual(hits, ['/webhook/SECRET-5a1d?key=SECRET-k']);

      await win.page.click('button:text-is("Удалить адрес")');
      await win.page.waitForFunction(() => !window.__app.state.webhookUrlSaved, null, { timeout: 5000 });
      assert.equal(JSON.parse(readFileSync(path.join(dataDir(), 'config.json'), 'utf8')).integrations.webhook.url_protected, '');
      assert.ok(await win.page.locator('button:text-is("Проверить")').isDisabled());
      assert.ok(!readFileSync(path.join(dataDir(), 'logs', 'app.log'), 'utf8').includes('SECRET'));
      assert.deepEqual(pageErrors(win), []);
    } finally {
      if (win) await win.close();
      server.close();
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

  test('the speed page lists the models and says when there is nothing to measure', async () => {
    const win = await openMain();
    try {
      await page(win, 'bench');
      // The catalogue's models, none of them in this data folder.
      await win.page.waitForSelector('[data-bench]');
      const models = await win.page.evaluate(() => window.__VL__.core.invoke('list_models'));
      assert.ok(models.length > 0 && models.every((m) => !m.downloaded));
      assert.equal(await win.page.locator('[data-bench]').count(), models.length);
      await win.page.waitForSelector('text=Мерить пока не на чем: скачайте хотя бы одну модель распознавания.');
    } finally {
      await win.close();
    }
  });

  test('benchmark events fill the rows and the verdict', async () => {
    const win = await openMain();
    try {
      await win.page.evaluate(() => window.__app.setState({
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
  test('capture refuses, assigns and times out with its texts', async () => {
    const win = await openMain();
    try {
      await win.page.evaluate(() => window.__app.startHotkeyCapture('capture'));
      await win.page.keyboard.press('Shift+KeyA');
      await waitToast(win, 'Нужен Ctrl, Alt или Super — либо служебная клавиша: Pause, Insert или F-ряд');
      await win.page.keyboard.press('Control+Shift+Space');
      await waitToast(win, 'Это сочетание уже стоит на «Диктовка». Нажмите другое.');
      await win.page.keyboard.press('Control+Shift+KeyR');
      // This host has no X display: the native side cannot grab the key, and
      // nothing is announced as assigned that it did not bind.
      await waitToast(win, 'Горячая клавиша: «Ctrl + Shift + R» занята другой программой (нет дисплея X11 для горячих клавиш)');
      assert.equal(await win.page.evaluate(() => [...document.querySelectorAll('[role="status"]')].some((e) => e.textContent.includes('Назначено'))), false);
      // Six seconds without a usable key end the capture.
      await win.page.evaluate(() => window.__app.startHotkeyCapture('capture'));
      await waitToast(win, 'Комбинация не поймана. Некоторые сочетания с Super забирает себе рабочий стол — выберите другое.');
      assert.equal(await win.page.evaluate(() => window.__app.state.dictationCapture), null);
    } finally {
      await win.close();
    }
  });

  test('a combination another program holds is announced for that action', async () => {
    const win = await openMain();
    try {
      await win.page.evaluate(() => window.__app.backend.applyDictationStatus(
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
      // The initial load decides whether the wizard is due; the state below comes after it.
      await win.page.waitForFunction(() => window.__app.state.onboarding !== null, null, { timeout: 15000 });
      // Its looks at the components are answered before the state is set.
      await win.answered(['models_status'], 150, 60000);
      // The page's own look at the components may answer after the state
      // set here and replace it (each failed download the host retries on
      // its own asks again): the components are set as that look finds them
      // on the test machine, so that a late answer changes nothing shown,
      // and the state is set again, up to three times.
      for (let attempt = 1; ; attempt++) {
        await win.page.evaluate(() => window.__app.setState({
          onboardingOpen: true, onbStep: 'features', onbFeatures: { dict: true, calls: false, ai: false },
          componentsStatus: { asr: false, diar: false, ffmpeg: true, ytdlp: true },
          backendModels: [{ repo: 'org/gigaam-v4', label: 'GigaAM v4 — русский', size_mb: 1200, vendor: 'sber' }],
        }));
        const shown = await win.page.waitForSelector('button[data-primary]:text-is("Скачать · 1,3 ГБ")', { timeout: 10000 }).then(() => true, () => false);
        if (shown || attempt === 3) break;
      }
      await win.page.waitForSelector('[role="dialog"][aria-label="Настройка приложения"]');
      await win.page.waitForSelector('button[data-primary]:text-is("Скачать · 1,3 ГБ")').catch(async (err) => {
        // What the wizard showed instead, and the state it drew from.
        const seen = await win.page.evaluate(() => {
          const s = window.__app.state;
          const primary = document.querySelector('button[data-primary]');
          return JSON.stringify({ primary: primary && primary.innerText, step: s.onbStep, open: s.onboardingOpen,
            status: s.componentsStatus, models: s.backendModels, model: s.onbModel, started: s.onbDlStarted });
        });
        throw new Error(err.message + '\n' + seen);
      });
      await win.page.click('[data-feature="transcribe"]');
      await waitToast(win, 'Без расшифровки остальное не работает');
      await win.page.click('[data-feature="dict"]');
      assert.equal(await win.page.evaluate(() => window.__app.state.onbFeatures.dict), false);
      await win.page.click('[data-feature="dict"]');
      await win.page.click('button[data-primary]');
      await win.page.waitForSelector('[data-step="dict"]');
      host.emit('models:progress', { part: 'asr', file: 'model.onnx', done: 50, total: 100 });
      host.emit('models:done', { ok: false, error: 'обрыв связи' });
      await win.page.waitForSelector('[data-badge="retry"]');
      await win.page.click('button:text-is("Дальше")');
      await win.page.waitForSelector('[data-step="done"]');
      await win.page.waitForSelector('[data-onboarding] h2:text-is("Модели не скачались")');
      await win.page.waitForSelector('button:text-is("Попробовать снова")');
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });

  test('a model fetched from a loopback server and the first run marked done', async () => {
    // The generated model set of the default recognition model and the
    // diarisation models, served the way the model hub and the release
    // folder serve them; the host is pinned to these files' digests.
    const data = new URL('../data/', import.meta.url);
    const files = new Map(); // request path (any revision) -> [local path under models, bytes]
    const asr = 'asr/tolvik-ml_gigaam-v4-rnnt-onnx/';
    for (const f of ['v4_rnnt_encoder.int8.onnx', 'v4_rnnt_decoder.onnx', 'v4_rnnt_joint.onnx']) {
      files.set('tolvik-ml/gigaam-v4-rnnt-onnx/' + f, [asr + f, readFileSync(new URL('asr/rnnt/' + f, data))]);
    }
    files.set('tolvik-ml/gigaam-v4-rnnt-onnx/v4_rnnt_e2e_vocab.txt', [asr + 'v4_rnnt_e2e_vocab.txt', Buffer.from('▁да 0\n▁нет 1\n<blk> 2\n')]);
    files.set('brenhaul/sherpa-onnx-pyannote-segmentation-3-0/model.onnx',
      ['diarization/segmentation-3.0.onnx', readFileSync(new URL('diar/segmentation-3.0.onnx', data))]);
    for (const f of ['3dspeaker_speech_eres2netv2_sv_zh-cn_16k-common.onnx', 'wespeaker_en_voxceleb_resnet34_LM.onnx']) {
      files.set('embedders/' + f, ['diarization/' + f, readFileSync(new URL('diar/' + f, data))]);
    }
    const served = [];
    const server = createServer((req, res) => {
      const p = decodeURIComponent(new URL(req.url, 'http://x').pathname).slice(1).replace(/^([^/]+\/[^/]+)\/resolve\/[^/]+\//, '$1/');
      const file = files.get(p);
      served.push(p);
      if (!file) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'Content-Length': file[1].length, 'Content-Type': 'application/octet-stream' }).end(file[1]);
    });
    await new Promise((done) => server.listen(0, '127.0.0.1', done));
    const scratch = mkdtempSync(path.join(tmpdir(), 'velmora-hub-'));
    const digests = path.join(scratch, 'digests.json');
    writeFileSync(digests, JSON.stringify(Object.fromEntries([...files.values()].map(([local, bytes]) => [local, createHash('sha256').update(bytes).digest('hex')]))));
    const own = await TestHost.start({
      env: { VELMORA_TEST_MODEL_HUB: 'http://127.0.0.1:' + server.address().port, VELMORA_TEST_MODEL_DIGESTS: digests },
    });
    let win;
    try {
      // A clean install as the program's start-up leaves it: the wizard is due.
      const ownData = path.join(own.home, 'data', 'Velmora');
      mkdirSync(ownData, { recursive: true });
      writeFileSync(path.join(ownData, 'config.json'), JSON.stringify({ onboarding: { completed: false } }));
      win = await Window.open(own, browser, 'main');
      await mount(win, { wizard: true });
      await win.page.waitForSelector('[role="dialog"][aria-label="Настройка приложения"][data-step="features"]', { timeout: 15000 });
      assert.equal(await win.page.evaluate(() => window.__app.state.onboarding.needed), true);
      await win.page.waitForSelector('button[data-primary]:has-text("Скачать")');
      await win.page.click('button[data-primary]');
      // Through the steps the functions ask for, without setting any of them up.
      for (let i = 0; i < 6; i++) {
        const step = await win.page.getAttribute('[role="dialog"]', 'data-step');
        if (step === 'done') break;
        const skip = win.page.locator('button:text-is("Мне это не нужно")');
        if (await skip.count()) await skip.click();
        else await win.page.click('button[data-primary]');
        await win.page.waitForFunction((s) => document.querySelector('[role="dialog"]')?.dataset.step !== s, step);
      }
      await win.page.waitForSelector('[role="dialog"][data-step="done"]');
      await waitToast(win, 'Компоненты обработки готовы');
      await win.page.waitForFunction(() => {
        const st = window.__app.state.componentsStatus || {};
        return st.asr && st.diar && st.ffmpeg;
      }, null, { timeout: 30000 });
      await win.page.waitForSelector('text=Перетащите файл в окно — он станет текстом.');
      for (const [local, bytes] of files.values()) {
        assert.deepEqual(readFileSync(path.join(ownData, 'models', local)), bytes, local);
      }
      assert.ok(served.includes('tolvik-ml/gigaam-v4-rnnt-onnx/v4_rnnt_encoder.int8.onnx'));
      await win.page.click('button[data-primary]:text-is("Завершить настройку")');
      await win.page.waitForSelector('[role="dialog"][aria-label="Настройка приложения"]', { state: 'detached' });
      const stored = JSON.parse(readFileSync(path.join(ownData, 'config.json'), 'utf8'));
      assert.equal(stored.onboarding.completed, true);
      assert.equal(stored.onboarding.version, await win.page.evaluate(() => window.__VL__.core.invoke('app_version')));
      const status = await win.page.evaluate(() => window.__VL__.core.invoke('onboarding_status'));
      assert.deepEqual([status.needed, status.returning, status.components.asr, status.components.diar], [false, true, true, true]);
      assert.deepEqual(pageErrors(win), []);
    } finally {
      if (win) await win.close();
      await own.stop();
      server.close();
      rmSync(scratch, { recursive: true, force: true });
    }
  });
});
