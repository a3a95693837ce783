// What the failure tests read off the main window and the log.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { Window } from './harness.mjs';

export async function openMain(host, browser, options = {}) {
  const win = await Window.open(host, browser, 'main', '/index.html', options);
  await win.page.setViewportSize({ width: 1360, height: 900 });
  await win.page.waitForFunction(() => document.documentElement.dataset.app === 'ready', null, { timeout: 15000 });
  return win;
}

export const shownText = (win, selector = 'body') => win.page.locator(selector).first().innerText();

export function assertNoRawOutput(text, raws, where) {
  for (const raw of raws) assert.ok(!text.includes(raw), `${where} shows "${raw}": ${text}`);
}

export const logText = (host) => readFileSync(path.join(host.dataDir, 'logs', 'app.log'), 'utf8');
