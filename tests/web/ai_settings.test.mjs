// The language-model settings pages in Chromium with the real main component
// against the real native side and loopback language-model servers: "Облачные"
// with a key that never reaches the page, the check, the model list and the
// balance; the key steps, a model name typed by hand and a chat model removed;
// forgetting a service; "Локальные" finding Ollama; the icon picker.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync, rmSync, renameSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { TestHost, Window, launchBrowser, pageErrors } from './harness.mjs';
import { fakeOllamaFolder, stopFakeOllama } from './ollama_folder.mjs';

const VERSION = /project\(velmora VERSION (\d+\.\d+)/.exec(readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8'))[1];
const KEY = 'sk-very-secret-42';
const VENDORS = ['openai', 'google', 'qwen', 'deepseek', 'anthropic', 'x-ai'];
const MODELS = VENDORS.flatMap((v) => [1, 2, 3, 4, 5].map((i) => `${v}/${v}-${i}.0-chat`));

// A loopback OpenAI-compatible service and, on request, a loopback Ollama.
function serve(routes) {
  const server = createServer((req, res) => {
    const route = routes[new URL(req.url, 'http://x').pathname];
    req.resume();
    req.on('end', () => {
      if (!route) return res.writeHead(404).end('{}');
      const [status, body] = route(req);
      res.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify(body));
    });
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}
// A running Ollama that holds no model yet.
const emptyOllama = () => serve({ '/api/tags': () => [200, { models: [] }], '/api/ps': () => [200, { models: [] }], '/api/version': () => [200, { version: '0.9.0' }] });
const urlOf = (server) => `http://127.0.0.1:${server.address().port}`;
const close = (server) => new Promise((done) => server.close(done));

let browser;
let cloud;
let ollamaPort;
const seenAuth = [];
let balanceAsked = 0;

before(async () => {
  browser = await launchBrowser();
  cloud = await serve({
    '/v1/models': (req) => { seenAuth.push(req.headers.authorization || ''); return [200, { data: MODELS.map((id) => ({ id })) }]; },
    '/v1/balance': () => { balanceAsked += 1; return [200, { amount: 12.5, spentAmount: '3' }]; },
    '/v1/chat/completions': () => [200, { choices: [{ message: { content: 'ok' }, finish_reason: 'stop' }] }],
  });
  const probe = await serve({});
  ollamaPort = probe.address().port;
  await close(probe);
});

after(async () => {
  await browser?.close();
  if (cloud) await close(cloud);
});

async function start(ai, env = {}, machine = {}) {
  return TestHost.start({
    prepare: (dir) => writeFileSync(path.join(dir, 'config.json'), JSON.stringify({ onboarding: { completed: true }, ui: { notes_seen: VERSION }, ai })),
    env: { PATH: '/usr/bin:/bin', ...env },
    ...machine,
  });
}

async function openSettings(host, page) {
  const win = await Window.open(host, browser, 'main');
  await win.page.setViewportSize({ width: 1360, height: 900 });
  await win.page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
  await win.page.evaluate(async () => { window.__app = (await import('/src/app.js')).App.instance; });
  await win.page.waitForFunction(() => window.__app.state.onboarding != null, null, { timeout: 15000 });
  await win.page.click('button[aria-label="Настройки"]');
  await win.page.click('#settings-nav-' + page);
  return win;
}

// The settings file follows the page a moment later.
async function settled(done, timeout = 10000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline && !done()) await new Promise((r) => setTimeout(r, 100));
  assert.ok(done(), String(done));
}

const waitToast = (win, text) =>
  win.page.waitForFunction((t) => [...document.querySelectorAll('[role="status"]')].some((e) => e.textContent.includes(t)), text, { timeout: 15000 });

describe('cloud models page', () => {
  test('a saved key is never shown; check, model list, picks and balance', async () => {
    const host = await start({ provider: 'custom', base_url: urlOf(cloud) + '/v1' });
    const win = await openSettings(host, 'cloud');
    try {
      const p = win.page;
      await p.waitForSelector('[data-ai-page="cloud"] [data-service="custom"][aria-pressed="true"]');
      assert.equal(await p.locator('text=Загружаю настройки…').count(), 0);
      await p.fill('input[aria-label="API-ключ"]', KEY);
      await p.click('button:text-is("Сохранить")');
      await waitToast(win, 'Ключ сохранён');
      await p.waitForSelector('input[aria-label="Сохранённый ключ"]');
      await p.waitForSelector('[data-balance]:has-text("На счету 12,50 ₽ · всего потрачено 3,00 ₽")');
      await p.waitForSelector('[data-key-state]:has-text("Подключено")');
      const everything = await p.evaluate(() => document.documentElement.outerHTML + JSON.stringify(window.__app.state));
      assert.ok(!everything.includes(KEY), 'the key reached the page');

      await p.click('button:text-is("Проверить")');
      await p.waitForSelector('[data-test-result]:has-text("Адрес отвечает, моделей: 30. Выберите модель — тогда проверим и ключ")');
      assert.equal(seenAuth.at(-1), 'Bearer ' + KEY);
      await waitToast(win, 'Отмечено 6 моделей — поменять можно здесь же');
      await p.waitForSelector('input[aria-label="Поиск среди 30"]');
      assert.equal(await p.locator('[data-vendor-tags] button').count(), 7);
      await p.click('[data-vendor-tags] button:has-text("Qwen")');
      assert.equal(await p.locator('[data-model]').count(), 5);
      await p.fill('input[aria-label="Поиск среди 30"]', '-1.0');
      assert.equal(await p.locator('[data-vendor-tags]').count(), 0);
      assert.equal(await p.locator('[data-model]').count(), 6);
      await p.fill('input[aria-label="Поиск среди 30"]', '');

      // Four more picks make ten; the rest are locked and an eleventh is refused.
      for (const name of ['openai/openai-1.0-chat', 'google/google-1.0-chat', 'qwen/qwen-1.0-chat', 'x-ai/x-ai-1.0-chat'])
        await p.click(`[data-model="${name}"] input[type="checkbox"]`);
      await p.waitForFunction(() => document.querySelectorAll('[data-model] input:checked').length === 10);
      assert.equal(await p.locator('[data-model] input:disabled').count(), 20);
      await p.evaluate(() => window.__app.toggleAiPicked('openai/openai-2.0-chat'));
      await waitToast(win, 'Больше 10 не поместится в выпадашку чата');
      const stored = () => JSON.parse(readFileSync(path.join(host.dataDir, 'config.json'), 'utf8')).ai;
      await settled(() => stored().picked.custom.length === 10);
      assert.equal(stored().model, 'deepseek/deepseek-5.0-chat');

      // Coming back to the page asks for the balance again.
      const asked = balanceAsked;
      await p.click('#settings-nav-general');
      await p.click('#settings-nav-cloud');
      await settled(() => balanceAsked > asked);
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
      await host.stop();
    }
  });

  test('a key the service refuses on the check is no longer shown as connected', async () => {
    const revoked = await serve({
      '/v1/models': () => [200, { data: [{ id: 'qwen/qwen-1.0-chat' }] }],
      '/v1/balance': () => [200, { amount: 7 }],
      '/v1/chat/completions': () => [401, { error: { message: 'invalid api key' } }],
    });
    const host = await start({ provider: 'custom', base_url: urlOf(revoked) + '/v1', model: 'qwen/qwen-1.0-chat' });
    const win = await openSettings(host, 'cloud');
    try {
      const p = win.page;
      await p.fill('input[aria-label="API-ключ"]', KEY);
      await p.click('button:text-is("Сохранить")');
      await p.waitForSelector('[data-key-state]:has-text("Подключено")');
      await p.click('button:text-is("Проверить")');
      await waitToast(win, 'Ключ не принят (401)');
      await p.waitForSelector('[data-key-state]:has-text("Не принят")');
      assert.equal(await p.locator('[data-balance]').count(), 0);
    } finally {
      await win.close();
      await host.stop();
      await close(revoked);
    }
  });

  test('without a key the steps and the site; an empty list takes the name by hand; a chat model leaves by its chip', async () => {
    const empty = await serve({ '/v1/models': () => [200, { data: [] }] });
    const host = await start({ provider: 'custom', base_url: urlOf(empty) + '/v1', picked: { custom: ['a/one', 'b/two'] } });
    const win = await openSettings(host, 'cloud');
    const stored = () => JSON.parse(readFileSync(path.join(host.dataDir, 'config.json'), 'utf8')).ai;
    try {
      const p = win.page;
      await p.click('[data-service="polza"]');
      await p.waitForSelector('[data-cloud-help] li:has-text("Зарегистрируйтесь на сайте Polza AI.")');
      assert.equal(await p.locator('[data-cloud-help] li').count(), 4);
      await p.waitForSelector('[data-cloud-help] button:has-text("Открыть сайт")');

      await p.click('[data-service="custom"]');
      await p.click('button:text-is("Показать модели")');
      await p.waitForSelector('text=Список не пришёл. Обновите или впишите название модели вручную');
      await p.fill('input[aria-label="Название модели"]', '  my/model ');
      await p.keyboard.press('Tab');
      await settled(() => stored().model === 'my/model');

      await p.waitForSelector('text=Доступные в AI-чате 2/10');
      await p.hover('[data-picked-model="a/one"]');
      await p.click('[data-picked-model="a/one"] button[aria-label="Убрать из AI-чата"]');
      await settled(() => JSON.stringify(stored().picked.custom) === '["b/two"]');
      await p.waitForSelector('text=Доступные в AI-чате 1/10');
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
      await host.stop();
      await close(empty);
    }
  });

  test('forgetting a service waits for its key: a refused one keeps it, an accepted one clears it', async () => {
    const host = await start({ provider: 'custom', base_url: urlOf(cloud) + '/v1' });
    const win = await openSettings(host, 'cloud');
    const config = path.join(host.dataDir, 'config.json');
    try {
      const p = win.page;
      await p.fill('input[aria-label="API-ключ"]', KEY);
      await p.click('button:text-is("Сохранить")');
      await p.waitForSelector('input[aria-label="Сохранённый ключ"]');
      // The page reads the settings again after a save; a read that came
      // after the file was taken away would show no key.
      await win.answered(['ai_config']);

      // A folder where the settings file belongs: nothing can be written.
      renameSync(config, config + '.kept');
      mkdirSync(path.join(config, 'x'), { recursive: true });
      await p.click('button:text-is("Забыть")');
      await p.click('[data-confirm="1"]');
      await p.waitForFunction(() => document.querySelectorAll('[role="status"]').length > 0);
      await p.waitForTimeout(500);
      const toasts = await p.$$eval('[role="status"]', (t) => t.map((x) => x.textContent));
      assert.ok(!toasts.some((t) => t.includes('Настройки сервиса стёрты')), toasts.join(' | '));
      assert.ok(await p.locator('input[aria-label="Сохранённый ключ"]').count());
      rmSync(config, { recursive: true });
      renameSync(config + '.kept', config);
      assert.equal(JSON.parse(readFileSync(config, 'utf8')).ai.base_url, urlOf(cloud) + '/v1');

      await p.click('button:text-is("Забыть")');
      await p.click('[data-confirm="1"]');
      await waitToast(win, 'Настройки сервиса стёрты');
      await p.waitForSelector('input[aria-label="API-ключ"]');
      const stored = JSON.parse(readFileSync(config, 'utf8'));
      assert.equal(stored.ai.base_url, '');
      assert.ok(!stored.ai.keys?.custom_enc);
    } finally {
      await win.close();
      await host.stop();
    }
  });
});

describe('local models page', () => {
  test('Ollama not found, then found at its address with its models', async () => {
    const host = await start({ provider: 'ollama', ollama: { base_url: `http://127.0.0.1:${ollamaPort}` } });
    const win = await openSettings(host, 'models');
    let ollama = null;
    try {
      const p = win.page;
      await p.waitForSelector('[data-ollama-status]:has-text("Не найдена")', { timeout: 20000 });
      assert.equal(await p.locator('[data-ai-tags] [data-service]').count(), 2);
      // The page's own first look is over (it shows the button again) before
      // Ollama comes up, so that only the click can find it.
      await p.waitForSelector('button:text-is("Найти Ollama")', { timeout: 60000 });
      ollama = createServer((req, res) => {
        req.resume();
        const models = { models: [{ name: 'qwen3:4b-instruct', size: 2497293803 }] };
        req.on('end', () => res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(req.url.startsWith('/api/ps') ? { models: [] } : models)));
      });
      await new Promise((done) => ollama.listen(ollamaPort, '127.0.0.1', done));
      await p.click('button:text-is("Найти Ollama")');
      await p.waitForSelector('[data-ollama-status]:has-text("Подключена")', { timeout: 20000 });
      await waitToast(win, 'Ollama на месте');
      await p.waitForSelector('select[aria-label="Модель Ollama"] option[value="qwen3:4b-instruct"]', { state: 'attached' });
      await p.selectOption('select[aria-label="Модель Ollama"]', 'qwen3:4b-instruct');
      await p.waitForSelector('[data-ollama-model]:has-text("qwen3:4b-instruct")');
      await settled(() => JSON.parse(readFileSync(path.join(host.dataDir, 'config.json'), 'utf8')).ai.ollama.model === 'qwen3:4b-instruct');
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
      await host.stop();
      if (ollama) await close(ollama);
    }
  });
});

// The "Локальные" page against a running Ollama without models, on the given
// machine (see `TestHost`): `body` runs once it says "Подключена"; the page
// must have logged no error by then.
async function onLocalModelsPage(machine, body) {
  const ollama = await emptyOllama();
  const host = await start({ provider: 'ollama', ollama: { base_url: urlOf(ollama) } }, {}, machine);
  const win = await openSettings(host, 'models');
  try {
    await win.page.waitForSelector('[data-ollama-status]:has-text("Подключена")', { timeout: 20000 });
    await body(win);
    assert.deepEqual(pageErrors(win), []);
  } finally {
    await win.close();
    await host.stop();
    await close(ollama);
  }
}

describe('local models page with an empty Ollama', () => {
  test('no model yet: the empty-list text, and a card per catalogue model with its verdict and the recommendation', async () => {
    await onLocalModelsPage({}, async (win) => {
      const p = win.page;
      // The list was asked with the page: the text is there before the drop-down is opened.
      await p.waitForSelector('[data-ollama-empty]:text-is("В Ollama пока нет ни одной модели — скачайте её командой ollama pull")');
      await p.click('select[aria-label="Модель Ollama"]');
      assert.deepEqual(await p.$$eval('select[aria-label="Модель Ollama"] option', (os) => os.map((o) => o.value)), ['']);
      const c = await p.evaluate(() => window.__app.state.ollamaCatalog);
      await p.waitForSelector('[data-catalog]');
      assert.deepEqual(await p.$$eval('[data-catalog]', (els) => els.map((e) => e.dataset.catalog)), c.items.map((m) => m.id));
      // Every card carries the native side's verdict, in cyan when it fits and in the warning colour when not.
      for (const m of c.items) {
        const card = p.locator(`[data-catalog="${m.id}"]`);
        assert.equal(await card.locator('[data-verdict]').textContent(), m.verdict);
        assert.equal(await card.locator('[data-verdict]').evaluate((e) => getComputedStyle(e).color), m.fits ? 'rgba(120, 222, 250, 0.95)' : 'rgba(255, 196, 74, 0.85)');
        assert.equal(await card.evaluate((e) => getComputedStyle(e).opacity), m.fits ? '1' : '0.62');
        assert.equal(await card.locator('[data-recommended]:text-is("рекомендуем")').count(), m.id === c.recommended ? 1 : 0);
      }
      assert.equal(await p.locator('[data-nothing-fits]').count(), c.items.every((m) => !m.fits) ? 1 : 0);
      await p.keyboard.press('Escape');
      if (process.env.VELMORA_SHOTS) await p.screenshot({ path: path.join(process.env.VELMORA_SHOTS, 'ai-local-empty.png'), fullPage: true });
    });
  });
});

describe('local models page on a small machine', () => {
  test('2 GB and no graphics card: every card says it will not run, nothing is recommended, and the warning leads to the cloud', async () => {
    const meminfo = 'MemTotal:        2097152 kB\nMemFree:          524288 kB\nMemAvailable:    1048576 kB\n';
    await onLocalModelsPage({ meminfo }, async (win) => {
      const p = win.page;
      await p.waitForSelector('[data-catalog]');
      // A third of the memory is what a model may take on the processor.
      await p.waitForSelector('text=доступно 0,7 ГБ');
      const cards = await p.$$eval('[data-catalog]', (els) => els.map((e) => ({ verdict: e.querySelector('[data-verdict]').textContent, opacity: getComputedStyle(e).opacity })));
      assert.ok(cards.length >= 2, JSON.stringify(cards));
      for (const c of cards) {
        assert.match(c.verdict, /^Нужно \d+,\d ГБ — на этой машине не потянет$/);
        assert.equal(c.opacity, '0.62');
      }
      assert.equal(await p.locator('[data-recommended]').count(), 0);
      const warning = p.locator('[data-nothing-fits]');
      assert.match(await warning.textContent(), /На этой машине локально считать нечем/);
      if (process.env.VELMORA_SHOTS) await p.screenshot({ path: path.join(process.env.VELMORA_SHOTS, 'ai-local-nothing-fits.png'), fullPage: true });
      await warning.locator('button:text-is("Подключить облако")').click();
      await p.waitForSelector('[data-settings-page="cloud"]');
      assert.equal(await p.getAttribute('#settings-nav-cloud', 'aria-current'), 'page');
    });
  });
});

describe('local models page with Ollama installed', () => {
  test('installed, not running: opening the page starts it; a model pulled with progress lands in the drop-down', async () => {
    const folder = fakeOllamaFolder();
    const host = await start({ provider: 'ollama', ollama: { base_url: `http://127.0.0.1:${ollamaPort}` } },
      { PATH: `${folder}:/usr/bin:/bin`, OLLAMA_HOST: `127.0.0.1:${ollamaPort}` });
    const win = await openSettings(host, 'models');
    try {
      const p = win.page;
      // Ollama is the working service: opening its page starts it.
      await waitToast(win, 'Ollama запущена');
      assert.equal(await p.locator('[data-ollama-install]').count(), 0);
      await p.waitForSelector('[data-ollama-status]:has-text("Подключена")', { timeout: 20000 });
      const card = p.locator('[data-catalog]').first();
      await card.waitFor();
      // The native catalogue's recommendation and verdicts on the cards; the warning only when nothing fits.
      const c = await p.evaluate(() => window.__app.state.ollamaCatalog);
      const shownIds = await p.$$eval('[data-catalog]', (els) => els.map((e) => e.dataset.catalog));
      assert.equal(await p.locator('[data-recommended]').count(), shownIds.includes(c.recommended) ? 1 : 0);
      if (shownIds.includes(c.recommended)) await p.waitForSelector(`[data-catalog="${c.recommended}"] [data-recommended]:text-is("рекомендуем")`);
      assert.equal(await p.locator('[data-catalog] [data-verdict]').count(), c.items.filter((m) => shownIds.includes(m.id) && m.verdict).length);
      const nothingFits = c.items.every((m) => m.fits === false);
      assert.equal(await p.locator('[data-nothing-fits] button:has-text("Подключить облако")').count(), nothingFits ? 1 : 0);
      const model = await card.getAttribute('data-catalog');
      await card.locator('button:text-is("Скачать")').click();
      await p.waitForSelector(`[data-catalog="${model}"] >> text=/Скачиваю… (25|50|75)%/`, { timeout: 15000 });
      const seen = new Set();
      const deadline = Date.now() + 20000;
      while (Date.now() < deadline && (await p.locator(`[data-catalog="${model}"]`).count())) {
        const t = await p.locator(`[data-catalog="${model}"]`).textContent().catch(() => '');
        const m = /(\d+)%/.exec(t || '');
        if (m) seen.add(Number(m[1]));
        await p.waitForTimeout(150);
      }
      assert.equal(await p.locator(`[data-catalog="${model}"]`).count(), 0, 'the pulled model left the cards');
      assert.ok(seen.size >= 2, [...seen].join());
      await p.waitForSelector(`select[aria-label="Модель Ollama"] option[value="${model}"]`, { state: 'attached' });
      await p.selectOption('select[aria-label="Модель Ollama"]', model);
      await settled(() => JSON.parse(readFileSync(path.join(host.dataDir, 'config.json'), 'utf8')).ai.ollama.model === model);
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
      await host.stop();
      stopFakeOllama(folder);
    }
  });

  test('not installed: the install steps and the copied command', async () => {
    const host = await start({ provider: 'polza' });
    const win = await openSettings(host, 'models');
    try {
      const p = win.page;
      await p.waitForSelector('[data-ollama-install] >> text=ollama pull qwen2.5:7b-instruct-q4_K_M');
      await p.waitForSelector('[data-ollama-install] >> text=Вернитесь сюда и нажмите «Найти Ollama».');
      assert.equal(await p.locator('input[aria-label="Адрес Ollama"]').count(), 0);
      await p.click('button:text-is("Она на другом порту")');
      await p.waitForSelector('input[aria-label="Адрес Ollama"]');
      await win.page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: 'http://vl.localhost' });
      await p.click('button:text-is("Скопировать")');
      await waitToast(win, 'Команда скопирована');
      assert.equal(await p.evaluate(() => navigator.clipboard.readText()), 'ollama pull qwen2.5:7b-instruct-q4_K_M');
    } finally {
      await win.close();
      await host.stop();
    }
  });
});

describe('prompt pages', () => {
  test('save, star, delete, edit a built-in, remove and restore it; the icon picker finds "папка"', async () => {
    const host = await start({});
    const win = await openSettings(host, 'prompts');
    const config = () => JSON.parse(readFileSync(path.join(host.dataDir, 'config.json'), 'utf8'));
    try {
      const p = win.page;
      await p.waitForSelector('[data-prompts-page="prompts"] [data-prompt-card]');
      const builtin = await p.getAttribute('[data-prompt-card]:first-child', 'data-prompt-card');

      await p.click('button:text-is("Добавить свой вариант")');
      await p.click('button:text-is("Сохранить")');
      await p.waitForSelector('[data-field-error] >> text=Дайте промпту название — по нему вы найдёте его в списке');
      await p.waitForSelector('[data-field-error] >> text=Напишите, что нейронка должна сделать с расшифровкой');
      assert.ok(!host.calls.some((c) => c.key === 'ai_prompts_save'));
      await p.fill('input[aria-label="Название"]', 'С');
      assert.equal(await p.locator('[data-field-error] >> text=Дайте промпту название').count(), 0);
      await p.fill('input[aria-label="Название"]', 'Сроки');
      await p.fill('textarea[aria-label="Текст промпта"]', 'Перечисли все сроки');

      await p.click('button:text-is("Выбрать значок")');
      const picker = p.locator('[role="dialog"][aria-label="Значок"]');
      await picker.locator('[data-icon-count]:has-text("Найдено: ")').waitFor();
      const total = Number((await picker.locator('[data-icon-count]').innerText()).replace(/\D/g, ''));
      assert.ok(total > 1000, String(total));
      // From the keyboard: scrolling to the button adds a portion above it by
      // itself and moves it; once that settled, the button adds one more.
      await picker.locator('button:has-text("Каждая группа показана не целиком")').focus();
      const shownIcons = () => picker.locator('[data-icon]').count();
      let shown = -1;
      for (let n = await shownIcons(); n !== shown; n = await shownIcons()) {
        shown = n;
        await p.waitForTimeout(300);
      }
      await p.keyboard.press('Enter');
      await p.waitForFunction((n) => document.querySelectorAll('[role="dialog"] [data-icon]').length > n, shown);
      assert.equal(await picker.locator('input[placeholder="Поиск: heart, папка, звезда…"]').count(), 1);
      await p.fill('input[aria-label="Поиск значка"]', 'zzzqq');
      await picker.locator('text=Ничего не нашлось. Имена значков английские — попробуйте heart, folder, star.').waitFor();
      await picker.locator('[data-icon-count]:text-is("Найдено: 0")').waitFor();
      await p.fill('input[aria-label="Поиск значка"]', 'папка');
      await p.waitForSelector('[data-icon="folder"]');
      const icons = await p.$$eval('[data-icon]', (b) => b.map((x) => x.dataset.icon));
      assert.ok(icons.length > 5 && icons.every((n) => n.includes('folder')), icons.join());
      await p.click('[data-icon="folder"]');
      assert.equal(await p.locator('[data-icon-list]').count(), 0);
      await p.click('button[aria-label="Зелёный"]');
      await p.click('button:text-is("Сохранить")');
      await waitToast(win, 'Промпт сохранён');
      const own = config().ai.prompts.find((x) => x.title === 'Сроки');
      assert.deepEqual({ icon: own.icon, color: own.color, kind: own.kind }, { icon: 'lucide:folder', color: '#6ee7b7', kind: 'summary' });
      await p.waitForSelector(`[data-prompt-card="${own.id}"]`);

      await p.click(`[data-prompt-card="${own.id}"] [data-star]`);
      await p.waitForSelector(`[data-prompt-card="${own.id}"] [data-star="on"]`);
      await settled(() => config().ai.default_prompt === own.id);
      await p.click('#settings-nav-chatprompts');
      await p.waitForSelector('[data-prompts-page="chatprompts"]');
      assert.equal(await p.locator(`[data-prompt-card="${own.id}"]`).count(), 0);
      await p.click('#settings-nav-prompts');

      await p.click(`[data-prompt-card="${own.id}"] button >> nth=0`);
      await p.click('button:text-is("Удалить")');
      await waitToast(win, 'Промпт удалён');
      await p.waitForSelector(`[data-prompt-card="${builtin}"] [data-star="on"]`);

      await p.click(`[data-prompt-card="${builtin}"] button >> nth=0`);
      assert.equal(await p.locator('button:text-is("Вернуть исходный")').count(), 0);
      await p.fill('textarea[aria-label="Текст промпта"]', 'Коротко');
      await p.click('button:text-is("Сохранить")');
      await p.waitForSelector(`[data-prompt-card="${builtin}"] >> text=изменён`);
      await p.click(`[data-prompt-card="${builtin}"] button >> nth=0`);
      await p.click('button:text-is("Вернуть исходный")');
      await waitToast(win, 'Промпт возвращён к исходному');
      await p.click(`[data-prompt-card="${builtin}"] button >> nth=0`);
      await p.click('button:text-is("Убрать из списка")');
      await waitToast(win, 'Промпт убран из списка');
      await p.click(`[data-hidden-prompt="${builtin}"]`);
      await waitToast(win, 'Промпт вернулся в список');
      await p.waitForSelector(`[data-prompt-card="${builtin}"]`);
      assert.equal(await p.locator(`[data-prompt-card="${builtin}"] >> text=изменён`).count(), 0);
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
      await host.stop();
    }
  });
});
