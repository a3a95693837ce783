// A call a crash cut short, as recovery leaves it (marked interrupted, its
// sound rebuilt), transcribed again by the real job with the generated models:
// the entry keeps its mark and its time, and the history page still shows it
// as interrupted.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { APP_VERSION, GENERATED_MODEL, placeProgramModels, placeRecogniser } from './generated_models.mjs';
import { TestHost, Window, launchBrowser } from './harness.mjs';

const work = mkdtempSync(path.join(tmpdir(), 'velmora-recovered-'));
const modelEnv = placeProgramModels(path.join(work, 'program'));
const RECORDED_AT = 1765000000;
const STEM = '2025-12-06 05-46 · Zoom';

let host;
let browser;
let wav;

const entryFile = () => path.join(host.dataDir, 'transcripts', `${RECORDED_AT}-${STEM}.json`);

function prepare(dataDir) {
  placeRecogniser(dataDir);
  const config = { model: { asr_model: GENERATED_MODEL }, language: 'ru', ui: { notes_seen: APP_VERSION }, onboarding: { completed: true } };
  writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify(config));
  mkdirSync(path.join(dataDir, 'Созвоны'), { recursive: true });
  wav = path.join(dataDir, 'Созвоны', `${STEM}.wav`);
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=4',
    '-ar', '16000', '-ac', '1', '-c:a', 'pcm_s16le', wav]);
  mkdirSync(path.join(dataDir, 'transcripts'), { recursive: true });
  writeFileSync(path.join(dataDir, 'transcripts', `${RECORDED_AT}-${STEM}.json`), JSON.stringify({
    key: wav, file: wav, kind: 'call', call_app: 'Zoom', call_exe: 'zoom', created_at: RECORDED_AT,
    in_progress: false, interrupted: true, duration_sec: 4, utterances: [], names: [], speakers: 0,
  }));
}

before(async () => {
  host = await TestHost.start({ prepare, env: modelEnv });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  rmSync(work, { recursive: true, force: true });
});

const rowStatus = (page) => page.locator('.history-row').first().textContent();

describe('a recovered call', () => {
  test('keeps its interrupted mark and its time through its transcription', async () => {
    const win = await Window.open(host, browser, 'main');
    const page = win.page;
    await page.setViewportSize({ width: 1360, height: 900 });
    await page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
    await page.click('button[aria-label="История"]');
    await page.waitForSelector('.history-row >> text=Запись прервалась — звук сохранён');
    assert.match(await rowStatus(page), /Оборвана/);

    await page.evaluate(() => {
      window.__saved = null;
      window.__VL__.event.listen('job:saved', (e) => { window.__saved = e.payload; });
    });
    host.drag(win, 'enter', [wav]);
    host.drag(win, 'drop', [wav]);
    await page.waitForFunction(() => window.__saved, null, { timeout: 60000 });
    assert.equal((await page.evaluate(() => window.__saved)).created_at, RECORDED_AT);

    const stored = JSON.parse(readFileSync(entryFile(), 'utf8'));
    assert.equal(stored.interrupted, true);
    assert.equal(stored.created_at, RECORDED_AT);
    assert.equal(stored.kind, 'call');
    assert.equal(stored.model, GENERATED_MODEL);

    await page.click('button[aria-label="История"]');
    await page.waitForFunction(() => document.querySelectorAll('.history-row').length === 1);
    await page.waitForFunction(() => /Оборвана/.test(document.querySelector('.history-row').textContent), null, { timeout: 15000 });
    assert.match(await rowStatus(page), /Запись прервалась — звук сохранён/);
  });
});
