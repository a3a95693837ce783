// Screen recordings as the recorder leaves them, for the video tab's page
// tests: the video (with the camera track and its side file in the hidden
// work folder beside it), the call WAV in the data folder that keys the
// history entry, the mouse trail beside that WAV, and the history entry.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

export const ffmpeg = (...args) => execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);

export const durationMs = (file) =>
  Math.round(Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file]).toString()) * 1000);

// The video and its camera track under `dir`; `stem` names both. `codec`: the video's ffmpeg encoder.
export function makeScreenVideo(dir, stem, { ms = 6000, camera = true, codec = 'libx264' } = {}) {
  const video = path.join(dir, `${stem}.mp4`);
  const s = ms / 1000;
  mkdirSync(path.join(dir, '.velmora'), { recursive: true });
  ffmpeg('-f', 'lavfi', '-i', `testsrc2=size=640x360:rate=30:duration=${s}`, '-f', 'lavfi', '-i', `sine=frequency=440:duration=${s}`,
    '-c:v', codec, '-preset', 'ultrafast', '-g', '30', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', video);
  if (camera) {
    ffmpeg('-f', 'lavfi', '-i', `smptebars=size=160x120:rate=30:duration=${s}`, '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '30',
      '-pix_fmt', 'yuv420p', path.join(dir, '.velmora', `${stem}.camera.mp4`));
    writeFileSync(path.join(dir, '.velmora', `${stem}.camera.json`), JSON.stringify({ w: 160, h: 120, offset_ms: 0 }));
  }
  return video;
}

// A trail sampled every 100 ms with left clicks at `clicks` (ms).
export function trailText(ms, clicks = [1500, 4500]) {
  const rows = [JSON.stringify({ v: 1, w: 640, h: 360, cursor: 'hidden' })];
  for (let t = 0; t <= ms; t += 100) rows.push(`[${t},${100 + Math.round(t / 20)},${80 + Math.round(t / 40)},${clicks.includes(t) ? 1 : 0},1,0]`);
  return rows.join('\n') + '\n';
}

// The call WAV, trail and history entry of `video` in the data folder; the history key (the WAV's path).
export function placeRecording(dataDir, { stem, title, video, ms = 6000, trail = true, at = 1765000000 }) {
  const calls = path.join(dataDir, 'Созвоны');
  mkdirSync(calls, { recursive: true });
  const wav = path.join(calls, `${stem}.wav`);
  ffmpeg('-f', 'lavfi', '-i', `sine=frequency=440:duration=${ms / 1000}`, '-ar', '16000', '-ac', '1', wav);
  if (trail) writeFileSync(path.join(calls, `${stem}.cursor.jsonl`), trailText(ms));
  mkdirSync(path.join(dataDir, 'transcripts'), { recursive: true });
  writeFileSync(path.join(dataDir, 'transcripts', `${at}-${stem}.json`), JSON.stringify({
    key: wav, file: wav, video, kind: 'call', video_mode: 'screen', video_call: false, call_app: 'Экран',
    created_at: at, title, duration_sec: ms / 1000,
    utterances: [{ start: 0.5, end: 2.5, speaker: 0, text: 'Показываю новую панель' }],
  }));
  return wav;
}

// Presses the timeline at a fraction of the recording's length, on the thumbnail strip.
export async function pressStrip(page, fraction) {
  const box = await page.locator('[data-timeline] [data-piece]').first().boundingBox();
  const canvas = await page.locator('[data-timeline] [data-playhead]').evaluate((el) => el.parentElement.getBoundingClientRect().toJSON());
  const x = canvas.x + canvas.width * fraction;
  await page.mouse.click(x, box.y + box.height / 2);
  // As a user sees it: the playhead stands where the strip was pressed before the next tool acts there.
  await page.waitForFunction(({ x, slack }) => {
    const r = document.querySelector('[data-timeline] [data-playhead]')?.getBoundingClientRect();
    return r && Math.abs(r.x + r.width / 2 - x) <= slack;
  }, { x, slack: Math.max(6, canvas.width * 0.02) });
}

// The panel's tab `label`, pressed as a user presses it: once no message is
// sliding into the corner above the panel. A message's button that slides
// under the pointer between press and release takes the release, and the
// click is lost without a word (the browser's test driver checks the press
// only). The tab is then selected.
export async function panelTab(page, label) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || !a.effect?.target?.closest?.('[role="status"]')));
  const tab = `[data-video-panel] [role="tab"][aria-label="${label}"]`;
  await page.click(tab);
  await page.waitForSelector(`${tab}[aria-selected="true"]`, { timeout: 5000 });
}

// The editor's project file of a recording keyed by `wav`.
export const projectPath = (wav) => wav.replace(/\.wav$/, '.video-edit.json');

// The main window on the "Видео" tab of the history entry titled `title`.
export async function openVideoTab(page, title, ready = '[data-timeline]') {
  await page.click('button[aria-label="История"]');
  await page.click(`.history-row >> text=${title}`);
  await page.click('[role="tab"] >> text=Видео');
  if (ready) await page.waitForSelector(ready, { timeout: 90000 });
}
