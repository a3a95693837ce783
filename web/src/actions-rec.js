// Handlers of the recording settings pages: the level monitors of the sound
// page, the mixer, the call programs and their rules, the screen-recording
// switches and folders, and the dictation switch. The main component spreads
// them into itself beside the other settings actions.
import { pickFolder } from './actions-settings.js';
import { errText } from './util.js';
import { callsWatchRows, restoreGroups } from './vals-rec.js';

export function recSettingsActions(app) {
  const b = () => app.backend;
  const st = () => app.state;
  const set = (patch) => app.setState(patch);
  const invoke = (cmd, args) => b().invoke(cmd, args);
  const toastErr = (prefix, err) => app.addError((prefix || '') + errText(err, 200));
  const write = (field, key, value) => {
    set({ [field]: value });
    return b().setConfig(key, value);
  };

  let audioOn = false;
  let picker = { fromWizard: false };

  const a = {};

  // --- level monitors of the sound page ------------------------------------------

  // A level already on its way when the page was left must not light the bar again.
  a.onSysLevel = (level) => {
    if (audioOn) set({ sysLevel: level });
  };

  // After every render: the monitors run while the sound page is in view, the
  // wizard is closed and no recording runs.
  a.syncAudioMic = () => {
    if (!b()) return;
    const s = st();
    const on = s.screen === 'settings' && s.settingsPage === 'audio' && !s.onboardingOpen && !s.docHidden && !s.callsRecording;
    if (on === audioOn) return;
    audioOn = on;
    if (on) {
      set({ onbMicDevices: null });
      app.startMicMonitor();
      invoke('sys_monitor_start').catch(() => {});
      return;
    }
    if (!s.onboardingOpen) app.stopMicMonitor();
    invoke('sys_monitor_stop').catch(() => {});
    set({ sysLevel: 0 });
  };

  // --- mixer and sound switches ---------------------------------------------------

  const MIXER_FIELD = { mic: 'mixerMic', sys: 'mixerSys' };
  a.mixerInput = (track, value) => set({ [MIXER_FIELD[track]]: Number(value) || 0 });
  a.mixerCommit = (track, value) => {
    const v = Math.round(Math.min(200, Math.max(0, Number(value) || 0)));
    return write(MIXER_FIELD[track], 'mixer.' + track, v);
  };
  a.toggleCleanMic = () => write('callsCleanMic', 'calls.clean_mic', !(st().callsCleanMic ?? true));
  a.toggleLiveFilters = () => write('liveFilters', 'audio.live_filters', !st().liveFilters);
  a.setIndicator = (where) => write('callsIndicator', 'calls.indicator', where);

  // --- calls ---------------------------------------------------------------------------

  a.toggleCalls = () => {
    const on = !st().callsOn;
    set({ callsOn: on });
    return b().setCallsEnabled(on);
  };
  a.toggleAppAudioOnly = () => write('callsAppAudioOnly', 'calls.app_audio_only', !st().callsAppAudioOnly);
  // Any rule, the current one included, ends a pause.
  a.setRowRule = (row, rule) =>
    invoke('set_call_rule', { exes: row.exes, rule }).then((status) => b().applyCallsStatus(status)).catch((err) => toastErr('', err));
  a.removeCallRow = (row) => {
    const removed = callsWatchRows(st().callsKnownApps).filter((r) => r.title === row.title);
    app.setState((s) => ({ callsKnownApps: (s.callsKnownApps || []).filter((x) => !row.exes.includes(x.exe)) }));
    const restore = async () => {
      try {
        let status = null;
        for (const g of restoreGroups(removed)) status = await invoke('set_call_rule', { exes: g.exes, rule: g.rule });
        b().applyCallsStatus(status);
      } catch (err) {
        toastErr('', err);
      }
    };
    return invoke('remove_call_app', { exes: row.exes })
      .then((status) => {
        b().applyCallsStatus(status);
        app.addToast(row.title + ' убран из списка', 'info', { label: 'Вернуть', onClick: restore });
      })
      .catch((err) => toastErr('', err));
  };
  a.openCallPicker = (fromWizard = false) => {
    picker = { fromWizard };
    set({ callsPickerOpen: true, callsPickerTab: 'mic' });
    return b().loadMicProcesses();
  };
  a.openCallsPicker = () => a.openCallPicker(true);
  // The list of who holds the microphone is read again on switching to its tab.
  a.openCallPickerTab = (tab) => {
    set({ callsPickerTab: tab });
    if (tab === 'mic') b().loadMicProcesses();
  };
  a.addCallApp = (p) => {
    const s = st();
    const rule = picker.fromWizard && s.onbCallRule === 'audio' ? 'audio' : 'ask';
    set({ callsPickerOpen: false });
    return invoke('set_call_rule', { exes: [p.exe], rule })
      .then((status) => {
        b().applyCallsStatus(status);
        if (!p.title) app.addToast('Добавлено: ' + p.exe);
      })
      .catch((err) => toastErr('Выбор программы: ', err));
  };

  // --- screen recording -----------------------------------------------------------------

  const reread = () => b().loadRecording();
  a.setRecQuality = (key) => b().setConfig('recording.quality', key).then(reread);
  a.toggleRecSwitch = (name, on) => b().setConfig('recording.' + name, on).then(reread);
  a.pickRecDir = async () => {
    const folder = await pickFolder(app);
    if (folder) await b().setConfig('recording.dir', folder).then(reread);
  };
  a.resetRecDir = () => b().setConfig('recording.dir', '').then(reread);
  a.openRecDir = () => b().recordingOpenDir();
  a.pickExportDir = async () => {
    const folder = await pickFolder(app);
    if (!folder) return;
    set({ videoExportError: '' });
    await b().setConfig('video.export_dir', folder).then(reread);
  };
  a.resetExportDir = () => b().setConfig('video.export_dir', '').then(reread);

  // --- dictation --------------------------------------------------------------------------

  a.toggleDictation = () => {
    const on = !st().dictationOn;
    set({ dictationOn: on });
    return b().setDictationEnabled(on);
  };
  // The autostart row of "Общее" lights up for a moment.
  a.highlightAutostart = () => {
    app.selectSettingsPage('general');
    set({ highlight: 'autostart' });
    app.later(() => set({ highlight: null }), 2600);
  };
  a.toggleDictationSwitch = (field, key, def) => () => write(field, key, !(st()[field] ?? def));

  return a;
}
