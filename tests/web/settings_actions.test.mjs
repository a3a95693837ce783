// The settings, storage, hot-key and first-run handlers against the real bridge
// object whose command calls are answered by a script: what is written, what
// is sent, and what the state shows after a refusal.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageModule } from './pagemods.mjs';
import { scriptedApp, settle, sent } from './scripted_app.mjs';

const { settingsActions } = await pageModule('actions-settings.js');

function makeApp(answers = {}, patch = {}) {
  const app = scriptedApp(answers, patch);
  Object.assign(app, settingsActions(app));
  return app;
}

describe('write-through', () => {
  test('a switch writes its key; a field loaded later counts as its default', async () => {
    const app = makeApp();
    app.toggleBgAnimated();
    app.toggleDeleteSource();
    await settle();
    assert.equal(app.state.bgAnimated, false);
    assert.deepEqual(sent(app, 'set_config_value'), [
      { key: 'ui.background_animation', value: false },
      { key: 'output.delete_source_after_success', value: true },
    ]);
  });

  test('a refused settings write shows the reason and the saved value again', async () => {
    const app = makeApp({ set_config_value: new Error('не удалось сохранить /x/config.json: нет места'), get_config: { compression: { codec: 'h265' } } });
    await app.setCodec('av1');
    await settle();
    assert.equal(app.state.codec, 'h265');
    assert.deepEqual(app.toasts, [['err', 'не удалось сохранить /x/config.json: нет места']]);
    assert.deepEqual(sent(app, 'get_config').length, 1, 'the saved settings are read again');
  });

  test('refused system switches go back with their prefix', async () => {
    const app = makeApp({ set_autostart: new Error('папка автозапуска недоступна'), set_context_menu: new Error('нет доступа') });
    await app.toggleAutostart();
    await app.toggleExplorer();
    assert.equal(app.state.autostart, false);
    assert.equal(app.state.explorerMenu, false);
    assert.deepEqual(app.toasts, [['err', 'Автозапуск: папка автозапуска недоступна'], ['err', 'Меню файлового менеджера: нет доступа']]);
  });

  test('the watched folder is sent once it is done, only while the watch is on, and only when it changed', async () => {
    const app = makeApp({}, { watchOn: false, watchFolder: '/home/u/old' });
    app.onWatchFolderChange('/home/u/a');
    await app.commitWatchFolder();
    app.setState({ watchOn: true });
    for (const typed of ['/home/u/b', '/home/u/bb', '/home/u/b']) app.onWatchFolderChange(typed);
    assert.deepEqual(sent(app, 'set_watch_folder'), [], 'nothing while typing');
    await app.commitWatchFolder();
    await app.commitWatchFolder();
    app.backend.dialog = { open: async () => '/home/u/Входящие' };
    await app.pickWatchFolder();
    app.backend.dialog = { open: async () => null };
    await app.pickWatchFolder();
    assert.deepEqual(sent(app, 'set_watch_folder'), [{ folder: '/home/u/b' }, { folder: '/home/u/Входящие' }]);
    assert.equal(app.state.watchFolder, '/home/u/Входящие');
  });

  test('choosing the own folder without one and cancelling the dialog keeps the mode', async () => {
    const app = makeApp({}, { destMode: 'app', destFolder: '' });
    app.backend.dialog = { open: async () => null };
    await app.selectDestFolder();
    assert.equal(app.state.destMode, 'app');
    app.backend.dialog = { open: async () => '/home/u/Заметки' };
    await app.selectDestFolder();
    assert.equal(app.state.destMode, 'folder');
    assert.deepEqual(sent(app, 'set_config_value'), [
      { key: 'output.kb_folder', value: '/home/u/Заметки' }, { key: 'output.dest', value: 'folder' }, { key: 'output.kb_enabled', value: true },
    ]);
  });

  test('a failing folder dialog says so and changes nothing', async () => {
    const app = makeApp({}, { obsidianPath: '/old' });
    app.backend.dialog = { open: async () => { throw new Error('портал недоступен'); } };
    await app.pickObsidianFolder();
    assert.equal(app.state.obsidianPath, '/old');
    assert.deepEqual(app.toasts, [['err', 'Выбор папки: портал недоступен']]);
  });

  test('the notion key answer says whether a key is stored', async () => {
    const app = makeApp({ set_notion_key: (a) => a.key !== '' }, { notionSecret: 'ntn_123' });
    await app.saveNotionKey(false);
    assert.equal(app.state.notionKeyPresent, true);
    assert.equal(app.state.notionSecret, '');
    await app.saveNotionKey(true);
    assert.deepEqual(app.toasts.map((t) => t[1]), ['Ключ Notion сохранён', 'Ключ Notion удалён']);
  });
});

describe('storage page', () => {
  test('opening twice within five minutes scans once', async () => {
    const now = Math.floor(Date.now() / 1000);
    let at = 0;
    const app = makeApp({ storage_quick: () => ({ areas: [], at, off: [], known: [], scanning: false }), storage_scan: () => { at = now; } });
    await app.openStorage();
    await app.openStorage();
    assert.equal(sent(app, 'storage_scan').length, 1);
  });

  test('clearing asks first, reports what was freed and measures again', async () => {
    const app = makeApp({ storage_clear: 3_500_000_000 });
    app.clearStorage('logs', 'Журнал');
    assert.equal(app.confirm.title, 'Очистить: Журнал?');
    assert.equal(app.confirm.confirmLabel, 'Очистить');
    await app.confirm.onConfirm();
    await settle();
    assert.deepEqual(app.toasts, [['ok', 'Освободилось 3.5 ГБ']]);
    assert.equal(sent(app, 'storage_scan').length, 1);
    assert.equal(app.state.storageBusy, '');
  });

  test('a scan already running is not an error', async () => {
    const app = makeApp({ storage_scan: new Error('замер уже идёт') });
    await app.rescanStorage();
    assert.deepEqual(app.toasts, []);
    assert.equal(app.state.storageScanning, false);
  });

  test('taking an area out of the bar stores the whole list', async () => {
    const app = makeApp({}, { storageOff: ['logs'] });
    await app.toggleStorageArea('models');
    await app.toggleStorageArea('logs');
    assert.deepEqual(sent(app, 'set_config_value').map((a) => a.value), [['logs', 'models'], ['models']]);
  });
});

describe('hot keys', () => {
  test('resetting sends empty and shows the default; unsetting sends none only where a default exists', async () => {
    const app = makeApp({ set_hotkey: () => null });
    await app.resetHotkey('capture');
    assert.equal(app.state.hotkeyBindings.capture, 'shift+PrintScreen');
    await app.unsetHotkey('capture');
    await app.unsetHotkey('rec_pause');
    assert.deepEqual(sent(app, 'set_hotkey'), [
      { which: 'capture', combo: '' }, { which: 'capture', combo: 'none' }, { which: 'rec_pause', combo: '' },
    ]);
  });

  test('an assignment is announced only once the native side has bound it', async () => {
    const cases = [
      { what: 'bound', answer: (a) => ({ hotkeys: { [a.which]: a.combo } }),
        toasts: [['ok', 'Назначено: Ctrl + Alt + K']], binding: 'ctrl+alt+KeyK' },
      { what: 'held by another program',
        answer: (a) => ({ hotkeys: { [a.which]: a.combo }, failures: { [a.which]: 'сочетание «ctrl+alt+KeyK» занято' } }),
        toasts: [['err', 'Горячая клавиша: сочетание «Ctrl + Alt + K» занято']], binding: 'ctrl+alt+KeyK' },
      { what: 'no answer', answer: () => new Error('нет связи'),
        toasts: [['err', 'Горячая клавиша: нет связи']], binding: 'ctrl+F9' },
    ];
    for (const c of cases) {
      const app = makeApp({ set_hotkey: c.answer }, { hotkeyBindings: { rec_stop: 'ctrl+F9' } });
      await app.assignHotkey('rec_stop', 'ctrl+alt+KeyK');
      assert.deepEqual(app.toasts, c.toasts, c.what);
      assert.equal(app.state.hotkeyBindings.rec_stop, c.binding, c.what);
    }
  });
});

describe('first-run wizard', () => {
  test('leaving the first screen writes the three choices; skipping a step switches its function off', async () => {
    const app = makeApp({}, { onboardingOpen: true, onbFeatures: { dict: false, calls: true, ai: true } });
    app.onbNext();
    assert.equal(app.state.onbStep, 'calls');
    app.onbSkipStep();
    await settle();
    assert.equal(app.state.onbStep, 'ai');
    assert.equal(app.state.onbFeatures.calls, false);
    assert.deepEqual(sent(app, 'set_config_value'), [
      { key: 'dictation.enabled', value: false }, { key: 'calls.enabled', value: true }, { key: 'ai.enabled', value: true },
      { key: 'calls.enabled', value: false },
    ]);
  });

  test('downloads start once; a refusal of a running download reads as already running', async () => {
    const app = makeApp({ download_models: new Error('другая модель уже скачивается') });
    await app.onbStartDownloads();
    assert.equal(app.state.componentError, 'Загрузка уже идёт — дождитесь её окончания');
    const busy = makeApp({ download_models: () => new Promise(() => {}) });
    busy.onbStartDownloads();
    await busy.onbStartDownloads();
    assert.deepEqual(busy.toasts, [['info', 'Загрузка уже идёт']]);
    assert.equal(sent(busy, 'download_models').length, 1);
  });

  test('the model cannot change once downloads started', async () => {
    const app = makeApp({ download_models: () => new Promise(() => {}) });
    app.onbStartDownloads();
    await app.onbPickModel('org/other');
    assert.equal(app.state.onbModel, '');
    assert.deepEqual(app.toasts, [['info', 'Загрузка уже идёт']]);
  });

  test('finishing with missing parts skips instead of finishing', async () => {
    const partial = makeApp({}, { onboardingOpen: true, componentsStatus: { asr: true, diar: false, ffmpeg: true } });
    await partial.onbFinish();
    const ready = makeApp({}, { onboardingOpen: true, componentsStatus: { asr: true, diar: true, ffmpeg: true } });
    await ready.onbFinish();
    assert.deepEqual([sent(partial, 'onboarding_skip').length, sent(partial, 'onboarding_finish').length], [1, 0]);
    assert.deepEqual([sent(ready, 'onboarding_skip').length, sent(ready, 'onboarding_finish').length], [0, 1]);
    assert.equal(ready.state.onboardingOpen, false);
    assert.equal(ready.state.onbStep, 'features');
  });

  test('a refused finish keeps the wizard open', async () => {
    const app = makeApp({ onboarding_finish: new Error('настройки не сохранились') },
      { onboardingOpen: true, onbStep: 'done', componentsStatus: { asr: true, diar: true, ffmpeg: true } });
    await app.onbFinish();
    assert.equal(app.state.onboardingOpen, true);
    assert.deepEqual(app.toasts, [['err', 'настройки не сохранились']]);
  });

  test('the calls step does not go on with no program ticked', () => {
    const app = makeApp({}, { onbStep: 'calls', onbFeatures: { dict: false, calls: true, ai: false }, callsKnownApps: [{ exe: 'zoom.exe', rule: 'off' }] });
    app.onbNext();
    assert.equal(app.state.onbStep, 'calls');
    assert.equal(app.state.onbCallAppsTried, true);
  });
});
