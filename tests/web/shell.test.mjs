// The window shell end to end: real pages from the executable in Chromium,
// commands and events through the bridge, the capability table, call order.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { TestHost, Window, launchBrowser } from './harness.mjs';

let host;
let browser;

before(async () => {
  host = await TestHost.start();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

const bridgeReady = (win) =>
  win.page.waitForFunction(() => document.documentElement.dataset.bridge === 'ready', null, { timeout: 10000 });

describe('every window kind', () => {
  const kinds = [
    ['call', '/call.html', 'Созвон'],
    ['dictation', '/dictation.html', 'Диктовка'],
    ['region-1', '/region.html', 'Выделите область'],
    ['rec', '/rec.html', 'Запись'],
    ['campreview', '/campreview.html', 'Вы в кадре'],
    ['regionframe', '/frame.html?soon=1&unit=2', 'Область записи'],
  ];
  for (const [label, address, title] of kinds) {
    test(`${label} loads its page from the executable and runs the bridge`, async () => {
      const win = await Window.open(host, browser, label, address);
      try {
        await bridgeReady(win);
        assert.equal(await win.page.title(), title);
        assert.deepEqual(win.errors, []);
      } finally {
        await win.close();
      }
    });
  }
});

test('a command makes the round trip and an event arrives', async () => {
  const main = await Window.open(host, browser, 'main');
  const pill = await Window.open(host, browser, 'call', '/call.html');
  try {
    await bridgeReady(main);
    await bridgeReady(pill);
    assert.equal(await main.page.evaluate(() => window.__VL__.core.invoke('app_version')), '3.8.0');

    // The subscription is confirmed before the event is sent.
    await main.page.evaluate(() =>
      window.__VL__.event.listen('job:queued', (e) => {
        window.got = (window.got || []).concat([e.payload]);
      }),
    );
    await pill.page.evaluate(() =>
      window.__VL__.event.listen('job:queued', () => {
        window.got = 'wrong window';
      }),
    );
    host.emit('job:queued', { key: '/home/u/a.mp3', name: 'a.mp3' }, 'main');
    const got = await main.page.waitForFunction(() => window.got, null, { timeout: 10000 });
    assert.deepEqual(await got.jsonValue(), [{ key: '/home/u/a.mp3', name: 'a.mp3' }]);
    assert.equal(await pill.page.evaluate(() => window.got), undefined);
    assert.deepEqual(main.errors, []);
    assert.deepEqual(pill.errors, []);
  } finally {
    await main.close();
    await pill.close();
  }
});

test('listeners asked for together go as one request before the next command; a malformed one fails alone', async () => {
  const pill = await Window.open(host, browser, 'call', '/call.html');
  try {
    await bridgeReady(pill);
    // The page's own start is over: what comes next is this test's.
    for (let seen = -1; seen !== host.calls.length; await pill.page.waitForTimeout(500)) seen = host.calls.length;
    const before = host.calls.length;
    const settled = await pill.page.evaluate(async () => {
      const api = window.__VL__;
      const asked = [
        api.event.listen('call:state', (e) => { window.heard = e.payload; }),
        api.event.listen('call state', () => {}),
      ];
      const command = api.core.invoke('call_set_expanded', { expanded: false });
      const results = await Promise.allSettled(asked);
      await command;
      return results.map((r) => (r.status === 'fulfilled' ? 'registered' : r.reason));
    });
    assert.deepEqual(settled, ['registered', 'invalid args for plugin:event|listen']);
    assert.deepEqual(host.calls.slice(before).map((c) => c.key), ['plugin:event|listen', 'call_set_expanded']);
    host.emit('call:state', { elapsed_sec: 5 }, 'call');
    await pill.page.waitForFunction(() => window.heard && window.heard.elapsed_sec === 5, null, { timeout: 10000 });
    assert.deepEqual(pill.errors, []);
  } finally {
    await pill.close();
  }
});

test('a forbidden command is refused with the ACL text', async () => {
  const pill = await Window.open(host, browser, 'call', '/call.html');
  try {
    await bridgeReady(pill);
    const refusal = await pill.page.evaluate(() =>
      window.__VL__.core.invoke('calls_mic_processes').then(
        () => 'resolved',
        (e) => e,
      ),
    );
    assert.equal(refusal, 'Command calls_mic_processes not allowed by ACL');
    // A command the window may call reaches its handler.
    const allowed = await pill.page.evaluate(() =>
      window.__VL__.core.invoke('call_set_expanded', { expanded: true }).catch((e) => `refused: ${e}`),
    );
    assert.equal(allowed, null);
    const argError = await (async () => {
      const main = await Window.open(host, browser, 'main');
      try {
        await bridgeReady(main);
        return await main.page.evaluate(() => window.__VL__.core.invoke('ui_close_cancel', { requestId: -1 }).catch((e) => e));
      } finally {
        await main.close();
      }
    })();
    assert.equal(argError, 'invalid args `requestId` for command `ui_close_cancel`: invalid value: integer `-1`, expected u64');
    assert.deepEqual(pill.errors, []);
  } finally {
    await pill.close();
  }
});

// The protocol tests below run the main page without its program, so that
// only the test's own calls reach the host.
const QUIET = { quiet: true };

test('synchronous commands of one page run in the order they were sent', async () => {
  const main = await Window.open(host, browser, 'main', '/index.html', QUIET);
  try {
    await bridgeReady(main);
    const sequence = [];
    for (let i = 0; i < 2; i++) {
      sequence.push('app_version', 'get_update_status', 'ui_close_pending', 'video_take_open_request', 'request_permission');
    }
    // The transport delivers the first ones in reverse (the browser keeps at
    // most six requests to one host open, so no more are held).
    main.holdNextCalls(5);
    const before = host.calls.length;
    const answers = await main.page.evaluate(
      (names) => Promise.all(names.map((n) => window.__VL__.core.invoke(n, { id: 'screen' }))),
      sequence,
    );
    assert.equal(answers.length, sequence.length);
    const ran = host.calls.slice(before).filter((c) => c.page === main.id).map((c) => c.key);
    assert.deepEqual(ran, sequence);
    assert.deepEqual(main.errors, []);
  } finally {
    await main.close();
  }
});

test('a remote page gets no bridge, whatever its window', async () => {
  const body = '<!doctype html><title>Sign in</title><p>remote</p>';
  for (const label of ['youtube-login', 'main']) {
    const win = await Window.open(host, browser, label, 'http://accounts.example.test/signin', {
      remote: { url: 'http://accounts.example.test/', body },
    });
    try {
      assert.equal(await win.page.evaluate(() => typeof window.__VL__), 'undefined');
      assert.equal(await win.page.evaluate(() => typeof window.__VL_IPC__), 'undefined');
      // Calling the command channel by hand gets nothing either: the shell
      // refuses it, and the answer is not even readable from another origin.
      const outcome = await win.page.evaluate(() =>
        fetch('http://ipc.localhost/app_version?seq=0', { method: 'POST', body: '{}' }).then(
          (r) => r.text(),
          () => 'unreadable',
        ),
      );
      assert.equal(outcome, 'unreadable');
    } finally {
      await win.close();
    }
  }
});

test('dropped files reach the page with their paths, and granted files load', async () => {
  const main = await Window.open(host, browser, 'main');
  let dir;
  try {
    await bridgeReady(main);
    await main.page.evaluate(() =>
      window.__VL__.webview.getCurrentWebview().onDragDropEvent((e) => {
        window.drops = (window.drops || []).concat([e.payload]);
      }),
    );
    host.drag(main, 'drop', ['/home/u/Видео/a b.mp4']);
    const drops = await main.page.waitForFunction(() => window.drops, null, { timeout: 10000 });
    assert.deepEqual(await drops.jsonValue(), [{ type: 'drop', paths: ['/home/u/Видео/a b.mp4'], position: { x: 0, y: 0 } }]);

    dir = mkdtempSync(path.join(tmpdir(), 'velmora-asset-'));
    const file = path.join(dir, 'кадр 1.txt');
    writeFileSync(file, 'кадр');
    const load = (p) =>
      main.page.evaluate((f) => fetch(window.__VL__.core.convertFileSrc(f)).then((r) => [r.status, r.status === 200 ? r.text() : '']).then(async ([s, t]) => [s, await t]), p);
    assert.deepEqual(await load(file), [403, '']);
    assert.equal((await host.allowAsset(file)).ok, true);
    assert.deepEqual(await load(file), [200, 'кадр']);
  } finally {
    if (dir) rmSync(dir, { recursive: true, force: true });
    await main.close();
  }
});

test('the close button of the main window asks its page first', async () => {
  const main = await Window.open(host, browser, 'main', '/index.html', QUIET);
  try {
    await bridgeReady(main);
    const outcome = await main.page.evaluate(async () => {
      const { core, event } = window.__VL__;
      let request = null;
      await event.listen('ui:close-requested', (e) => {
        request = e.payload;
      });
      const closed = await core.invoke('window_close');
      while (!request) await new Promise((r) => setTimeout(r, 20));
      const id = request.requestId;
      return {
        closed,
        pending: await core.invoke('ui_close_pending'),
        busy: await core.invoke('ui_close_busy', { requestId: id }),
        otherBusy: await core.invoke('ui_close_busy', { requestId: id + 1 }),
        cancel: await core.invoke('ui_close_cancel', { requestId: id }),
        after: await core.invoke('ui_close_pending'),
        ready: await core.invoke('ui_close_ready', { requestId: id }).catch((e) => e),
        id,
        request,
      };
    });
    assert.equal(outcome.closed, null);
    // A page that asks later is told the request as the event told it.
    assert.deepEqual(outcome.pending, outcome.request);
    assert.equal(outcome.busy, true);
    assert.equal(outcome.otherBusy, false);
    assert.equal(outcome.cancel, null);
    assert.equal(outcome.after, null);
    assert.equal(outcome.ready, 'запрос закрытия уже не актуален');
    const ops = host.windowOps.filter((o) => o.label === 'main').map((o) => o.action);
    assert.ok(ops.includes('close_requested'));
    assert.ok(!ops.includes('close') && !ops.includes('destroy'));
    assert.deepEqual(main.errors, []);
  } finally {
    await main.close();
  }
});

// The host sets up the process-wide states as the program does (dictation
// included), so commands that read them answer instead of ending the host.
test('commands that read the process-wide states answer as in the program', async () => {
  const main = await Window.open(host, browser, 'main', '/index.html', QUIET);
  try {
    await bridgeReady(main);
    const answers = await main.page.evaluate(async () => ({
      busy: await window.__VL__.core.invoke('update_busy_reason'),
      version: await window.__VL__.core.invoke('app_version'),
    }));
    assert.deepEqual(answers, { busy: '', version: '3.8.0' });
    assert.deepEqual(main.errors, []);
  } finally {
    await main.close();
  }
});
