// What the main page says when jobs fail, in the real main page against the
// real native side: a file ffmpeg cannot read, a link whose page is gone, and a
// job that fails while no page is loaded. Every message is the Russian
// sentence; the tools' own words stay in the log.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { APP_VERSION, GENERATED_MODEL, placeProgramModels, placeRecogniser } from './generated_models.mjs';
import { assertNoRawOutput, logText, openMain, shownText } from './failure_screens.mjs';
import { TestHost, launchBrowser } from './harness.mjs';

const UNREADABLE = 'Файл не читается как аудио или видео';
// What each tool's own output would bring onto the screen.
const RAW = {
  ffmpeg: ['ffmpeg', '[mp3', 'Invalid data', 'Failed to read'],
};

let browser;
const work = mkdtempSync(path.join(tmpdir(), 'velmora-messages-'));

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  rmSync(work, { recursive: true, force: true });
});

describe('jobs that fail', () => {
  let host;
  const programDir = path.join(work, 'program');
  const modelEnv = placeProgramModels(programDir);

  before(async () => {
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
  });

  const drop = (win, file) => {
    host.drag(win, 'enter', [file]);
    host.drag(win, 'drop', [file]);
  };

  test('a file ffmpeg cannot read ends in the sentence, not in what ffmpeg said', async () => {
    const file = path.join(work, 'Запись.mp3');
    writeFileSync(file, 'Это текст, а не звук.\n');
    const win = await openMain(host, browser);
    try {
      await win.page.waitForTimeout(1000);
      drop(win, file);
      await win.page.waitForSelector(`[role="status"][data-kind="err"] >> text=${UNREADABLE}`, { timeout: 150000 });
      const shown = await shownText(win);
      assert.ok(shown.includes(UNREADABLE), shown);
      assertNoRawOutput(shown, RAW.ffmpeg, 'the page');
      assert.ok(logText(host).includes(`ffmpeg не прочитал ${file} (exit code: 1): `), 'ffmpeg\'s words are in the log');
    } finally {
      await win.close();
    }
  });

  test('a job that fails while no page is loaded reaches the next page', async () => {
    const file = path.join(work, 'В трее.mp3');
    writeFileSync(file, 'и это не звук\n');
    const first = await openMain(host, browser);
    await first.page.waitForTimeout(1000);
    drop(first, file);
    // Queued, then the window goes to the tray before the job ends.
    const queued = Date.now() + 15000;
    while (Date.now() < queued && !host.calls.some((c) => c.page === first.id && c.key === 'enqueue_paths')) {
      await first.page.waitForTimeout(100);
    }
    await first.page.waitForTimeout(500);
    await first.close();
    const deadline = Date.now() + 150000;
    while (Date.now() < deadline && !logText(host).includes(`джоб упал: ${file} — ${UNREADABLE}`)) {
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    assert.ok(logText(host).includes(`джоб упал: ${file} — ${UNREADABLE}`), 'the job failed meanwhile');

    const win = await openMain(host, browser);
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
