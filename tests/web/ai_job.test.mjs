// The job screen's summary and chat tabs in Chromium with the real main
// component and the real native side: a summary streamed from a loopback
// OpenAI-compatible service and kept after reopening; a chat question with its
// reasoning, a stop and a clear; a refused request and a deleted record
// shown as errors; an edit template applied and undone; a reload
// during a run; the composer's tools and model list; the AI setup dialog
// reaching readiness with a cloud service and with a local Ollama; the
// first-run wizard's AI step with a cloud service; a stalled model; a summary
// started by itself when a dropped file's transcription is ready.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync, mkdirSync, mkdtempSync, rmSync, unlinkSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { TestHost, Window, launchBrowser, pageErrors, waitStored } from './harness.mjs';
import { fakeOllamaFolder, stopFakeOllama } from './ollama_folder.mjs';
import { APP_VERSION, GENERATED_MODEL, placeProgramModels, placeRecogniser } from './generated_models.mjs';

const FILE = '/media/Планёрка.wav';
const record = {
  key: FILE, file: FILE, created_at: 1765000000, title: 'Планёрка.wav', duration_sec: 9, speakers: 2, names: ['Анна', 'Иван'],
  utterances: [
    { start: 0, end: 2, speaker: 0, text: 'Доброе утро, начнём планёрку' },
    { start: 3, end: 5, speaker: 1, text: 'Сроки по проекту сдвигаются на неделю' },
    { start: 6, end: 8, speaker: 0, text: 'Тогда переносим демо на пятницу' },
  ],
};

const CLOUD_MODELS = ['deepseek/deepseek-chat', 'qwen/qwen-plus', 'm'];

// Streamed answers come piece by piece (a piece {think} is reasoning, a piece {after} waits for that promise);
// `hold` keeps the stream open after its pieces; a step with `status` is answered with that code.
let plan = [];
const requests = [];
// Model lists wait for `listGate` once `listPasses` more have gone through (see holdList).
let listGate = null;
let listPasses = 0;
let server;
let browser;

function answer(req, res, body) {
  const step = plan.shift() || { pieces: ['ok'] };
  requests.push(body);
  // A stalled model: nothing comes for `stall` ms, then the refusal.
  if (step.stall) {
    setTimeout(() => { if (!res.destroyed) res.writeHead(step.status, { 'content-type': 'application/json' }).end(step.body || '{}'); }, step.stall);
    return undefined;
  }
  if (step.status) return res.writeHead(step.status, { 'content-type': 'application/json' }).end(step.body || '{}');
  if (!body.stream) {
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end(JSON.stringify({ choices: [{ message: { content: step.text }, finish_reason: 'stop' }] }));
  }
  res.writeHead(200, { 'content-type': 'text/event-stream' });
  let i = 0;
  const next = () => {
    if (res.destroyed) return;
    if (i >= step.pieces.length) {
      if (step.hold) return;
      res.end('data: [DONE]\n\n');
      return;
    }
    const piece = step.pieces[i];
    if (piece.after) {
      i += 1;
      piece.after.then(next);
      return;
    }
    const delta = typeof piece === 'string' ? { content: piece } : { reasoning_content: piece.think };
    res.write('data: ' + JSON.stringify({ choices: [{ delta }] }) + '\n\n');
    i += 1;
    setTimeout(next, step.gap || 150);
  };
  next();
  return undefined;
}

before(async () => {
  browser = await launchBrowser();
  server = createServer((req, res) => {
    let data = '';
    req.on('data', (d) => { data += d; });
    req.on('end', () => {
      if (req.url.startsWith('/v1/chat/completions')) return answer(req, res, JSON.parse(data));
      if (req.url.startsWith('/v1/models')) {
        const list = () => res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ data: CLOUD_MODELS.map((id) => ({ id })) }));
        if (listGate && listPasses-- <= 0) return listGate.then(list);
        return list();
      }
      return res.writeHead(404).end('{}');
    });
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
});

after(async () => {
  await browser?.close();
  await new Promise((done) => server.close(done));
});

const cloudUrl = () => `http://127.0.0.1:${server.address().port}/v1`;
const READY = () => ({ enabled: true, provider: 'custom', base_url: cloudUrl(), model: 'm', picked: { custom: ['m', 'qwen/qwen-plus'] },
  prompts: [{ id: 'fix', title: 'Исправь ошибки', body: 'исправь опечатки', kind: 'edit' }] });

async function start(ai = READY(), env = {}) {
  return TestHost.start({
    env,
    prepare: (dir) => {
      writeFileSync(path.join(dir, 'config.json'), JSON.stringify({ onboarding: { completed: true }, ui: { notes_seen: APP_VERSION }, ai }));
      mkdirSync(path.join(dir, 'transcripts'), { recursive: true });
      writeFileSync(path.join(dir, 'transcripts', '1765000000-Планёрка.json'), JSON.stringify(record));
    },
  });
}

// The record from the history list, once the page is ready.
async function showRecord(p) {
  await p.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
  await p.click('button[aria-label="История"]');
  await p.click('.history-row >> text=Планёрка.wav');
  await p.waitForSelector('[data-transcript] >> text=Сроки по проекту');
}

async function openRecord(host) {
  const win = await Window.open(host, browser, 'main');
  await win.page.setViewportSize({ width: 1360, height: 900 });
  await showRecord(win.page);
  return win;
}

// The settings file follows the page a moment later.
async function settled(done, timeout = 10000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline && !done()) await new Promise((r) => setTimeout(r, 100));
  assert.ok(done(), String(done));
}

function freePort() {
  const probe = createServer();
  return new Promise((done) => probe.listen(0, '127.0.0.1', () => {
    const { port } = probe.address();
    probe.close(() => done(port));
  }));
}

// The next model list after `passes` others waits, as from a slow service, until the returned function is called.
function holdList(passes = 0) {
  let open;
  listGate = new Promise((r) => { open = r; });
  listPasses = passes;
  return () => {
    listGate = null;
    open();
  };
}

// A host with the record open in the main window: the body gets the page, the host and `ctx`, whose window it may
// open anew (`ctx.win`); the last window must have shown no page error. `before` gets the host before the window opens.
async function onRecord(body, { ai = READY(), env = {}, before } = {}) {
  const host = await start(ai, env);
  if (before) before(host);
  const ctx = { win: await openRecord(host) };
  try {
    await body(ctx.win.page, host, ctx);
    assert.deepEqual(pageErrors(ctx.win), []);
  } finally {
    await ctx.win.close();
    await host.stop();
  }
}

// The same with a stand-in Ollama on this machine, not yet running.
async function onRecordWithOllama(body) {
  const folder = fakeOllamaFolder();
  const port = await freePort();
  try {
    await onRecord(body, { ai: { ollama: { base_url: `http://127.0.0.1:${port}` } }, env: { PATH: `${folder}:/usr/bin:/bin`, OLLAMA_HOST: `127.0.0.1:${port}` } });
  } finally {
    stopFakeOllama(folder);
  }
}

// The AI setup dialog from the record's summary tab, on to its second step for `where`; `chosen` runs on the first step.
async function openSetup(p, where, chosen = async () => {}) {
  await p.click('[role="tab"]:has-text("Конспект")');
  await p.click('button:text-is("Подключить нейронку")');
  await p.click(`[data-setup-where="${where}"]`);
  await chosen();
  await p.click('[data-ai-setup-dialog] button:text-is("Дальше")');
}

const ollamaUp = (p) => p.waitForSelector('[data-ai-setup-dialog] [data-ai-status]:has-text("Ollama на месте. Осталось выбрать модель")', { timeout: 20000 });
const stored = (host) => JSON.parse(readFileSync(path.join(host.dataDir, 'transcripts', '1765000000-Планёрка.json'), 'utf8'));

describe('summary and chat tabs', () => {
  test('a summary streams in, is stored and is there after reopening', async () => {
    await onRecord(async (first, host, ctx) => {
      let p = first;
      await p.click('[role="tab"]:has-text("Конспект")');
      await p.waitForSelector('[data-ai-chooser] >> text=Какой сделать конспект?');
      plan = [{ pieces: ['## Итог\n', 'Демо ', 'переносится ', 'на пятницу.'], gap: 600 }];
      await p.click('button:text-is("Сделать конспект")');
      await p.waitForSelector('[data-thought-title]:text-is("Думаю")');
      // The start of the answer is on the page while the rest is still coming.
      await p.waitForSelector('[data-ai-stream-body] >> text=Демо');
      assert.ok(!(await p.textContent('[data-ai-stream-body]')).includes('пятницу'));
      await p.waitForSelector('[data-ai-summary] >> text=Демо переносится на пятницу.');
      await p.waitForSelector('[data-thought-title] >> text=Конспект собран за');
      assert.equal(stored(host).ai.summary.text, '## Итог\nДемо переносится на пятницу.');
      assert.equal(requests.at(-1).messages[1].content.split('\n')[0], '[00:00] Анна: Доброе утро, начнём планёрку');
      await ctx.win.close();

      ctx.win = await openRecord(host);
      p = ctx.win.page;
      await p.click('[role="tab"]:has-text("Конспект")');
      await p.waitForSelector('[data-ai-summary] >> text=Демо переносится на пятницу.');
    });
  });

  test('a chat question, a stopped answer and a cleared conversation', async () => {
    await onRecord(async (p, host) => {
      await p.click('[role="tab"]:has-text("AI-чат")');
      await p.waitForSelector('text=Редактируйте расшифровку с помощью AI');
      plan = [{ pieces: [{ think: 'Ищу в тексте, ' }, { think: 'где говорят про демо.' }, 'На ', 'пятницу.'], gap: 400 }];
      await p.fill('textarea[aria-label="Спросить по расшифровке…"]', 'Когда демо?');
      await p.keyboard.press('Enter');
      // The reasoning shows as it comes, before the answer.
      await p.waitForSelector('[data-ai-think] >> text=Ищу в тексте,');
      await p.waitForSelector('[data-ai-think] >> text=где говорят про демо.');
      await p.waitForSelector('[data-ai-thought] >> text=Размышляет');
      await p.waitForSelector('[data-ai-message="assistant"] >> text=На пятницу.');
      await p.click('[data-thought-title]');
      await p.waitForSelector('[data-ai-thought] >> text=Ищу в тексте, где говорят про демо.');
      await p.waitForSelector('[data-ai-message="user"] >> text=Когда демо?');
      assert.equal(stored(host).ai.chat.length, 2);

      plan = [{ pieces: ['Думаю над'], hold: true }];
      await p.fill('textarea[aria-label="Спросить по расшифровке…"]', 'А сроки?');
      await p.click('button[aria-label="Отправить"]');
      await p.waitForSelector('[data-ai-stream-body] >> text=Думаю над');
      await p.click('button:has-text("Остановить")');
      await p.waitForSelector('[data-thought-title] >> text=Остановлено через', { state: 'attached' });
      assert.equal(await p.locator('[data-ai-message="assistant"]').count(), 1);

      await p.click('button:text-is("Очистить переписку")');
      await p.waitForSelector('text=Редактируйте расшифровку с помощью AI');
      assert.deepEqual(stored(host).ai.chat, []);
    });
  });

  test('a refused request and a record deleted meanwhile end with their error in the record', async () => {
    await onRecord(async (p, host) => {
      await p.click('[role="tab"]:has-text("Конспект")');
      plan = [{ status: 401, body: '{"error":{"message":"bad key"}}' }];
      await p.click('button:text-is("Сделать конспект")');
      await p.waitForSelector('[data-ai-error] >> text=Ключ не принят (401)');
      // Back at the choice, so it can be asked again.
      await p.waitForSelector('[data-ai-chooser] button:text-is("Сделать конспект")');
      assert.equal(await p.locator('[data-thought-title]:text-is("Думаю")').count(), 0);
      assert.equal(stored(host).ai?.summary, undefined);

      unlinkSync(path.join(host.dataDir, 'transcripts', '1765000000-Планёрка.json'));
      await p.click('[role="tab"]:has-text("AI-чат")');
      await p.fill('textarea[aria-label="Спросить по расшифровке…"]', 'Когда демо?');
      await p.keyboard.press('Enter');
      await p.waitForSelector('[data-ai-error] >> text=Расшифровки этой записи больше нет на диске');
      assert.equal(await p.locator('[data-thought-title]:text-is("Думаю")').count(), 0);
    });
  });

  test('an edit template is applied and undone; the record on disk waits for the page', async () => {
    await onRecord(async (p, host) => {
      await p.click('[role="tab"]:has-text("AI-чат")');
      plan = [{ text: '1. Доброе утро, начинаем планёрку\n2. Сроки по проекту сдвигаются на неделю\n3. Тогда переносим демо на пятницу' }];
      await p.click('[data-prompt="fix"]');
      await p.waitForSelector('[data-ai-edit] >> text=Изменено 1 реплика из 3');
      assert.equal(stored(host).utterances[0].text, 'Доброе утро, начнём планёрку');
      await p.click('button:text-is("Применить")');
      await p.click('[role="tab"]:has-text("Расшифровка")');
      await p.waitForSelector('[data-transcript] >> text=Доброе утро, начинаем планёрку');
      await p.click('[role="tab"]:has-text("AI-чат")');
      await p.click('button:text-is("Отменить последнюю правку")');
      await p.click('[role="tab"]:has-text("Расшифровка")');
      await p.waitForSelector('[data-transcript] >> text=Доброе утро, начнём планёрку');
    });
  });

  test('a stalled model: the clock runs, the question stays and the failure lands under it', async () => {
    await onRecord(async (p) => {
      await p.click('[role="tab"]:has-text("AI-чат")');
      plan = [{ pieces: ['Демо в пятницу.'] }, { stall: 4000, status: 503, body: '{"error":{"message":"overloaded"}}' }];
      await p.fill('textarea[aria-label="Спросить по расшифровке…"]', 'Когда демо?');
      await p.keyboard.press('Enter');
      await p.waitForSelector('[data-ai-message="assistant"] >> text=Демо в пятницу.');
      await p.fill('textarea[aria-label="Спросить по расшифровке…"]', 'А кто ведёт?');
      await p.keyboard.press('Enter');
      await p.waitForSelector('[data-thought-title]:text-is("Думаю")');
      // Nothing arrives, yet the clock goes on by itself.
      await p.waitForFunction(() => /^0:0[2-9]$/.test(document.querySelector('[data-ai-clock]')?.textContent || ''), null, { timeout: 8000 });
      assert.ok((await p.textContent('[data-ai-tab="chat"]')).includes('А кто ведёт?'));
      await p.waitForSelector('[data-ai-error]', { timeout: 20000 });
      // Top to bottom: the answered question, its answer, the failed question, the failure.
      const order = await p.$$eval('[data-ai-tab="chat"] [data-ai-message], [data-ai-tab="chat"] [data-ai-error]',
        (els) => els.map((e) => (e.dataset.aiError !== undefined ? 'error' : e.dataset.aiMessage + ':' + e.textContent.trim())));
      assert.deepEqual(order, ['user:Когда демо?', 'assistant:Демо в пятницу.', 'user:А кто ведёт?', 'error']);
    });
  });

  test('in a narrow window the panel button names the open tab\'s panel and opens it', async () => {
    await onRecord(async (p) => {
      await p.setViewportSize({ width: 900, height: 800 });
      const tabs = [['Расшифровка', 'Спикеры', null], ['Конспект', 'Настройки конспекта', '[data-ai-panel="summary"]'], ['AI-чат', 'Промпты и настройки', '[data-ai-panel="chat"]']];
      for (const [tab, button, panel] of tabs) {
        await p.click(`[role="tab"]:has-text("${tab}")`);
        await p.waitForSelector(`[data-panel-button]:has-text("${button}")`);
        if (!panel) continue;
        await p.click('[data-panel-button]');
        await p.waitForSelector(`[data-panel-button][aria-expanded="true"]`);
        await p.waitForSelector(panel);
        await p.click('[data-panel-button]');
      }
    });
  });

  test('templates carry their icons and a gear to their settings; a video still assembled greys its tab', async () => {
    const pendingVideo = (host) => writeFileSync(path.join(host.dataDir, 'transcripts', '1765000000-Планёрка.json'), JSON.stringify({ ...record, video_pending: true }));
    await onRecord(async (p) => {
      const pending = p.locator('[role="tablist"] [data-video-pending][aria-disabled="true"]');
      await pending.waitFor();
      assert.equal(await pending.getAttribute('title'), 'Ролик собирается — вкладка откроется сама');
      // A click on the greyed tab changes nothing (the pointer still reaches it).
      await pending.click({ force: true });
      await p.waitForSelector('[role="tab"][aria-selected="true"]:has-text("Расшифровка")');

      await p.click('[role="tab"]:has-text("AI-чат")');
      await p.waitForSelector('[data-ai-panel="chat"] [data-prompt="fix"] svg');
      await p.click('[data-ai-panel="chat"] button[aria-label="Править промпты"]');
      await p.waitForSelector('[data-settings-page="chatprompts"]');
    }, { before: pendingVideo });
  });

  test('a page reloaded during a summary follows it again and can stop it', async () => {
    await onRecord(async (p, host) => {
      await p.click('[role="tab"]:has-text("Конспект")');
      plan = [{ pieces: ['Первая часть'], hold: true }];
      await p.click('button:text-is("Сделать конспект")');
      await p.waitForSelector('[data-ai-stream-body] >> text=Первая часть');
      await p.reload();
      await showRecord(p);
      await p.click('[role="tab"]:has-text("Конспект")');
      await p.waitForSelector('[data-thought-title]:text-is("Думаю")');
      await p.click('button:has-text("Остановить")');
      await p.waitForSelector('[data-ai-chooser]');
      assert.equal(stored(host).ai, undefined);
    });
  });

  test('an answer that streams in before a new page has read its handlers is shown once they are there', async () => {
    let release = () => {};
    try {
      await onRecord(async (first, host, ctx) => {
        await first.click('[role="tab"]:has-text("Конспект")');
        let more;
        const asked = new Promise((resolve) => { more = resolve; });
        plan = [{ pieces: ['Первая часть', { after: asked }, 'Вторая часть'], hold: true }];
        await first.click('button:text-is("Сделать конспект")');
        await first.waitForSelector('[data-ai-stream-body] >> text=Первая часть');
        await ctx.win.close();
        const until = new Promise((resolve) => { release = resolve; });
        ctx.win = await Window.open(host, browser, 'main', '/index.html', { late: { path: /^\/src\/ai-run\.js$/, until } });
        const p = ctx.win.page;
        await p.setViewportSize({ width: 1360, height: 900 });
        await p.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
        // The running request is known to the page before its next piece comes.
        await ctx.win.answered(['ai_status']);
        await p.evaluate(() => {
          window.__deltas = [];
          return window.__VL__.event.listen('ai:delta', (e) => window.__deltas.push(e.payload.text || ''));
        });
        more();
        await p.waitForFunction(() => window.__deltas.includes('Вторая часть'), null, { timeout: 15000 });
        release();
        await showRecord(p);
        await p.click('[role="tab"]:has-text("Конспект")');
        await p.waitForSelector('[data-ai-stream-body] >> text=Вторая часть');
        await p.click('button:has-text("Остановить")');
        await p.waitForSelector('[data-ai-chooser]');
      });
    } finally {
      release();
    }
  });

  test('a model picked while the settings are being read stays picked', async () => {
    await onRecord(async (p, host, ctx) => {
      await p.click('[role="tab"]:has-text("AI-чат")');
      let release;
      ctx.win.delayAnswers('ai_config', new Promise((r) => { release = r; }));
      // Opening the list reads the settings again; the answer comes after the pick.
      await p.click('[data-chat-tools] [data-ai-model-button]');
      await p.click('[data-model-entry="qwen/qwen-plus"]');
      await p.waitForSelector('[data-chat-tools] [data-ai-model-button]:has-text("qwen/qwen-plus")');
      await waitStored(host, 'ai.model', 'qwen/qwen-plus');
      release();
      await p.waitForTimeout(500);
      assert.equal(await p.textContent('[data-chat-tools] [data-ai-model-button]'), 'qwen/qwen-plus');
      await p.click('[role="tab"]:has-text("Конспект")');
      await p.waitForSelector('[data-ai-panel="summary"] [data-ai-model-button]:has-text("qwen/qwen-plus")');
    });
  });

  test('the composer: reasoning switch, microphone card and the model list', async () => {
    await onRecord(async (p, host) => {
      const config = () => JSON.parse(readFileSync(path.join(host.dataDir, 'config.json'), 'utf8')).ai;
      await p.click('[role="tab"]:has-text("AI-чат")');
      await p.click('button:has-text("Размышления")');
      await p.waitForSelector('button[aria-pressed="true"]:has-text("Размышления")');
      await settled(() => config().think === true);

      // Dictated words join what was typed, with one blank between.
      await p.fill('textarea[aria-label="Спросить по расшифровке…"]', 'Скажи  ');
      const dictate = (state) => p.evaluate(async (st) => {
        const app = (await import('/src/app.js')).App.instance;
        app.setState({ chatMicOn: true });
        await new Promise((r) => setTimeout(r, 50));
        app.backend.onDictationState(st);
      }, state);
      const asked = (text) => p.waitForFunction((t) => document.querySelector('textarea[aria-label="Спросить по расшифровке…"]').value === t, text);
      await dictate({ phase: 'listening', text: 'когда', interim: 'демо' });
      await asked('Скажи когда демо');
      await dictate({ phase: 'done', text: 'когда демо?' });
      await asked('Скажи когда демо?');
      await p.waitForSelector('button[aria-label="Микрофон"][aria-pressed="false"]');

      await p.click('button[aria-label="Каким микрофоном"]');
      await p.waitForSelector('[data-chat-mic-card]');
      assert.ok(/Микрофон|\S/.test(await p.textContent('[data-chat-mic-card]')));
      await p.keyboard.press('Escape');

      await p.click('[data-chat-tools] [data-ai-model-button]');
      await p.waitForSelector('[data-model-group="custom"]');
      assert.deepEqual(await p.$$eval('[data-model-group="custom"] [data-model-entry]', (b) => b.map((x) => [x.dataset.modelEntry, x.getAttribute('aria-pressed')])),
        [['m', 'true'], ['qwen/qwen-plus', 'false']]);
      await p.click('[data-model-entry="qwen/qwen-plus"]');
      await p.waitForSelector('[data-chat-tools] [data-ai-model-button]:has-text("qwen/qwen-plus")');
      await settled(() => config().model === 'qwen/qwen-plus');

      await p.click('[role="tab"]:has-text("Конспект")');
      await p.click('[data-ai-panel="summary"] [data-ai-model-button]:has-text("qwen/qwen-plus")');
      await p.click('[data-ai-panel="summary"] [data-model-group="custom"] [data-model-entry="m"]');
      await p.waitForSelector('[data-ai-panel="summary"] [data-model-group]', { state: 'detached' });
      await settled(() => config().model === 'm');
      await p.click('button:text-is("Сохранить вариант")');
      await p.waitForSelector('input[aria-label="Название"]');
      assert.equal(await p.inputValue('input[aria-label="Название"]'), '');
    });
  });
});

describe('summary as soon as a transcription is ready', () => {
  const work = mkdtempSync(path.join(tmpdir(), 'velmora-autosummary-'));
  after(() => rmSync(work, { recursive: true, force: true }));

  test('a dropped file is transcribed and summarised without the user asking', async () => {
    const clip = path.join(work, 'media', 'Созвон.wav');
    mkdirSync(path.dirname(clip), { recursive: true });
    // Frames of eight samples are the generated recogniser's scores: a peak on the first sample is its word " речь", on the last a blank.
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'aevalsrc=0.9*eq(mod(n\\,16)\\,0)+0.9*eq(mod(n\\,16)\\,15):s=16000:d=3', '-c:a', 'pcm_s16le', clip]);
    const host = await TestHost.start({
      env: placeProgramModels(path.join(work, 'program')),
      prepare: (dir) => {
        placeRecogniser(dir);
        writeFileSync(path.join(dir, 'config.json'), JSON.stringify({ model: { asr_model: GENERATED_MODEL }, onboarding: { completed: true },
          ui: { notes_seen: APP_VERSION }, ai: { ...READY(), summary: { autostart: true } } }));
      },
    });
    const win = await Window.open(host, browser, 'main');
    try {
      const p = win.page;
      await p.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
      plan = [{ pieces: ['Итог: ', 'звучал тон.'] }];
      const asked = requests.length;
      host.drag(win, 'enter', [clip]);
      host.drag(win, 'drop', [clip]);
      await settled(() => requests.length > asked, 90000);
      // The records only: a file the program is writing goes by another name until it is renamed into place.
      const saved = () => readdirSync(path.join(host.dataDir, 'transcripts')).filter((f) => f.endsWith('.json'))
        .map((f) => JSON.parse(readFileSync(path.join(host.dataDir, 'transcripts', f), 'utf8')));
      await settled(() => saved().some((r) => r.ai?.summary?.text === 'Итог: звучал тон.'), 20000);
      await p.click('button[aria-label="История"]');
      await p.click('.history-row >> text=Созвон.wav');
      await p.click('[role="tab"]:has-text("Конспект")');
      await p.waitForSelector('[data-ai-summary] >> text=Итог: звучал тон.');
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
      await host.stop();
    }
  });
});

// The cloud block as the dialog and the wizard (`scope`) show it: the key help of the default service with its site,
// the own-address service's one line and no site, a key checked while the model list still comes (a spinner), the
// help gone once the key is stored, a model chosen.
async function connectCloud(p, host, scope, key) {
  await p.waitForSelector(`${scope} [data-cloud-help] li:has-text("Зарегистрируйтесь на сайте Polza AI.")`);
  assert.equal(await p.locator(`${scope} [data-cloud-help] li`).count(), 4);
  await p.click(`${scope} [data-cloud-help] button:has-text("Открыть сайт")`);
  await settled(() => host.windowOps.some((op) => op.action === 'open_url' && op.url === 'https://polza.ai'));
  await p.click(`${scope} [data-service="custom"]`);
  await p.waitForSelector(`${scope} [data-cloud-help]:has-text("Любой сервис с OpenAI-совместимым API")`);
  assert.equal(await p.locator(`${scope} [data-cloud-help] button`).count(), 0, 'an own address has no site');
  // The check reads the list once; the list for the drop-down comes after it.
  const listed = holdList(1);
  try {
    await p.fill(`${scope} input[aria-label="Ключ доступа"]`, key);
    await p.click(`${scope} button:text-is("Проверить")`);
    await p.waitForSelector(`${scope} [data-test-result]`);
    await p.waitForSelector(`${scope} input[aria-label="Сохранённый ключ"]`);
    await p.waitForSelector(`${scope} [data-key-stored]`);
    assert.equal(await p.locator(`${scope} [data-cloud-help]`).count(), 0, 'no help once a key is stored');
    await p.waitForSelector(`${scope} [data-loading]`);
  } finally {
    listed();
  }
  await p.waitForSelector(`${scope} [data-loading]`, { state: 'detached' });
  await p.waitForSelector(`${scope} select[aria-label="Модель"] option[value="qwen/qwen-plus"]`, { state: 'attached' });
  await p.selectOption(`${scope} select[aria-label="Модель"]`, 'qwen/qwen-plus');
}

describe('AI setup dialog', () => {
  test('the cloud: the key help, a key checked, a model chosen, back to the record', async () => {
    await onRecord(async (p, host) => {
      const config = () => JSON.parse(readFileSync(path.join(host.dataDir, 'config.json'), 'utf8')).ai;
      await openSetup(p, 'cloud', async () => {
        await p.waitForSelector('[data-ai-setup-dialog] [data-setup-hint]');
        await p.waitForSelector('text=Текст расшифровки уходит сервису. Быстро и без установки, но платно.');
      });
      await p.waitForSelector('[data-setup-step="2"] >> text=Ключ и модель');
      assert.ok(await p.isDisabled('button:text-is("Вернуться к записи")'));
      await connectCloud(p, host, '[data-ai-setup-dialog]', 'sk-setup-1');
      await p.click('button:text-is("Вернуться к записи")');
      await p.waitForSelector('[data-ai-setup-dialog]', { state: 'detached' });
      await p.waitForSelector('[data-ai-chooser]');
      await settled(() => config().enabled === true && config().provider === 'custom' && config().model === 'qwen/qwen-plus');
    }, { ai: { base_url: cloudUrl() } });
  });

  test('locally: Ollama woken on choosing, a downloading model keeps the dialog open until it is there', async () => {
    await onRecordWithOllama(async (p) => {
      await openSetup(p, 'local');
      await ollamaUp(p);
      const option = p.locator('[data-ai-setup-dialog] select[aria-label="Модель Ollama"] option:not([value=""]):not(:has-text("уже стоит"))').first();
      await option.waitFor({ state: 'attached' });
      const model = await option.getAttribute('value');
      await p.selectOption('[data-ai-setup-dialog] select[aria-label="Модель Ollama"]', model);
      await p.waitForSelector('[data-ai-setup-dialog] [data-ollama-pull]');
      assert.ok(await p.isDisabled('button:text-is("Вернуться к записи")'));
      await p.waitForSelector('[data-ai-setup-dialog] [data-ollama-pull]', { state: 'detached', timeout: 20000 });
      await p.click('button:text-is("Вернуться к записи")');
      await p.waitForSelector('[data-ai-chooser]');
    });
  });
});

// The blocks' drop-downs are the system's own: what they hold when the user opens them is what they show.
const optionsOf = (p, select) => p.$$eval(`[data-ai-setup-dialog] select[aria-label="${select}"] option`, (os) => os.map((o) => o.value).filter(Boolean).sort());
const focused = (p) => p.evaluate(() => document.activeElement && document.activeElement.tagName);
// The stored key's whole list is in the cloud block's drop-down.
async function cloudListFull(p) {
  await p.waitForFunction((n) => document.querySelectorAll('[data-ai-setup-dialog] select[aria-label="Модель"] option').length > n, CLOUD_MODELS.length);
  assert.deepEqual(await optionsOf(p, 'Модель'), [...CLOUD_MODELS].sort());
}
const storeKey = (p) => p.evaluate(() => window.__VL__.core.invoke('set_llm_key', { provider: 'custom', key: 'sk-stored-1' }));
const STORED_CLOUD = () => ({ ai: { provider: 'custom', base_url: cloudUrl() } });

describe('AI setup dialog lists', () => {
  test('the cloud with a stored key: the model list is full when first opened, and again after another service and back', async () => {
    await onRecord(async (p, host) => {
      await storeKey(p);
      const listed = holdList();
      try {
        await openSetup(p, 'cloud');
        await p.waitForSelector('[data-ai-setup-dialog] input[aria-label="Сохранённый ключ"]');
        assert.equal(await p.locator('[data-ai-setup-dialog] [data-cloud-help]').count(), 0, 'no key help beside a stored key');
        await p.waitForSelector('[data-ai-setup-dialog] [data-key-stored]');
        // A spinner stands beside the drop-down while its list comes.
        await p.waitForSelector('[data-ai-setup-dialog] [data-loading]');
      } finally {
        listed();
      }
      await cloudListFull(p);
      assert.equal(await p.locator('[data-ai-setup-dialog] [data-loading]').count(), 0);
      assert.notEqual(await focused(p), 'SELECT', 'nothing opened the drop-down yet');
      // Another service without a key has no list; coming back brings this one's at once.
      await p.click('[data-ai-setup-dialog] [data-service="polza"]');
      await p.waitForSelector('[data-ai-setup-dialog] input[aria-label="Ключ доступа"]');
      await p.click('[data-ai-setup-dialog] [data-service="custom"]');
      await cloudListFull(p);
      await p.click('[data-ai-setup-dialog] select[aria-label="Модель"]');
      await p.selectOption('[data-ai-setup-dialog] select[aria-label="Модель"]', 'deepseek/deepseek-chat');
      await p.click('button:text-is("Вернуться к записи")');
      await p.waitForSelector('[data-ai-chooser]');
      const ai = JSON.parse(readFileSync(path.join(host.dataDir, 'config.json'), 'utf8')).ai;
      assert.deepEqual([ai.provider, ai.model], ['custom', 'deepseek/deepseek-chat']);
    }, STORED_CLOUD());
  });

  test('"Дальше" pressed before the dialog has read the settings: the list of the stored key still comes', async () => {
    await onRecord(async (p, host, ctx) => {
      // Stored behind the page's back: only the dialog's own reading tells it.
      await storeKey(p);
      let release;
      ctx.win.delayAnswers('ai_config', new Promise((r) => { release = r; }));
      await openSetup(p, 'cloud');
      release();
      await p.waitForSelector('[data-ai-setup-dialog] input[aria-label="Сохранённый ключ"]');
      await cloudListFull(p);
      assert.equal(host.storedConfig().ai.provider, 'custom');
    }, STORED_CLOUD());
  });

  test('locally, "Дальше" pressed while Ollama still wakes: its own models are in the drop-down when first opened', async () => {
    await onRecordWithOllama(async (p) => {
      await openSetup(p, 'local');
      await ollamaUp(p);
      await p.waitForSelector('[data-ai-setup-dialog] select[aria-label="Модель Ollama"] option[value="llama3.2:1b"]', { state: 'attached', timeout: 10000 });
      assert.notEqual(await focused(p), 'SELECT', 'nothing opened the drop-down yet');
      const options = await optionsOf(p, 'Модель Ollama');
      assert.ok(options.includes('qwen3:4b-instruct'), options.join());
      assert.equal(await p.textContent('[data-ai-setup-dialog] option[value="llama3.2:1b"]'), 'llama3.2:1b · уже стоит в Ollama');
      await p.selectOption('[data-ai-setup-dialog] select[aria-label="Модель Ollama"]', 'llama3.2:1b');
      await p.click('button:text-is("Вернуться к записи")');
      await p.waitForSelector('[data-ai-chooser]');
    });
  });
});

describe('first-run wizard', () => {
  test('the AI step in the cloud: the key help, a key checked and a model chosen, then on to the end', async () => {
    const host = await TestHost.start({
      prepare: (dir) => writeFileSync(path.join(dir, 'config.json'), JSON.stringify({ onboarding: { completed: false }, ai: { base_url: cloudUrl() } })),
    });
    const win = await Window.open(host, browser, 'main');
    const text = () => readFileSync(path.join(host.dataDir, 'config.json'), 'utf8');
    const config = () => JSON.parse(text()).ai || {};
    const wizard = '[role="dialog"][aria-label="Настройка приложения"]';
    try {
      const p = win.page;
      await p.setViewportSize({ width: 1360, height: 900 });
      await p.waitForSelector(`${wizard}[data-step="features"]`, { timeout: 15000 });
      await p.click(`${wizard} [data-feature="ai"]`);
      await settled(() => config().enabled === true);
      await p.click(`${wizard} button[data-primary]`);
      await p.waitForSelector(`${wizard}[data-step="ai"] >> text=Где будет работать нейросеть — здесь или в облаке.`);
      await p.click(`${wizard} button:has-text("В облаке")`);
      await settled(() => config().provider === 'polza');
      await connectCloud(p, host, wizard, 'sk-wizard-1');
      await settled(() => config().provider === 'custom' && config().model === 'qwen/qwen-plus');
      assert.ok(!text().includes('sk-wizard-1'), 'the key is stored sealed');
      await p.click(`${wizard} button[data-primary]:text-is("Дальше")`);
      await p.waitForSelector(`${wizard}[data-step="done"]`);
      assert.equal(config().enabled, true);
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
      await host.stop();
    }
  });
});
