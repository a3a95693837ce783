// What the main page says when the model download fails, in the real main page
// against the real native side: the wizard and Home say what failed in a
// Russian sentence, where model files can be put by hand, and offer to try
// again; the download's own words stay in the log. While a download waits to
// try again the wizard's badge says so instead of a percentage.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { assertNoRawOutput, logText, openMain, shownText } from './failure_screens.mjs';
import { TestHost, launchBrowser } from './harness.mjs';

// What each tool's own output would bring onto the screen.
const RAW = {
  download: ['http://', '127.0.0.1', 'Connection', 'refused', 'error'],
};

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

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
    const win = await openMain(host, browser);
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
      assertNoRawOutput(wizard, RAW.download, 'the wizard');

      // Trying again asks the native side again, and fails the same way.
      // The finish stays where it stood while the failure box goes and comes.
      const finish = page.locator('[data-onboarding] button:text-is("Завершить настройку")');
      const finishWithBox = await finish.boundingBox();
      const asked = () => host.calls.filter((c) => c.key === 'download_models').length;
      const before = asked();
      await page.click('[data-onboarding] button:text-is("Попробовать снова")');
      await page.waitForFunction(() => !document.querySelector('[data-onboarding] [data-error]'), null, { timeout: 15000 });
      assert.deepEqual(await finish.boundingBox(), finishWithBox);
      const deadline = Date.now() + 15000;
      while (Date.now() < deadline && asked() === before) await page.waitForTimeout(100);
      assert.equal(asked(), before + 1);
      await page.waitForSelector('[data-onboarding] [data-error]', { timeout: 120000 });
      assert.deepEqual(await finish.boundingBox(), finishWithBox);

      await page.click('[data-onboarding] button:text-is("Завершить настройку")');
      await page.waitForSelector('[data-onboarding]', { state: 'detached', timeout: 15000 });
      await page.waitForSelector('text=Не удалось скачать компоненты', { timeout: 15000 });
      const home = await shownText(win);
      assert.ok(home.includes(sentence), home);
      assert.ok(home.includes(byHand), home);
      assert.ok(await page.isVisible('button:text-is("Попробовать снова")'));
      for (const untrue of ['Обработка запустится автоматически', 'подождут окончания загрузки']) {
        assert.ok(!home.includes(untrue), `Home says "${untrue}" after the failure: ${home}`);
      }
      assertNoRawOutput(home, RAW.download, 'Home');
      // Home's field and its buttons stay where they stand while the card
      // under them turns to the download and back to the failure.
      const field = page.locator('textarea[aria-label="Ссылка"]');
      const record = page.locator('[data-screen="home"] button:has-text("Записать")');
      const placed = async () => [await field.boundingBox(), await record.boundingBox()];
      const standing = await placed();
      const homeAsked = asked();
      await page.click('[data-screen="home"] button:text-is("Попробовать снова")');
      await page.waitForSelector('text=Готовим приложение к работе', { timeout: 15000 });
      assert.deepEqual(await placed(), standing);
      while (asked() === homeAsked) await page.waitForTimeout(100);
      await page.waitForSelector('text=Не удалось скачать компоненты', { timeout: 120000 });
      assert.deepEqual(await placed(), standing);
      // The native text with its addresses is in the log.
      assert.match(logText(host), /компоненты обработки не готовы: .*127\.0\.0\.1:9/);
    } finally {
      await win.close();
    }
  });
});


describe('a model download that waits to try again', () => {
  let host;
  before(async () => {
    host = await TestHost.start();
  });
  after(async () => {
    await host?.stop();
  });

  // The native side really pauses 2 s and 4 s between attempts on the hub out of
  // reach; nothing here is timed, so the test only waits.
  test('the wizard\'s badge says it tries again and shows no percentage until the download gives up', async () => {
    const win = await openMain(host, browser);
    const page = win.page;
    try {
      await page.waitForSelector('[data-onboarding]', { timeout: 15000 });
      await page.click('[data-onboarding] button[data-primary]');
      await page.waitForSelector('[data-onboarding] [data-badge="waiting"]', { timeout: 60000 });
      assert.equal(await page.locator('[data-onboarding] [data-badge]').innerText(), 'Модели · пробую ещё раз');
      // Every badge shown from then on, until the download gives up: nothing
      // arrives meanwhile, so none claims a share done.
      const seen = await page.evaluate(() => new Promise((resolve) => {
        const texts = new Set();
        const giveUp = Date.now() + 120000;
        const look = () => {
          const badge = document.querySelector('[data-onboarding] [data-badge]');
          const kind = badge ? badge.dataset.badge : 'none';
          texts.add(kind + ': ' + (badge ? badge.textContent : ''));
          if (kind === 'retry' || Date.now() > giveUp) resolve([...texts]);
          else setTimeout(look, 50);
        };
        look();
      }));
      assert.deepEqual(seen.filter((t) => t.includes('%')), [], seen.join(' | '));
      assert.ok(seen.includes('waiting: Модели · пробую ещё раз'), seen.join(' | '));
      assert.ok(seen.some((t) => t.startsWith('retry: ')), seen.join(' | '));
    } finally {
      await win.close();
    }
  });
});
