// The stand-in `ollama` (fake_ollama.mjs) copied as "ollama" into a folder of
// its own, to be put on the host's PATH; and its end after a test.
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

export function fakeOllamaFolder() {
  const dir = mkdtempSync(path.join(tmpdir(), 'vl-ollama-'));
  copyFileSync(new URL('./fake_ollama.mjs', import.meta.url), path.join(dir, 'ollama'));
  chmodSync(path.join(dir, 'ollama'), 0o755);
  return dir;
}

export function stopFakeOllama(dir) {
  try {
    process.kill(Number(readFileSync(path.join(dir, 'pid'), 'utf8')));
  } catch {
    // It never started, or is gone already.
  }
  rmSync(dir, { recursive: true, force: true });
}
