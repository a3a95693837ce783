// The "Видео" tab in the real main page against the real native side: an
// imported video, transcribed by the generated models, opens its editor; a
// project the native side cannot give shows its sentence over the stage and
// in the panel, never a blank tab or a script error.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { APP_VERSION, GENERATED_MODEL, placeProgramModels, placeRecogniser } from './generated_models.mjs';
import { openMain } from './failure_screens.mjs';
import { TestHost, launchBrowser, pageErrors } from './harness.mjs';

const work = mkdtempSync(path.join(tmpdir(), 'velmora-video-tab-'));
const clip = path.join(work, 'media', 'Экран.mp4');
let host;
let browser;

before(async () => {
  mkdirSync(path.dirname(clip), { recursive: true });
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=30:duration=2', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', clip]);
  host = await TestHost.start({
    prepare: (dataDir) => {
      placeRecogniser(dataDir);
      const config = { model: { asr_model: GENERATED_MODEL }, onboarding: { completed: true }, ui: { notes_seen: APP_VERSION } };
      writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify(config));
    },
    env: placeProgramModels(path.join(work, 'program')),
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  rmSync(work, { recursive: true, force: true });
});

// The native outcome of a command in this build: 'ok' or its refusal text.
const outcome = (win, cmd, args) => win.page.evaluate(([c, a]) => window.__VL__.core.invoke(c, a).then(() => 'ok', (e) => String(e)), [cmd, args]);

describe('the video tab of an imported video', () => {
  test('opens its editor and shows the native refusal of the project over the stage and in the panel', async () => {
    const win = await openMain(host, browser);
    const page = win.page;
    try {
      host.drag(win, 'enter', [clip]);
      host.drag(win, 'drop', [clip]);
      await page.waitForSelector('[role="tab"] >> text=Видео', { timeout: 90000 });
      await page.click('[role="tab"] >> text=Видео');
      await page.waitForSelector('[data-video-tab]');
      const refusal = await outcome(win, 'video_project_get', { key: clip });
      if (refusal === 'ok') {
        // With the project command built the editor opens instead.
        await page.waitForSelector('[data-timeline]', { timeout: 20000 });
        assert.deepEqual(pageErrors(win), []);
        return;
      }
      await page.waitForSelector(`[data-stage-area] [role="status"] >> text=${refusal}`, { timeout: 10000 });
      assert.ok((await page.textContent('[data-video-tab]')).includes(refusal));
      assert.equal(await page.locator('[data-timeline]').count(), 0, 'no timeline without a project');
      // The edited video stays the edited one across the tabs: back on the video tab the status is there without a new load.
      await page.click('[role="tab"] >> text=Расшифровка');
      await page.waitForSelector('[data-transcript]');
      await page.click('[role="tab"] >> text=Видео');
      await page.waitForSelector(`[data-stage-area] [role="status"] >> text=${refusal}`);
      const asked = host.calls.filter((c) => c.page === win.id && c.key === 'video_project_get').length;
      assert.equal(asked, 2, 'once by the editor, once by this test');
      assert.deepEqual(pageErrors(win), []);
    } finally {
      await win.close();
    }
  });
});
