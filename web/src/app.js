// The main page's program: one component that owns the state, creates the
// bridge, draws the frame and holds the handlers the screens call.
import { html, render, Component, createRef, IS_APP_WINDOW, shellInvoke, errText, hotkeyFailureText, isVideoPath } from './util.js';
import { initialState } from './state.js';
import { attachBackend, matchesJobKey, durationLabel, utterancesOf, lastSegment } from './backend.js';
import { buildVals, plural } from './vals.js';
import { parseTimeToSec, fmtClock, jobDuration } from './vals-job.js';
import { setTimecodeHandler } from './md.js';
import { AuroraCanvas } from './shader.js';
import * as ds from './ds.js';
import * as st from './styles.js';
import { Z } from './ds.js';
import {
  renderHeader, renderNav, renderToasts, renderDropOverlay, renderPatchnotes, renderConfirm,
  renderPermissions, renderCallsPicker, renderIconPicker, renderAnchoredPop, renderBug,
} from './shell.js';
import { renderHome } from './screens/home.js';
import { playbackMethods } from './playback.js';
import { placeOf, topRow, keepPlace } from './place.js';
import { editingMethods } from './editing.js';

// Every screen but Home, the dialogs over the screens, the video editor and the
// handlers of the settings, AI, prompt and recording pages load after the first
// paint: they are most of the page's code, and the first screen needs none of them.
const screens = {};
let screensLoad = null;

// The handlers of those groups that the first screen's code and its events may
// call before the groups are read: until then such a call waits for them.
export const CALLED_EARLY = [
  'openStoragePage', 'onMicLevel', 'onbDownloadFinished',
  'refreshAiBalance', 'onModelsPageOpen', 'wakeOllama', 'aiSetupClose',
  'setAiMode', 'summarizeJob', 'setChatDictated', 'onAiProgress', 'pushAiDelta', 'finishAi', 'followAi', 'onAiEditDone',
  'closeIconPicker', 'onIconQuery', 'showMoreIcons', 'onIconScroll', 'pickPromptIcon', 'iconPickerValues',
  'onSysLevel', 'openCallPickerTab', 'addCallApp',
];

// History's code is read first, then the settings screen's, each drawn as
// soon as it is in: a returning user opens History first, and the rail's
// first clicks must not wait for the video editor's and the other pages' code.
function loadScreens(app) {
  // Its own imports are asked for beside it: found one after another, each
  // waited for the busy page to read the one before.
  screensLoad ||= Promise.all([import('./screens/history.js'), import('./line-window.js'), import('./row-heights.js')])
    .then(([history]) => {
      screens.history = history.renderHistory;
      if (app.state.screen === 'history') app.forceUpdate();
      // The screen draws with every page of it and every handler they call.
      return Promise.all([
        import('./screens/settings.js'),
        import('./actions-settings.js'),
        import('./actions-ai.js'),
        import('./ai-run.js'),
        import('./actions-prompts.js'),
        import('./actions-rec.js'),
        import('./screens/prompt-settings.js'),
        import('./screens/ai-settings.js'),
        import('./screens/rec-settings.js'),
      ]);
    })
    .then(([settings, actions, ai, run, prompts, rec]) => {
      Object.assign(app, actions.settingsActions(app), ai.aiSettingsActions(app), run.aiRunMethods(app),
        prompts.promptActions(app), rec.recSettingsActions(app));
      screens.settings = settings.renderSettings;
      if (app.state.screen === 'settings') app.forceUpdate();
      return loadTheRest(app);
    });
  return screensLoad;
}

function loadTheRest(app) {
  return Promise.all([
    Promise.all([
      import('./video-editor.js'),
      import('./video-defaults.js'),
      import('./filter-chains.js'),
      import('./vals-video.js'),
    ]).then(([editor, defaults, chains, values]) => app.attachVideo({ ...editor, ...defaults, ...chains, ...values })),
    Promise.all([
      import('./screens/people.js'),
      import('./screens/job.js'),
      import('./screens/video.js'),
      import('./screens/onboarding.js'),
      import('./screens/ai-setup.js'),
      import('./screens/mini-player.js'),
    ]),
  ]).then(([, [people, job, video, onboarding, aiSetup, mini]]) => {
    Object.assign(screens, {
      people: people.renderPeople,
      job: job.renderJob,
      filters: video.renderFilters,
      onboarding: onboarding.renderOnboarding,
      aiSetup: aiSetup.renderAiSetup,
      miniPlayer: mini.renderVideoPlayer,
    });
  });
}

// A screen whose code has not arrived yet draws nothing; the page draws again once it has.
const screen = (name, app, v) => (screens[name] ? screens[name](app, v) : null);

// A screen out of sight keeps what it last drew and is drawn again once it
// shows: a streamed transcript or a click need not draw a hidden history.
class Kept extends Component {
  shouldComponentUpdate(next) {
    return next.shown || this.props.shown;
  }

  render({ draw }) {
    return draw();
  }
}

const kept = (shown, draw) => html`<${Kept} shown=${shown} draw=${draw} />`;

// Whether the page has told once that ✕ only minimises without a tray.
const NO_TRAY_TOLD_KEY = 'vl.noTrayTold';
const NO_TRAY_TEXT = 'Окно свернётся, а не закроется: Вельмора продолжит работать, а трея для её значка на этом рабочем столе нет. Чтобы вернуть окно, запустите Вельмору ещё раз.';
const NO_TRAY_SHOWN_MS = 3000;
function noTrayTold() {
  try {
    return localStorage.getItem(NO_TRAY_TOLD_KEY) === '1';
  } catch {
    return false;
  }
}
function noteNoTrayTold() {
  try {
    localStorage.setItem(NO_TRAY_TOLD_KEY, '1');
  } catch {
    // told again next time
  }
}

export class App extends Component {
  constructor(props) {
    super(props);
    this.state = initialState();
    this.backend = null;
    // The video editor and the recording defaults, once their code is read.
    this.video = null;
    this.videoEd = null;
    this.videoDefaults = null;
    this._forVideo = [];
    this.frameRef = createRef();
    this.panelRef = createRef();
    this.glowRef = createRef();
    this.segTrackRef = createRef();
    this.segTranscribeRef = createRef();
    this.segCompressRef = createRef();
    this.transcriptScrollRef = createRef();
    this.transcriptLinesRef = createRef();
    this.findInputRef = createRef();
    this.videoRef = null;
    this.vals = null;
    this._toastId = 0;
    this._closingRequest = null;
    this._exportAsked = false;
    this._timers = new Set();
    this._aiGen = 0;
    this.jobSidebarTab = 'speakers';
    this.editing = editingMethods(this);
    this.playback = playbackMethods(this);
    Object.assign(this, this.editing, this.playback);
    for (const name of CALLED_EARLY) {
      this[name] = (...args) => {
        loadScreens(this).then(() => this[name](...args)).catch((err) => console.warn(name, err));
      };
    }
    // The settings screen's way back knows records as well as screens.
    this.settingsBack = () => this.goBackFromSettings();
    // Style builders for the screens.
    this.ds = ds;
    this.optStyle = st.optStyle;
    this.popStyle = st.popStyle;
    this.destOptStyle = st.destOptStyle;
    this.pillTabStyle = st.pillTabStyle;
    this.toggleStyle = st.toggleStyle;
    this.toggleKnobStyle = st.toggleKnobStyle;
    this.seg = st.seg;
    this.hotkeyFailureText = hotkeyFailureText;
    for (const name of Object.getOwnPropertyNames(App.prototype)) {
      if (name !== 'constructor' && name !== 'render' && typeof this[name] === 'function' && !name.startsWith('component')) this[name] = this[name].bind(this);
    }
    App.instance = this;
  }

  later(fn, ms) {
    const t = setTimeout(() => {
      this._timers.delete(t);
      fn();
    }, ms);
    this._timers.add(t);
    return t;
  }

  // --- life -------------------------------------------------------------------

  componentDidMount() {
    this._onKey = (e) => this.onGlobalKey(e);
    window.addEventListener('keydown', this._onKey);
    setTimecodeHandler((sec) => this.seekToSeconds(sec));
    this._onVis = () => this.setState({ docHidden: document.visibilityState === 'hidden' });
    document.addEventListener('visibilitychange', this._onVis);
    this._onScroll = (e) => this._onAnyScroll(e);
    window.addEventListener('scroll', this._onScroll, true);
    if (IS_APP_WINDOW) {
      attachBackend(this);
      document.documentElement.dataset.bridge = 'ready';
    }
    this._onMove = (e) => this.movePanelGlow(e);
    document.addEventListener('mousemove', this._onMove);
    this.measureSeg();
    this._onResize = () => {
      this.setState({ frameWidth: IS_APP_WINDOW ? window.innerWidth : Math.min(1280, Math.max(420, window.innerWidth - 48)) });
      this.scheduleMeasureSeg();
    };
    window.addEventListener('resize', this._onResize);
    this._onDragStart = (e) => e.preventDefault();
    document.addEventListener('dragstart', this._onDragStart);
    if (IS_APP_WINDOW) this.setState({ jobs: [] });
    if (document.fonts && document.fonts.ready) document.fonts.ready.then(() => this.scheduleMeasureSeg());
    // Ready once events reach the page.
    const listening = (this.backend && this.backend.subscribed) || Promise.resolve();
    listening.catch(() => {}).then(() => { document.documentElement.dataset.app = 'ready'; });
    // The start-up time goes into the program's log, once per load of the page.
    if (IS_APP_WINDOW) shellInvoke('ui_ready').catch(() => {});
    // The first frame goes to the display before the other screens' code is read.
    requestAnimationFrame(() => setTimeout(() => loadScreens(this).then(() => this.forceUpdate()), 0));
  }

  componentWillUnmount() {
    window.removeEventListener('keydown', this._onKey);
    document.removeEventListener('visibilitychange', this._onVis);
    window.removeEventListener('scroll', this._onScroll, true);
    document.removeEventListener('mousemove', this._onMove);
    window.removeEventListener('resize', this._onResize);
    document.removeEventListener('dragstart', this._onDragStart);
    for (const t of this._timers) clearTimeout(t);
    clearInterval(this._closeBeat);
  }

  componentDidUpdate(prevProps, prevState) {
    this.syncStream();
    if (this.videoEd && this.videoEd.sync) this.videoEd.sync();
    const s = this.state;
    if ((prevState.screen !== s.screen || prevState.settingsPage !== s.settingsPage) && s.anchorPop) this.closeAnchored();
    if (prevState.activeJobId !== s.activeJobId) {
      this._placeRow = -1;
      this.onActiveJobChanged();
    }
    if (prevState.screen === 'job' && s.screen !== 'job') this.stopUnseenPlay();
    this.afterRenderTranscript(prevState);
    // The microphone's meter belongs to pages that come with the recording handlers.
    if (this.syncAudioMic) this.syncAudioMic();
    if (IS_APP_WINDOW) this.keepPlace();
  }

  // The place goes to the session's storage when it changes, the transcript's scrolled row with it, so a page
  // loaded again after its process ended comes back there (returnToPlace).
  keepPlace() {
    const place = placeOf(this.state, this.activeJob());
    if (place.job) place.row = this._placeRow ?? -1;
    const text = JSON.stringify(place);
    if (text === this._keptPlace) return;
    this._keptPlace = text;
    keepPlace(place);
  }

  // Back where the page's last process left the user; the record is waited for while the list loads.
  returnToPlace(place) {
    if (!place) return;
    if (place.screen === 'settings') {
      this.setState({ screen: 'settings' });
      if (place.settingsPage) this.selectSettingsPage(place.settingsPage);
      return;
    }
    if (place.screen !== 'job') {
      if (['home', 'history', 'people'].includes(place.screen)) this.setState({ screen: place.screen });
      return;
    }
    this.setState({ screen: place.jobBackTo || 'history' });
    let tries = 0;
    const look = () => {
      const row = this.state.jobs.find((j) => matchesJobKey(j, place.job));
      if (!row) {
        if (++tries < 40) this.later(look, 250);
        return;
      }
      this.openHistoryJob(row.id)();
      this.setState({ jobBackTo: place.jobBackTo || 'history' });
      this.updateJob(row.id, { ...(place.aiMode ? { aiMode: place.aiMode } : {}), ...(place.viewMode ? { viewMode: place.viewMode } : {}) });
      if (place.row >= 0) this.later(() => this.scrollRow(place.row, 'start', 'auto'), 0);
      if (place.playhead > 0 || place.playing || place.mini) this.playerWhenShown(row.id, place);
    };
    look();
  }

  // The player back at its place, playing when it played, once the record is open, and the editor, when it
  // was open, once its project is and its player holds the file: before, the loads would undo it.
  playerWhenShown(id, place, tries = 0) {
    const v = this.videoRef;
    const open = this.state.activeJobId === id;
    const loaded = open && v && this.state.videoSrc && Number.isFinite(v.duration) && v.duration > 0;
    const inEditor = place.aiMode === 'video';
    if (inEditor ? loaded && this.videoEd && this.videoEd.status === 'ready' : open) {
      if (place.mini) this.setState({ showVideoPlayer: true });
      this.resumeAt(place.playhead || 0, !!place.playing);
      return;
    }
    if (tries < 100) this.later(() => this.playerWhenShown(id, place, tries + 1), 100);
  }

  movePanelGlow(e) {
    const panel = this.panelRef.current, glow = this.glowRef.current;
    if (!panel || !glow) return;
    const r = panel.getBoundingClientRect();
    const inside = e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom;
    glow.style.setProperty('--gx', e.clientX - r.left + 'px');
    glow.style.setProperty('--gy', e.clientY - r.top + 'px');
    glow.style.opacity = inside ? '1' : '0';
    if (!this.state.panelGlowOn && inside) this.setState({ panelGlowOn: true });
  }

  _onAnyScroll(e) {
    if (IS_APP_WINDOW && e.target === this.transcriptScrollRef.current) {
      clearTimeout(this._placeTimer);
      this._placeTimer = setTimeout(() => {
        this._placeRow = topRow(this.transcriptScrollRef.current);
        this.keepPlace();
      }, 300);
    }
    if (!this.state.anchorPop) return;
    const t = e.target;
    if (t && t.closest && t.closest('[data-anchored-pop]')) return;
    this.closeAnchored();
  }

  // --- jobs -------------------------------------------------------------------

  updateJob(key, patch) {
    this.setState((s) => {
      if (!s.jobs.some((j) => matchesJobKey(j, key))) return null;
      return { jobs: s.jobs.map((j) => (matchesJobKey(j, key) ? (typeof patch === 'function' ? patch(j) : { ...j, ...patch }) : j)) };
    });
  }

  removeJobState(s, key) {
    const jobs = s.jobs.filter((j) => !matchesJobKey(j, key));
    const patch = { jobs };
    if (!jobs.some((j) => j.id === s.activeJobId)) {
      patch.activeJobId = null;
      if (s.screen === 'job') patch.screen = 'history';
    }
    return patch;
  }

  activeJob() {
    return this.state.jobs.find((j) => j.id === this.state.activeJobId) || null;
  }

  // --- navigation -------------------------------------------------------------

  goHome() {
    this.setState({ screen: 'home', openPop: null });
    this.scheduleMeasureSeg();
  }

  goHistory() {
    this.setState({ screen: 'history', openPop: null });
  }

  goPeople() {
    this.setState({ screen: 'people', openPop: null });
    if (this.backend) this.backend.refreshSpeakers();
  }

  openHistoryJob(id) {
    return (e) => {
      if (e && e.stopPropagation) e.stopPropagation();
      this.jobSidebarTab = 'speakers';
      this.setState((s) => {
        const back = s.screen === 'job' ? s.jobBackTo : s.screen;
        return { screen: 'job', activeJobId: id, jobBackTo: back || 'history', openPop: null, anchorPop: null, findQuery: '', findIndex: 0 };
      });
    };
  }

  goBackFromJob() {
    this.setState((s) => ({ screen: s.jobBackTo || 'home' }));
    this.scheduleMeasureSeg();
  }

  openCallRecord() {
    const row = this.state.jobs.find((j) => j.kind === 'call' && j.recording);
    if (!row) {
      this.addToast('Записи созвона нет в списке', 'info');
      return;
    }
    this.openHistoryJob(row.id)();
  }

  goSettings() {
    this.setState({ screen: 'settings', settingsBackTo: null, openPop: null });
  }

  goSettingsModels() {
    const ai = this.state.ai || {};
    const page = ai.provider === 'ollama' ? 'models' : 'cloud';
    this.setState({ screen: 'settings', settingsPage: page, settingsBackTo: null, openPop: null, anchorPop: null });
    if (this.backend) {
      this.backend.loadOllamaCatalog();
      if (page === 'models') this.wakeOllama();
    }
  }

  goSettingsPage(page) {
    this.setState((s) => {
      const back = s.screen === 'job' && s.activeJobId ? { screen: 'job', jobId: s.activeJobId } : null;
      return { screen: 'settings', settingsPage: page, settingsBackTo: back, openPop: null, anchorPop: null };
    });
    this.onSettingsPageEntered(page);
  }

  goSettingsSpeakers() {
    this.goSettingsPage('speakers');
  }

  onSettingsPageEntered(page) {
    if (!this.backend) return;
    if (page === 'recording') this.backend.loadRecording();
    if ((page === 'recording' || page === 'audio') && this.loadVideoDefaults) this.loadVideoDefaults();
    if (page === 'models') {
      this.backend.loadOllamaCatalog();
      this.onModelsPageOpen();
    }
    if (page === 'storage') this.openStoragePage();
    if (page === 'cloud' || page === 'models') this.refreshAiBalance();
  }

  goBackFromSettings() {
    this.setState((s) => {
      const back = s.settingsBackTo;
      const screen = back && typeof back === 'object' ? back.screen : back;
      if (!screen) return { screen: 'home', settingsBackTo: null };
      if (screen === 'job') {
        const id = (back && back.jobId) || s.activeJobId;
        if (!id || !s.jobs.some((j) => j.id === id)) return { screen: 'home', settingsBackTo: null };
        return { screen: 'job', activeJobId: id, settingsBackTo: null };
      }
      return { screen, settingsBackTo: null };
    });
  }

  selectSettingsPage(page) {
    this.setState({ settingsPage: page });
    this.onSettingsPageEntered(page);
  }

  goToAutostart() {
    this.setState({ screen: 'settings', settingsPage: 'general', highlight: 'autostart' });
    this.later(() => this.setState({ highlight: null }), 2600);
  }

  // --- video editor hooks -------------------------------------------------------

  attachVideo(video) {
    this.videoEd = new video.VideoEditor(this);
    this.videoDefaults = new video.VideoDefaults(this);
    this.video = video;
    for (const fn of this._forVideo.splice(0)) {
      try {
        fn();
      } catch (err) {
        console.warn('video', err);
      }
    }
  }

  // What comes for the editor before its code is read (an export's events, the
  // defaults) waits for it, in the order it came; the code comes after the
  // first frame, with the other screens.
  withVideo(fn) {
    if (this.video) return fn();
    this._forVideo.push(fn);
    return undefined;
  }

  loadVideoDefaults() { return this.withVideo(() => this.videoDefaults.load(this.backend)); }
  onVideoDefaults(look) { this.withVideo(() => this.videoDefaults.adopt(look)); }
  onVideoExport(ev, quiet) { this.withVideo(() => this.videoEd.onExport(ev, quiet)); }
  onVstEdit(ev) {
    this.withVideo(() => {
      this.videoEd.filters.onVstEdit(ev);
      this.videoDefaults.filters.onVstEdit(ev);
    });
  }
  filtersView() { return this.video ? this.video.filtersVals(this.videoDefaults.filters, this.state.vstList) : null; }

  openEditorRequest() {
    if (!this.backend) return;
    this.backend.invoke('video_take_open_request').then((ans) => {
      const key = ans && (ans.key || (typeof ans === 'string' ? ans : null));
      if (!key) return;
      let tries = 0;
      const look = () => {
        const row = this.state.jobs.find((j) => (j.file === key || j.baseKey === key) && j.videoPath);
        if (row) {
          this.openHistoryJob(row.id)();
          this.setAiMode(row.id, 'video');
          return;
        }
        if (++tries < 40) this.later(look, 250);
      };
      look();
    }).catch(() => {});
  }

  // --- pop-ups ------------------------------------------------------------------

  closePops() {
    // A click where nothing is open draws nothing anew: the whole window would.
    this.setState((s) => {
      const patch = { openPop: null, anchorPop: null, settingsLangOpen: false, navDropdownOpen: false, selectedLineIdx: null, speakerEditName: null };
      for (const k of Object.keys(s)) if (k.endsWith('Pop') && s[k] === true) patch[k] = false;
      return Object.keys(patch).some((k) => s[k] != null && s[k] !== false) ? patch : null;
    });
    if (this.videoEd && this.videoEd.clearSelection) this.videoEd.clearSelection();
  }

  togglePop(name, e) {
    if (e && e.stopPropagation) e.stopPropagation();
    this.setState((s) => ({ openPop: s.openPop === name ? null : name, anchorPop: null }));
  }

  toggleModelPop(e) { this.togglePop('model', e); }
  toggleQualityPop(e) { this.togglePop('quality', e); }
  toggleLangPop(e) { this.togglePop('lang', e); }

  toggleNavDropdown(e) {
    if (e) e.stopPropagation();
    this.setState((s) => ({ navDropdownOpen: !s.navDropdownOpen }));
  }

  setPop(key, open) {
    this.setState((s) => {
      const patch = {};
      for (const k of Object.keys(s)) if (k.endsWith('Pop') && k !== key && s[k] === true) patch[k] = false;
      patch[key] = !!open;
      return patch;
    });
  }

  toggleFlagPop(key) {
    return (e) => {
      if (e) e.stopPropagation();
      this.setState((s) => ({ [key]: !s[key] }));
    };
  }

  openAnchored(kind, e, renderFn, options = {}) {
    if (e && e.stopPropagation) e.stopPropagation();
    if (this.state.anchorPop && this.state.anchorPop.kind === kind) {
      this.closeAnchored();
      return;
    }
    const frame = this.frameRef.current;
    const btn = e && e.currentTarget;
    if (!frame || !btn) return;
    const geo = anchoredGeometry(btn.getBoundingClientRect(), frame.getBoundingClientRect(), options);
    this.setState({ openPop: null, anchorPop: { kind, render: renderFn, ...geo } });
    if (options.growUpward && geo.top != null) this.later(() => this.holdAnchoredBottom(kind), 0);
  }

  // A list whose first items come later keeps its last ones where they were
  // drawn: its bottom edge stays, and what arrives pushes its top up.
  holdAnchoredBottom(kind) {
    const a = this.state.anchorPop;
    const frame = this.frameRef.current;
    const pop = frame && frame.querySelector('[data-anchored-pop]');
    if (!a || a.kind !== kind || a.top == null || !pop) return;
    const bottom = Math.round(frame.getBoundingClientRect().bottom - pop.getBoundingClientRect().bottom);
    this.setState((s) => (s.anchorPop === a ? { anchorPop: { ...a, top: null, bottom } } : null));
  }

  closeAnchored() {
    this.setState({ anchorPop: null, historyMenuFor: null });
  }

  // --- confirmation -------------------------------------------------------------

  askConfirm(options) {
    this.setState({ confirm: { ...options, inputValue: options.input ? options.input.value || '' : undefined, checked: !!options.checked } });
  }

  closeConfirm() {
    const c = this.state.confirm;
    this.setState({ confirm: null });
    if (c && c.onCancel) c.onCancel();
  }

  acceptConfirm() {
    const c = this.state.confirm;
    if (!c) return;
    this.setState({ confirm: null });
    const value = c.input ? (c.inputValue != null ? c.inputValue : c.input.value || '') : undefined;
    if (c.onConfirm) c.onConfirm(!!c.checked, value);
  }

  onConfirmInput(e) {
    const v = e.currentTarget.value.slice(0, 200);
    this.setState((s) => (s.confirm ? { confirm: { ...s.confirm, inputValue: v } } : null));
  }

  onConfirmInputKey(e) {
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      this.acceptConfirm();
    }
  }

  toggleConfirmCheck() {
    this.setState((s) => (s.confirm ? { confirm: { ...s.confirm, checked: !s.confirm.checked } } : null));
  }

  // --- toasts -------------------------------------------------------------------

  addToast(text, kind = 'ok', action = null, action2 = null) {
    const id = ++this._toastId;
    this.setState((s) => ({ toasts: [...s.toasts, { id, text: String(text ?? ''), kind, action, action2, leaving: false }].slice(-3) }));
    const ms = kind === 'err' ? 8000 : action ? 6000 : 4000;
    this.later(() => this.startRemoveToast(id), ms);
    return id;
  }

  addError(text) { return this.addToast(text, 'err'); }
  addInfo(text) { return this.addToast(text, 'info'); }
  addWarn(text) { return this.addToast(text, 'warn'); }

  startRemoveToast(id) {
    this.setState((s) => (s.toasts.some((t) => t.id === id) ? { toasts: s.toasts.map((t) => (t.id === id ? { ...t, leaving: true } : t)) } : null));
    this.later(() => this.removeToast(id), 260);
  }

  removeToast(id) {
    this.setState((s) => (s.toasts.some((t) => t.id === id) ? { toasts: s.toasts.filter((t) => t.id !== id) } : null));
  }

  // --- keys ---------------------------------------------------------------------

  onGlobalKey(e) {
    if (this.videoEd && this.videoEd.onKey && this.videoEd.onKey(e)) return;
    if ((e.ctrlKey || e.metaKey) && !e.altKey && e.code === 'KeyF') {
      const input = this.findInputRef.current;
      if (this.state.screen === 'job' && input) {
        e.preventDefault();
        input.focus();
        input.select();
      }
      return;
    }
    if (e.key === 'Escape') {
      if (this.state.confirm) return;
      if (this.state.anchorPop || this.state.openPop || this.state.navDropdownOpen) {
        this.setState({ anchorPop: null, openPop: null, navDropdownOpen: false });
      } else if (this.state.aiSetupOpen) {
        this.aiSetupClose();
      }
    }
  }

  // --- window -------------------------------------------------------------------

  windowMinimize() { if (IS_APP_WINDOW) shellInvoke('window_minimize').catch(() => {}); }
  windowToggleMaximize() { if (IS_APP_WINDOW) shellInvoke('window_toggle_maximize').catch(() => {}); }
  windowClose() { if (IS_APP_WINDOW) shellInvoke('window_close').catch(() => {}); }

  setHoverNav(name) { if (this.state.hoverNav !== name) this.setState({ hoverNav: name }); }
  clearHoverNav() { if (this.state.hoverNav) this.setState({ hoverNav: null }); }
  setHoverBtn(name) { if (this.state.hoverBtn !== name) this.setState({ hoverBtn: name }); }
  clearHoverBtn() { if (this.state.hoverBtn) this.setState({ hoverBtn: null }); }

  // The native side asks before it closes: save every edit first, keep it waiting with a heartbeat.
  onNativeCloseRequested(requestId, ask, jobs = [], minimize = false) {
    if (requestId == null || this._closingRequest != null) return;
    this._closingRequest = requestId;
    const inv = (cmd) => (this.backend ? this.backend.invoke(cmd, { requestId }) : Promise.resolve());
    clearInterval(this._closeBeat);
    this._closeBeat = setInterval(() => inv('ui_close_busy').catch(() => {}), 1500);
    const release = () => {
      clearInterval(this._closeBeat);
      this._closeBeat = null;
      this._closingRequest = null;
      this.setState({ closing: false });
    };
    const save = async () => {
      if (document.activeElement && document.activeElement.blur) document.activeElement.blur();
      this.setState({ closing: true });
      try {
        let timer;
        const limit = new Promise((_, reject) => {
          timer = setTimeout(() => reject(new Error('сохранение не завершилось за 30 секунд')), 30000);
        });
        const work = Promise.all([
          this.videoEd && this.videoEd.flush ? this.videoEd.flush() : null,
          this.flushHistoryEdits(),
        ]);
        try {
          await Promise.race([work, limit]);
        } finally {
          clearTimeout(timer);
        }
      } catch (err) {
        this.setState({ closing: false });
        this.askConfirm({
          title: 'Правки не сохранились',
          text: 'Не удалось завершить сохранение: ' + errText(err) + '. Можно остаться и повторить, а можно закрыть — тогда несохранённые правки пропадут.',
          confirmLabel: 'Закрыть без сохранения',
          danger: true,
          onConfirm: () => {
            inv('ui_close_ready').catch((e2) => this.addError('Не удалось закрыть окно: ' + errText(e2))).finally(release);
          },
          onCancel: () => {
            inv('ui_close_cancel').catch(() => {}).finally(release);
          },
        });
        return;
      }
      try {
        await inv('ui_close_ready');
      } catch (err) {
        this.addError('Окно осталось открытым: не удалось завершить действие. ' + errText(err));
        inv('ui_close_cancel').catch(() => {});
      }
      // A window that was only minimised (no tray to hide into) comes back to this same page.
      release();
    };
    // The queue is not kept after a quit: name what would be dropped.
    const dropped = jobs.length ? 'Не обработаны: ' + jobs.join(', ') + ' — после выхода их придётся добавить заново.' : '';
    if (ask === 'export' || dropped) {
      const exporting = ask === 'export';
      this.askConfirm({
        title: exporting ? 'Прервать выгрузку?' : 'Выйти, не дожидаясь обработки?',
        text: [exporting ? 'Ролик ещё выгружается. Если выйти сейчас, выгрузка прервётся, и её придётся начать заново.' : '', dropped]
          .filter(Boolean).join(' '),
        confirmLabel: exporting ? 'Прервать' : 'Выйти',
        cancelLabel: exporting ? 'Продолжить' : 'Остаться',
        danger: true,
        onConfirm: () => save(),
        onCancel: () => {
          inv('ui_close_cancel').catch(() => {});
          release();
        },
      });
      return;
    }
    // Where there is no tray for its icon the window is only minimised, and
    // a desktop without a taskbar shows nothing of it: said once, for a few
    // seconds before it goes (the heartbeat keeps the native side waiting).
    if (minimize && !noTrayTold()) {
      noteNoTrayTold();
      this.addInfo(NO_TRAY_TEXT);
      setTimeout(save, NO_TRAY_SHOWN_MS);
      return;
    }
    save();
  }

  checkUpdate() {
    const stage = this.state.updateStage;
    if (stage === 'ready') return this.applyUpdateRestart();
    if (stage === 'checking' || stage === 'downloading') return undefined;
    if (!this.backend) return undefined;
    return this.backend.invoke('check_update_now').catch((err) => {
      this.setState({ updateStage: 'idle' });
      this.addError(errText(err));
    });
  }

  async applyUpdateRestart() {
    if (!this.backend) return;
    const reason = await this.backend.invoke('update_busy_reason').catch(() => '');
    const go = () => {
      this.backend.invoke('apply_update')
        .then(() => this.addToast('Перезапускаемся для установки…', 'info'))
        .catch((err) => this.addError('Обновление: ' + errText(err)));
    };
    if (reason) {
      this.askConfirm({
        title: 'Точно перезапустить?',
        text: reason + ' Обновление можно установить позже — оно уже скачано и никуда не денется.',
        confirmLabel: 'Всё равно перезапустить',
        danger: true,
        onConfirm: go,
      });
    } else go();
  }

  // --- bug report and notes -------------------------------------------------------

  toggleBugModal() { this.setState((s) => ({ bugOpen: !s.bugOpen, bugHint: false })); }

  showBugHint() {
    this.setState({ bugHint: true });
    this.later(() => this.setState({ bugHint: false }), 7000);
  }

  onBugTextChange(e) { this.setState({ bugText: e.currentTarget.value }); }

  async addBugScreens() {
    if (!this.backend) return;
    const paths = await this.backend.pickBugScreens();
    for (const p of paths) {
      if ((this.state.bugScreenPaths || []).length >= 5) break;
      const src = await this.backend.invoke('bug_screen_preview', { path: p }).then(() => this.backend.fileSrc(p)).catch(() => '');
      this.setState((s) => {
        if (s.bugScreenPaths.length >= 5) return null;
        const paths2 = [...s.bugScreenPaths, p];
        return { bugScreenPaths: paths2, bugScreenSrcs: [...s.bugScreenSrcs, src], bugScreenCount: paths2.length };
      });
    }
  }

  removeBugScreen(i) {
    this.setState((s) => {
      const paths = s.bugScreenPaths.filter((_, k) => k !== i);
      return { bugScreenPaths: paths, bugScreenSrcs: s.bugScreenSrcs.filter((_, k) => k !== i), bugScreenCount: paths.length };
    });
  }

  toggleBugLogs() { this.setState((s) => ({ bugLogsOn: !s.bugLogsOn })); }

  async submitBug() {
    const s = this.state;
    if (!String(s.bugText || '').trim()) {
      this.addToast('Опишите проблему — пустой отчёт не уедет', 'warn');
      return;
    }
    this.setState({ bugOpen: false });
    try {
      const ans = this.backend ? await this.backend.invoke('send_bug_report', { text: s.bugText, includeLogs: s.bugLogsOn, screenshots: s.bugScreenPaths }) : null;
      if (ans && ans.sent) this.addToast('Баг отправлен. Спасибо!', 'ok');
      else this.addToast(bugKeptText(ans), 'info');
      this.setState({ bugText: '', bugScreenPaths: [], bugScreenSrcs: [], bugScreenCount: 0 });
    } catch (err) {
      this.addError('Не удалось отправить: ' + errText(err, 120));
      this.setState({ bugOpen: true });
    }
  }

  togglePatchnotes() { this.setState((s) => ({ patchnotesOpen: !s.patchnotesOpen })); }
  selectNewsTab() { this.setState({ patchnotesTab: 'news' }); }
  selectPlansTab() { this.setState({ patchnotesTab: 'plans' }); }

  toggleVote(key) {
    const voted = !this.state.planVoted[key];
    this.setState((s) => {
      const count = Number(s.planVotes[key]) || 0;
      return { planVoted: { ...s.planVoted, [key]: voted }, planVotes: { ...s.planVotes, [key]: Math.max(0, count + (voted ? 1 : -1)) } };
    });
    if (!this.backend) return;
    this.backend.invoke('set_plan_vote', { planKey: key, voted })
      .then(() => this.backend.loadPlanVotes())
      .catch((err) => {
        this.addError('Голос не сохранился: ' + errText(err, 140));
        this.backend.loadPlanVotes();
      });
  }

  // --- home ---------------------------------------------------------------------

  measureSeg() {
    const track = this.segTrackRef.current, a = this.segTranscribeRef.current, b = this.segCompressRef.current;
    if (!track || !a || !b || track.offsetWidth === 0) return;
    const tr = track.getBoundingClientRect(), ra = a.getBoundingClientRect(), rb = b.getBoundingClientRect();
    const s = this.state;
    let left, right;
    if (s.transcribeOn && s.compressOn) {
      left = ra.left;
      right = rb.right;
    } else if (s.compressOn) {
      left = rb.left;
      right = rb.right;
    } else {
      left = ra.left;
      right = ra.right;
    }
    const l = Math.round(left - tr.left), w = Math.round(right - left);
    if (l !== s.segPillLeft || w !== s.segPillWidth) this.setState({ segPillLeft: l, segPillWidth: w });
  }

  scheduleMeasureSeg() {
    this.later(() => this.measureSeg(), 0);
    this.later(() => this.measureSeg(), 40);
    requestAnimationFrame(() => requestAnimationFrame(() => this.measureSeg()));
  }

  heightOf(mode) {
    return { 480: 480, 720: 720, 1080: 1080, '4k': 2160 }[mode] || 720;
  }

  setSwitches(transcribe, compress) {
    let t = transcribe, c = compress;
    if (!t && !c) {
      if (transcribe !== this.state.transcribeOn) c = true;
      else t = true;
    }
    this.setState((s) => ({ transcribeOn: t, compressOn: c, openPop: !c && s.openPop === 'quality' ? null : s.openPop }));
    if (this.backend) {
      this.backend.setConfig('switches.transcription', t);
      this.backend.setCompression(c, this.heightOf(this.state.qualityMode));
    }
    this.scheduleMeasureSeg();
  }

  toggleTranscribe(e) {
    if (e) e.stopPropagation();
    this.setSwitches(!this.state.transcribeOn, this.state.compressOn);
  }

  toggleCompress(e) {
    if (e) e.stopPropagation();
    this.setSwitches(this.state.transcribeOn, !this.state.compressOn);
  }

  pickQuality(key) {
    const h = this.heightOf(key);
    this.setState({ qualityMode: key, qualityDef: String(h), openPop: null });
    if (this.backend) this.backend.setCompression(this.state.compressOn, h);
    this.scheduleMeasureSeg();
  }

  pickHomeModel(m, downloading) {
    if (downloading) return;
    if (!this.backend) return;
    if (!m.downloaded) {
      this.backend.downloadModel(m.repo);
      return;
    }
    this.backend.selectModel(m.repo);
    this.setState({ openPop: null });
  }

  pickJobModel(repo, downloading) {
    if (downloading || !this.backend) return;
    const m = this.state.backendModels.find((x) => x.repo === repo);
    if (!m) return;
    if (!m.downloaded) {
      this.backend.downloadModel(repo);
      return;
    }
    this.redoActiveJobWithModel(repo);
  }

  // The sign-in window closed: links the site refused for want of a sign-in go again.
  onYoutubeLogin(p) {
    if (!p.ok) {
      this.addError('Вход в YouTube: ' + String(p.error || '').slice(0, 200));
      return;
    }
    const refused = this.state.jobs.filter((j) => j.status === 'error' && j.errorCode === 'youtube_bot');
    for (const j of refused) this.backend.retryUrl(j.id);
    this.addToast(refused.length ? 'Вы вошли в YouTube — скачиваю ещё раз' : 'Вы вошли в YouTube');
  }

  onLinkInput(e) { this.setState({ linkText: e.currentTarget.value }); }

  onLinkKey(e) {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      this.onSend();
    }
  }

  onSend() {
    if (this.backend) this.backend.onSend();
    else {
      const text = String(this.state.linkText || '').trim();
      if (/^https?:\/\//i.test(text)) {
        this.setState({ linkText: '', sent: true });
        this.later(() => this.setState({ sent: false }), 1400);
        this.addInfo('В программе ссылка ушла бы в обработку');
      } else if (text) this.addError('Это не похоже на ссылку — вставьте адрес http(s) или выберите файл');
      else this.addInfo('В программе откроется выбор файлов');
    }
  }

  pickFiles() {
    if (this.backend) this.backend.pickFiles();
    else this.addInfo('В программе откроется выбор файлов');
  }

  homeRecord() {
    if (!this.backend) return;
    if (this.state.callsRecording) this.backend.callsStop();
    else this.backend.invoke('capture_open').catch((err) => this.addError(errText(err)));
  }

  // --- render -------------------------------------------------------------------

  render() {
    const s = this.state;
    const v = buildVals(this);
    this.vals = v;
    // The aurora starts once the program has told how the views are drawn.
    const aurora = s.bgAnimated === false ? 'still' : s.renderFacts === undefined ? 'waiting' : 'live';
    return html`<div style=${{ width: '100%', height: '100%', overflow: IS_APP_WINDOW ? 'hidden' : 'auto' }}>
      <div ref=${this.frameRef} class="vl-frame" data-under-clear="1" inert=${s.closing ? true : undefined} aria-busy=${s.closing ? 'true' : undefined}
        onClick=${this.closePops}
        style=${{ ...v.frameStyle, overflow: 'hidden', background: '#020a0d', isolation: 'isolate', display: 'flex', flexDirection: 'column' }}>
        <div data-under-ground="1" style=${{ position: 'absolute', inset: 0, zIndex: 0, pointerEvents: 'none' }}>
          <${AuroraCanvas} key=${aurora} still=${aurora !== 'live'} facts=${s.renderFacts}
            paused=${v.anyJobRunning || v.aiBusy} />
        </div>
        ${renderHeader(this, v)}
        ${screen('miniPlayer', this, v)}
        ${renderPatchnotes(this, v)}
        ${renderBug(this, v)}
        ${renderAnchoredPop(v, this)}
        ${renderIconPicker(this, v)}
        ${screen('aiSetup', this, v)}
        ${renderConfirm(this, v)}
        ${renderCallsPicker(this, v)}
        ${renderPermissions(this, v)}
        ${s.onboardingOpen ? screen('onboarding', this, v) : renderDropOverlay(this, v)}
        ${screen('filters', this, v)}
        ${renderToasts(v, this)}
        <div style=${{ position: 'relative', zIndex: Z.screen, flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
          ${v.bannerStrip ? html`<div data-banner-strip style=${{ position: 'absolute', top: 6, left: '50%', transform: 'translateX(-50%)', zIndex: 1, pointerEvents: 'none', maxWidth: 'calc(100% - 32px)', padding: '4px 14px', borderRadius: 999, fontSize: 12, color: ds.C.text3, background: ds.C.card, textAlign: 'center', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>${v.bannerStrip}</div>` : null}
          <div style=${{ flex: 1, minHeight: 0, display: 'flex', flexDirection: v.narrowMenu ? 'column' : 'row' }}>
            ${renderNav(this, v)}
            <main style=${{ flex: 1, minWidth: 0, minHeight: 0, position: 'relative', display: 'flex', flexDirection: 'column' }}>
              ${kept(s.screen === 'home', () => renderHome(this, v))}
              ${s.screen === 'settings' ? html`<section style=${{ flex: 1, minHeight: 0, display: 'flex', padding: '0 16px' }}>${screen('settings', this, v)}</section>` : null}
              ${kept(s.screen === 'history', () => screen('history', this, v))}
              ${kept(s.screen === 'people', () => screen('people', this, v))}
              ${screen('job', this, v)}
            </main>
          </div>
        </div>
      </div>
    </div>`;
  }
}

// What an unsent bug report's answer allows to say: the folder counts as
// open only when the native side opened it.
// Without a service address nothing was tried over the network: that is said as it is.
const NO_SERVICE = 'адрес сервиса Velmora не настроен';

function bugKeptText(ans) {
  const why = ans && ans.error === NO_SERVICE ? 'Отправлять некуда: ' + NO_SERVICE : 'Нет сети';
  if (ans && ans.opened === true) return why + ' — отчёт сохранён локально, папка открыта';
  const folder = ans && typeof ans.folder === 'string' ? ans.folder : '';
  return folder ? why + ' — отчёт сохранён локально: ' + folder : why + ' — отчёт сохранён локально';
}

// Where a list anchored to a button opens: below unless there is clearly more room above.
export function anchoredGeometry(r, f, { minWidth = 0, alignRight = false } = {}) {
  const GAP = 6, EDGE = 12;
  const below = f.bottom - r.bottom - GAP - EDGE;
  const above = r.top - f.top - GAP - EDGE;
  const up = below < 170 && above > below;
  const fw = f.right - f.left;
  const width = Math.round(Math.min(Math.max(r.width, minWidth), fw - 2 * EDGE));
  let left = Math.round((alignRight ? r.right - width : r.left) - f.left);
  left = Math.max(EDGE, Math.min(left, Math.max(EDGE, fw - width - EDGE)));
  const geo = { left, width, maxH: Math.round(Math.max(140, up ? above : below)) };
  if (up) geo.bottom = Math.round(f.bottom - r.top + GAP);
  else geo.top = Math.round(r.bottom - f.top + GAP);
  return geo;
}

export { plural, durationLabel, utterancesOf, lastSegment, parseTimeToSec, fmtClock, jobDuration, isVideoPath };

if (typeof document !== 'undefined' && document.getElementById('app')) {
  render(html`<${App} />`, document.getElementById('app'));
}
