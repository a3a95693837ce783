// The export plan of a one-hour 30 fps edit with a dense mouse trail against
// a bare pass that only maps every export frame back to the recording; a
// program, not a test. Prints both times, their ratio, the rows written and
// the job's JSON size against the native side's 64 MiB limit: the plan alone,
// and the whole job with the layers painted by Chromium's canvas (needs the
// page tests' packages: npm ci in tests/web).
// Run: node bench/video_plan_bench.mjs
import { cpSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../web');
const copy = mkdtempSync(path.join(tmpdir(), 'velmora-plan-bench-'));
cpSync(path.join(web, 'src'), path.join(copy, 'src'), { recursive: true });
cpSync(path.join(web, 'vendor'), path.join(copy, 'vendor'), { recursive: true });
writeFileSync(path.join(copy, 'package.json'), '{"type":"module"}');
const load = (name) => import(pathToFileURL(path.join(copy, 'src', name)).href);
const T = await load('video-timeline.js');
const { exportPlan, frameCount } = await load('video-plan.js');

const HOUR = 3600 * 1000;
const LIMIT = 64 * 1024 * 1024;

// The mouse moves every poll (17 ms) in slow circles and clicks every 5 s.
function denseTrail() {
  const lines = ['{"v":1,"w":1920,"h":1080,"cursor":"hidden"}'];
  for (let t = 0; t < HOUR; t += 17) {
    const a = t / 2000;
    const down = t % 5000 < 120 ? 1 : 0;
    lines.push(`[${t},${Math.round(960 + 600 * Math.cos(a))},${Math.round(540 + 300 * Math.sin(a))},${down},1,0]`);
  }
  return lines.join('\n');
}

const project = T.normalizeProject({
  cuts: Array.from({ length: 60 }, (_, i) => ({ from: i * 60000 + 20000, to: i * 60000 + 21000 })),
  lanes: {
    zoom: Array.from({ length: 120 }, (_, i) => ({ from: i * 30000, to: i * 30000 + 4000, level: 2 })),
    blur: Array.from({ length: 60 }, (_, i) => ({ from: i * 60000 + 5000, to: i * 60000 + 8000 })),
  },
  cursor: { click: 'ring' },
}, { w: 1920, h: 1080, ms: HOUR });

const started = performance.now();
const trail = T.parseTrack(denseTrail());
const parseMs = performance.now() - started;

const n = frameCount(project);
const bareStart = performance.now();
let sink = 0;
for (let i = 0; i < n; i++) sink += T.toSrc(i * 1000 / project.export.fps, project);
const bareMs = performance.now() - bareStart;

const planStart = performance.now();
const plan = await exportPlan(project, trail, null, {});
const planMs = performance.now() - planStart;
const bytes = Buffer.byteLength(JSON.stringify(plan));
const rows = plan.camera.length + (plan.cursor ? plan.cursor.length : 0) + (plan.ripples || []).reduce((s, r) => s + r.length, 0);

console.log(`trail: ${trail.n} lines parsed in ${parseMs.toFixed(0)} ms`);
console.log(`frames: ${n} (${(n / project.export.fps / 60).toFixed(1)} min of output)`);
console.log(`bare toSrc pass: ${bareMs.toFixed(0)} ms (sum of source times ${Math.round(sink)} ms)`);
console.log(`export plan:     ${planMs.toFixed(0)} ms  (${(planMs / Math.max(1, bareMs)).toFixed(1)}× the bare pass)`);
console.log(`rows written: ${rows}; job size without the painted PNG layers ${(bytes / 1024 / 1024).toFixed(2)} MiB of the ${LIMIT / 1024 / 1024} MiB limit (${(100 * bytes / LIMIT).toFixed(1)} %)`);

// The editor's own assembly of the job: the plan plus the PNG layers.
const { launchBrowser } = await import('../tests/web/harness.mjs');
const { staticPage } = await import('../tests/web/static_pages.mjs');
const browser = await launchBrowser();
const page = await staticPage(browser);
const jobBytes = await page.evaluate(async ({ raw, source, plan }) => {
  const TL = await import('/src/video-timeline.js');
  const { VideoEditor } = await import('/src/video-editor.js');
  const p = TL.normalizeProject(raw, source);
  const job = await VideoEditor.prototype.assembleJob.call(null, p, plan, null, '/tmp/hour.mp4', 'bench', Promise.resolve(null));
  return new TextEncoder().encode(JSON.stringify(job)).length;
}, { raw: project, source: project.source, plan });
await browser.close();
console.log(`whole job with its painted layers: ${(jobBytes / 1024 / 1024).toFixed(2)} MiB (${(100 * jobBytes / LIMIT).toFixed(1)} % of the limit)`);
rmSync(copy, { recursive: true, force: true });
