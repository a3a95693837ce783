// Drives real pages in headless Chromium against velmora_test_host: every
// request of a page is routed (page.route) to the host over its stdin/stdout,
// so no socket is opened. Page tests of every window reuse this.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const SCHEMES = {
  'vl.localhost': 'page',
  'ipc.localhost': 'ipc',
  'asset.localhost': 'asset',
  'vlvideo.localhost': 'vlvideo',
};

// The program's pages live at this origin in the browser.
export const PAGE_ORIGIN = 'http://vl.localhost';

// A script of the native side this long (a whole transcript streaming in)
// reaches its page as a script file of the page's own origin. Handed over as a
// protocol evaluation, the page's thread decodes it several times over and is
// held 30-80 ms where the program's web view parses it in under 10.
const LONG_SCRIPT = 64 * 1024;
const LONG_SCRIPT_PATH = '/__native-script/';

// `prepare` gets the program's data folder before the host starts (models,
// settings, saved voices); `env` adds variables to the host's environment
// (for example where its model downloads go); `meminfo` makes the host run on
// a machine of that memory and without a graphics card: in its own mount
// namespace, where /proc/meminfo reads as given and /sys has no cards.
export class TestHost {
  constructor({ prepare, env = {}, meminfo } = {}) {
    this.home = mkdtempSync(path.join(tmpdir(), 'velmora-web-'));
    for (const sub of ['home', 'data', 'config', 'cache', 'runtime', 'tmp']) {
      mkdirSync(path.join(this.home, sub), { recursive: true, mode: 0o700 });
    }
    this.dataDir = path.join(this.home, 'data', 'Velmora');
    if (prepare) {
      mkdirSync(this.dataDir, { recursive: true });
      prepare(this.dataDir);
    }
    const exe = process.env.VELMORA_TEST_HOST;
    if (!exe) throw new Error('VELMORA_TEST_HOST is not set');
    let [command, args] = [exe, []];
    if (meminfo) {
      const file = path.join(this.home, 'meminfo');
      writeFileSync(file, meminfo);
      command = 'unshare';
      // A user other than root makes the namespace as its own root.
      args = [process.getuid() === 0 ? '-m' : '-rm', 'sh', '-c', 'mount --bind "$1" /proc/meminfo && { [ ! -d /sys/class/drm ] || mount -t tmpfs none /sys/class/drm; } && exec "$2"', 'sh', file, exe];
    }
    this.child = spawn(command, args, {
      stdio: ['pipe', 'pipe', 'pipe'],
      env: {
        ...process.env,
        // Downloads a page starts never leave the machine: a closed loopback port.
        VELMORA_TEST_MODEL_HUB: 'http://127.0.0.1:9',
        ...env,
        HOME: path.join(this.home, 'home'),
        XDG_DATA_HOME: path.join(this.home, 'data'),
        XDG_CONFIG_HOME: path.join(this.home, 'config'),
        XDG_CACHE_HOME: path.join(this.home, 'cache'),
        XDG_RUNTIME_DIR: path.join(this.home, 'runtime'),
        TMPDIR: path.join(this.home, 'tmp'),
        TZ: 'UTC',
      },
    });
    this.stderr = '';
    this.child.stderr.on('data', (d) => {
      this.stderr += d;
    });
    this.nextId = 1;
    this.waiting = new Map(); // id -> resolve
    this.calls = []; // {page, label, key} in dispatch order
    this.windowOps = [];
    this.pages = new Map(); // page id -> playwright Page
    this.longScripts = new Map(); // path -> script text, while its page loads it
    this.nextLongScript = 1;
    this.scriptsBehind = new Map(); // page id -> the delivery the next script waits for
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    this.ready = new Promise((resolve) => {
      this._ready = resolve;
    });
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => this._line(line));
  }

  // Scripts run in the order the native side sent them: while a long one
  // loads, the next ones wait for it.
  _runScript(id, script) {
    const page = this.pages.get(id);
    if (!page) return;
    const long = script.length >= LONG_SCRIPT;
    const deliver = () => (long ? this._runAsFile(page, script) : page.evaluate(script)).catch(() => {});
    const behind = this.scriptsBehind.get(id);
    if (!behind && !long) {
      deliver();
      return;
    }
    const done = behind ? behind.then(deliver) : deliver();
    this.scriptsBehind.set(id, done);
    done.then(() => {
      if (this.scriptsBehind.get(id) === done) this.scriptsBehind.delete(id);
    });
  }

  _runAsFile(page, script) {
    const file = `${LONG_SCRIPT_PATH}${this.nextLongScript++}.js`;
    this.longScripts.set(file, script);
    const load = (src) =>
      new Promise((resolve) => {
        const tag = document.createElement('script');
        tag.src = src;
        tag.onload = tag.onerror = () => {
          tag.remove();
          resolve();
        };
        (document.head || document.documentElement).append(tag);
      });
    return page.evaluate(load, file).finally(() => this.longScripts.delete(file));
  }

  // The answer to a page's request for a long script, or null for any other request.
  longScriptFile(url) {
    const script = this.longScripts.get(url.pathname);
    return script === undefined ? null : { status: 200, contentType: 'text/javascript; charset=utf-8', body: script };
  }

  static async start(options) {
    const host = new TestHost(options);
    await host.ready;
    return host;
  }

  _line(text) {
    let msg;
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    switch (msg.op) {
      case 'ready':
        this._ready();
        break;
      case 'response':
      case 'bridge':
      case 'allowed': {
        const done = this.waiting.get(msg.id);
        this.waiting.delete(msg.id);
        if (done) done(msg);
        break;
      }
      case 'script':
        this._runScript(msg.page, msg.script);
        break;
      case 'call':
        this.calls.push({ page: msg.page, label: msg.label, key: msg.key });
        break;
      case 'window':
        this.windowOps.push(msg);
        break;
      default:
        break;
    }
  }

  _send(msg) {
    this.child.stdin.write(JSON.stringify(msg) + '\n');
  }

  _ask(msg) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this._send({ ...msg, id });
    });
  }

  bridgeScript(label) {
    return this._ask({ op: 'bridge', label }).then((m) => m.script);
  }

  // One request of a page, as the window host sees it.
  request(from, { scheme, method, path: p, query, headers, body }) {
    return this._ask({
      op: 'request',
      page: from.page,
      label: from.label,
      url: from.url,
      scheme,
      method,
      path: p,
      query,
      headers,
      body: body ? body.toString('base64') : '',
    });
  }

  // An event from the native side: to every window, or to one label.
  emit(event, payload, label = '') {
    this._send({ op: 'emit', event, payload, label });
  }

  drag(win, type, paths) {
    this._send({ op: 'drag', page: win.id, label: win.label, url: win.page.url(), type, paths });
  }

  // The answer of the next native file dialog: a path, a list of paths, or null (closed).
  answerDialog(value) {
    this._send({ op: 'dialog_result', value });
  }

  allowAsset(file) {
    return this._ask({ op: 'allow_asset', path: file });
  }

  // The settings file as the native side last wrote it.
  storedConfig() {
    return JSON.parse(readFileSync(path.join(this.dataDir, 'config.json'), 'utf8'));
  }

  async stop() {
    this.child.stdin.end();
    const { code, signal } = await this.exited;
    rmSync(this.home, { recursive: true, force: true });
    if (code !== 0) throw new Error(`test host ended with ${code ?? signal}: ${this.stderr}`);
  }
}

// The page's script errors; a refused command also logs its failed request,
// which is left out.
export const pageErrors = (win) => win.errors.filter((e) => !e.includes('Failed to load resource'));

export async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
}

let nextPage = 1;

// A window of the program: a browser page with its label, the bridge injected
// at document start, and every request answered by the host. `hold` lets a
// test take requests aside and release them in another order.
export class Window {
  constructor(host, context, page, label) {
    this.host = host;
    this.context = context;
    this.page = page;
    this.label = label;
    this.id = nextPage++;
    this.errors = [];
    this.held = null;
    this.asking = new Map(); // answer -> request path, while the host has not given it
    host.pages.set(this.id, page);
    page.on('console', (m) => {
      if (m.type() === 'error') this.errors.push(m.text());
    });
    page.on('pageerror', (e) => this.errors.push(String(e)));
  }

  // `quiet` serves the main page without its program, for tests of the transport alone.
  // `stream` answers, in the test, what the video stream server of a later build
  // will: the command `video_stream_open` and the `vlvideo` requests, each a
  // function of the request giving {status, contentType, body}.
  // `device` gives the browser context's options (a scale factor, a viewport).
  // `late`: { path, until } answers the requests whose path the RegExp `path`
  // matches only once `until` resolves.
  static async open(host, browser, label, address = '/index.html', { remote, quiet, stream, device, late } = {}) {
    const context = await browser.newContext(device);
    const page = await context.newPage();
    const win = new Window(host, context, page, label);
    await page.addInitScript(await host.bridgeScript(label));
    await page.route('**/*', (route) => {
      const url = new URL(route.request().url());
      const long = host.longScriptFile(url);
      if (long) return route.fulfill(long);
      if (quiet && url.pathname === '/src/app.js') {
        return route.fulfill({ status: 200, contentType: 'text/javascript', body: "document.documentElement.dataset.bridge = 'ready';" });
      }
      if (late && late.path.test(url.pathname)) {
        return late.until.then(() => win._route(route, remote, stream));
      }
      return win._route(route, remote, stream);
    });
    await page.goto(address.startsWith('http') ? address : PAGE_ORIGIN + address);
    return win;
  }

  async _route(route, remote, stream) {
    const request = route.request();
    const url = new URL(request.url());
    if (remote && url.origin === new URL(remote.url).origin) {
      return route.fulfill({ status: 200, contentType: 'text/html', body: remote.body });
    }
    const scheme = SCHEMES[url.host];
    if (!scheme || url.protocol !== 'http:') return route.abort();
    if (stream && (scheme === 'vlvideo' || (scheme === 'ipc' && url.pathname === '/video_stream_open'))) {
      return route.fulfill(await stream(scheme, url, request)).catch(() => {});
    }
    if (this.held && scheme === 'ipc') {
      this.held.push(route);
      if (this.held.length === this.holdCount) {
        const all = this.held.reverse();
        this.held = null;
        // All sent at once: the later ones wait in the shell for the earlier.
        await Promise.all(all.map((r) => this._forward(r, scheme)));
      }
      return undefined;
    }
    return this._forward(route, scheme);
  }

  _forward(route, scheme) {
    const answer = this._answer(route, scheme);
    this.asking.set(answer, new URL(route.request().url()).pathname);
    return answer.finally(() => this.asking.delete(answer));
  }

  // The page's calls to `command` go through the host all the same, so that
  // the shell keeps the page's call order, but are answered with `answer`.
  async answerWith(command, answer) {
    await this.page.route(new RegExp(`/${command}\\?`), async (route) => {
      const request = route.request();
      const url = new URL(request.url());
      const reply = await this.host.request({ page: this.id, label: this.label, url: this.page.url() }, {
        scheme: 'ipc', method: request.method(), path: url.pathname, query: url.search.replace(/^\?/, ''),
        headers: request.headers(), body: request.postDataBuffer(),
      });
      await route.fulfill({ status: 200, headers: Object.fromEntries(reply.headers), contentType: 'application/json',
        body: JSON.stringify(answer) }).catch(() => {});
    });
  }

  // Resolves once the page's calls of `commands` asked so far, and in the
  // next `quietMs` (the calls their answers set off), have been answered:
  // before a test changes the files under the host they read.
  async answered(commands, quietMs = 150, timeoutMs = 15000) {
    await new Promise((resolve) => setTimeout(resolve, quietMs));
    const paths = new Set(commands.map((c) => '/' + c));
    const asked = [...this.asking].filter(([, p]) => paths.has(p)).map(([answer]) => answer);
    let timer;
    const late = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`the ${this.label} page still waits for ${commands.join(', ')}`)), timeoutMs);
    });
    try {
      await Promise.race([Promise.all(asked), late]);
    } finally {
      clearTimeout(timer);
    }
  }

  async _answer(route, scheme) {
    const request = route.request();
    const url = new URL(request.url());
    let frameUrl = '';
    try {
      frameUrl = request.frame().url();
    } catch {
      frameUrl = this.page.url();
    }
    const answer = await this.host.request(
      { page: this.id, label: this.label, url: frameUrl },
      {
        scheme,
        method: request.method(),
        path: url.pathname,
        query: url.search.replace(/^\?/, ''),
        headers: request.headers(),
        body: request.postDataBuffer(),
      },
    );
    const late = this.lateAnswers;
    if (late && url.pathname === '/' + late.command) await late.until;
    const headers = Object.fromEntries(answer.headers);
    return route
      .fulfill({
        status: answer.status,
        headers,
        contentType: answer.mime || undefined,
        body: Buffer.from(answer.body, 'base64'),
      })
      .catch(() => {});
  }

  // The next `count` command requests are held, then released in reverse order.
  holdNextCalls(count) {
    this.held = [];
    this.holdCount = count;
  }

  // The answers to `command` reach the page only once `until` settles, as from
  // a native side slow to send them: read before what the page does meanwhile.
  delayAnswers(command, until) {
    this.lateAnswers = { command, until };
  }

  close() {
    this.host._send({ op: 'page_gone', page: this.id });
    this.host.pages.delete(this.id);
    return this.context.close();
  }
}

// The native side and a browser for the tests of a file: started before
// them, `ready(host, browser)` run then, and both ended after them.
export function hostForFile(ready = async () => {}) {
  const held = {};
  before(async () => {
    held.host = await TestHost.start();
    held.browser = await launchBrowser();
    await ready(held.host, held.browser);
  });
  after(async () => {
    await held.browser?.close();
    await held.host?.stop();
  });
  return held;
}

// The main window, its program left out, asks the native side for `command`
// (which builds and places another window as it does for the program), and
// closes.
export async function askFromMain(host, browser, command) {
  const main = await Window.open(host, browser, 'main', '/index.html', { quiet: true });
  await main.page.waitForFunction(() => document.documentElement.dataset.bridge === 'ready');
  await main.page.evaluate((name) => window.__VL__.core.invoke(name), command);
  await main.close();
}

// Polls `done` until it holds or the time is up, then asserts it with the text `what` gives.
export async function waitUntil(done, what, timeout = 10000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline && !done()) await new Promise((r) => setTimeout(r, 100));
  assert.ok(done(), what());
}

// A setting's value once the native side has written it: a page shows a switch
// turned before its command has stored it.
export async function waitStored(host, key, want, timeout = 10000) {
  const value = () => key.split('.').reduce((v, k) => (v == null ? v : v[k]), host.storedConfig());
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline && JSON.stringify(value()) !== JSON.stringify(want)) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(value(), want, key);
}
