// The road of a file in the real main page against the real native side: a
// spoken clip dropped on the window is decoded by ffmpeg, recognised and split
// into speakers by the generated models, shown, edited, found in the history,
// opened again and deleted; saved voices are renamed and deleted.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { APP_VERSION, GENERATED_MODEL, placeProgramModels, placeRecogniser } from './generated_models.mjs';
import { TestHost, Window, launchBrowser, pageErrors, waitStored } from './harness.mjs';

const MODEL = GENERATED_MODEL;
const EMBEDDER = '3dspeaker_speech_eres2netv2_sv_zh-cn_16k-common';

let host;
let browser;
const work = mkdtempSync(path.join(tmpdir(), 'velmora-road-'));

// --- spoken media: espeak-ng sentences carried by the tone voices the generated
// diarisation models tell apart (the same recipe as tests/support/speech.cpp).

const RATE = 16000;

function espeak(text, voice) {
  const raw = path.join(work, 'raw.wav');
  const wav = path.join(work, '16k.wav');
  execFileSync('espeak-ng', ['-v', voice, '-w', raw, text]);
  execFileSync('sox', ['-D', raw, '-r', String(RATE), '-c', '1', '-b', '16', wav]);
  const bytes = readFileSync(wav);
  const data = bytes.indexOf('data') + 8;
  const out = new Float32Array((bytes.length - data) >> 1);
  for (let i = 0; i < out.length; i++) out[i] = bytes.readInt16LE(data + 2 * i) / 32768;
  return out;
}

function envelope(speech) {
  const half = RATE / 100;
  const out = new Float32Array(speech.length);
  let sum = 0;
  let lo = 0;
  let hi = 0;
  for (let i = 0; i < speech.length; i++) {
    while (hi < speech.length && hi <= i + half) sum += Math.abs(speech[hi++]);
    while (lo + half < i) sum -= Math.abs(speech[lo++]);
    out[i] = sum / (hi - lo);
  }
  const peak = out.reduce((m, v) => Math.max(m, v), 0);
  return out.map((v) => (peak > 0 ? v / peak : 0));
}

function tone([low, high], n) {
  const out = new Float32Array(n);
  let phase = 0;
  for (let i = 0; i < n; i++) {
    phase += (2 * Math.PI * (Math.floor(i / 2000) % 2 === 0 ? low : high)) / RATE;
    out[i] = 0.3 * Math.sin(phase);
  }
  return out;
}

function dialogue(turns) {
  const parts = [new Float32Array((RATE * 3) / 10)];
  for (const { voice, text, sound } of turns) {
    const speech = espeak(text, voice);
    const loud = envelope(speech);
    const carrier = tone(sound, speech.length);
    // Never below a third: the diariser hears one turn, the recogniser the loud stretches.
    parts.push(carrier.map((c, i) => c * Math.max(0.35, loud[i])));
    parts.push(new Float32Array((RATE * 6) / 10));
  }
  const all = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    all.set(p, at);
    at += p.length;
  }
  return all;
}

function writeWav(file, samples) {
  const body = Buffer.alloc(samples.length * 2);
  samples.forEach((s, i) => body.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(s * 32768))), 2 * i));
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + body.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(RATE, 24);
  head.writeUInt32LE(RATE * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(body.length, 40);
  writeFileSync(file, Buffer.concat([head, body]));
}

// --- the generated models, laid out as the program finds them.

const programDir = path.join(work, 'program');
const modelEnv = placeProgramModels(programDir);

// In the data folder: the recogniser, its settings and one saved voice.
function prepare(dataDir) {
  placeRecogniser(dataDir);
  const config = { model: { asr_model: MODEL }, language: 'ru', ui: { notes_seen: APP_VERSION } };
  writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify(config));
  const centroid = Array.from({ length: 192 }, (_, i) => (i % 7) / 7);
  writeFileSync(path.join(dataDir, 'speakers.json'), JSON.stringify({
    embedder: EMBEDDER,
    speakers: [{ name: 'Анна Петрова', centroid, count: 3 }, { name: 'Борис', centroid: centroid.map((v) => 1 - v), count: 1 }],
  }));
}

const clip = path.join(work, 'media', 'Планёрка.wav');

before(async () => {
  mkdirSync(path.dirname(clip), { recursive: true });
  writeWav(clip, dialogue([
    // Each speaks over five seconds: the diariser keeps a second speaker from there.
    { voice: 'ru', text: 'Добрый день, коллеги. Сегодня у нас короткая встреча о планах на неделю и о новом выпуске.', sound: [312.5, 625] },
    { voice: 'ru+f4', text: 'Здравствуйте, начинаем. Первый вопрос про отчёт, второй про новый выпуск программы.', sound: [1125, 1687.5] },
  ]));
  host = await TestHost.start({ prepare, env: modelEnv });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  rmSync(work, { recursive: true, force: true });
});

async function openMain() {
  const win = await Window.open(host, browser, 'main');
  await win.page.setViewportSize({ width: 1360, height: 900 });
  await win.page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
  await win.page.waitForTimeout(1000);
  return win;
}

const callsOf = (win) => host.calls.filter((c) => c.page === win.id).map((c) => c.key);

async function waitCall(win, cmd, timeout = 15000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline && !callsOf(win).includes(cmd)) await win.page.waitForTimeout(100);
  assert.ok(callsOf(win).includes(cmd), `${cmd} was called`);
}

const entries = () => {
  const dir = path.join(host.dataDir, 'transcripts');
  if (!existsSync(dir)) return [];
  return readdirSync(dir).filter((f) => f.endsWith('.json')).map((f) => JSON.parse(readFileSync(path.join(dir, f), 'utf8')));
};

describe('the road of a file', () => {
  test('drop → queue → stages → transcript with speakers → edit → history → search → open again → delete', async () => {
    const win = await openMain();
    const page = win.page;
    try {
      // What the page hears of the job, in order.
      await page.evaluate(() => {
        window.__road = [];
        for (const name of ['job:queued', 'job:start', 'job:mode', 'job:stage', 'job:words', 'job:speakers', 'job:saved', 'job:done', 'job:error']) {
          window.__VL__.event.listen(name, (e) => {
            const p = e.payload || {};
            const step = name === 'job:stage' ? `${name} ${p.stage}` : name;
            if (window.__road[window.__road.length - 1] !== step) window.__road.push(step);
          });
        }
      });
      host.drag(win, 'enter', [clip]);
      await page.waitForSelector('text=Отпустите файл, чтобы начать', { timeout: 5000 });
      host.drag(win, 'drop', [clip]);
      await waitCall(win, 'enqueue_paths');

      // The finished transcript with both speakers.
      await page.waitForSelector('input[aria-label="Поиск по расшифровке"]', { timeout: 60000 });
      const road = await page.evaluate(() => window.__road);
      assert.deepEqual(road, ['job:queued', 'job:start', 'job:mode', 'job:stage models', 'job:stage audio', 'job:stage asr', 'job:words',
        'job:stage speakers', 'job:stage done', 'job:speakers', 'job:saved', 'job:done']);
      await page.waitForSelector('[data-job-name] >> text=Планёрка.wav');
      const shown = await page.textContent('[data-transcript]');
      assert.ok(shown.includes('Спикер 1') && shown.includes('Спикер 2'), shown);
      assert.ok(shown.includes('речь'), shown);
      assert.equal(entries().length, 1);
      const saved = entries()[0];
      assert.equal(saved.file, clip);
      assert.deepEqual(saved.names, ['Спикер 1', 'Спикер 2']);
      assert.ok(existsSync(saved.app_md), 'the Markdown copy is on disk');

      // Edit a line and let the page save it.
      await page.click('[data-view="segments"]');
      const editor = page.locator('[role="textbox"]').first();
      await editor.click();
      await page.keyboard.press('End');
      await page.keyboard.type(' и гости');
      await page.locator('input[aria-label="Поиск по расшифровке"]').click();
      await page.waitForSelector('[data-save-state="saved"]', { timeout: 15000 });
      await waitCall(win, 'update_history');
      const edited = entries()[0];
      assert.ok(edited.utterances.some((u) => u.text.endsWith(' и гости')), JSON.stringify(edited.utterances));

      // The history row, found by the search, opened again with the edit.
      await page.click('button[aria-label="Назад к истории"]');
      await page.waitForSelector('[data-screen="home"]', { state: 'visible' });
      await page.click('button[aria-label="История"]');
      await page.waitForSelector('.history-row >> text=Планёрка.wav');
      await page.fill('input[aria-label="Поиск"]', 'Планёр');
      await waitCall(win, 'history_search');
      await page.waitForFunction(() => document.querySelectorAll('.history-row').length === 1);
      await page.fill('input[aria-label="Поиск"]', 'нет такого');
      await page.waitForSelector('text=Ничего не найдено');
      await page.fill('input[aria-label="Поиск"]', '');
      await page.click('.history-row >> text=Планёрка.wav');
      await page.waitForSelector('[data-job-name] >> text=Планёрка.wav');
      await page.waitForFunction(() => (document.querySelector('[data-transcript]')?.textContent || '').includes('и гости'));
      await page.click('button[aria-label="Назад к истории"]');

      // Delete through the row menu: the entry and its Markdown go, the source stays.
      await page.click('button[aria-label="История"]');
      await page.hover('.history-row');
      await page.click('.history-row button[aria-label="Ещё"]');
      await page.click('[data-anchored-pop] >> text=Удалить запись');
      await page.waitForSelector('[role="dialog"] >> text=Удалить запись из истории?');
      await page.click('[role="dialog"] button[data-confirm]');
      await waitCall(win, 'delete_history');
      await page.waitForFunction(() => document.querySelectorAll('.history-row').length === 0, null, { timeout: 10000 });
      // The row leaves at once; the files are gone once the program has answered.
      await page.waitForSelector('text=Запись удалена из истории', { timeout: 10000 });
      assert.deepEqual(entries(), []);
      assert.equal(existsSync(saved.app_md), false, 'the Markdown copy went with the entry');
      assert.ok(existsSync(clip), 'the source stays');
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });
});

describe('a setting from the page reaches the job', () => {
  test('speaker separation switched off is stored, read back, and the next file has no speakers', async () => {
    let win = await openMain();
    try {
      await win.page.click('button[aria-label="Настройки"]');
      await win.page.click('#settings-nav-speakers');
      const sw = () => win.page.locator('[data-row="Разделять по спикерам"] [role="switch"]');
      assert.equal(await sw().getAttribute('aria-checked'), 'true');
      await sw().click();
      await waitCall(win, 'set_config_value');
      await win.page.waitForFunction(() => document.querySelector('[data-row="Разделять по спикерам"] [role="switch"]').getAttribute('aria-checked') === 'false');
      await waitStored(host, 'switches.diarization', false);
      assert.equal(host.storedConfig().model.asr_model, MODEL, 'the other settings stay');
      await win.close();

      // A fresh page reads it back.
      win = await openMain();
      await win.page.click('button[aria-label="Настройки"]');
      await win.page.click('#settings-nav-speakers');
      assert.equal(await sw().getAttribute('aria-checked'), 'false');

      // And the native side honours it.
      const file = path.join(work, 'media', 'Один голос.wav');
      copyFileSync(clip, file);
      await win.page.evaluate(() => {
        window.__stages = [];
        window.__VL__.event.listen('job:stage', (e) => window.__stages.push(e.payload.stage));
      });
      host.drag(win, 'drop', [file]);
      await win.page.waitForSelector('[data-job-name] >> text=Один голос.wav', { timeout: 30000 });
      await win.page.waitForSelector('input[aria-label="Поиск по расшифровке"]', { timeout: 60000 });
      const stages = await win.page.evaluate(() => [...new Set(window.__stages)].filter((s) => s !== 'models'));
      assert.deepEqual(stages, ['audio', 'asr', 'done']);
      const entry = entries().find((e) => e.file === file);
      assert.equal(entry.speakers, 0);
      assert.ok(entry.utterances.length > 0 && entry.utterances.every((u) => u.speaker === null));
      assert.equal((await win.page.textContent('[data-transcript]')).includes('Спикер 2'), false);
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });
});

describe('speakers screen', () => {
  test('a saved voice is renamed, another deleted', async (t) => {
    const win = await openMain();
    const page = win.page;
    try {
      await page.click('button[aria-label="Спикеры"]');
      await page.waitForSelector('[data-voice="Анна Петрова"]');
      await page.waitForSelector('[data-voice="Борис"]');
      await page.click('[data-voice="Анна Петрова"] button[aria-label="Переименовать"]');
      const input = page.locator('[data-voice="Анна Петрова"] input');
      await input.fill('Анна');
      await input.press('Enter');
      await page.waitForSelector('[data-voice="Анна"]');
      await page.click('[data-voice="Борис"] button[aria-label="Удалить голос"]');
      await page.waitForSelector('[role="dialog"] >> text=Удалить сохранённый голос?');
      await page.click('[role="dialog"] button[data-confirm]');
      await page.waitForSelector('[data-voice="Борис"]', { state: 'detached' });
      const stored = JSON.parse(readFileSync(path.join(host.dataDir, 'speakers.json'), 'utf8'));
      assert.deepEqual(stored.speakers.map((s) => s.name), ['Анна']);
      const listed = await page.evaluate(() => window.__VL__.core.invoke('list_speakers'));
      assert.deepEqual(listed, [{ name: 'Анна', count: 3 }]);
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });
});

describe('a finished job, then the history search', () => {
  test('words stay through the speaker stage, the transcript opens at its top, the search finds spoken words and new names', async () => {
    const win = await openMain();
    const page = win.page;
    const file = path.join(work, 'media', 'Обзор.wav');
    // Enough turns that the transcript scrolls in a short window.
    const turns = [];
    for (let i = 0; i < 4; i++) {
      turns.push({ voice: 'ru', text: 'Добрый день, коллеги. Сегодня у нас короткая встреча о планах на неделю.', sound: [312.5, 625] });
      turns.push({ voice: 'ru+f4', text: 'Здравствуйте, начинаем. Первый вопрос про отчёт, второй про выпуск.', sound: [1125, 1687.5] });
    }
    writeWav(file, dialogue(turns));
    // Speaker separation back on, after the test above switched it off.
    const configFile = path.join(host.dataDir, 'config.json');
    const config = JSON.parse(readFileSync(configFile, 'utf8'));
    writeFileSync(configFile, JSON.stringify({ ...config, switches: { ...config.switches, diarization: true } }));
    try {
      await page.setViewportSize({ width: 1100, height: 700 });
      // What the transcript area shows at each change, with the stage the job is in.
      await page.evaluate(() => {
        window.__shown = [];
        let stage = '';
        window.__VL__.event.listen('job:stage', (e) => { stage = e.payload.stage; });
        new MutationObserver(() => {
          const area = document.querySelector('[data-transcript]');
          if (area) window.__shown.push({ stage, text: area.textContent });
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      host.drag(win, 'drop', [file]);
      await page.waitForSelector('[data-job-name] >> text=Обзор.wav', { timeout: 30000 });
      await page.waitForSelector('input[aria-label="Поиск по расшифровке"]', { timeout: 90000 });

      const during = (await page.evaluate(() => window.__shown)).filter((x) => x.stage === 'speakers');
      assert.ok(during.length > 0, 'the page drew the speaker stage');
      assert.ok(during.every((x) => x.text.includes('речь')), JSON.stringify(during.slice(0, 3)));

      // The finished transcript is read from its first line, below the search bar.
      const view = await page.evaluate(() => {
        const area = document.querySelector('[data-transcript]');
        const first = area.querySelector('[data-idx="0"]');
        return { top: area.scrollTop, overflow: area.scrollHeight - area.clientHeight,
          firstTop: first.getBoundingClientRect().top, areaTop: area.getBoundingClientRect().top };
      });
      assert.ok(view.overflow > 100, `the transcript scrolls (${view.overflow}px more)`);
      assert.equal(view.top, 0);
      assert.ok(view.firstTop >= view.areaTop, JSON.stringify(view));

      // A speaker gets a name of its own, written to the record.
      const nameInput = page.locator('input[aria-label="Имя спикера"]').first();
      await nameInput.fill('Марина Соколова');
      await nameInput.press('Enter');
      const deadline = Date.now() + 15000;
      while (Date.now() < deadline && !entries().some((e) => e.file === file && (e.names || []).includes('Марина Соколова'))) {
        await page.waitForTimeout(100);
      }
      assert.ok(entries().some((e) => e.file === file && e.names.includes('Марина Соколова')), JSON.stringify(entries().map((e) => e.names)));

      await page.click('button[aria-label="Назад к истории"]');
      await page.click('button[aria-label="История"]');
      await page.waitForSelector('.history-row >> text=Обзор.wav');
      const rowsFor = async (query) => {
        const before = callsOf(win).filter((c) => c === 'history_search').length;
        await page.fill('input[aria-label="Поиск"]', query);
        const until = Date.now() + 10000;
        while (Date.now() < until && callsOf(win).filter((c) => c === 'history_search').length === before) await page.waitForTimeout(50);
        await page.waitForTimeout(300);
        return page.$$eval('.history-row', (rows) => rows.map((r) => r.textContent));
      };
      // A spoken word, the new name in another case, the file name; and a word nowhere.
      for (const query of ['речь', 'марина соколова', 'Обзор']) {
        const rows = await rowsFor(query);
        assert.equal(rows.filter((t) => t.includes('Обзор.wav')).length, 1, `${query}: ${JSON.stringify(rows)}`);
      }
      assert.deepEqual(await rowsFor('нет такого слова'), []);
      await page.waitForSelector('text=Ничего не найдено');
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });
});

describe('a job whose text cannot be saved', () => {
  test('keeps its lines on the page and says that the export saves every one', async () => {
    // The program's copies cannot be written: a file stands where their folder goes.
    const folder = path.join(host.dataDir, 'Расшифровки');
    rmSync(folder, { recursive: true, force: true });
    writeFileSync(folder, '');
    const file = path.join(work, 'media', 'Без сохранения.wav');
    copyFileSync(clip, file);
    const win = await openMain();
    const page = win.page;
    try {
      host.drag(win, 'enter', [file]);
      host.drag(win, 'drop', [file]);
      await waitCall(win, 'enqueue_paths');
      await page.waitForSelector('[data-error]', { timeout: 60000 });
      const rescue = await page.textContent('[data-rescue]');
      assert.match(rescue, /^Текст не пропал: «Экспорт» на панели справа сохранит \d+ (реплику|реплики|реплик) в файл\.$/);
    } finally {
      await win.close();
      rmSync(folder, { force: true });
      mkdirSync(folder, { recursive: true });
    }
  });
});
