// A private X display for the page tests (Xvfb picks a free number), and
// another X client holding a key combination, as a program of the desktop would.
import { execFileSync, spawn } from 'node:child_process';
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

// libX11 through ctypes, and the Control+Alt grab of the key named in argv[1].
const X_PRELUDE = `
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XStringToKeysym.restype = ctypes.c_ulong
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
`;
const GRAB_KEY = `
d = x.XOpenDisplay(None)
code = x.XKeysymToKeycode(d, x.XStringToKeysym(sys.argv[1].encode()))
x.XGrabKey(d, code, (1 << 2) | (1 << 3), x.XDefaultRootWindow(d), 0, 1, 1)
x.XSync(d, 0)
`;

// Grabs `keysym` with Control+Alt on the root window through libX11 and holds
// it until stopped; resolves once the grab is in place.
const GRAB = X_PRELUDE + GRAB_KEY + `
print("held", flush=True)
sys.stdin.read()
`;

export async function holdKey(display, keysym) {
  const child = spawn('python3', ['-c', GRAB, keysym], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, DISPLAY: display } });
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => String(d).includes('held') && resolve());
    child.on('exit', () => reject(new Error('the key holder ended')));
  });
  return { release: () => child.kill('SIGTERM') };
}

// Whether another X client could take `keysym` with Control+Alt right now: it
// tries the grab, and a BadAccess answer means some client already holds it.
const TRY_GRAB = X_PRELUDE + `
refused = []
HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
on_error = HANDLER(lambda d, e: refused.append(1) or 0)
x.XSetErrorHandler(on_error)
` + GRAB_KEY + `
print("taken" if refused else "free", flush=True)
`;

export function ctrlAltKeyFree(display, keysym) {
  const out = execFileSync('python3', ['-c', TRY_GRAB, keysym], { env: { ...process.env, DISPLAY: display } });
  return String(out).trim() === 'free';
}
