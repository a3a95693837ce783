// The History screen over a stored archive: the real pages in Chromium
// against the real native side, whose history folder the tests fill.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { TestHost, Window, launchBrowser } from './harness.mjs';

const VERSION = /project\(velmora VERSION (\d+\.\d+)/.exec(readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8'))[1];
const FIRST = 1765000000;

// A record as a finished job stores it, in the program's own file name; ten
// minutes apart, so no three of them fold into a batch.
function record(n, { words = 'обычный разговор', key } = {}) {
  const file = key || `/записи/Запись ${n}.wav`;
  return {
    created_at: FIRST + n * 600, duration_sec: 6, file, key: file, names: ['Анна', 'Иван'],
    utterances: [{ end: 2, speaker: 0, start: 0, text: 'Добрый день' }, { end: 5, speaker: 1, start: 3, text: words }],
  };
}

function store(dataDir, n, rec) {
  const dir = path.join(dataDir, 'transcripts');
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, `${rec.created_at}-Запись ${n}.json`), JSON.stringify(rec));
}

// A returning user with these records in the history.
function archive(records) {
  return (dataDir) => {
    writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify({ onboarding: { completed: true }, ui: { notes_seen: VERSION } }));
    records.forEach(([n, rec]) => store(dataDir, n, rec));
  };
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function openHistory(host) {
  const win = await Window.open(host, browser, 'main');
  await win.page.setViewportSize({ width: 1360, height: 900 });
  await win.page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
  await win.page.click('button[aria-label="История"]');
  return win;
}

const searches = (win) => win.host.calls.filter((c) => c.page === win.id && c.key === 'history_search').length;
const footerText = (page) => page.evaluate(() => {
  const el = [...document.querySelectorAll('[data-screen="history"] div')].find((d) => d.children.length === 0 && d.textContent.startsWith('Загружено '));
  return el ? el.textContent : null;
});

// The names of the list's rows, read as the list is scrolled from its top to
// its end: only the rows near the view are drawn.
const rowNames = (page) => page.evaluate(async () => {
  const list = document.querySelector('[data-history-list]');
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const names = [];
  list.scrollTop = 0;
  await frame();
  for (let last = -1; last !== list.scrollTop; list.scrollTop += list.clientHeight / 2) {
    last = list.scrollTop;
    await frame();
    for (const el of list.querySelectorAll('.history-row .row-name')) if (!names.includes(el.textContent)) names.push(el.textContent);
  }
  list.scrollTop = 0;
  return names;
});

async function deleteRow(page, name) {
  const row = page.locator('.history-row', { hasText: name });
  await row.hover();
  await row.locator('button[aria-label="Ещё"]').click();
  await page.click('[data-anchored-pop] >> text=Удалить запись');
  await page.click('[role="dialog"] button[data-confirm]');
  await page.waitForSelector(`.history-row >> text=${name}`, { state: 'detached', timeout: 15000 });
}

describe('the footer of a long history', () => {
  test('counts the loaded records against the archive while older ones remain, follows a deletion, and goes with the last page', async () => {
    // The oldest record is of the same file as the 50th (transcribed twice): the two share a row.
    const records = Array.from({ length: 102 }, (_, i) => [i + 1, record(i + 1)]);
    records[0] = [1, record(1, { key: '/записи/Запись 50.wav' })];
    const host = await TestHost.start({ prepare: archive(records) });
    const win = await openHistory(host);
    const { page } = win;
    try {
      await page.waitForSelector('.history-row >> text=Запись 102.wav');
      // Only what is near the view is drawn; all of it is there to scroll to.
      const drawn = await page.locator('.history-row').count();
      assert.ok(drawn > 5 && drawn < 60, `${drawn} rows drawn`);
      assert.equal((await rowNames(page)).length, 100);
      assert.equal(await footerText(page), 'Загружено 100 записей из 102. Поиск идёт по всему архиву; старые записи можно загрузить ниже.');
      await page.waitForSelector('button >> text=Загрузить более старые записи');

      await deleteRow(page, 'Запись 102.wav');
      await page.waitForFunction(() => [...document.querySelectorAll('[data-screen="history"] div')]
        .some((d) => d.children.length === 0 && d.textContent.startsWith('Загружено 99 записей из 101.')), null, { timeout: 15000 });

      // The last page: 101 records in 100 rows, and nothing left to load.
      await page.click('button >> text=Загрузить более старые записи');
      await page.waitForSelector('button >> text=Загрузить более старые записи', { state: 'detached', timeout: 15000 });
      const names = await rowNames(page);
      assert.equal(names.length, 100);
      assert.equal(names[names.length - 1], 'Запись 2.wav');
      await page.waitForSelector('button >> text=Загрузить более старые записи', { state: 'detached' });
      assert.equal(await footerText(page), null);
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
      await host.stop();
    }
  });
});

describe('a long history without its index', () => {
  test('shows the newest records at once and, while the rest are read, how far the reading has come', async () => {
    // Enough files that reading them takes a while; the index files are missing, as after a loss.
    const count = 20000;
    const records = Array.from({ length: count }, (_, i) => [i + 1, record(i + 1)]);
    const host = await TestHost.start({ prepare: archive(records) });
    const win = await openHistory(host);
    const { page } = win;
    try {
      await page.waitForSelector(`.history-row >> text=Запись ${count}.wav`, { timeout: 30000 });
      const seen = [];
      const progress = /^Загружено 100 записей из 20000\. История ещё читается: прочитано (\d+) из 20000 файлов\.$/;
      const done = 'Загружено 100 записей из 20000. Поиск идёт по всему архиву; старые записи можно загрузить ниже.';
      const deadline = Date.now() + 120000;
      for (let text = await footerText(page); text !== done && Date.now() < deadline; text = await footerText(page)) {
        if (text && seen[seen.length - 1] !== text) seen.push(text);
        await page.waitForTimeout(50);
      }
      assert.equal(await footerText(page), done);
      assert.ok(seen.length > 0, 'the footer told of the reading while it ran');
      const read = seen.map((t) => Number(progress.exec(t)?.[1]));
      assert.ok(read.every((n) => n >= 100 && n < count), `every footer meanwhile told of the reading: ${seen.join(' | ')}`);
      assert.deepEqual(read, [...read].sort((a, b) => a - b), 'the count read only grows');
      await page.waitForSelector('button >> text=Загрузить более старые записи');
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
      await host.stop();
    }
  });
});

describe('a search and a deletion on a slow archive', () => {
  test('keeps the rows shown until the archive answers a search, and takes a deleted row away before its answer', async () => {
    const host = await TestHost.start({
      prepare: archive([[1, record(1)], [2, record(2, { words: 'обсудили квазар и сроки' })], [3, record(3)]]),
    });
    const win = await openHistory(host);
    const { page } = win;
    const gate = () => {
      let open;
      const until = new Promise((resolve) => { open = resolve; });
      return { until, open };
    };
    try {
      await page.waitForSelector('.history-row >> text=Запись 3.wav');
      const answer = gate();
      win.delayAnswers('history_search', answer.until);
      await page.fill('input[aria-label="Поиск"]', 'квазар');
      while (searches(win) === 0) await page.waitForTimeout(20);
      await page.waitForTimeout(400);
      assert.equal(await page.locator('.history-row').count(), 3, 'the rows stay while the archive is asked');
      answer.open();
      await page.waitForFunction(() => document.querySelectorAll('.history-row').length === 1, null, { timeout: 15000 });
      assert.ok((await page.textContent('.history-row')).includes('Запись 2.wav'));

      await page.fill('input[aria-label="Поиск"]', '');
      await page.waitForSelector('.history-row >> text=Запись 3.wav');
      const deleted = gate();
      win.delayAnswers('delete_history', deleted.until);
      await deleteRow(page, 'Запись 3.wav');
      assert.equal(await page.locator('[role="status"] >> text=Запись удалена из истории').count(), 0, 'gone before the answer');
      deleted.open();
      await page.waitForSelector('[role="status"] >> text=Запись удалена из истории', { timeout: 15000 });
      assert.equal(await page.locator('.history-row', { hasText: 'Запись 3.wav' }).count(), 0);
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
      await host.stop();
    }
  });
});

describe('a search left in the field', () => {
  test('finds a record that arrives after it was typed, by the words spoken in it', async () => {
    const host = await TestHost.start({
      prepare: archive([[1, record(1)], [2, record(2, { words: 'обсудили квазар и сроки' })], [3, record(3)]]),
    });
    const win = await openHistory(host);
    const { page } = win;
    try {
      await page.waitForSelector('.history-row >> text=Запись 3.wav');
      await page.fill('input[aria-label="Поиск"]', 'квазар');
      await page.waitForFunction(() => document.querySelectorAll('.history-row').length === 1, null, { timeout: 15000 });
      assert.ok((await page.textContent('.history-row')).includes('Запись 2.wav'));

      // A recording saved meanwhile, as the recording engine stores and announces it.
      const fresh = record(9, { words: 'снова про квазар', key: '/записи/Созвон с Петром.m4a' });
      store(host.dataDir, 9, fresh);
      host.emit('history:added', fresh);
      await page.waitForSelector('.history-row >> text=Созвон с Петром.m4a', { timeout: 15000 });
      assert.equal(await page.locator('.history-row').count(), 2);

      // A record without the word stays out once the search has been asked again.
      const asked = searches(win);
      const other = record(10, { key: '/записи/Другое.m4a' });
      store(host.dataDir, 10, other);
      host.emit('history:added', other);
      const deadline = Date.now() + 15000;
      while (searches(win) === asked && Date.now() < deadline) await page.waitForTimeout(100);
      assert.ok(searches(win) > asked, 'the search is asked again');
      await page.waitForTimeout(300);
      assert.equal(await page.locator('.history-row', { hasText: 'Другое.m4a' }).count(), 0);
      assert.equal(await page.locator('.history-row').count(), 2);
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
      await host.stop();
    }
  });
});

describe('records that lost their rights after they were indexed', () => {
  test('leave the list and are counted apart as soon as the native side finds them', async () => {
    const records = [[1, record(1)], [2, record(2)], [3, record(3)]];
    const host = await TestHost.start({ prepare: archive(records) });
    const win = await openHistory(host);
    const { page } = win;
    try {
      await page.waitForSelector('.history-row >> text=Запись 3.wav');
      // As the index's check aside announces them, a few seconds into the start.
      host.emit('history:unreadable', { unreadable: 1, total: 2, keys: ['/записи/Запись 2.wav'] });
      await page.waitForSelector('[data-history-unreadable] >> text=1 файл истории не читается — его нет в списке', { timeout: 15000 });
      await page.waitForSelector('.history-row >> text=Запись 2.wav', { state: 'detached', timeout: 15000 });
      assert.equal(await page.locator('.history-row').count(), 2);
      assert.deepEqual(win.errors, []);
    } finally {
      await win.close();
      await host.stop();
    }
  });
});
