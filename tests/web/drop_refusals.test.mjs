// Drops the native side refuses, in the real main page against the real native
// side: the page shows the native sentence as a toast and stays usable.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { TestHost, Window, launchBrowser } from './harness.mjs';

let host;
let browser;
const media = mkdtempSync(path.join(tmpdir(), 'velmora-drops-'));

before(async () => {
  // A user past the first run who has seen this version's notes: the wizard
  // would hold the drops back, the notes would cover the page.
  const version = /project\(velmora VERSION (\d+\.\d+)/.exec(readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8'))[1];
  const settings = { onboarding: { completed: true }, ui: { notes_seen: version } };
  host = await TestHost.start({ prepare: (data) => writeFileSync(path.join(data, 'config.json'), JSON.stringify(settings)) });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  rmSync(media, { recursive: true, force: true });
});

test('a folder, an unsupported file and a file already in work are refused with the native sentence', async () => {
  const folder = path.join(media, 'Папка.mp4');
  mkdirSync(folder);
  const notes = path.join(media, 'заметки.txt');
  writeFileSync(notes, 'не медиа');
  const talk = path.join(media, 'Разговор.wav');
  writeFileSync(talk, Buffer.alloc(44));

  const win = await Window.open(host, browser, 'main');
  try {
    await win.page.setViewportSize({ width: 1360, height: 900 });
    await win.page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
    await win.page.waitForTimeout(1200);
    const drop = async (paths, sentence) => {
      host.drag(win, 'enter', paths);
      host.drag(win, 'drop', paths);
      await win.page.waitForSelector(`[role="status"] >> text=${sentence}`, { timeout: 10000 });
    };
    await drop([folder], 'не найдено поддерживаемых аудио- или видеофайлов');
    await drop([notes], 'не найдено поддерживаемых аудио- или видеофайлов');
    // The first drop queues the file; the worker waits for its components, so it stays in work.
    host.drag(win, 'enter', [talk]);
    host.drag(win, 'drop', [talk]);
    await win.page.click('button[aria-label="История"]');
    await win.page.waitForSelector('.history-row >> text=Разговор.wav', { timeout: 10000 });
    await drop([talk], 'этот файл уже в работе');
    await drop([talk, notes], 'часть файлов уже в работе, остальные не поддерживаются');
    // Still a working page.
    assert.ok(await win.page.isVisible('.history-row >> text=Разговор.wav'));
    assert.deepEqual(win.errors, []);
  } finally {
    await win.close();
  }
});
