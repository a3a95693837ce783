// Handlers of the settings pages, the key-combination capture, the storage and
// speed pages and the first-run wizard. The main component spreads them into
// itself: `Object.assign(this, settingsActions(this))`. Every setting is written
// through at once: the state first, then the command; switches whose command
// the system can refuse go back to where they were.
import { errText, comboLabel, hotkeyFailureText, HOTKEY_TITLES } from './util.js';
import {
  captureKey, CAPTURE_TIMEOUT_TEXT, HOTKEY_CAPTURE_MS, storageScanDue, onbPath, onbCurrent, onbNextStep, onbBackStep,
  onbMicStep, qualityHeight, webhookUrlValue, sizeText, AI_PAGES,
} from './vals-settings.js';
import { componentsReady } from './vals-components.js';

const FEATURE_KEYS = { dict: 'dictation.enabled', calls: 'calls.enabled', ai: 'ai.enabled' };
const LEVEL_HEARD = 0.02;

// A folder from the shell's dialog: a cancelled dialog gives null, a failed one says so.
export async function pickFolder(app) {
  const d = app.backend.dialog;
  if (!d || !d.open) return null;
  try {
    const picked = await d.open({ directory: true, multiple: false });
    return typeof picked === 'string' && picked ? picked : null;
  } catch (err) {
    app.addError('Выбор папки: ' + errText(err, 200));
    return null;
  }
}

export function settingsActions(app) {
  const b = () => app.backend;
  const st = () => app.state;
  const set = (patch) => app.setState(patch);
  const invoke = (cmd, args) => b().invoke(cmd, args);
  // A bridge method when the bridge has it, else the plain command with the same effect.
  const bridge = (name, fallback) => (...args) => {
    const x = b();
    return typeof x[name] === 'function' ? x[name](...args) : fallback(...args);
  };
  const toastErr = (prefix, err) => app.addError((prefix || '') + errText(err, 200));
  const write = (field, key, value) => {
    if (field) set({ [field]: value });
    return b().setConfig(key, value);
  };

  let captureTimer = null;
  let captureListener = null;
  let micRunning = false;
  let micPrimedAt = 0;
  let webhookTimer = null;
  let onbDownloading = false;

  // --- bridge calls the pages need ---------------------------------------------

  const loadStorage = bridge('loadStorage', () =>
    invoke('storage_quick')
      .then((q) => {
        const a = q || {};
        set({
          storage: Array.isArray(a.areas) ? a.areas : [], storageAt: a.at || 0, storageOff: Array.isArray(a.off) ? a.off : [],
          storageKnown: Array.isArray(a.known) ? a.known : [], storageScanning: !!a.scanning,
        });
        return a;
      })
      .catch(() => null));
  const storageScan = bridge('storageScan', () => {
    set({ storageScanning: true });
    return invoke('storage_scan').catch((err) => {
      set({ storageScanning: false });
      if (!errText(err).includes('уже идёт')) toastErr('', err);
    });
  });
  const storageOpen = bridge('storageOpen', (id) => invoke('storage_open', { id }).catch((err) => toastErr('', err)));
  const storageClear = bridge('storageClear', (id) => {
    set({ storageBusy: id });
    return invoke('storage_clear', { id })
      .then((freed) => {
        const n = Number(freed) || 0;
        app.addToast(n > 0 ? 'Освободилось ' + sizeText(n) : 'Чистить было нечего');
        set({ storageBusy: '' });
        storageScan();
      })
      .catch((err) => {
        set({ storageBusy: '' });
        toastErr('', err);
      });
  });
  const benchRun = bridge('benchRun', (repos) => {
    set({ benchRows: [], benchRunning: true, benchNow: '', benchError: '' });
    return invoke('bench_run', { repos }).catch((err) => set({ benchRunning: false, benchError: errText(err, 200) }));
  });
  const benchCancel = bridge('benchCancel', () => invoke('bench_cancel').catch(() => {}));
  const setHotkey = bridge('setHotkey', (which, combo) =>
    invoke('set_hotkey', { which, combo })
      .then((ans) => {
        b().applyDictationStatus(ans, [which]);
        return !!ans && !(ans.failures || {})[which];
      })
      .catch((err) => {
        toastErr('Горячая клавиша: ', err);
        return null;
      }));
  const webhookTest = bridge('webhookTest', (url) => {
    set({ webhookTesting: true, webhookTestResult: '' });
    return invoke('webhook_test', { url })
      .then((t) => set({ webhookTesting: false, webhookTestResult: String(t ?? '') }))
      .catch((err) => {
        set({ webhookTesting: false, webhookTestResult: '' });
        toastErr('', err);
      });
  });
  const notionTest = bridge('notionTest', () => {
    if (String(st().notionSecret || '').trim()) {
      app.addError('Сначала сохраните новый ключ Notion.');
      return Promise.resolve();
    }
    return invoke('notion_test', { parentPage: st().notionUrl })
      .then((title) => app.addToast('Notion: доступ к «' + String(title ?? '') + '»'))
      .catch((err) => toastErr('Notion: ', err));
  });
  const loadOnboarding = bridge('loadOnboarding', () =>
    invoke('onboarding_status')
      .then((o) => {
        set({ onboarding: o ?? null, onboardingOpen: !!(o && o.needed) });
        return o;
      })
      .catch(() => null));
  const micDevices = bridge('micDevices', () => invoke('mic_devices'));
  const micMonitorStart = bridge('micMonitorStart', () => invoke('mic_monitor_start'));
  const micMonitorStop = bridge('micMonitorStop', () => invoke('mic_monitor_stop').catch(() => {}));
  const loadHardware = bridge('loadHardware', () => invoke('hw_probe').then((h) => set({ onbHw: h ?? null })).catch(() => set({ onbHw: null })));
  const loadOllamaCatalog = bridge('loadOllamaCatalog', () => invoke('ollama_catalog').then((c) => set({ ollamaCatalog: c ?? null })).catch(() => {}));

  const saveWebhookUrl = (value) => invoke('set_config_value', { key: 'integrations.webhook.url', value })
    .then(() => set({ webhookUrlSaved: !!value }))
    .catch((err) => toastErr('', err));

  // --- small write-through switches --------------------------------------------------

  // Fields that appear only once loaded count as their default until then.
  const flip = (field, key, def = false) => () => write(field, key, !(st()[field] ?? def));
  const text = (field, key) => (e) => write(field, key, e && e.currentTarget ? e.currentTarget.value : String(e ?? ''));

  const a = {
    toggleAutostartMinimized: flip('autostartMinimized', 'ui.start_minimized'),
    toggleSounds: () => {
      const on = !(st().soundsOn ?? true);
      write('soundsOn', 'sounds.enabled', on);
      if (on) invoke('play_sound', { name: 'start' }).catch(() => {});
    },
    toggleBgAnimated: flip('bgAnimated', 'ui.background_animation', true),
    toggleAutoInstall: () => {
      const on = !st().autoInstall;
      write('autoInstall', 'update.auto', on);
      if (on) invoke('check_update_now').catch(() => {});
    },
    onDestFolderChange: text('destFolder', 'output.kb_folder'),
    onNamingChange: text('namingTemplate', 'output.naming'),
    toggleDeleteSource: flip('deleteSourceAfterSuccess', 'output.delete_source_after_success'),
    setDevice: (device) => write('device', 'model.device', device),
    setCodec: (codec) => write('codec', 'compression.codec', codec),
    setCompressionHeight: (height) => {
      const q = { 480: '480', 720: '720', 1080: '1080', 2160: '4k' }[height] || '720';
      set({ qualityMode: q });
      return write('qualityDef', 'compression.height', Number(height)).then(() => set({ qualityDef: String(height) }));
    },
    setLanguage: (lang) => {
      set({ langMode: lang, settingsLang: lang, settingsLangOpen: false });
      return b().setConfig('language', lang);
    },
    toggleNvenc: flip('nvenc', 'compression.hardware'),
    toggleDiarize: flip('diarizeOn', 'switches.diarization'),
    toggleTelemetry: flip('telemetry', 'telemetry.enabled'),
    toggleSaved: flip('savedOn', 'speakers.recognize_saved'),
    onSuffixChange: text('suffixTemplate', 'compression.suffix'),
    toggleObsidian: flip('obsidianOn', 'integrations.obsidian.enabled'),
    onObsidianPathChange: text('obsidianPath', 'integrations.obsidian.folder'),
    toggleWebhook: flip('webhookOn', 'integrations.webhook.enabled'),
    // A typed address replaces the saved one; clearing the field keeps it (it is removed by its button).
    onWebhookUrlChange: (e) => {
      const value = e && e.currentTarget ? e.currentTarget.value : String(e ?? '');
      set({ webhookUrl: value, webhookTestResult: '' });
      clearTimeout(webhookTimer);
      if (webhookUrlValue(value)) webhookTimer = setTimeout(() => saveWebhookUrl(webhookUrlValue(value)), 500);
    },
    toggleNotion: flip('notionOn', 'integrations.notion.enabled'),
    onNotionUrlChange: text('notionUrl', 'integrations.notion.parent_page'),
    onNotionSecretInput: (e) => set({ notionSecret: e.currentTarget.value }),
    setWatchAction: (action) => write('watchAction', 'watch.action', action),
    toggleSettingsLangPop: () => set({ settingsLangOpen: !st().settingsLangOpen }),
    onClusterHoverEnter: () => set({ hoverCluster: true }),
    onClusterHoverLeave: () => set({ hoverCluster: false }),
    onVoiceHoverEnter: () => set({ hoverVoice: true }),
    onVoiceHoverLeave: () => set({ hoverVoice: false }),
    clusterInput: (v) => set({ clusterThreshold: v }),
    voiceInput: (v) => set({ voiceThreshold: v }),
    commitClusterThreshold: (v) => {
      set({ clusterThreshold: v });
      return b().setSetting('clarity', v);
    },
    commitVoiceThreshold: (v) => {
      set({ voiceThreshold: v });
      return b().setSetting('match_threshold', v);
    },
  };

  // --- switches the system may refuse -------------------------------------------------

  a.toggleAutostart = () => {
    const on = !st().autostart;
    set({ autostart: on });
    return b().setAutostart(on);
  };
  a.toggleExplorer = () => {
    const on = !st().explorerMenu;
    set({ explorerMenu: on });
    return b().setContextMenu(on);
  };
  a.toggleWatch = () => {
    const on = !st().watchOn;
    set({ watchOn: on });
    return b().setWatchEnabled(on);
  };
  // Typing only edits the field; the folder goes to the native side once it is
  // done (the field left, Enter, a folder picked), and only when it changed.
  let watchSent;
  a.onWatchFolderChange = (e) => {
    if (watchSent === undefined) watchSent = st().watchFolder;
    set({ watchFolder: e && e.currentTarget ? e.currentTarget.value : String(e ?? '') });
  };
  a.commitWatchFolder = () => {
    const folder = st().watchFolder;
    if (!st().watchOn || folder === (watchSent ?? folder)) return Promise.resolve();
    watchSent = folder;
    return b().setWatchFolder(folder);
  };

  a.pickDestFolder = async () => {
    const folder = await pickFolder(app);
    if (folder) await write('destFolder', 'output.kb_folder', folder);
  };
  a.pickObsidianFolder = async () => {
    const folder = await pickFolder(app);
    if (folder) await write('obsidianPath', 'integrations.obsidian.folder', folder);
  };
  a.pickWatchFolder = async () => {
    const folder = await pickFolder(app);
    if (!folder) return;
    if (watchSent === undefined) watchSent = st().watchFolder;
    set({ watchFolder: folder });
    await a.commitWatchFolder();
  };

  // Output destination: a copy in the program is always kept; this picks an extra one.
  a.setDest = (mode) => {
    set({ destMode: mode });
    b().setConfig('output.dest', mode);
    return b().setConfig('output.kb_enabled', mode === 'folder');
  };
  a.selectDestApp = () => a.setDest('app');
  a.selectDestNear = () => a.setDest('near');
  a.selectDestFolder = async () => {
    if (String(st().destFolder || '').trim()) return a.setDest('folder');
    const folder = await pickFolder(app);
    if (!folder) return undefined;
    await write('destFolder', 'output.kb_folder', folder);
    return a.setDest('folder');
  };

  a.saveNotionKey = (remove) => {
    if (st().notionSaving) return Promise.resolve();
    set({ notionSaving: true });
    return invoke('set_notion_key', { key: remove ? '' : st().notionSecret || '' })
      .then((present) => {
        set({ notionKeyPresent: !!present, notionSecret: '', notionKeyError: '', notionSaving: false });
        app.addToast(present ? 'Ключ Notion сохранён' : 'Ключ Notion удалён');
      })
      .catch((err) => {
        set({ notionSaving: false });
        toastErr('Ключ Notion не сохранён: ', err);
      });
  };
  a.notionTest = () => notionTest();
  a.removeWebhookUrl = () => {
    clearTimeout(webhookTimer);
    set({ webhookUrl: '', webhookTestResult: '' });
    return saveWebhookUrl('');
  };
  a.webhookTest = () => webhookTest(webhookUrlValue(st().webhookUrl));

  a.activateModel = (repo) =>
    invoke('set_config_value', { key: 'model.asr_model', value: repo })
      .then(() => b().refreshModels())
      .then(() => app.addToast('Модель активна'))
      .catch((err) => toastErr('', err));

  a.resetSettings = () =>
    app.askConfirm({
      title: 'Сбросить все настройки?',
      text: 'Вернутся значения по умолчанию: устройство, модель, папки, шаблоны имён, интеграции (включая ключ Notion). Файлы, история и сохранённые голоса не тронуты.',
      confirmLabel: 'Сбросить',
      danger: true,
      onConfirm: () => b().resetConfig(),
    });

  a.openDataDir = () => b().openDataDir();

  // --- settings screen navigation ---------------------------------------------------------

  a.selectSettingsPage = (key) => {
    set({ settingsPage: key, navDropdownOpen: false, screen: 'settings' });
    if (key === 'storage') a.openStorage();
    if (key === 'recording' || key === 'audio') {
      if (app.loadVideoDefaults) app.loadVideoDefaults();
    }
    if (key === 'recording') b().loadRecording();
    if (key === 'models') {
      loadOllamaCatalog();
      app.onModelsPageOpen();
    }
    if (AI_PAGES.includes(key) && !st().ai && b().loadAi) {
      const loaded = b().loadAi();
      if (key === 'cloud' || key === 'models') loaded.then(() => app.refreshAiBalance());
    } else if (key === 'cloud' || key === 'models') {
      app.refreshAiBalance();
    }
  };
  a.onSettingsQuery = (e) => set({ settingsQuery: e.currentTarget.value });
  a.clearSettingsQuery = () => set({ settingsQuery: '' });
  a.toggleNavDropdown = () => set({ navDropdownOpen: !st().navDropdownOpen });
  a.settingsBack = () => {
    const back = st().settingsBackTo;
    const row = back && (st().jobs || []).find((j) => j.id === back);
    set(row ? { screen: 'job', activeJobId: row.id, settingsBackTo: null } : { screen: 'home', settingsBackTo: null });
  };

  // --- key combinations -------------------------------------------------------------------

  a.cancelHotkeyCapture = () => {
    clearTimeout(captureTimer);
    captureTimer = null;
    if (captureListener && typeof window !== 'undefined') window.removeEventListener('keydown', captureListener, true);
    captureListener = null;
    set({ dictationCapture: null });
  };
  a.startHotkeyCapture = (which) => {
    a.cancelHotkeyCapture();
    set({ dictationCapture: which });
    const restart = () => {
      clearTimeout(captureTimer);
      captureTimer = setTimeout(() => {
        a.cancelHotkeyCapture();
        app.addInfo(CAPTURE_TIMEOUT_TEXT);
      }, HOTKEY_CAPTURE_MS);
    };
    captureListener = (e) => {
      e.preventDefault();
      e.stopPropagation();
      const s = st();
      const r = captureKey(e, { which, dictationHotkey: s.dictationHotkey, bindings: s.hotkeyBindings });
      if (r.kind === 'cancel') a.cancelHotkeyCapture();
      else if (r.kind === 'error') app.addError(r.text);
      else if (r.kind === 'done') a.assignHotkey(which, r.combo);
    };
    if (typeof window !== 'undefined') window.addEventListener('keydown', captureListener, true);
    restart();
  };
  a.assignHotkey = async (which, combo) => {
    a.cancelHotkeyCapture();
    const before = st();
    app.setState((s) => ({
      hotkeyBindings: { ...s.hotkeyBindings, [which]: combo },
      ...(which === 'dictate' ? { dictationHotkey: combo } : {}),
    }));
    const bound = await setHotkey(which, combo);
    if (bound) {
      app.addToast('Назначено: ' + comboLabel(combo));
    } else if (bound === null) {
      // No answer: the binding shown goes back to what it was.
      app.setState((s) => ({
        hotkeyBindings: { ...s.hotkeyBindings, [which]: (before.hotkeyBindings || {})[which] ?? '' },
        ...(which === 'dictate' ? { dictationHotkey: before.dictationHotkey } : {}),
      }));
    }
    return bound;
  };
  a.resetHotkey = (which) => {
    a.cancelHotkeyCapture();
    const def = (st().hotkeyDefaults || {})[which] || '';
    app.setState((s) => ({ hotkeyBindings: { ...s.hotkeyBindings, [which]: def }, ...(which === 'dictate' ? { dictationHotkey: def } : {}) }));
    return setHotkey(which, '');
  };
  a.unsetHotkey = (which) => {
    a.cancelHotkeyCapture();
    const hasDefault = !!(st().hotkeyDefaults || {})[which];
    app.setState((s) => ({ hotkeyBindings: { ...s.hotkeyBindings, [which]: '' }, ...(which === 'dictate' ? { dictationHotkey: '' } : {}) }));
    return setHotkey(which, hasDefault ? 'none' : '');
  };
  a.useDictationFn = () => {
    const combo = st().dictationHotkey === 'fn' ? 'ctrl+shift+space' : 'fn';
    set({ dictationHotkey: combo });
    return setHotkey('dictate', combo);
  };
  a.hotkeyFailureText = hotkeyFailureText;
  a.hotkeyTitle = (which) => HOTKEY_TITLES[which] || which;

  a.setDictationMode = (mode) => write('dictationMode', 'dictation.mode', mode);

  // --- storage and speed ---------------------------------------------------------------------

  a.openStorage = async () => {
    const q = await loadStorage();
    const s = st();
    const view = q ? { storageAt: q.at || 0, storageScanning: !!q.scanning } : s;
    if (storageScanDue(view)) storageScan();
  };
  a.rescanStorage = () => storageScan();
  a.clearStorage = (id, label) =>
    app.askConfirm({
      title: 'Очистить: ' + (label || id) + '?',
      text: 'Файлы будут стёрты с диска. Приложение создаст их заново, когда понадобится.',
      confirmLabel: 'Очистить',
      danger: true,
      onConfirm: () => storageClear(id),
    });
  a.openStorageArea = (id) => storageOpen(id);
  a.toggleStorageArea = (id) => {
    const cur = st().storageOff || [];
    const next = cur.includes(id) ? cur.filter((x) => x !== id) : [...cur, id];
    return write('storageOff', 'storage.off', next);
  };
  a.benchStart = (repos) => benchRun(repos);
  a.benchCancel = () => benchCancel();
  a.downloadModel = (repo) => b().downloadModel(repo);
  a.deleteModel = (repo) => b().deleteModel(repo);

  // --- microphone monitor ----------------------------------------------------------------------

  // The device list; a refusal (no sound server) is kept as the reason the chooser shows.
  const listMics = () => micDevices().then(
    (d) => set({ onbMicDevices: (d && d.devices) || [], onbMicPicked: (d && d.picked) || '', onbMicListError: '' }),
    (err) => set({ onbMicDevices: [], onbMicListError: errText(err, 200) }),
  );
  a.startMicMonitor = async () => {
    if (micRunning) return;
    micRunning = true;
    set({ onbMicError: '', onbMicHeard: false, onbMicLevel: 0, micMonitorSince: Date.now(), micLastHeard: 0 });
    try {
      await listMics();
      await micMonitorStart();
    } catch (err) {
      micRunning = false;
      set({ onbMicError: errText(err, 200) });
    }
  };
  a.stopMicMonitor = () => {
    if (!micRunning) return;
    micRunning = false;
    micMonitorStop();
  };
  a.onMicLevel = (level) => {
    if (level > LEVEL_HEARD) set({ onbMicLevel: level, onbMicHeard: true, micLastHeard: Date.now() });
    else set({ onbMicLevel: level });
  };
  a.pickMic = (id) => {
    set({ onbMicPicked: id, onbMicHeard: false, onbMicPop: false });
    b().setConfig('audio.mic_device_id', id);
    if (micRunning) {
      a.stopMicMonitor();
      setTimeout(() => a.startMicMonitor(), 120);
    }
  };
  a.primeMicDevices = () => {
    if (st().onbMicDevices || Date.now() - micPrimedAt < 3000) return;
    micPrimedAt = Date.now();
    listMics();
  };

  // --- first-run wizard --------------------------------------------------------------------------

  const closeLists = { onbAsrPop: false, onbCallAppsPop: false, onbMicPop: false, onbLocalPop: false, onbCloudModelPop: false };
  const path = () => onbPath(st().onbFeatures);

  a.onbGo = (key) => {
    const s = st();
    const cur = onbCurrent(s.onbStep, path());
    if (key === cur) return;
    if (cur === 'features') {
      const f = s.onbFeatures || {};
      for (const k of Object.keys(FEATURE_KEYS)) b().setConfig(FEATURE_KEYS[k], !!f[k]);
    }
    set({ onbStep: key, ...closeLists });
    if (key === onbMicStep(s.onbFeatures)) a.startMicMonitor();
    else a.stopMicMonitor();
  };
  a.onbNext = () => {
    const s = st();
    const ticked = (s.callsKnownApps || []).some((x) => x && x.on !== false && x.rule !== 'off');
    if (onbCurrent(s.onbStep, path()) === 'calls' && !ticked) {
      set({ onbCallAppsTried: true, onbCallAppsPop: false });
      return;
    }
    a.onbGo(onbNextStep(onbCurrent(s.onbStep, path()), path()));
  };
  a.onbBack = () => a.onbGo(onbBackStep(onbCurrent(st().onbStep, path()), path()));
  a.onbSkipStep = () => {
    const s = st();
    const step = onbCurrent(s.onbStep, path());
    const next = onbNextStep(step, path());
    if (FEATURE_KEYS[step]) {
      set({ onbFeatures: { ...s.onbFeatures, [step]: false } });
      b().setConfig(FEATURE_KEYS[step], false);
    }
    set({ onbStep: next, ...closeLists });
    const f = { ...s.onbFeatures, [step]: false };
    if (next === onbMicStep(f)) a.startMicMonitor();
    else a.stopMicMonitor();
  };
  a.onbToggleFeature = (key) => {
    if (key === 'transcribe') {
      app.addWarn ? app.addWarn('Без расшифровки остальное не работает') : app.addToast('Без расшифровки остальное не работает', 'warn');
      return;
    }
    const on = !(st().onbFeatures || {})[key];
    app.setState((s) => ({ onbFeatures: { ...s.onbFeatures, [key]: on } }));
    b().setConfig(FEATURE_KEYS[key], on);
  };
  a.onbToggleAsrPop = () => {
    if (st().onbDlStarted) return;
    set({ onbAsrPop: !st().onbAsrPop });
  };
  a.onbPickModel = async (repo) => {
    if (onbDownloading || st().onbDlStarted) {
      app.addToast('Загрузка уже идёт', 'info');
      return;
    }
    set({ onbModel: repo, onbAsrPop: false, componentError: '' });
    await b().setConfig('model.asr_model', repo);
    await b().refreshComponentStatus();
    b().refreshModels();
  };
  a.onbStartDownloads = () => {
    if (onbDownloading) {
      app.addToast('Загрузка уже идёт', 'info');
      return Promise.resolve();
    }
    onbDownloading = true;
    set({ onbDlStarted: true, onbAsrPop: false, componentError: '' });
    return invoke('download_models').catch((err) => {
      onbDownloading = false;
      const t = errText(err);
      set({ componentError: t.includes('другая модель уже скачивается') ? 'Загрузка уже идёт — дождитесь её окончания' : errText(err, 200) });
    });
  };
  a.onbDownloadFinished = () => {
    onbDownloading = false;
  };
  a.onbRetry = () => {
    onbDownloading = false;
    set({ componentError: '' });
    return a.onbStartDownloads();
  };
  a.onbPickAiWhere = (where) => {
    set({ onbAiWhere: where });
    b().setConfig('ai.enabled', true);
    if (where === 'local') {
      b().setConfig('ai.provider', 'ollama').then(() => b().loadAi && b().loadAi());
      invoke('ollama_wake').catch(() => {});
    } else {
      b().setConfig('ai.provider', 'polza');
    }
  };
  a.onbSetCallRule = (rule) => {
    const s = st();
    set({ onbCallRule: rule, callsTrigger: rule === 'audio' ? 'auto' : 'ask' });
    b().setConfig('calls.trigger', rule === 'audio' ? 'auto' : 'ask');
    const exes = (s.callsKnownApps || []).filter((x) => x && x.on !== false && x.rule !== 'off').map((x) => x.exe).filter(Boolean);
    if (exes.length) {
      app.setState((cur) => ({ callsKnownApps: (cur.callsKnownApps || []).map((x) => (exes.includes(x.exe) ? { ...x, rule, on: true } : x)) }));
      invoke('set_call_rule', { exes, rule }).catch((err) => toastErr('Созвоны: ', err));
    }
  };
  a.onbToggleCallApp = (exes, on, rule) => {
    const next = on ? 'off' : rule || 'ask';
    app.setState((cur) => ({ callsKnownApps: (cur.callsKnownApps || []).map((x) => (exes.includes(x.exe) ? { ...x, rule: next, on: next !== 'off' } : x)) }));
    invoke('set_call_rule', { exes, rule: next }).catch((err) => toastErr('Созвоны: ', err));
  };
  a.onbToggleCallAppsPop = () => set({ onbCallAppsPop: !st().onbCallAppsPop });
  a.onbToggleMicPop = () => set({ onbMicPop: !st().onbMicPop });
  a.onbBenchStart = (repos) => {
    set({ onbBenchStarted: true });
    return benchRun(repos);
  };

  const afterWizard = () => {
    set({ onboardingOpen: false, onbStep: 'features', ...closeLists });
    if (app.showBugHint) app.showBugHint();
    b().refreshComponentStatus();
    b().refreshModels();
    b().loadDictation();
    b().loadCalls();
    if (b().loadAi) b().loadAi();
  };
  a.onbFinish = async () => {
    a.stopMicMonitor();
    const ready = componentsReady(st().componentsStatus);
    try {
      await invoke(ready ? 'onboarding_finish' : 'onboarding_skip');
      if (!ready) app.setState((s) => ({ onboarding: s.onboarding ? { ...s.onboarding, needed: false } : s.onboarding }));
      afterWizard();
    } catch (err) {
      toastErr('', err);
    }
  };
  a.onbFinishThen = async (page) => {
    a.stopMicMonitor();
    try {
      await invoke('onboarding_finish');
      afterWizard();
      a.selectSettingsPage(page);
    } catch (err) {
      toastErr('', err);
    }
  };
  a.restartOnboarding = async () => {
    try {
      await invoke('onboarding_restart');
    } catch (err) {
      toastErr('', err);
      return;
    }
    const s = st();
    onbDownloading = false;
    set({
      onbFeatures: { dict: !!s.dictationOn, calls: !!s.callsOn, ai: !!(s.ai && s.ai.enabled) },
      onbStep: 'features', onbMicHeard: false, onbMicError: '', onbAiChoice: '', onbAiWhere: '', onbBenchStarted: false,
      onbCallAppsTried: false, onbAsrPop: false, onbCallAppsPop: false, onbCallRule: '', onbDlStarted: false, onbDlParts: {},
      onbPermsSkipped: false,
    });
    const o = await loadOnboarding();
    set({ onboardingOpen: true, onboarding: o ? { ...o } : s.onboarding });
    loadHardware();
    loadOllamaCatalog();
    b().refreshComponentStatus();
  };

  a.setCompressionFromHome = () => b().setCompression(st().compressOn, qualityHeight(st().qualityMode));
  a.openStoragePage = a.openStorage;

  // Navigation the main component may already own keeps its own version.
  for (const name of ['selectSettingsPage', 'toggleNavDropdown', 'settingsBack', 'hotkeyFailureText']) {
    if (typeof app[name] === 'function') delete a[name];
  }
  return a;
}
