// What the main page reads before its first paint: the modules app.js imports,
// and among them, every call into the handler groups that come after it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { pageModule } from './pagemods.mjs';

const src = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web/src');
const LATER_GROUPS = {
  'actions-settings.js': 'settingsActions',
  'actions-ai.js': 'aiSettingsActions',
  'ai-run.js': 'aiRunMethods',
  'actions-prompts.js': 'promptActions',
  'actions-rec.js': 'recSettingsActions',
};
// Called only behind a check that it is there, once per update of the page.
const CHECKED_FIRST = ['syncAudioMic'];

// The modules a module imports by name, whatever it imports later with import().
function staticClosure(entry) {
  const found = new Set();
  const next = [entry];
  const statement = /(?:^|\n)\s*(?:import|export)\s[^'"]*?from\s*['"]([^'"]+)['"]|(?:^|\n)\s*import\s*['"]([^'"]+)['"]/g;
  while (next.length) {
    const file = next.shift();
    if (found.has(file)) continue;
    found.add(file);
    for (const m of readFileSync(file, 'utf8').matchAll(statement)) next.push(path.resolve(path.dirname(file), m[1] || m[2]));
  }
  return [...found];
}

test('the first paint reads none of the later handler groups, and every early call into them waits for them', async () => {
  const { App, CALLED_EARLY } = await pageModule('app.js');
  const first = staticClosure(path.join(src, 'app.js'));
  // A group leaves out what the main component already owns.
  const app = new App({});
  const owned = (name) => Object.hasOwn(App.prototype, name) || (Object.hasOwn(app, name) && !CALLED_EARLY.includes(name));
  const names = new Set();
  for (const [file, factory] of Object.entries(LATER_GROUPS)) {
    assert.ok(!first.includes(path.join(src, file)), `${file} is read after the first paint`);
    for (const name of Object.keys((await pageModule(file))[factory](app))) if (!owned(name)) names.add(name);
  }
  for (const name of CALLED_EARLY) assert.ok(names.has(name), `${name} is a handler of a later group`);
  const waiting = new Set([...CALLED_EARLY, ...CHECKED_FIRST]);
  for (const file of first) {
    const text = readFileSync(file, 'utf8');
    for (const m of text.matchAll(/\b(?:app|this|a)\.([A-Za-z_$][\w$]*)/g)) {
      if (names.has(m[1])) assert.ok(waiting.has(m[1]), `${path.basename(file)} calls ${m[1]}, which is not there before its group`);
    }
  }
});

test('the main page asks for every module of the first paint at once, and for no other', () => {
  const page = readFileSync(path.join(src, '../index.html'), 'utf8');
  const preloaded = [...page.matchAll(/<link rel="modulepreload" href="([^"]+)">/g)].map((m) => path.resolve(src, '..', m[1]));
  assert.deepEqual([...preloaded].sort(), staticClosure(path.join(src, 'app.js')).sort());
});

// Made on their first use, not as the page's code is read: the engine's first
// one reads its locale's data.
test('reading the modules of the first paint makes no formatter or collator', () => {
  const made = execFileSync(process.execPath, ['--input-type=module', '-e', `
    const made = [];
    for (const kind of ['DateTimeFormat', 'Collator', 'NumberFormat', 'PluralRules', 'RelativeTimeFormat', 'ListFormat', 'Segmenter']) {
      const Made = Intl[kind];
      Intl[kind] = function (...args) { made.push(kind); return new Made(...args); };
    }
    const { pageModule } = await import('./pagemods.mjs');
    await pageModule('app.js');
    process.stdout.write(JSON.stringify(made));
  `], { cwd: path.dirname(fileURLToPath(import.meta.url)), encoding: 'utf8' });
  assert.deepEqual(JSON.parse(made), []);
});
