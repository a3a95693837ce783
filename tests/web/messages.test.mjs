// What the main page says when things go wrong, in the real main page against
// the real native side: a model download that fails (the wizard and Home), a
// file ffmpeg cannot read, a link whose page is gone, and a job that fails
// while no page is loaded. Every message is the Russian sentence; the tools'
// own words stay in the log.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { APP_VERSION, GENERATED_MODEL, placeProgramModels, placeRecogniser } from './generated_models.mjs';
import { TestHost, Window, launchBrowser } from './harness.mjs';

const UNREADABLE = 'Файл не читается как аудио или видео';
const RAW = ['http://', '127.0.0.1', 'ERROR', 'HTTP Error', 'ffmpeg', '[mp3', 'Invalid data', 'Traceback'];

let browser;
const work = mkdtempSync(path.join(tmpdir(), 'velmora-messages-'));

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  rmSync(work, { recursive: true, force: true });
});

async function openMain(host) {
  const win = await Window.open(host, browser, 'main');
  await win.page.setViewportSize({ width: 1360, height: 900 });
  await win.page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
  return win;
}

const shownText = (win, selector = 'body') => win.page.locator(selector).first().innerText();

function assertNoRawOutput(text, where) {
  for (const raw of RAW) assert.ok(!text.includes(raw), `${where} shows "${raw}": ${text}`);
}

const logText = (host) => readFileSync(path.join(host.dataDir, 'logs', 'app.log'), 'utf8');

describe('a model download that fails', () => {
  let host;
  before(async () => {
    // A new user: a fresh data folder, and the model hub out of reach.
    host = await TestHost.start();
  });
  after(async () => {
    await host?.stop();
  });

  test('the wizard and Home say what failed, where files can be put by hand, and offer to try again', async () => {
    const win = await openMain(host);
    const page = win.page;
    const modelsDir = path.join(host.dataDir, 'models');
    const sentence = 'Не удалось скачать модель распознавания речи и модель разделения по спикерам.';
    const byHand = `Файлы моделей можно положить вручную в папку ${modelsDir} и нажать «Попробовать снова».`;
    try {
      await page.waitForSelector('[data-onboarding]', { timeout: 15000 });
      await page.click('[data-onboarding] button[data-primary]');
      const dialog = page.locator('[data-onboarding] [role="dialog"]');
      await page.waitForSelector('[data-onboarding] h2:text-is("Модели не скачались")', { timeout: 120000 });
      await page.waitForSelector(`[data-onboarding] :text-is("${sentence}")`, { timeout: 15000 });
      assert.equal(await page.locator('[data-onboarding] [data-error] span').first().innerText(), byHand);
      const wizard = await dialog.innerText();
      assert.ok(!wizard.includes('Всё готово'), wizard);
      assertNoRawOutput(wizard, 'the wizard');

      // Trying again asks the native side again, and fails the same way.
      const before = host.calls.filter((c) => c.key === 'download_models').length;
      await page.click('[data-onboarding] button:text-is("Попробовать снова")');
      await page.waitForFunction(() => !document.querySelector('[data-onboarding] [data-error]'), null, { timeout: 15000 });
      assert.equal(host.calls.filter((c) => c.key === 'download_models').length, before + 1);
      await page.waitForSelector('[data-onboarding] [data-error]', { timeout: 120000 });

      await page.click('[data-onboarding] button:text-is("Завершить настройку")');
      await page.waitForSelector('[data-onboarding]', { state: 'detached', timeout: 15000 });
      await page.waitForSelector('text=Не удалось скачать компоненты', { timeout: 15000 });
      const home = await shownText(win, 'section');
      assert.ok(home.includes(sentence), home);
      assert.ok(home.includes(byHand), home);
      assert.ok(await page.isVisible('section button:text-is("Попробовать снова")'));
      for (const untrue of ['Обработка запустится автоматически', 'подождут окончания загрузки']) {
        assert.ok(!home.includes(untrue), `Home says "${untrue}" after the failure: ${home}`);
      }
      assertNoRawOutput(home, 'Home');
      // The native text with its addresses is in the log.
      assert.match(logText(host), /компоненты обработки не готовы: .*127\.0\.0\.1:9/);
    } finally {
      await win.close();
    }
  });
});

describe('jobs that fail', () => {
  let host;
  let server;
  const programDir = path.join(work, 'program');
  const modelEnv = placeProgramModels(programDir);

  before(async () => {
    server = http.createServer((req, res) => {
      res.writeHead(404, { 'Content-Type': 'text/html' });
      res.end('<html><body>нет такой страницы</body></html>');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    host = await TestHost.start({
      prepare: (dataDir) => {
        placeRecogniser(dataDir);
        const config = { model: { asr_model: GENERATED_MODEL }, onboarding: { completed: true }, ui: { notes_seen: APP_VERSION } };
        writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify(config));
      },
      env: modelEnv,
    });
  });
  after(async () => {
    await host?.stop();
    await new Promise((resolve) => server?.close(resolve));
  });

  const drop = (win, file) => {
    host.drag(win, 'enter', [file]);
    host.drag(win, 'drop', [file]);
  };

  test('a file ffmpeg cannot read ends in the sentence, not in what ffmpeg said', async () => {
    const file = path.join(work, 'Запись.mp3');
    writeFileSync(file, 'Это текст, а не звук.\n');
    const win = await openMain(host);
    try {
      await win.page.waitForTimeout(1000);
      drop(win, file);
      await win.page.waitForSelector(`[role="status"][data-kind="err"] >> text=${UNREADABLE}`, { timeout: 60000 });
      const shown = await shownText(win);
      assert.ok(shown.includes(UNREADABLE), shown);
      assertNoRawOutput(shown, 'the page');
      assert.ok(logText(host).includes(`ffmpeg не прочитал ${file} (exit code: 1): `), 'ffmpeg\'s words are in the log');
    } finally {
      await win.close();
    }
  });

  test('a link whose page is gone ends in a Russian sentence and the row is named by the address', async () => {
    const link = `http://127.0.0.1:${server.address().port}/watch?v=abc`;
    const win = await openMain(host);
    try {
      await win.page.waitForTimeout(1000);
      await win.page.fill('input[aria-label="Ссылка"]', link);
      await win.page.click('button[aria-label="Начать обработку"]');
      const sentence = 'по ссылке ничего нет: страница не найдена';
      await win.page.waitForSelector(`[role="status"][data-kind="err"] >> text=${sentence}`, { timeout: 60000 });
      const shown = await shownText(win);
      assert.ok(shown.includes(`127.0.0.1:${server.address().port}/watch`), shown);
      assertNoRawOutput(shown.replaceAll(`127.0.0.1:${server.address().port}/watch`, ''), 'the page');
      assert.match(logText(host), /yt-dlp не скачал http:\/\/127\.0\.0\.1:\d+\/watch\?v=abc \(exit code: 1\): .*HTTP Error 404/);
    } finally {
      await win.close();
    }
  });

  test('a job that fails while no page is loaded reaches the next page', async () => {
    const file = path.join(work, 'В трее.mp3');
    writeFileSync(file, 'и это не звук\n');
    const first = await openMain(host);
    await first.page.waitForTimeout(1000);
    drop(first, file);
    // The window goes to the tray before the job ends.
    await first.close();
    const deadline = Date.now() + 60000;
    while (Date.now() < deadline && !logText(host).includes(`джоб упал: ${file} — ${UNREADABLE}`)) {
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    assert.ok(logText(host).includes(`джоб упал: ${file} — ${UNREADABLE}`), 'the job failed meanwhile');

    const win = await openMain(host);
    try {
      await win.page.waitForSelector(`[role="status"][data-kind="err"] >> text=В трее.mp3: ${UNREADABLE}`, { timeout: 15000 });
      await win.page.click('button[aria-label="История"]');
      await win.page.waitForSelector('.history-row >> text=В трее.mp3', { timeout: 15000 });
      await win.page.click('.history-row >> text=В трее.mp3');
      await win.page.waitForSelector(`text=${UNREADABLE}`, { timeout: 15000 });
    } finally {
      await win.close();
    }
  });
});
