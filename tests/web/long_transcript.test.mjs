// A long transcript on the real main page against the real native side: a
// record of 10 000 lines opens at once and the window keeps answering clicks
// while it opens and while such a transcript streams in; the last line is
// found, reached, edited, given another speaker and exported with the rest.
// 200 000 words heard in two minutes, ten lines of 20 000 words each, open
// and are searched and edited the same way. While a job waits for its first
// lines, drawing its placeholder costs little.
// Real time: clicks are answered within 100 ms of the page's work as a rule
// while the transcript streams in, and no task holds the page's thread for 300 ms.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { openMain } from './failure_screens.mjs';
import { APP_VERSION } from './generated_models.mjs';
import { TestHost, launchBrowser } from './harness.mjs';

const LINES = 10000;
// A click is answered (its handlers run and the result painted) within
// ANSWER_MS of the page's work as a rule. On a busy machine clicks wait for a
// processor as well; what the page itself does in one go stays under
// LATE_TASK_MS of its thread's time, far from a window that draws every line.
const ANSWER_MS = 100;
const LATE_TASK_MS = 300;
const FIRST_PAINT_MS = 1000;
// Each save carries the whole record to the native side; the tests' build
// parses its 10 000 lines unoptimised, in seconds on a busy machine.
const SAVE_MS = 60000;
// A streamed batch drawn: only a hang guard, as the answers meanwhile are
// what is timed; on two cores beside two heavy tests a batch took more than
// 30 s to be drawn.
const DRAWN_MS = 90000;
// What painting a waiting job may cost over 2 s on the page's own thread and
// the raster workers; painting the window anew on every frame took 6 s of
// them. Putting the moving layers together on each frame is the compositor's
// share, which a busy machine stretches.
const WAITING_PAINT_MS = 500;
const PAINTING = /^(CrRendererMain|CompositorTileWorker|ThreadPoolForegroundWorker)/;

let browser;
let host;
const media = mkdtempSync(path.join(tmpdir(), 'velmora-long-'));
const FILE = path.join(media, 'Совет директоров.wav');
const CREATED = 1765000200;
const ENTRY = `${CREATED}-Совет директоров.json`;
const LAST_TEXT = 'Заключительное слово председателя';

const WORDS = ['бюджет', 'квартал', 'план', 'отчёт', 'поставки', 'склад', 'клиенты', 'сроки', 'договор', 'команда', 'продажи', 'рынок'];

// Lines of three speakers in runs of one to four, some long enough to wrap;
// the first ones short, as a meeting's greetings are, so the lines drawn
// first tell little of the height of the rest.
function longUtterances(count) {
  const out = [];
  let speaker = 0;
  let run = 0;
  for (let i = 0; i < count; i++) {
    if (run === 0) {
      speaker = (speaker + 1 + (i % 2)) % 3;
      run = 1 + (i % 4);
    }
    run -= 1;
    const length = i < 100 ? 2 : 6 + ((i * 7) % 5) * (i % 9 === 0 ? 12 : 4);
    const words = Array.from({ length }, (_, k) => WORDS[(i + k * 5) % WORDS.length]);
    const text = i === count - 1 ? LAST_TEXT : `Реплика ${i + 1}: ${words.join(' ')}`;
    out.push({ start: i * 3, end: i * 3 + 2.5, speaker, text });
  }
  return out;
}

const utterances = longUtterances(LINES);
const NAMES = ['Анна', 'Борис', 'Вера'];

// A recogniser gone wild: 200 000 words in two minutes, "маяк" said once in
// the eighth line.
const MARATHON = path.join(media, 'Марафон.wav');
const MARATHON_CREATED = 1765000300;
const MARATHON_ENTRY = `${MARATHON_CREATED}-Марафон.json`;
const DENSE_WORDS = 200000;
const BEACON = 'маяк';
const denseWords = Array.from({ length: DENSE_WORDS }, (_, k) => (k === 150000 ? BEACON : WORDS[k % WORDS.length]));
// In lines of twelve seconds each.
const denseUtterances = Array.from({ length: 10 }, (_, i) => ({
  start: i * 12, end: (i + 1) * 12, speaker: i % 2, text: denseWords.slice(i * 20000, (i + 1) * 20000).join(' '),
}));

before(async () => {
  browser = await launchBrowser();
  host = await TestHost.start({
    prepare: (dataDir) => {
      const config = { onboarding: { completed: true }, ui: { notes_seen: APP_VERSION, background_animation: false } };
      writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify(config));
      mkdirSync(path.join(dataDir, 'transcripts'), { recursive: true });
      const entry = { key: FILE, file: FILE, created_at: CREATED, updated_at: CREATED, utterances, names: NAMES, duration_sec: LINES * 3 };
      writeFileSync(path.join(dataDir, 'transcripts', ENTRY), JSON.stringify(entry));
      const marathon = { key: MARATHON, file: MARATHON, created_at: MARATHON_CREATED, updated_at: MARATHON_CREATED, utterances: denseUtterances, names: NAMES.slice(0, 2), duration_sec: 120 };
      writeFileSync(path.join(dataDir, 'transcripts', MARATHON_ENTRY), JSON.stringify(marathon));
    },
  });
});

after(async () => {
  await browser?.close();
  await host?.stop();
  rmSync(media, { recursive: true, force: true });
});

const stored = (entry = ENTRY) => JSON.parse(readFileSync(path.join(host.dataDir, 'transcripts', entry), 'utf8'));

// Every click from now on is timed in the page: from the moment the input
// arrived to the first frame painted after its handlers ran.
async function timeClicks(page) {
  await page.evaluate(() => {
    window.__answers = [];
    document.addEventListener('click', (e) => {
      const from = e.timeStamp;
      requestAnimationFrame(() => setTimeout(() => window.__answers.push({ from, to: performance.now() }), 0));
    }, true);
  });
}

// The trace of `categories` while `during` runs: its complete and instant
// events, each with the name of its thread.
async function traced(page, categories, during) {
  const file = path.join(media, 'trace.json');
  await browser.startTracing(page, { path: file, categories });
  try {
    await during();
  } finally {
    await browser.stopTracing();
  }
  const events = JSON.parse(readFileSync(file, 'utf8')).traceEvents;
  rmSync(file);
  const names = new Map(events.filter((e) => e.ph === 'M' && e.name === 'thread_name').map((e) => [`${e.pid}:${e.tid}`, e.args.name]));
  return events.filter((e) => e.ph === 'X' || e.ph === 'I').map((e) => ({ ...e, thread: names.get(`${e.pid}:${e.tid}`) || '' }));
}

// The processor time a thread's tasks spent within [from, to] (trace
// microseconds), each task's share by how much of it lies there.
function threadTimeWithin(tasks, from, to) {
  let total = 0;
  for (const e of tasks) {
    const overlap = Math.min(to, e.ts + e.dur) - Math.max(from, e.ts);
    if (overlap > 0 && e.dur > 0) total += ((e.tdur ?? e.dur) * overlap) / e.dur;
  }
  return total / 1000;
}

// Clicks a quiet spot of the window (the frame closes its pop-ups and draws
// again) every 60 ms until `done` settles. Returns, for each click, how long
// it waited for its answer and how much of that the page's thread was at
// work; and the longest task of that thread meanwhile, in its own processor
// time.
async function clickWhile(page, done, open = null) {
  let over = false;
  done.then(() => { over = true; }, () => { over = true; });
  const box = await page.locator('.vl-frame').boundingBox();
  let clicks = 0;
  let clock;
  const events = await traced(page, ['toplevel', 'blink.user_timing'], async () => {
    if (open) await open();
    while (!over || clicks < 5) {
      await page.mouse.click(box.x + box.width - 4, box.y + box.height - 4);
      clicks += 1;
      await page.waitForTimeout(60);
    }
    await done;
    await page.waitForTimeout(100);
    // The page's clock in the trace's: one mark seen on both.
    clock = await page.evaluate(() => performance.mark('vl-clock').startTime);
  });
  const tasks = events.filter((e) => e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask' && e.thread === 'CrRendererMain');
  assert.ok(tasks.length > 0, 'no task of the page was traced');
  const mark = events.find((e) => e.name === 'vl-clock');
  assert.ok(mark, 'the clock mark was not traced');
  const traceUs = (pageMs) => mark.ts + (pageMs - clock) * 1000;
  const longestTaskMs = Math.max(...tasks.map((e) => (e.tdur ?? e.dur) / 1000));
  const pageMsWithin = (from, to) => threadTimeWithin(tasks, traceUs(from), traceUs(to));
  const answers = (await page.evaluate(() => window.__answers.splice(0))).map(({ from, to }) => ({
    waitedMs: to - from,
    pageMs: pageMsWithin(from, to),
  }));
  return { answers, longestTaskMs, pageMsWithin };
}

// A click is answered within ANSWER_MS of the page's own work as a rule: the
// median click, counted in the processor time the page's thread spent while
// it waited. A busy machine makes clicks wait for a processor as well, which
// is the machine's share, not the page's (in CI clicks waited a median 100 ms
// while the page's thread was at work for a fraction of it).
function assertAnswered({ answers, longestTaskMs }, where) {
  assert.ok(answers.length >= 5, `${where}: ${answers.length} clicks timed`);
  const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
  const shown = answers.map((a) => `${Math.round(a.waitedMs)} (${Math.round(a.pageMs)})`).join(', ');
  const told = `clicks waited ${shown} ms, the page at work for the time in brackets`;
  assert.ok(median(answers.map((a) => a.pageMs)) < ANSWER_MS, `${where}: ${told}`);
  assert.ok(longestTaskMs < LATE_TASK_MS, `${where}: one task held the page's thread for ${Math.round(longestTaskMs)} ms; ${told}`);
}

// Opens the record of that file from History: its first line is painted within
// FIRST_PAINT_MS of the page's own work after the click, and the clicks meanwhile are answered.
async function openRecord(page, name) {
  await page.click('button[aria-label="История"]');
  await page.waitForSelector(`.history-row >> text=${name}`);
  await timeClicks(page);
  // The first line painted after the click that opens the record.
  const painted = page.evaluate(() => new Promise((resolve) => {
    document.addEventListener('click', (e) => {
      const from = e.timeStamp;
      const seen = () => {
        if (!document.querySelector('[data-transcript] [data-idx="0"]')) return requestAnimationFrame(seen);
        requestAnimationFrame(() => setTimeout(() => resolve({ from, to: performance.now() }), 0));
      };
      seen();
    }, { capture: true, once: true });
  }));
  // The opening click's own answer is the first paint; like a click's
  // answer, it is weighed in the page's own work, not the machine's queue.
  const opened = () => page.click(`.history-row >> text=${name}`);
  const { answers: [, ...answers], longestTaskMs, pageMsWithin } = await clickWhile(page, painted, opened);
  const firstPaint = await painted;
  const firstPaintWork = pageMsWithin(firstPaint.from, firstPaint.to);
  assert.ok(firstPaintWork < FIRST_PAINT_MS,
    `the first line was painted ${Math.round(firstPaint.to - firstPaint.from)} ms after the click, ${Math.round(firstPaintWork)} ms of it the page at work`);
  assertAnswered({ answers, longestTaskMs }, `opening ${name}`);
}

const lineText = (page, idx) => page.locator(`[data-transcript] [data-idx="${idx}"]`).innerText();

test('a record of 10 000 lines opens at once, answers clicks, and its last line is found, edited and exported', async () => {
  const win = await openMain(host, browser);
  const { page } = win;
  try {
    await openRecord(page, 'Совет директоров.wav');
    assert.equal(await lineText(page, 0), `${NAMES[utterances[0].speaker]}\n00:00\n${utterances[0].text}`);

    // The search brings a line from the middle and the last line into view, its match marked.
    for (const [query, idx] of [['Реплика 5000:', 4999], ['заключительное', LINES - 1]]) {
      await page.fill('input[aria-label="Поиск по расшифровке"]', query);
      await page.waitForFunction(() => document.querySelector('[data-find-label]').textContent === '1/1');
      await page.waitForFunction((at) => {
        const area = document.querySelector('[data-transcript]').getBoundingClientRect();
        const line = document.querySelector(`[data-transcript] [data-idx="${at}"]`)?.getBoundingClientRect();
        return !!line && line.top >= area.top && line.bottom <= area.bottom;
      }, idx);
      assert.equal((await page.locator(`[data-transcript] [data-idx="${idx}"] mark[data-current="1"]`).innerText()).toLowerCase(), query.toLowerCase());
    }
    const last = page.locator(`[data-transcript] [data-idx="${LINES - 1}"]`);
    assert.ok((await last.innerText()).includes(LAST_TEXT));
    await page.click('button[aria-label="Очистить поиск"]');

    // In the segments view, scrolled to the end as with the scroll bar: the last line takes an edit and another speaker.
    await page.click('[data-view="segments"]');
    await page.evaluate(() => {
      const area = document.querySelector('[data-transcript]');
      area.scrollTop = area.scrollHeight;
    });
    const editor = last.locator('[role="textbox"]');
    await editor.click();
    await page.keyboard.press('End');
    await page.keyboard.type(' и итоги года');
    await page.locator('input[aria-label="Поиск по расшифровке"]').click();
    await page.waitForSelector('[data-save-state="saved"]', { timeout: SAVE_MS });
    assert.equal(stored().utterances[LINES - 1].text, `${LAST_TEXT} и итоги года`);

    const other = (utterances[LINES - 1].speaker + 1) % 3;
    await last.locator('[title^="Нажмите — выбрать спикера"]').click();
    await last.locator(`text=${NAMES[other]}`).click();
    const until = Date.now() + SAVE_MS;
    while (Date.now() < until && stored().utterances[LINES - 1].speaker !== other) await page.waitForTimeout(100);
    assert.equal(stored().utterances[LINES - 1].speaker, other);
    assert.equal(stored().utterances.length, LINES);

    // Export writes every line, the edited last one included.
    const out = path.join(media, 'Совет.txt');
    host.answerDialog(out);
    await page.click('button:has-text("Экспорт")');
    await page.click('[data-export="txt"]');
    await page.waitForSelector('text=Экспортировано: Совет.txt');
    const exported = readFileSync(out, 'utf8');
    assert.ok(exported.includes(utterances[0].text) && exported.includes(utterances[LINES / 2].text), 'every line is exported');
    assert.ok(exported.includes(`${LAST_TEXT} и итоги года`), 'the edit is exported');
    assert.deepEqual(win.errors, []);
  } finally {
    await win.close();
  }
});

// The processor time of the threads that draw the page while `during` runs: its
// own main thread, the compositor and the raster workers.
async function drawingTime(page, during) {
  const drawing = /^(Compositor|VizCompositorThread)/;
  const threads = new Map();
  for (const e of await traced(page, ['toplevel', 'disabled-by-default-devtools.timeline', 'cc'], during)) {
    if (e.ph !== 'X' || !(drawing.test(e.thread) || PAINTING.test(e.thread))) continue;
    const key = `${e.pid}:${e.tid}`;
    if (!threads.has(key)) threads.set(key, []);
    threads.get(key).push(e);
  }
  const busy = {};
  for (const spans of threads.values()) {
    let end = 0, total = 0;
    // Spans nest; each counts for the part no earlier one covers, in the
    // processor time of its thread, which a busy machine does not stretch.
    for (const e of spans.sort((a, b) => a.ts - b.ts)) {
      const from = Math.max(e.ts, end), to = e.ts + e.dur;
      if (to > from) total += ((e.tdur ?? e.dur) * (to - from)) / e.dur;
      end = Math.max(end, to);
    }
    const name = spans[0].thread;
    busy[name] = (busy[name] || 0) + total / 1000;
  }
  return busy;
}

// Without a GPU the browser draws on the processor: a job's placeholder
// shimmers and its runner runs without painting the window anew on every
// frame, which took whole cores while the first lines were awaited.
test('a job waiting for its first lines draws its placeholder at little cost', async () => {
  const win = await openMain(host, browser);
  const { page } = win;
  const key = path.join(media, 'Ожидание.wav');
  try {
    host.emit('job:queued', { key, name: 'Ожидание.wav' });
    host.emit('job:start', { key, name: 'Ожидание.wav' });
    await page.waitForSelector('[data-screen="job"] [data-skeleton]');
    await page.waitForTimeout(500);
    const busy = await drawingTime(page, () => page.waitForTimeout(2000));
    const total = Object.entries(busy).reduce((sum, [name, ms]) => (PAINTING.test(name) ? sum + ms : sum), 0);
    const shown = Object.entries(busy).map(([k, v]) => `${k} ${Math.round(v)}`).join(', ');
    assert.ok(total < WAITING_PAINT_MS, `painting took ${Math.round(total)} ms of 2 s: ${shown}`);
    assert.deepEqual(win.errors, []);
  } finally {
    await win.close();
  }
});

test('a transcript streaming in to 10 000 lines keeps the window answering and follows its end', async () => {
  const win = await openMain(host, browser);
  const { page } = win;
  const key = path.join(media, 'Стрим.wav');
  // The last word carries what the native side must escape on its way to the page.
  const lastWord = `${LAST_TEXT} — "в кавычках" \\ и\u2028дальше`;
  const words = utterances.map((u, i) => ({ text: i === LINES - 1 ? lastWord : `Реплика ${i + 1}`, start: u.start }));
  try {
    host.emit('job:queued', { key, name: 'Стрим.wav' });
    host.emit('job:start', { key, name: 'Стрим.wav' });
    await page.waitForSelector('[data-screen="job"] [data-skeleton]');
    await timeClicks(page);
    // The native side sends all words so far each time; the last batch has every line.
    const streamed = (async () => {
      for (const n of [2500, 6000, LINES]) {
        host.emit('job:words', { key, pct: n / LINES, words: words.slice(0, n) });
        // The view follows the end: the newest line is drawn.
        await page.locator(`[data-transcript] [data-idx="${n - 1}"]`).waitFor({ timeout: DRAWN_MS });
      }
    })();
    assertAnswered(await clickWhile(page, streamed), 'streaming');
    // Followed to the end: the last line is at the bottom of the view.
    const view = await page.evaluate(() => {
      const area = document.querySelector('[data-transcript]');
      return area.scrollHeight - area.scrollTop - area.clientHeight;
    });
    assert.ok(view <= 48, `the view is ${view} px above the end`);
    assert.equal(await page.locator(`[data-transcript] [data-idx="${LINES - 1}"]`).evaluate((e) => e.textContent), lastWord);
    assert.deepEqual(win.errors, []);
  } finally {
    await win.close();
  }
});

// How 200 000 words stream in on the job screen, and the window's answers
// meanwhile, are the real window's to tell (gui.LongTranscript, from a real
// job): here the record they make keeps every word through an edit.
test('200 000 words in lines of 20 000 open, are searched, and an edit keeps every other word', async () => {
  const win = await openMain(host, browser);
  try {
    const { page } = win;
    await openRecord(page, 'Марафон.wav');
    // The search brings the one match into view inside its line of 20 000 words.
    await page.fill('input[aria-label="Поиск по расшифровке"]', BEACON);
    await page.waitForFunction(() => document.querySelector('[data-find-label]').textContent === '1/1');
    await page.waitForFunction(() => {
      const area = document.querySelector('[data-transcript]').getBoundingClientRect();
      const mark = document.querySelector('[data-transcript] mark[data-current="1"]')?.getBoundingClientRect();
      return !!mark && mark.top >= area.top && mark.bottom <= area.bottom;
    });
    assert.equal(await page.locator('[data-transcript] [data-idx="7"] mark[data-current="1"]').innerText(), BEACON);

    // In the segments view the piece with the match takes an edit right after the word; the record keeps every other word.
    await page.click('[data-view="segments"]');
    const editor = page.locator('[data-transcript] [role="textbox"]', { hasText: BEACON });
    await editor.click();
    await editor.evaluate((e, word) => {
      const node = e.firstChild;
      const at = node.textContent.indexOf(word) + word.length;
      const range = document.createRange();
      range.setStart(node, at);
      range.collapse(true);
      window.getSelection().removeAllRanges();
      window.getSelection().addRange(range);
    }, BEACON);
    await page.keyboard.type(' и свет');
    await page.locator('input[aria-label="Поиск по расшифровке"]').click();
    await page.waitForSelector('[data-save-state="saved"]', { timeout: SAVE_MS });
    const want = denseUtterances.map((u) => u.text);
    want[7] = want[7].replace(BEACON, `${BEACON} и свет`);
    assert.deepEqual(stored(MARATHON_ENTRY).utterances.map((u) => u.text), want);
    assert.deepEqual(win.errors, []);
  } finally {
    await win.close();
  }
});
