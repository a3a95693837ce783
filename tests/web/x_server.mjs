// A private X display for the page tests (Xvfb picks a free number), and
// another X client holding a key combination, as a program of the desktop would.
import { execFileSync, spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { endProcess } from './processes.mjs';

export async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.on('exit', () => reject(new Error('Xvfb did not start')));
    setTimeout(() => reject(new Error('Xvfb did not start in time')), 20000);
  });
  return { display: ':' + number, stop: () => endProcess(xvfb) };
}

// The key script the native tests use too.
const KEY_SCRIPT = fileURLToPath(new URL('../support/ctrl_alt_key.py', import.meta.url));

// Grabs `keysym` with Control+Alt on the root window through libX11 and holds
// it until stopped; resolves once the grab is in place.
export async function holdKey(display, keysym) {
  const child = spawn('python3', [KEY_SCRIPT, keysym], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, DISPLAY: display } });
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => String(d).includes('held') && resolve());
    child.on('exit', () => reject(new Error('the key holder ended')));
  });
  return { release: () => child.kill('SIGTERM') };
}

// Whether another X client could take `keysym` with Control+Alt right now: it
// tries the grab, and a BadAccess answer means some client already holds it.
export function ctrlAltKeyFree(display, keysym) {
  const out = execFileSync('python3', [KEY_SCRIPT, keysym, '--try'], { env: { ...process.env, DISPLAY: display } });
  return String(out).trim() === 'free';
}
