// Handlers of the main window against the real bridge object whose command
// calls are answered by a script: a re-run with another model, the key of a
// web-link row, and success shown only after the native side succeeded.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageModule } from './pagemods.mjs';
import { scriptedApp, settle, sent } from './scripted_app.mjs';

const { historyRow, linkKey } = await pageModule('backend.js');
const { editingMethods } = await pageModule('editing.js');
const { App } = await pageModule('app.js');

const row = { id: '/m/talk.mp4', file: '/m/talk.mp4', name: 'talk.mp4', histTs: 1765000000, status: 'done' };

describe('re-run with another model', () => {
  test('the model goes with the re-run; the configured one is not written', async () => {
    const app = scriptedApp();
    await app.backend.regenerateWithModel(row, 'someone/gigaam-v3-small');
    assert.deepEqual(app.calls, [['regenerate', { file: '/m/talk.mp4', model: 'someone/gigaam-v3-small' }]]);
    assert.deepEqual(app.toasts, [['ok', 'Перегенерация запущена']]);
  });

  test('a refused re-run shows only the reason', async () => {
    const app = scriptedApp({ regenerate: new Error('эта модель не скачана — сначала скачай её') });
    await app.backend.regenerateWithModel(row, 'someone/not-downloaded');
    assert.deepEqual(app.toasts, [['err', 'эта модель не скачана — сначала скачай её']]);
    assert.deepEqual(sent(app, 'set_config_value'), []);
  });

  test('a plain re-run sends no model', async () => {
    const app = scriptedApp();
    await app.backend.regenerate(row);
    assert.deepEqual(app.calls, [['regenerate', { file: '/m/talk.mp4' }]]);
  });
});

describe('web links', () => {
  test('a link is keyed as the native side keys it', () => {
    const cases = [
      ['  https://Example.COM  ', 'https://example.com/'],
      ['\u00a0HTTP://YouTube.com/watch?v=Ab_C\u3000', 'http://youtube.com/watch?v=Ab_C'],
      ['\u0085https://example.com/x\u2028', 'https://example.com/x'],
      ['http://example.com:80/a', 'http://example.com/a'],
      ['https://example.com:443', 'https://example.com/'],
      ['https://example.com:8443/', 'https://example.com:8443/'],
      ['http://example.com:/x', 'http://example.com/x'],
      ['http://example.com/a/./b/../c', 'http://example.com/a/c'],
      ['http://example.com/a/%2E%2e/b', 'http://example.com/b'],
      ['http://example.com/a/..', 'http://example.com/'],
      ['http:\\\\example.com\\a\\b?c\\d', 'http://example.com/a/b?c\\d'],
      ['http:example.com/x', 'http://example.com/x'],
      ['https:///example.com', 'https://example.com/'],
      ['http://ex\tam\nple.com/', 'http://example.com/'],
      ['http://example.com/a b"<>`{}?q=1 2\'"#f g`', 'http://example.com/a%20b%22%3C%3E%60%7B%7D?q=1%202%27%22#f%20g%60'],
      ['http://example.com/путь?к=в', 'http://example.com/%D0%BF%D1%83%D1%82%D1%8C?%D0%BA=%D0%B2'],
      ['http://пример.рф/', 'http://xn--e1afmkfd.xn--p1ai/'],
      ['http://EXAMPLE.com%2Eorg/', 'http://example.com.org/'],
      ['http://0x7f.1/', 'http://127.0.0.1/'],
      ['http://2130706433/', 'http://127.0.0.1/'],
      ['http://127.0.0.1./', 'http://127.0.0.1/'],
      ['http://[::1]:8080/', 'http://[::1]:8080/'],
      ['http://@example.com/', 'http://example.com/'],
      ['http://:@example.com/', 'http://example.com/'],
      ['https://example.com/?', 'https://example.com/?'],
      ['https://example.com/#', 'https://example.com/#'],
    ];
    for (const [text, key] of cases) assert.equal(linkKey(text), key, JSON.stringify(text));
  });

  test('the sent link makes a row under its key, and cancelling asks for that key', async () => {
    const text = 'HTTPS://Video.Example.TEST:443/a/./watch?v=1';
    const key = 'https://video.example.test/a/watch?v=1';
    const app = scriptedApp({ cancel_job: 'running' }, { jobs: [], linkText: '  ' + text + '  ' });
    app.backend.onSend();
    await settle();
    assert.deepEqual(sent(app, 'transcribe_url'), [{ url: text }]);
    // Named by host and path until the native side reports the page's title.
    assert.deepEqual(app.state.jobs.map((j) => [j.id, j.name, j.status]), [[key, 'video.example.test/a/watch', 'queued']]);
    assert.equal(app.state.activeJobId, key);

    // The native side's job:start for that key finds the row instead of adding one.
    app.backend.upsertJob(key, 'watch', { status: 'processing', stage: 'loading' });
    assert.deepEqual(app.state.jobs.map((j) => [j.id, j.status]), [[key, 'processing']]);

    Object.assign(app, { removeJobState: App.prototype.removeJobState, activeJob: App.prototype.activeJob });
    Object.assign(app, editingMethods(app));
    await app.cancelActiveJob();
    assert.deepEqual(sent(app, 'cancel_job'), [{ file: key }]);
  });
});

describe('success only after the native side succeeded', () => {
  function historyApp(answer) {
    const app = scriptedApp({ delete_history: answer }, { jobs: [row], screen: 'history' });
    Object.assign(app, { removeJobState: App.prototype.removeJobState, activeJob: App.prototype.activeJob });
    Object.assign(app, editingMethods(app));
    return app;
  }

  test('deleting a history record: removed and announced only when a record was deleted', async () => {
    const cases = [
      { answer: true, rows: 0, toasts: [['ok', 'Запись удалена из истории']] },
      { answer: false, rows: 1, toasts: [['err', 'Не удалось удалить запись: запись не найдена в истории']] },
      { answer: new Error('нет доступа к папке истории'), rows: 1, toasts: [['err', 'Не удалось удалить запись: нет доступа к папке истории']] },
    ];
    for (const c of cases) {
      const app = historyApp(c.answer);
      app.deleteHistoryJob(row.id);
      assert.equal(app.confirm.title, 'Удалить запись из истории?');
      await app.confirm.onConfirm(false);
      assert.deepEqual(sent(app, 'delete_history'), [{ key: row.file, createdAt: row.histTs, withVideo: false }]);
      assert.equal(app.state.jobs.length, c.rows, String(c.answer));
      assert.deepEqual(app.toasts, c.toasts);
    }
  });

  test('an unsent bug report says the folder opened only when it did', async () => {
    const folder = '/home/u/.local/share/Velmora/bugreports/2025-12-01';
    const cases = [
      { answer: { sent: true, error: null }, toast: ['ok', 'Баг отправлен. Спасибо!'] },
      { answer: { sent: false, error: 'нет сети', folder, opened: true }, toast: ['info', 'Нет сети — отчёт сохранён локально, папка открыта'] },
      { answer: { sent: false, error: 'нет сети', folder, opened: false }, toast: ['info', 'Нет сети — отчёт сохранён локально: ' + folder] },
      { answer: { sent: false, error: 'адрес сервиса Velmora не настроен', folder, opened: false },
        toast: ['info', 'Отправлять некуда: адрес сервиса Velmora не настроен — отчёт сохранён локально: ' + folder] },
    ];
    for (const c of cases) {
      const app = scriptedApp({ send_bug_report: c.answer }, { bugText: 'Не работает', bugOpen: true });
      await App.prototype.submitBug.call(app);
      assert.deepEqual(sent(app, 'send_bug_report'), [{ text: 'Не работает', includeLogs: true, screenshots: [] }]);
      assert.deepEqual(app.toasts, [c.toast]);
      assert.equal(app.state.bugText, '');
    }
  });

  test('the restart for an update is announced only when the native side starts it', async () => {
    const cases = [
      { answer: null, toasts: [['info', 'Перезапускаемся для установки…']] },
      { answer: new Error('обновление ещё не скачано'), toasts: [['err', 'Обновление: обновление ещё не скачано']] },
    ];
    for (const c of cases) {
      const app = scriptedApp({ update_busy_reason: '', apply_update: c.answer });
      await App.prototype.applyUpdateRestart.call(app);
      await settle();
      assert.equal(sent(app, 'apply_update').length, 1);
      assert.deepEqual(app.toasts, c.toasts);
    }
  });
});

describe('recorded calls in History', () => {
  test('a call is told as a session\'s end closed it or as broken, and a kept picture is not told as lost', () => {
    // The row opens its record when clicked: not clicked here.
    const app = Object.assign(scriptedApp(), { openHistoryJob: () => () => {} });
    const vm = editingMethods(app);
    const entry = {
      key: '/c/a.wav', file: '/c/a.wav', kind: 'call', call_app: 'Zoom', call_exe: 'zoom', created_at: 1765000000,
      in_progress: false, duration_sec: 60, utterances: [], names: ['Вы', 'Собеседник'], speakers: 2,
    };
    const cases = [
      [{ closed_at_exit: true }, 'Закрыта с концом сеанса · 2 голоса', /^(?!Оборвана)/],
      [{ interrupted: true, names: [] }, 'Запись прервалась — звук сохранён', /^Оборвана$/],
      [{ interrupted: true, names: [], video: '/c/a.mp4', video_mode: 'screen' }, 'Запись прервалась — звук и видео сохранены', /^Оборвана$/],
    ];
    for (const [change, sub, status] of cases) {
      const shown = vm.historyRowVM(historyRow({ ...entry, ...change }));
      assert.equal(shown.sub, sub, JSON.stringify(change));
      assert.match(shown.status, status, JSON.stringify(change));
    }
  });
});
