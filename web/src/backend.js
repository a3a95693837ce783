// The main window's only way to the native side: event subscriptions, the
// initial load, one method per command, and the job list kept in step with
// the queue and the history.
import { IS_APP_WINDOW, VIDEO_EXTS, AUDIO_EXTS, errText, isVideoPath, plural, askIconsWith } from './util.js';
import { speakerColor } from './styles.js';
import { PLANS_TAB } from './features.js';
import { componentFailure } from './vals-components.js';
import { keptPlace } from './place.js';

const G = typeof window !== 'undefined' ? window : {};

export const MEDIA_EXTS = [...VIDEO_EXTS, ...AUDIO_EXTS];

export const STAGE_LABELS = {
  models: 'Готовим модели…',
  download: 'Скачиваем по ссылке…',
  audio: 'Извлекаем аудио…',
  asr: 'Распознаём речь…',
  speakers: 'Определяем спикеров…',
  compress: 'Сжимаем видео…',
};

const two = (n) => String(n).padStart(2, '0');

// "m:ss", or "h:mm:ss" from one hour up; rounded, never negative.
export function durationLabel(sec) {
  const s = Math.max(0, Math.round(Number(sec) || 0));
  const hh = Math.floor(s / 3600), mm = Math.floor((s % 3600) / 60), ss = s % 60;
  return hh > 0 ? `${hh}:${two(mm)}:${two(ss)}` : `${mm}:${two(ss)}`;
}

// "MM:SS" of a transcript line; minutes never split into hours.
export function lineTimeLabel(sec) {
  const s = Math.max(0, Math.floor(Number(sec) || 0));
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

export function sizeLabel(bytes) {
  const n = Number(bytes) || 0;
  if (n >= 1e9) return (n / 1e9).toFixed(1) + ' ГБ';
  if (n >= 1e6) return Math.round(n / 1e6) + ' МБ';
  if (n >= 1e3) return Math.round(n / 1e3) + ' КБ';
  return n + ' Б';
}

export function speedLabel(duration, elapsed) {
  if (!(duration > 0) || !(elapsed > 0)) return null;
  return (duration / elapsed).toFixed(1).replace(/\.0$/, '') + 'x';
}

export function lastSegment(p) {
  const parts = String(p || '').split(/[\\/]/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : '';
}

const FAILURES_TOLD_KEY = 'vl.failuresTold';

export function isLinkKey(key) {
  return /^https?:\/\//i.test(String(key || ''));
}

// A link job's name until its page's title is known: host and path, as the native side names it.
export function linkTitle(key) {
  try {
    const u = new URL(key);
    return (u.host + u.pathname).replace(/\/+$/, '') || key;
  } catch {
    return key;
  }
}

// The update check's answer where the system's packages bring updates.
const SYSTEM_PACKAGES = 'устанавливаются через пакеты вашей системы';

// Unicode White_Space: what the native side trims off a link (String.trim
// differs by U+0085 and U+FEFF).
const SPACE = '[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
const EDGE_SPACE = new RegExp(`^${SPACE}+|${SPACE}+$`, 'g');

// The key the native side gives a web link, so that the link's events and
// its cancelling find the row: the trimmed text as the URL Standard
// serialises it; text that is no address stays as trimmed.
export function linkKey(text) {
  const trimmed = String(text ?? '').replace(EDGE_SPACE, '');
  try {
    return new URL(trimmed).href;
  } catch {
    return trimmed;
  }
}

// A pasted local file: an absolute path (a file manager may quote it) or a
// file:// address of this machine; null for anything else.
export function localPathOf(text) {
  let t = String(text ?? '').replace(EDGE_SPACE, '');
  if (t.length > 1 && (t[0] === "'" || t[0] === '"') && t[t.length - 1] === t[0]) t = t.slice(1, -1);
  if (/[\r\n]/.test(t)) return null;
  if (t.startsWith('/')) return t;
  if (!/^file:\/\//i.test(t)) return null;
  try {
    const url = new URL(t);
    if (url.host && url.host !== 'localhost') return null;
    return decodeURIComponent(url.pathname) || null;
  } catch {
    return null;
  }
}

export function shortLabelFromEntry(model) {
  if (!model) return '';
  const text = String(model.label || model.repo || '');
  const i = text.indexOf(' — ');
  return i >= 0 ? text.slice(0, i) : text;
}

// Key of one source, so that the same file under different ids is one row.
function sourceKey(raw) {
  const text = String(raw ?? '');
  const t = text.trim();
  if (/^[A-Za-z]:[\\/]/.test(t) || /^[\\/]{2}/.test(t)) return t.replace(/\\/g, '/').toLowerCase();
  return text;
}

// The history search text as the native search compares it, so an answer is matched to the query it answers.
export function historyQuery(search) {
  return String(search || '').trim().toLowerCase();
}

export function rowSource(row) {
  if (!row) return '';
  return String(row.baseKey || row.file || row.id || '');
}

export function sameSource(a, b) {
  const x = sourceKey(a), y = sourceKey(b);
  return x !== '' && x === y;
}

export function matchesJobKey(row, key) {
  if (!row || key == null || key === '') return false;
  if (key === row.id || key === row.baseKey) return true;
  return sameSource(rowSource(row), key);
}

// Where the lines made from streamed words came from: how many words they
// were made of, and the word their last line began with (its index, start and text).
const madeFromWords = new WeakMap();

// Lines from streamed words: a new line after a 1.2 s gap or 12 s into a line.
// Each batch carries all words so far: a line that stands as it did in the
// lines `before` is that very line, so what was worked out for it holds. When
// `before` was made from the same words, the words before its last line are
// not read again: a batch costs what its last line and its new words do.
export function linesFromWords(words, before = []) {
  const list = words || [];
  const made = madeFromWords.get(before);
  const begun = made && made.count <= list.length && list[made.from];
  const goOn = !!begun && Number(begun.start) === made.start && String(begun.text || '') === made.text;
  const lines = goOn ? before.slice(0, -1) : [];
  let cur = null, first = 0, prev = 0, lastFrom = 0;
  const push = () => {
    const was = before[lines.length];
    lines.push(was && was.speakerIdx === -1 && was.start === cur.start && was.text === cur.text ? was : cur);
  };
  for (let i = goOn ? made.from : 0; i < list.length; i++) {
    const w = list[i];
    const start = Number(w && w.start) || 0;
    const text = String((w && w.text) || '');
    if (!cur || start - prev > 1.2 || start - first > 12) {
      if (cur) push();
      cur = { speakerIdx: -1, time: lineTimeLabel(start), text, start };
      first = start;
      lastFrom = i;
    } else {
      cur.text += ' ' + text;
    }
    prev = start;
  }
  if (cur) {
    push();
    const w = list[lastFrom];
    madeFromWords.set(lines, { count: list.length, from: lastFrom, start: Number(w && w.start), text: String((w && w.text) || '') });
  }
  return lines;
}

// Lines from utterances, sorted by start (stable for equal starts).
export function linesFrom(utterances) {
  const lines = (utterances || []).map((u, i) => ({
    speakerIdx: u && u.speaker != null && u.speaker >= 0 ? u.speaker : -1,
    time: lineTimeLabel(u && u.start),
    text: String((u && u.text) || ''),
    start: u && u.start != null ? u.start : undefined,
    end: u && u.end != null ? u.end : undefined,
    _i: i,
  }));
  lines.sort((a, b) => (Number(a.start) || 0) - (Number(b.start) || 0) || a._i - b._i);
  return lines.map(({ _i, ...l }) => l);
}

export function speakersFrom(names) {
  return (Array.isArray(names) ? names : []).map((name, i) => ({ name: String(name ?? ''), color: speakerColor(i) }));
}

// Utterances of a row for the history write and the export.
export function utterancesOf(row) {
  const lines = (row && row.transcript) || [];
  return lines.map((l, i) => {
    const start = Number(l.start) || 0;
    let end = l.end;
    if (end == null) end = lines[i + 1] && lines[i + 1].start != null ? lines[i + 1].start : row.durationSec != null ? row.durationSec : start;
    return { start, end, speaker: l.speakerIdx >= 0 ? l.speakerIdx : null, text: l.text };
  });
}

const LANG_LABELS = { auto: 'Автоопределение', ru: 'Русский', en: 'English' };

function screenRecordingName(r) {
  if (r.kind !== 'call' || !r.video_mode) return null;
  const byButton = r.video_call === false || (r.video_call == null && (r.call_app === 'Экран' || r.call_app === 'Область'));
  if (!byButton) return null;
  if (r.video_mode === 'region') return 'Запись области';
  if (r.video_mode === 'window' && r.call_app && r.call_app !== 'Экран') return 'Запись окна · ' + r.call_app;
  return 'Запись экрана';
}

function compressionFields(r, prev = {}) {
  const out = {};
  if (r.compressed != null) out.compressedPath = r.compressed;
  if (r.compressed_bytes != null) {
    out.compressedBytes = r.compressed_bytes;
    out.compressedInfo = sizeLabel(r.compressed_bytes);
  }
  if (r.compressed_source_bytes != null) {
    out.compressSourceBytes = r.compressed_source_bytes;
    out.compressSourceInfo = sizeLabel(r.compressed_source_bytes);
  }
  if (r.compress_tech) out.compressTech = r.compress_tech;
  if (r.compress_speed != null) out.compressSpeed = Number(r.compress_speed).toFixed(1) + 'x реального времени';
  if (r.saved_md != null) out.savedMd = r.saved_md;
  if (r.app_md != null) out.appMd = r.app_md;
  void prev;
  return out;
}

export function dictationRow(r) {
  const created = r.created_at;
  const title = String(r.title || '').trim();
  return {
    id: `${r.key}#${created || 0}`,
    baseKey: r.key,
    histTs: created ?? null,
    kind: 'dictation',
    name: title || r.target_app || 'Диктовка',
    defaultName: r.target_app || 'Диктовка',
    customTitle: r.title || '',
    dictationText: r.text || '',
    targetApp: r.target_app || '',
    targetExe: r.target_exe || '',
    words: r.words || 0,
    wpm: r.wpm || 0,
    inserted: r.inserted !== false,
    file: '',
    mode: 'transcribe',
    status: 'done',
    progress: 100,
    speakers: [],
    speakerCount: 0,
    transcript: null,
    visibleCount: 0,
    audioDuration: r.duration_sec != null ? durationLabel(r.duration_sec) : null,
    durationSec: r.duration_sec ?? null,
    transcribeTime: r.elapsed_sec != null ? durationLabel(r.elapsed_sec) : null,
    createdAt: created ? created * 1000 : Date.now(),
    updatedAt: created ? created * 1000 : Date.now(),
  };
}

export function historyRow(r, activeModelLabel = 'Parakeet v3') {
  if (r.kind === 'dictation') return dictationRow(r);
  const created = r.created_at;
  const screenName = screenRecordingName(r);
  const made = screenName || (r.kind === 'call' ? (r.call_app && r.call_app !== 'Созвон' ? 'Созвон в ' + r.call_app : 'Созвон') : lastSegment(r.file || r.key));
  const title = String(r.title || '').trim();
  const lines = linesFrom(r.utterances);
  const createdAt = created ? created * 1000 : Date.now();
  const hasLines = lines.length > 0;
  return {
    id: `${r.key || r.file}#${created || 0}`,
    baseKey: r.key || r.file,
    histTs: created ?? null,
    file: r.file || r.key,
    kind: r.kind || 'file',
    numSpeakers: r.num_speakers >= 1 ? r.num_speakers : 0,
    batchId: r.batch != null ? r.batch : null,
    name: title || made,
    defaultName: made,
    customTitle: r.title || '',
    videoPath: r.video || null,
    videoMode: r.video_mode || null,
    videoSeparate: r.video_separate !== false,
    videoByButton: !!screenName,
    videoOffsetSec: r.video_offset_ms > 0 ? r.video_offset_ms / 1000 : 0,
    hasVideo: !!r.video,
    videoPending: !r.video && !!r.video_pending,
    callApp: r.call_app || '',
    callExe: r.call_exe || '',
    mode: r.compress_only ? 'compress' : r.compressed ? 'both' : 'transcribe',
    recording: !!r.in_progress,
    interrupted: !!r.interrupted,
    closedAtExit: !!r.closed_at_exit,
    status: r.in_progress ? 'recording' : r.error ? 'error' : 'done',
    error: r.error ? String(r.error) : undefined,
    progress: 100,
    model: r.model ? lastSegment(r.model) : activeModelLabel,
    lang: LANG_LABELS[r.lang] || 'Автоопределение',
    ai: r.ai || null,
    aiMode: 'transcript',
    speakers: speakersFrom(r.names),
    speakerCount: Array.isArray(r.names) ? r.names.length : 0,
    recognitionQuality: 'balanced',
    viewMode: 'solid',
    playing: false,
    playhead: 0,
    createdAt,
    updatedAt: r.updated_at ? r.updated_at * 1000 : createdAt,
    transcript: hasLines ? lines : null,
    visibleCount: lines.length,
    stage: hasLines ? 'labeled' : null,
    audioDuration: r.duration_sec != null ? durationLabel(r.duration_sec) : null,
    durationSec: r.duration_sec ?? null,
    transcribeTime: r.elapsed_sec != null ? durationLabel(r.elapsed_sec) : null,
    speedFactor: speedLabel(r.duration_sec, r.elapsed_sec),
    savedMd: r.saved_md ?? null,
    appMd: r.app_md ?? null,
    compressedPath: r.compressed ?? null,
    compressedBytes: r.compressed_bytes ?? null,
    compressedInfo: r.compressed_bytes != null ? sizeLabel(r.compressed_bytes) : null,
    compressSourceBytes: r.compressed_source_bytes ?? null,
    compressSourceInfo: r.compressed_source_bytes != null ? sizeLabel(r.compressed_source_bytes) : null,
    compressTech: r.compress_tech ?? null,
    compressSpeed: r.compress_speed != null ? Number(r.compress_speed).toFixed(1) + 'x реального времени' : null,
    compressDone: !!r.compressed,
    compressPct: r.compressed ? 100 : 0,
  };
}

const flag = (v, def) => {
  const x = v === undefined || v === null ? def : v;
  if (typeof x === 'boolean') return x;
  const n = Number(x);
  return Number.isFinite(n) ? n >= 0.5 : false;
};

function dig(obj, key) {
  let cur = obj;
  for (const part of key.split('.')) {
    if (cur == null || typeof cur !== 'object') return undefined;
    cur = cur[part];
  }
  return cur;
}

const oneOf = (v, list, def) => (list.includes(v) ? v : def);

// State fields filled from the settings file, the speaker settings and the integrations.
export function stateFromConfig(cfg, settings, integ) {
  const c = cfg || {};
  const get = (k) => dig(c, k);
  const text = (k, def = '') => {
    const v = get(k);
    return v == null ? def : String(v);
  };
  const mixer = (k) => {
    const v = Number(get(k));
    return get(k) != null && Number.isFinite(v) ? Math.round(Math.min(200, Math.max(0, v))) : 100;
  };
  const heightRaw = get('compression.height');
  const height = Number(heightRaw);
  const quality = { 480: '480', 720: '720', 1080: '1080', 2160: '4k' }[height] || '720';
  const dest = get('output.dest');
  const s = settings || {};
  const i = integ || {};
  return {
    onbPermsRestarted: !!get('onboarding.perms_restarted'),
    transcribeOn: flag(get('switches.transcription'), 1),
    compressOn: flag(get('switches.compression'), 0),
    diarizeOn: flag(get('switches.diarization'), 1),
    savedOn: flag(get('speakers.recognize_saved'), 1),
    telemetry: flag(get('telemetry.enabled'), 1),
    device: oneOf(get('model.device'), ['auto', 'gpu', 'cpu'], 'auto'),
    codec: oneOf(get('compression.codec'), ['h264', 'h265', 'av1'], 'h265'),
    nvenc: flag(get('compression.hardware'), 1),
    autoInstall: flag(get('update.auto'), 1),
    soundsOn: flag(get('sounds.enabled'), 1),
    mixerMic: mixer('mixer.mic'),
    mixerSys: mixer('mixer.sys'),
    bgAnimated: flag(get('ui.background_animation'), 1),
    qualityMode: heightRaw == null ? '720' : quality,
    qualityDef: heightRaw == null ? '720' : String(heightRaw),
    suffixTemplate: text('compression.suffix', '_compressed'),
    namingTemplate: text('output.naming', '{date} · {name}'),
    deleteSourceAfterSuccess: flag(get('output.delete_source_after_success'), 0),
    clusterThreshold: s.clarity,
    voiceThreshold: s.match_threshold,
    numSpeakers: s.num_speakers ?? 0,
    langMode: oneOf(get('language'), ['auto', 'ru', 'en'], 'auto'),
    settingsLang: oneOf(get('language'), ['auto', 'ru', 'en'], 'auto'),
    autostart: !!i.autostart,
    explorerMenu: !!i.context_menu,
    watchOn: !!i.watch_enabled,
    watchFolder: i.watch_folder || '',
    autostartMinimized: flag(get('ui.start_minimized'), 1),
    watchAction: oneOf(get('watch.action'), ['transcribe', 'both', 'compress'], 'transcribe'),
    obsidianOn: !!get('integrations.obsidian.enabled'),
    webhookOn: !!get('integrations.webhook.enabled'),
    notionOn: !!get('integrations.notion.enabled'),
    obsidianPath: text('integrations.obsidian.folder'),
    // The saved address stays in the program (it carries the scenario's secret); the field holds only a new one.
    webhookUrl: '',
    webhookUrlSaved: !!get('integrations.webhook.url_present'),
    notionUrl: text('integrations.notion.parent_page'),
    notionSecret: '',
    notionKeyPresent: !!get('integrations.notion.token_present'),
    notionKeyError: text('integrations.notion.token_error'),
    destMode: ['app', 'near', 'folder'].includes(dest) ? dest : flag(get('output.kb_enabled'), 0) ? 'folder' : 'app',
    destFolder: text('output.kb_folder'),
    aiOptTimestamps: flag(get('ai.summary.timestamps'), 1),
    aiOptSpeakers: flag(get('ai.summary.speakers'), 1),
    aiOptActions: flag(get('ai.summary.actions'), 0),
    aiOptAutostart: flag(get('ai.summary.autostart'), 0),
    aiOptSections: flag(get('ai.summary.sections'), 0),
    aiOptBullets: flag(get('ai.summary.bullets'), 0),
    aiOptLang: oneOf(get('ai.summary.lang'), ['ru', 'en', 'auto'], 'ru'),
  };
}

export function versionLine(v) {
  const parts = String(v || '').split('.');
  if (!parts[0]) return '';
  return parts.slice(0, 2).join('.');
}

class Backend {
  constructor(app) {
    this.app = app;
    const api = G.__VL__;
    this.api = api;
    this.invoke = (cmd, args) => (api ? api.core.invoke(cmd, args === undefined ? {} : args) : Promise.resolve(undefined));
    this.listen = (ev, fn) => (api ? api.event.listen(ev, fn) : Promise.resolve(() => {}));
    this.dialog = api && api.dialog;
    this.opener = api && api.opener;
    this.webview = api && api.webview && api.webview.getCurrentWebview();
    this._pendingModelRepo = null;
    this._historyCursor = null;
    this._historyLoading = false;
    this._headSyncing = false;
    this._headSyncAt = 0;
    this._historyWrites = new Map();
    this._hlsLoad = null;
    this._searchTimer = null;
    this._config = {};
  }

  get state() {
    return this.app.state;
  }

  set(patch) {
    this.app.setState(patch);
  }

  toastErr(prefix, err) {
    this.app.addError((prefix || '') + errText(err));
  }

  // --- subscriptions ------------------------------------------------------

  // Resolves once the native side holds every listener: from then on no event
  // is lost, a job that starts together with the window included.
  async subscribe() {
    const closeReady = (async () => {
      try {
        const onRequest = (p) =>
          this.app.onNativeCloseRequested(p.requestId, p.ask ?? null, Array.isArray(p.jobs) ? p.jobs : [], !!p.minimize);
        await this.listen('ui:close-requested', (e) => onRequest((e && e.payload) || {}));
        // A request made before this page (a reload mid-close) comes whole: what to ask included.
        const pending = await this.invoke('ui_close_pending');
        if (pending != null) onRequest(pending);
      } catch (err) {
        this.toastErr('Не удалось подготовить сохранение перед выходом: ', err);
      }
    })();
    const registered = [closeReady];
    const on = (name, fn) =>
      registered.push(this.listen(name, (e) => {
        try {
          fn((e && e.payload) || {});
        } catch (err) {
          console.warn(name, err);
        }
      }).catch(() => {}));
    const app = this.app;
    on('video:export', (p) => app.onVideoExport && app.onVideoExport(p));
    on('vst:edit', (p) => app.onVstEdit && app.onVstEdit(p));
    on('video:open_editor', () => app.openEditorRequest());
    on('video:one_file_ready', (p) => {
      if (!p.path) return;
      app.addToast('Готово: ролик записан', 'ok',
        { label: 'Открыть', onClick: () => this.historyOpen(p.key, 'video') },
        { label: 'Показать в папке', onClick: () => this.revealPath(p.path) });
    });
    on('youtube:login', (p) => app.onYoutubeLogin && app.onYoutubeLogin(p));
    on('history:error', (p) => app.addError(String(p.message || 'История не сохранилась')));
    on('job:log', (p) => app.addInfo(String(p.message || '')));
    on('app:notice', (p) => this.showNotice(p));
    on('recording:prefs', () => this.loadRecording());
    on('call:started', (p) => this.set({ callsRecording: true, callsVideo: !!p.video, callsApp: p.app || '', callsElapsed: 0, callsNote: '' }));
    on('call:warning', (p) => this.set({ callsNote: String((p && p.text) || '') }));
    on('call:state', (p) => this.set({ callsElapsed: p.elapsed_sec || 0 }));
    on('call:detected', (p) => this.set({ callsDetected: true, callsApp: p.app || '' }));
    on('call:gone', () => this.set({ callsDetected: false }));
    on('call:finished', () => this.set({ callsRecording: false, callsVideo: false, callsElapsed: 0, callsNote: '' }));
    on('navigate', (p) => this.navigate(p));
    on('window:reloaded', (p) => app.addError(String(p.text || '')));
    // A screen recording is not a call: its toast says what was saved.
    on('call:text_saved', (p) => app.addToast(p && p.call === false ? 'Расшифровка записи сохранена' : 'Расшифровка созвона сохранена'));
    on('call:error', (p) => app.addError('Созвоны: ' + String(p.message || '')));
    on('preview:progress', (p) => {
      if (p.file && p.file !== app._previewFile) return;
      this.set({ previewPct: Math.round((Number(p.pct) || 0) * 100) });
    });
    on('preview:ready', async (p) => {
      if (p.file && p.file !== app._previewFile) return;
      const src = await this.videoSrcFor(p.path, true);
      if (p.file && p.file !== app._previewFile) return;
      app.detachStream && app.detachStream();
      this.set({ previewPct: null, videoSrc: src, videoStream: '', videoPictureMissing: false, videoPlaybackFallback: false, videoIsPreviewCopy: true });
    });
    on('preview:error', (p) => {
      if (p.file && p.file !== app._previewFile) return;
      this.set({ previewPct: null });
      app.addError('Ролик не подготовился к просмотру: ' + String(p.message || ''));
    });
    on('update:checking', () => this.set({ updateStage: 'checking' }));
    on('update:none', () => {
      this.set({ updateStage: 'idle' });
      app.addToast('У вас последняя версия');
    });
    on('update:downloading', (p) => this.set({ updateStage: 'downloading', updateVersion: p.version, updateNotes: p.notes || '' }));
    on('update:ready', (p) => {
      const shown = this.state.updateStage === 'ready' && this.state.updateVersion === p.version;
      this.set({ updateStage: 'ready', updateVersion: p.version, updateNotes: p.notes || '' });
      if (!shown) app.addToast('Обновление v' + p.version + ' скачано — нажмите «Перезапустить»');
    });
    on('update:installing', (p) => {
      this.set({ updateStage: 'ready', updateVersion: p.version });
      app.addToast('Ставлю обновление v' + p.version + ' — программа перезапустится через несколько секунд');
    });
    on('update:error', (p) => {
      if (this.state.updateStage === 'checking' || this.state.updateStage === 'downloading') this.set({ updateStage: 'idle' });
      // On Linux the check only answers where updates come from: information, not a failure.
      if (p.message === SYSTEM_PACKAGES) app.addInfo('Обновления ' + SYSTEM_PACKAGES);
      else app.addError('Обновления: ' + String(p.message || ''));
    });
    on('ollama:pull', (p) => this.set({ ollamaPull: { model: p.model, pct: p.pct || 0, note: p.note || '', done: p.done || 0, total: p.total || 0 } }));
    on('ollama:pull-done', (p) => {
      this.set({ ollamaPull: null, ollamaBusy: '' });
      if (p.ok) app.addToast('Модель готова: ' + p.model);
      else app.addError(p.error || 'Скачать не удалось');
      this.loadOllamaCatalog();
      this.loadAi();
    });
    on('models:progress', (p) => this.onModelsProgress(p));
    on('models:done', (p) => this.onModelsDone(p));
    on('storage:area', (p) => {
      if (!p.area) return;
      this.set((s) => {
        const list = Array.isArray(s.storage) ? s.storage.filter((a) => a.id !== p.area.id) : [];
        const idx = Array.isArray(s.storage) ? s.storage.findIndex((a) => a.id === p.area.id) : -1;
        if (idx >= 0) list.splice(idx, 0, p.area);
        else list.push(p.area);
        return { storage: list, storageScanning: true };
      });
    });
    on('storage:done', (p) => this.set({ storage: p.areas || [], storageAt: p.at || 0, storageScanning: false }));
    on('bench:progress', (p) => this.set({ benchRunning: true, benchNow: p.label || '', benchIndex: (p.index || 0) + 1, benchTotal: p.total || 0 }));
    on('bench:row', (p) => this.set((s) => ({ benchRows: [...s.benchRows, p] })));
    on('bench:done', (p) => {
      this.set({ benchRunning: false, benchNow: '' });
      this.loadBench();
      if (!p.cancelled) app.addToast('Замер закончен');
    });
    for (const name of ['ai:progress', 'ai:delta', 'ai:done']) {
      on(name, (p) => {
        if (p.gen !== app._aiGen) return;
        if (name === 'ai:progress') app.onAiProgress(p);
        else if (name === 'ai:delta') app.pushAiDelta(p);
        else if (p.kind === 'edit' && p.ok) app.onAiEditDone(p);
        else app.finishAi(p);
      });
    }
    on('mic:level', (p) => app.onMicLevel(Number(p.level) || 0));
    on('sys:level', (p) => app.onSysLevel(Number(p.level) || 0));
    on('dictation:state', (p) => this.onDictationState(p));
    // Jobs and history.
    on('job:queued', (p) => this.upsertJob(p.key, p.name, { status: 'queued', queuedFrom: p.source || null }, 'queued'));
    // A link job starts again with the title yt-dlp found for its page.
    on('job:start', (p) => this.upsertJob(p.key, p.name,
      { status: 'processing', stage: 'loading', ...(isLinkKey(p.key) && p.name ? { name: p.name } : {}) }, p.source));
    on('job:mode', (p) =>
      app.updateJob(p.key, { mode: p.mode, progress: 0, backendStage: null, stageLabel: '', compressPct: 0, compressDone: false, compressCancelled: false }));
    on('job:stage', (p) => {
      const pct = (Number(p.pct) || 0) * 100;
      const patch = { backendStage: p.stage, stageLabel: p.note || STAGE_LABELS[p.stage] || '', progress: pct };
      if (p.stage === 'compress') patch.compressPct = pct;
      app.updateJob(p.key, patch);
    });
    on('job:words', (p) => {
      app.updateJob(p.key, (row) => {
        const lines = linesFromWords(p.words, row.stage === 'streaming' && Array.isArray(row.transcript) ? row.transcript : []);
        return { ...row, stage: 'streaming', transcript: lines, visibleCount: lines.length, progress: (Number(p.pct) || 0) * 100 };
      });
    });
    on('job:speakers', (p) => this.onSpeakers(p));
    on('job:done', (p) => this.onDone(p));
    on('job:saved', (p) => {
      app.onHistorySaved(p.key, p.created_at);
      this.noteHistoryChanged();
    });
    on('job:cancel-requested', (p) => {
      app.updateJob(p.key, { status: 'cancelling', updatedAt: Date.now() });
      app.addToast('Отмена запрошена');
    });
    on('job:cancelled', (p) => {
      this.set((s) => app.removeJobState(s, p.key));
      app.addToast('Задача отменена');
    });
    on('job:gone', (p) =>
      this.set((s) => ({ jobs: s.jobs.filter((j) => j.id !== p.key), activeJobId: s.activeJobId === p.key ? null : s.activeJobId })));
    on('job:error', (p) => {
      app.updateJob(p.key, (row) => ({
        ...row, status: 'error', error: p.message, errorCode: p.code || '', updatedAt: Date.now(), backendStage: null, stageLabel: '',
        saveState: row.saveState === 'pending' ? '' : row.saveState,
      }));
      app.addError(String(p.message || ''));
      this.noteFailuresTold(Date.now());
    });
    on('history:added', (p) => this.onHistoryAdded(p));
    on('history:removed', (p) => {
      if (!p.key) return;
      this.set((s) => ({ jobs: s.jobs.filter((j) => !sameSource(rowSource(j), p.key)) }));
      this.noteHistoryChanged();
    });
    // Entries the index held that no longer read (their rights taken away): counted apart, gone from the list.
    on('history:unreadable', (p) => {
      const keys = Array.isArray(p.keys) ? p.keys : [];
      this.set((s) => ({
        jobs: keys.length ? s.jobs.filter((j) => !keys.some((k) => sameSource(rowSource(j), k))) : s.jobs,
        historyTotal: Number(p.total) || 0,
        historyUnreadable: Number(p.unreadable) || 0,
      }));
    });
    on('call:line', (p) => this.onCallLine(p));
    if (typeof document !== 'undefined') {
      document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'visible') this.syncHistoryHead();
      });
      window.addEventListener('focus', () => {
        if (document.visibilityState !== 'hidden') this.syncHistoryHead();
      });
    }
    this._editorTimer = setTimeout(() => app.openEditorRequest(), 1500);
    if (app.loadVideoDefaults) app.loadVideoDefaults();
    this.invoke('video_export_status')
      .then((st) => {
        if (!st || !app.onVideoExport) return;
        for (const x of st.recent || []) app.onVideoExport(x, true);
        for (const x of st.queued || []) app.onVideoExport(x, true);
        if (st.current) app.onVideoExport(st.current, true);
      })
      .catch(() => {});
    const nav = G.__VL_NAV;
    if (nav && nav.screen) {
      G.__VL_NAV = null;
      this.navigate(nav);
    }
    // The page was loaded again after the process that showed it had ended.
    const reloaded = G.__VL_RELOADED;
    if (reloaded && reloaded.text) {
      app.addError(String(reloaded.text));
      app.returnToPlace(keptPlace());
    }
    this.installDrop();
    await Promise.all(registered);
  }

  navigate(p) {
    if (!p || !p.screen) return;
    this.set({ screen: p.screen });
    if (p.screen === 'settings' && p.page) this.app.selectSettingsPage(p.page);
  }

  installDrop() {
    const handle = (type, paths) => {
      const wizard = this.state.onboardingOpen;
      if (type === 'enter' || type === 'over') {
        const want = Array.isArray(paths) ? paths.length > 0 : true;
        if (want && !wizard && !this.state.dragOver) this.set({ dragOver: true });
      } else if (type === 'leave') {
        if (!wizard && this.state.dragOver) this.set({ dragOver: false });
      } else if (type === 'drop') {
        if (this.state.dragOver) this.set({ dragOver: false });
        if (wizard) {
          this.app.addToast('Сначала закончите настройку — потом добавим файлы', 'info');
          return;
        }
        if (Array.isArray(paths) && paths.length) this.enqueue(paths);
      }
    };
    if (this.webview && this.webview.onDragDropEvent) {
      this.webview.onDragDropEvent((e) => {
        const p = (e && e.payload) || {};
        handle(p.type, p.paths);
      });
    }
  }

  // --- initial load ---------------------------------------------------------

  // How the program's views are drawn; null when it cannot tell.
  loadRenderFacts() {
    this.invoke('render_facts')
      .then((facts) => {
        document.documentElement.toggleAttribute('data-soft-gl', !!(facts && facts.software));
        this.set({ renderFacts: facts || null });
      })
      .catch(() => this.set({ renderFacts: null }));
  }

  async loadInitial() {
    const app = this.app;
    this.loadRenderFacts();
    // The newest rows are asked for at once and shown as soon as they come
    // with the models (a row without its own names the active one): a click
    // on History as soon as the rail shows needs them, and the settings below
    // take longer to come.
    const firstPage = this.invoke('history_page', { before: null });
    firstPage.catch(() => {});
    const modelList = this.invoke('list_models');
    modelList
      .catch(() => null)
      .then((list) => {
        if (Array.isArray(list)) this.set({ backendModels: list });
        this.loadHistoryPage(true, firstPage);
      });
    let cfg, settings, integ, models, status, version, speakers, platform;
    try {
      [cfg, settings, integ, models, status, version, speakers, platform] = await Promise.all([
        this.invoke('get_config'),
        this.invoke('get_settings'),
        this.invoke('get_integrations'),
        modelList,
        this.invoke('models_status'),
        this.invoke('app_version').catch(() => ''),
        this.invoke('list_speakers').catch((err) => {
          this.set({ savedSpeakersError: errText(err) });
          return [];
        }),
        this.invoke('platform_info').catch(() => null),
      ]);
    } catch (err) {
      this.toastErr('Не удалось загрузить настройки: ', err);
      this.loadSideSnapshots();
      return;
    }
    this._config = cfg || {};
    this.loadSideSnapshots();
    if (version) this.set({ appVersion: version });
    if (platform) {
      const patch = { platform };
      if (platform.calls === false && this.state.settingsPage === 'calls') patch.settingsPage = 'general';
      this.set(patch);
    }
    const tokenError = dig(this._config, 'integrations.notion.token_error');
    if (tokenError) app.addError(String(tokenError));
    this.set({
      ...stateFromConfig(this._config, settings, integ),
      backendModels: Array.isArray(models) ? models : [],
      savedSpeakers: Array.isArray(speakers) ? speakers : [],
      componentsStatus: status ?? null,
    });
    app.scheduleMeasureSeg && app.scheduleMeasureSeg();
    if (PLANS_TAB) this.loadPlanVotes();
    this.loadBench();
    const onb = await this.invoke('onboarding_status').catch(() => null);
    if (onb) this.set({ onboarding: onb, onboardingOpen: !!onb.needed });
    const needed = !!(onb && onb.needed);
    this.showNotesOnUpgrade(version, needed);
    this.offerNewAsr(models, needed);
    if (needed) {
      this.loadHardware();
      this.loadOllamaCatalog();
      this.set({
        onbFeatures: {
          dict: flag(dig(this._config, 'dictation.enabled'), 0),
          calls: flag(dig(this._config, 'calls.enabled'), 0),
          ai: flag(dig(this._config, 'ai.enabled'), 0),
        },
      });
      return;
    }
    if (status && (!status.asr || !status.diar || !status.ffmpeg)) {
      app.addToast('Компоненты обработки не готовы — начинаю загрузку…', 'info');
      this.invoke('download_models').catch((err) => {
        const t = errText(err);
        if (!t.includes('другая модель уже скачивается')) this.set({ componentError: t });
      });
    }
  }

  loadSideSnapshots() {
    this.invoke('queue_snapshot')
      .then((snap) => {
        if (!snap) return;
        for (const p of snap.pending || []) this.upsertJob(p.key, p.name, { status: 'queued' }, 'queued');
        if (snap.active) this.upsertJob(snap.active.key, snap.active.name, { status: 'processing', stage: 'loading' }, 'queued');
        this.showEarlierFailures(snap.failed);
      })
      .catch(() => {});
    this.loadDictation();
    this.loadCalls();
    this.invoke('list_permissions').then((p) => Array.isArray(p) && this.set({ permissions: p })).catch(() => {});
    this.loadAi();
    this.resumeAi();
    this.invoke('app_notices').then((list) => (Array.isArray(list) ? list : []).forEach((n) => this.showNotice(n))).catch(() => {});
  }

  // What the start found and the user must see (a damaged queue, the files taken up again): each notice once, whether
  // it came as an event or in the list a page asks for at its load.
  showNotice(n) {
    const id = n && Number(n.id);
    if (!id || !n.text) return;
    this._noticesShown = this._noticesShown || new Set();
    if (this._noticesShown.has(id)) return;
    this._noticesShown.add(id);
    if (n.warning) this.app.addWarn(String(n.text));
    else this.app.addInfo(String(n.text));
  }

  // Jobs that failed while no page was loaded (the window in the tray): each
  // becomes an error row, and those no earlier page was told of a toast.
  showEarlierFailures(failed) {
    const list = Array.isArray(failed) ? failed : [];
    let told = 0;
    try {
      told = Number(localStorage.getItem(FAILURES_TOLD_KEY)) || 0;
    } catch {
      /* no storage: tell every one */
    }
    for (const f of list) {
      this.upsertJob(f.key, f.name, { status: 'error', error: f.message, errorCode: f.code || '', updatedAt: f.at || Date.now() }, 'queued');
      if (!(f.at > told)) continue;
      this.app.addError(f.name ? f.name + ': ' + f.message : f.message);
    }
    this.noteFailuresTold(list.reduce((m, f) => Math.max(m, Number(f.at) || 0), told));
  }

  noteFailuresTold(at) {
    try {
      if (at > (Number(localStorage.getItem(FAILURES_TOLD_KEY)) || 0)) localStorage.setItem(FAILURES_TOLD_KEY, String(at));
    } catch {
      /* no storage */
    }
  }

  async syncUpdateStatus() {
    try {
      const st = await this.invoke('get_update_status');
      if (!st || !['checking', 'downloading', 'ready'].includes(st.stage)) return;
      const already = this.state.updateStage === 'ready' && this.state.updateVersion === st.version;
      this.set({ updateStage: st.stage, updateVersion: st.version || '', updateNotes: st.notes || '' });
      if (st.stage === 'ready' && !already) this.app.addToast('Обновление v' + st.version + ' скачано — нажмите «Перезапустить»');
    } catch {
      /* the update status is only a hint */
    }
  }

  showNotesOnUpgrade(version, wizardNeeded) {
    const line = versionLine(version);
    if (!line) return;
    const seen = dig(this._config, 'ui.notes_seen');
    if (seen === line) return;
    if (!wizardNeeded) {
      setTimeout(() => {
        const notes = (this.app.vals && this.app.vals.newsList) || [];
        const first = notes.find((n) => /^v\d+\.\d+\.\d+$/.test(n.version));
        if (first && versionLine(first.version.slice(1)) === line) this.set({ patchnotesOpen: true, patchnotesTab: 'news' });
      }, 900);
    }
    this.setConfig('ui.notes_seen', line);
  }

  offerNewAsr(models, wizardNeeded) {
    if (wizardNeeded || dig(this._config, 'ui.asr_v4_dismissed')) return;
    const list = Array.isArray(models) ? models : [];
    const active = list.find((m) => m.active);
    const newer = list.find((m) => /gigaam/i.test(m.repo || '') && /rnnt/i.test(m.repo || ''));
    if (active && /gigaam-v3/i.test(active.repo || '') && newer && !newer.downloaded) this.set({ asrOfferRepo: newer.repo });
  }

  dismissAsrOffer() {
    this.setConfig('ui.asr_v4_dismissed', true);
    this.set({ asrOfferRepo: null });
  }

  // --- downloads --------------------------------------------------------------

  onModelsProgress(p) {
    // A download that pauses before another attempt: nothing arrives until it
    // starts again, so the figures stay where they were and say it waits.
    if (p.retry_in != null) {
      this.set((s) => {
        const patch = {};
        if (this._pendingModelRepo) patch.modelDownloading = this._pendingModelRepo;
        else patch.toolDownload = { ...(s.toolDownload || { name: p.file || 'компоненты', pct: 0, determinate: false }), waiting: true };
        if (p.part) patch.onbDlParts = { ...s.onbDlParts, [p.part]: { pct: 0, ...(s.onbDlParts || {})[p.part], waiting: true } };
        return patch;
      });
      return;
    }
    const pct = p.total > 0 ? ((Number(p.done) || 0) / p.total) * 100 : 0;
    const patch = {};
    if (this._pendingModelRepo) {
      patch.modelDownloading = this._pendingModelRepo;
      patch.modelDownloadProgress = pct;
    } else {
      patch.toolDownload = { name: p.file || 'компоненты', pct, determinate: p.total > 0 };
      patch.componentError = '';
    }
    this.set((s) => {
      if (!p.part) return patch;
      // One download runs at a time: the one that reports now is not waiting, nor is any other.
      const parts = {};
      for (const [k, v] of Object.entries(s.onbDlParts || {})) parts[k] = v && v.waiting ? { ...v, waiting: false } : v;
      return { ...patch, onbDlParts: { ...parts, [p.part]: p.failed ? { failed: true, pct: 0 } : { pct, determinate: p.total > 0 } } };
    });
  }

  onModelsDone(p) {
    const button = this._pendingModelRepo;
    this._pendingModelRepo = null;
    const failed = !p.ok;
    this.set({
      modelDownloading: null,
      modelDownloadProgress: 0,
      toolDownload: null,
      componentError: failed && !button ? p.error || 'Неизвестная ошибка загрузки' : '',
    });
    const status = this.refreshComponentStatus();
    this.app.onbDownloadFinished(p);
    if (p.ok) {
      this._componentFailureTold = false;
      if (p.repo) {
        const entry = this.state.backendModels.find((m) => m.repo === p.repo);
        const name = entry ? shortLabelFromEntry(entry) : lastSegment(p.repo);
        this.app.addToast('Модель «' + name + '» готова');
      } else this.app.addToast('Компоненты обработки готовы');
      this.refreshModels();
    } else if (button) {
      // The native text with its addresses is in the log; the user gets the sentence.
      const entry = this.state.backendModels.find((m) => m.repo === button);
      this.app.addError('Модель «' + (entry ? shortLabelFromEntry(entry) : lastSegment(button)) + '» не скачалась — подробности в журнале.');
    } else if (!this._componentFailureTold) {
      // Said once until a download succeeds: a queued file makes the native side try again every half minute.
      this._componentFailureTold = true;
      status.then(() => {
        const failure = componentFailure(this.state);
        if (failure) this.app.addError(failure.sentence);
      });
    }
  }

  // --- queue and links -------------------------------------------------------

  enqueue(paths) {
    return this.invoke('enqueue_paths', { paths }).catch((err) => this.toastErr('', err));
  }

  cancelJob(id) {
    return this.invoke('cancel_job', { file: id }).catch(() => '');
  }

  onSend() {
    const text = String(this.state.linkText || '').trim();
    if (/^https?:\/\//i.test(text)) {
      this.set({ linkText: '', sent: true, openPop: null, anchorPop: null });
      setTimeout(() => this.set({ sent: false }), 1400);
      this.queueLink(text);
    } else if (localPathOf(text)) {
      // The native side checks it as it checks a dropped file.
      this.invoke('enqueue_paths', { paths: [localPathOf(text)] }).then(() => {
        this.set({ linkText: '', sent: true });
        setTimeout(() => this.set({ sent: false }), 1400);
      }, (err) => this.toastErr('', err));
    } else if (text) {
      this.app.addError('Это не похоже на ссылку — вставьте адрес http(s) или выберите файл');
    } else {
      this.pickFiles();
    }
  }

  queueLink(url) {
    const key = linkKey(url);
    this.upsertJob(key, linkTitle(key), { status: 'queued' });
    this.invoke('transcribe_url', { url }).catch((err) => this.toastErr('Ссылка: ', err));
  }

  retryUrl(url) {
    this.queueLink(url);
  }

  youtubeLogin() {
    this.invoke('youtube_login').catch((err) => this.toastErr('Вход в YouTube: ', err));
  }

  async pickFiles() {
    if (!this.dialog) return;
    try {
      const picked = await this.dialog.open({ multiple: true, filters: [{ name: 'Медиа', extensions: MEDIA_EXTS }] });
      const list = Array.isArray(picked) ? picked : picked ? [picked] : [];
      if (list.length) this.enqueue(list);
    } catch (err) {
      this.toastErr('Выбор файлов: ', err);
    }
  }

  async pickFolder(assign) {
    if (!this.dialog) return;
    try {
      const p = await this.dialog.open({ directory: true });
      if (p) assign(p);
    } catch (err) {
      this.toastErr('Выбор папки: ', err);
    }
  }

  async pickExe(assign) {
    if (!this.dialog) return;
    try {
      // Program files here carry no extension of their own: any file may be one.
      const p = await this.dialog.open({ multiple: false });
      if (!p) return;
      const id = await this.invoke('call_app_id_for_path', { path: p });
      if (id) assign(id);
    } catch (err) {
      this.toastErr('Выбор программы: ', err);
    }
  }

  async pickOne(name, extensions) {
    if (!this.dialog) return null;
    try {
      const p = await this.dialog.open({ filters: [{ name, extensions }] });
      return p || null;
    } catch {
      return null;
    }
  }

  pickImage() {
    return this.pickOne('Картинки', ['png', 'jpg', 'jpeg', 'webp', 'bmp']);
  }

  pickAudio() {
    return this.pickOne('Звук', ['mp3', 'm4a', 'aac', 'wav', 'ogg', 'flac', 'opus']);
  }

  async pickBugScreens() {
    if (!this.dialog) return [];
    try {
      const p = await this.dialog.open({ multiple: true, filters: [{ name: 'Изображения', extensions: ['png', 'jpg', 'jpeg', 'webp', 'bmp'] }] });
      return Array.isArray(p) ? p : p ? [p] : [];
    } catch (err) {
      this.toastErr('Выбор скриншотов: ', err);
      return [];
    }
  }

  // --- transcripts and history records ---------------------------------------

  keyOf(job) {
    return job ? job.baseKey || job.file || job.id : '';
  }

  async renameSpeakerCommit(job, idx, name) {
    const n = String(name || '').trim();
    if (!n || !job) return;
    try {
      const count = Number(await this.invoke('rename_speaker', { file: this.keyOf(job), speaker: idx, name: n })) || 0;
      if (count > 0) this.app.addToast('Голос «' + n + '» запомнен и узнан ещё в ' + plural(count, 'записи', 'записях', 'записях'));
      else this.app.addToast('Голос «' + n + '» запомнен');
      this.setJobVoiceError(job.id, '');
      this.refreshSpeakers();
      if (count > 0) this.loadHistoryPage(true);
    } catch (err) {
      this.setJobVoiceError(job.id, errText(err));
      this.toastErr('', err);
    }
  }

  // The record's line under the editor says when a name was kept but its voice was not.
  setJobVoiceError(id, voiceError) {
    this.app.setState((st) => (st.jobs.some((j) => j.id === id) ? { jobs: st.jobs.map((j) => (j.id === id ? { ...j, voiceError } : j)) } : null));
  }

  // With a model, that model recognises this one run; the chosen model of
  // the settings stays as it is.
  regenerate(job, model) {
    const args = { file: job.file || job.id };
    if (model) args.model = model;
    return this.invoke('regenerate', args)
      .then(() => this.app.addToast('Перегенерация запущена'))
      .catch((err) => this.toastErr('', err));
  }

  rediarize(job) {
    return this.invoke('rediarize', { file: job.file || job.id, numSpeakers: job.numSpeakers || 0 })
      .then((full) => this.app.addToast(full === true ? 'Данные распознавания не сохранились — запускаю полную переобработку' : 'Переопределяю спикеров…'))
      .catch((err) => this.toastErr('', err));
  }

  regenerateWithModel(job, repo) {
    return this.regenerate(job, repo);
  }

  renameHistory(job, titleText) {
    return this.invoke('rename_history', { key: this.keyOf(job), createdAt: job.histTs ?? null, title: String(titleText ?? '') });
  }

  deleteHistory(job, withVideo) {
    if (!job) return Promise.resolve(false);
    return this.invoke('delete_history', { key: this.keyOf(job), createdAt: job.histTs ?? null, withVideo: !!withVideo });
  }

  historyFiles(key) {
    return this.invoke('history_files', { key });
  }

  historyOpen(key, what) {
    return this.invoke('history_open', { key, what }).catch((err) => this.toastErr('', err));
  }

  historyReveal(key, what) {
    return this.invoke('history_reveal', { key, what }).catch((err) => this.toastErr('', err));
  }

  revealPath(p) {
    if (!this.opener) return Promise.resolve();
    return this.opener.revealItemInDir(p).catch((err) => this.toastErr('', err));
  }

  // --- speakers -----------------------------------------------------------------

  refreshSpeakers() {
    return this.invoke('list_speakers')
      .then((l) => this.set({ savedSpeakers: Array.isArray(l) ? l : [], savedSpeakersError: '' }))
      .catch((err) => this.set({ savedSpeakersError: errText(err) }));
  }

  async renameSavedSpeaker(oldName, newName) {
    const next = String(newName || '').trim();
    if (!next || next === oldName) return;
    try {
      const n = Number(await this.invoke('rename_saved_speaker', { oldName, newName: next })) || 0;
      this.app.addToast(n > 0 ? 'Голос переименован, имя заменено в ' + plural(n, 'записи', 'записях', 'записях') : 'Голос переименован');
      const same = (x) => String(x || '').trim().toLowerCase() === String(oldName || '').trim().toLowerCase();
      this.set((s) => ({
        jobs: s.jobs.map((j) =>
          Array.isArray(j.speakers) && j.speakers.some((sp) => same(sp.name))
            ? { ...j, speakers: j.speakers.map((sp) => (same(sp.name) ? { ...sp, name: next } : sp)) }
            : j),
        speakerOpenNames: (s.speakerOpenNames || []).map((x) => (same(x) ? next : x)),
      }));
      this.refreshSpeakers();
    } catch (err) {
      this.toastErr('', err);
    }
  }

  deleteSavedSpeaker(name) {
    this.app.askConfirm({
      title: 'Удалить сохранённый голос?',
      text: '«' + name + '» больше не будет узнаваться в новых записях. Уже готовые расшифровки не изменятся.',
      confirmLabel: 'Удалить',
      danger: true,
      onConfirm: async () => {
        try {
          await this.invoke('delete_saved_speaker', { name });
          this.app.addToast('Голос удалён');
          this.refreshSpeakers();
        } catch (err) {
          this.toastErr('', err);
        }
      },
    });
  }

  // --- models and components ---------------------------------------------------

  refreshModels() {
    return this.invoke('list_models')
      .then((l) => Array.isArray(l) && this.set({ backendModels: l }))
      .catch(() => {});
  }

  refreshComponentStatus() {
    return this.invoke('models_status')
      .then((st) => this.set({ componentsStatus: st ?? null }))
      .catch(() => {});
  }

  downloadModel(repo) {
    if (this._pendingModelRepo) {
      this.app.addToast('Дождитесь окончания текущей загрузки модели', 'info');
      return;
    }
    this._pendingModelRepo = repo;
    this.set({ modelDownloading: repo, modelDownloadProgress: 0 });
    this.invoke('download_model', { repo }).catch((err) => {
      this._pendingModelRepo = null;
      this.set({ modelDownloading: null });
      this.toastErr('', err);
    });
  }

  retryComponents() {
    this.set({ componentError: '' });
    this.invoke('download_models').catch((err) => {
      const t = errText(err);
      if (!t.includes('другая модель уже скачивается')) this.set({ componentError: t });
    });
  }

  selectModel(repo) {
    this.setConfig('model.asr_model', repo);
    this.set((s) => ({ backendModels: s.backendModels.map((m) => ({ ...m, active: m.repo === repo })) }));
  }

  deleteModel(repo) {
    return this.invoke('delete_model', { repo })
      .then(() => {
        this.app.addToast('Модель удалена');
        this.refreshModels();
      })
      .catch((err) => this.toastErr('', err));
  }

  activeModelShortLabel() {
    const active = (this.state.backendModels || []).find((m) => m.active);
    return active ? shortLabelFromEntry(active) : 'Parakeet v3';
  }

  // --- settings write-through ---------------------------------------------------

  setConfig(key, value) {
    return this.invoke('set_config_value', { key, value }).then(
      () => undefined,
      (err) => this.refused(err),
    );
  }

  setSetting(key, value) {
    return this.invoke('set_setting', { key, value }).catch((err) => this.refused(err));
  }

  // A refused save is told (once while the same refusal shows: the wizard
  // writes several switches at once), and the controls show again what is saved.
  async refused(err) {
    const text = errText(err);
    if (!(this.app.state.toasts || []).some((t) => t.kind === 'err' && t.text === text && !t.leaving)) this.toastErr('', err);
    try {
      const [cfg, settings, integ] = await Promise.all([this.invoke('get_config'), this.invoke('get_settings'), this.invoke('get_integrations')]);
      this._config = cfg || {};
      this.set(stateFromConfig(this._config, settings, integ));
    } catch {
      /* the refusal is told already */
    }
  }

  setAutostart(v) {
    return this.invoke('set_autostart', { enabled: v }).catch((err) => {
      this.set({ autostart: !v });
      this.toastErr('Автозапуск: ', err);
    });
  }

  setContextMenu(v) {
    return this.invoke('set_context_menu', { enabled: v }).catch((err) => {
      this.set({ explorerMenu: !v });
      this.toastErr('Меню файлового менеджера: ', err);
    });
  }

  setWatchFolder(folder) {
    return this.invoke('set_watch_folder', { folder }).catch((err) => this.toastErr('', err));
  }

  setWatchEnabled(enabled) {
    return this.invoke('set_watch_enabled', { enabled }).catch((err) => this.toastErr('', err));
  }

  setCompression(on, height) {
    return this.invoke('set_compression', { value: on, height: height || null }).catch((err) => this.app.addToast(errText(err, 140), 'err'));
  }

  resetConfig() {
    return this.invoke('reset_config')
      .then(() => {
        this.app.addToast('Настройки сброшены');
        return this.loadInitial();
      })
      .catch((err) => this.toastErr('', err));
  }

  openDataDir() {
    return this.invoke('open_data_dir').catch((err) => this.toastErr('', err));
  }

  // --- dictation, hot keys, calls -------------------------------------------------

  applyDictationStatus(st, announce = ['dictate']) {
    if (!st) return;
    this.set((s) => ({
      dictationOn: !!st.enabled,
      dictationLiveInsert: !!st.live_insert,
      dictationClipboard: st.clipboard !== false,
      dictationMode: st.mode || 'hybrid',
      dictationCommands: !!st.commands,
      dictationHotkey: st.hotkey || 'ctrl+shift+space',
      hotkeyBindings: st.hotkeys || {},
      hotkeyDefaults: st.hotkey_defaults || s.hotkeyDefaults,
      dictationFailures: st.failures || {},
      dictationModel: st.model || '',
      dictationDevice: st.device || '',
      dictationModelReady: st.model_ready !== false,
    }));
    const failures = st.failures || {};
    for (const a of announce) {
      if (failures[a]) this.app.addError('Горячая клавиша: ' + this.app.hotkeyFailureText(failures[a]));
    }
  }

  loadDictation() {
    return this.invoke('dictation_status').then((st) => this.applyDictationStatus(st, [])).catch(() => {});
  }

  applyCallsStatus(st) {
    if (!st) return;
    this.set({
      callsOn: !!st.enabled,
      callsVideoRules: st.video_rules !== false,
      callsTrigger: st.trigger || 'ask',
      callsKnownApps: Array.isArray(st.known_apps) ? st.known_apps : [],
      callsRecording: !!st.recording,
      callsVideo: !!st.recording && !!st.mode && st.mode !== 'audio',
      callsApp: st.app || '',
      callsElapsed: st.elapsed_sec || 0,
      callsNote: st.recording && st.note && st.note.text ? String(st.note.text) : '',
      callsDetected: !!st.detected,
      callsIndicator: st.indicator || 'float',
      callsAppAudioOnly: !!st.app_audio_only,
      callsCleanMic: st.clean_mic !== false,
      liveFilters: st.live_filters,
    });
  }

  loadCalls() {
    return this.invoke('calls_status').then((st) => this.applyCallsStatus(st)).catch(() => {});
  }

  callsStart() {
    return this.invoke('calls_start', { appName: null }).catch((err) => this.toastErr('Запись созвона: ', err));
  }

  callsStop() {
    return this.invoke('calls_stop').catch(() => {});
  }

  ensureIcons(exes) {
    const have = this.state.appIcons || {};
    const want = [...new Set((exes || []).filter((x) => x && !(x in have)))];
    if (!want.length) return;
    this.set((s) => {
      const next = { ...s.appIcons };
      for (const x of want) next[x] = '';
      return { appIcons: next };
    });
    this.invoke('app_icons', { exes: want })
      .then((ans) => {
        if (ans && typeof ans === 'object') this.set((s) => ({ appIcons: { ...s.appIcons, ...ans } }));
      })
      .catch(() => {});
  }

  // --- recording ----------------------------------------------------------------

  async loadRecording() {
    const cams = await this.invoke('camera_devices', {}).catch(() => ({ devices: [], picked: '' }));
    // A refusal keeps the last answer and its reason, so the page tells why instead of waiting forever.
    const info = await this.invoke('recording_info').then((i) => ({ recInfo: i, recInfoError: '' }), (err) => ({ recInfoError: errText(err, 200) || 'нет ответа' }));
    this.set({ recCameras: cams, ...info });
    return info.recInfo || null;
  }

  setRecCamera(on) {
    this.set((s) => ({ recInfo: s.recInfo ? { ...s.recInfo, camera: on } : s.recInfo }));
    return this.invoke('capture_set', { key: 'camera', on }).catch((err) => this.toastErr('', err)).then(() => this.loadRecording());
  }

  setRecCameraDevice(name) {
    return this.invoke('rec_set_camera', { name }).catch((err) => this.toastErr('', err)).then(() => this.loadRecording());
  }

  recordingOpenDir() {
    return this.invoke('recording_open_dir').catch((err) => this.toastErr('', err));
  }

  recStartScreen(monitor) {
    return this.invoke('rec_start_screen', monitor != null ? { monitor } : {}).catch(() => {});
  }

  recMonitors() {
    return this.invoke('rec_monitors').then((l) => (Array.isArray(l) ? l : []), () => []);
  }

  recWindows() {
    return this.invoke('rec_windows').then((l) => (Array.isArray(l) ? l : []), () => []);
  }

  captureOpen() {
    return this.invoke('capture_open').catch(() => {});
  }

  recShowPick() {
    return this.invoke('rec_show_pick').catch(() => {});
  }

  recShowRegion() {
    return this.invoke('rec_show_region').catch(() => {});
  }

  recStartWindow(hwnd, pid) {
    return this.invoke('rec_start_window', { hwnd, pid }).catch(() => {});
  }

  setCallRule(exes, rule) {
    return this.invoke('set_call_rule', { exes, rule }).then((st) => this.applyCallsStatus(st)).catch((err) => this.toastErr('', err));
  }

  removeCallApp(exes) {
    return this.invoke('remove_call_app', { exes }).then((st) => this.applyCallsStatus(st)).catch((err) => this.toastErr('', err));
  }

  async setCallsEnabled(enabled) {
    try {
      this.applyCallsStatus(await this.invoke('set_calls_enabled', { enabled }));
    } catch (err) {
      this.set({ callsOn: !enabled });
      this.toastErr('Созвоны: ', err);
    }
  }

  async loadMicProcesses() {
    try {
      const list = await this.invoke('calls_mic_processes');
      const rows = Array.isArray(list) ? list : [];
      this.ensureIcons(rows.map((r) => r && r.exe));
      this.set({ callsMicProcesses: rows });
    } catch {
      this.set({ callsMicProcesses: [] });
    }
  }

  async setDictationEnabled(enabled) {
    try {
      const st = await this.invoke('set_dictation_enabled', { enabled });
      this.applyDictationStatus(st);
      if (enabled && st && st.model_ready === false) this.app.addError('Модель распознавания не скачана — загрузите её в разделе «Локальные модели»');
    } catch (err) {
      this.set({ dictationOn: !enabled });
      this.toastErr('Диктовка: ', err);
    }
  }

  // True once the native side bound the key for that action, false when it
  // answered with that action's failure, null without an answer.
  setHotkey(which, combo) {
    return this.invoke('set_hotkey', { which, combo })
      .then((st) => {
        this.applyDictationStatus(st, [which]);
        return !!st && !(st.failures || {})[which];
      })
      .catch((err) => {
        this.toastErr('Горячая клавиша: ', err);
        return null;
      });
  }

  startChatDictation() {
    return this.invoke('dictation_start_in_app').catch((err) => {
      this.set({ chatMicOn: false });
      this.app.addError(err && err.message ? err.message : errText(err));
    });
  }

  stopChatDictation() {
    return this.invoke('dictation_stop').catch(() => {});
  }

  // --- storage page ------------------------------------------------------------------

  async loadStorage() {
    try {
      const ans = await this.invoke('storage_quick');
      this.set({
        storage: Array.isArray(ans && ans.areas) ? ans.areas : Array.isArray(ans) ? ans : [],
        storageAt: (ans && ans.at) || 0,
        storageOff: Array.isArray(ans && ans.off) ? ans.off : [],
        storageKnown: Array.isArray(ans && ans.known) ? ans.known : [],
        storageScanning: !!(ans && ans.scanning),
      });
      return ans;
    } catch {
      return null;
    }
  }

  storageScan() {
    this.set({ storageScanning: true });
    return this.invoke('storage_scan').catch((err) => {
      this.set({ storageScanning: false });
      if (!errText(err).includes('уже идёт')) this.toastErr('', err);
    });
  }

  storageOpen(id) {
    return this.invoke('storage_open', { id }).catch((err) => this.toastErr('', err));
  }

  async storageClear(id) {
    this.set({ storageBusy: id });
    try {
      const freed = Number(await this.invoke('storage_clear', { id })) || 0;
      this.app.addToast(freed > 0 ? 'Освободилось ' + sizeLabel(freed) : 'Чистить было нечего');
      this.set({ storageBusy: '' });
      this.storageScan();
    } catch (err) {
      this.set({ storageBusy: '' });
      this.toastErr('', err);
    }
  }

  // --- benchmark, first run, monitors --------------------------------------------------

  benchRun(repos) {
    this.set({ benchRows: [], benchRunning: true, benchNow: '', benchError: '' });
    return this.invoke('bench_run', { repos }).catch((err) => this.set({ benchRunning: false, benchError: errText(err) }));
  }

  benchCancel() {
    return this.invoke('bench_cancel').catch(() => {});
  }

  loadOnboarding() {
    return this.invoke('onboarding_status')
      .then((o) => this.set({ onboarding: o ?? null, onboardingOpen: !!(o && o.needed) }))
      .catch(() => {});
  }

  micDevices() { return this.invoke('mic_devices'); }
  micMonitorStart() { return this.invoke('mic_monitor_start'); }
  sysMonitorStart() { return this.invoke('sys_monitor_start'); }
  micMonitorStop() { return this.invoke('mic_monitor_stop').catch(() => {}); }
  sysMonitorStop() { return this.invoke('sys_monitor_stop').catch(() => {}); }
  finishOnboarding() { return this.invoke('onboarding_finish'); }

  skipOnboarding() {
    return this.invoke('onboarding_skip')
      .then(() => this.set((s) => ({ onboarding: { ...(s.onboarding || {}), needed: false } })))
      .catch(() => {});
  }

  restartOnboarding() {
    return this.invoke('onboarding_restart').then(() => this.loadOnboarding()).catch((err) => this.toastErr('', err));
  }

  loadPermissions() {
    return this.invoke('list_permissions').then((p) => Array.isArray(p) && this.set({ permissions: p })).catch(() => {});
  }

  requestPermission(id) {
    return this.invoke('request_permission', { id })
      .catch((err) => this.toastErr('', err))
      .then(() => setTimeout(() => this.loadPermissions(), 1500));
  }

  restartApp() {
    return this.invoke('restart_app').catch((err) => this.toastErr('', err));
  }

  // --- language models ---------------------------------------------------------------------

  wakeOllama() {
    return this.invoke('ollama_wake').catch((err) => ({ reachable: false, started: false, error: errText(err, 240) }));
  }

  pullOllamaModel(model) {
    this.set({ ollamaBusy: model, ollamaPull: { model, pct: 0, note: 'Начинаю…' } });
    return this.invoke('ollama_pull', { model }).catch((err) => {
      this.set({ ollamaBusy: '', ollamaPull: null });
      this.toastErr('', err);
    });
  }

  removeOllamaModel(model) {
    this.set({ ollamaBusy: model });
    return this.invoke('ollama_remove', { model })
      .then(() => this.app.addToast('Модель удалена'))
      .catch((err) => this.toastErr('', err))
      .finally(() => {
        this.set({ ollamaBusy: '' });
        this.loadOllamaCatalog();
      });
  }

  // A page rebuilt during a request follows it again: the request's events
  // count from the answer on, whether or not the AI handlers are read yet.
  resumeAi() {
    return this.invoke('ai_status').then((r) => {
      if (!r || !r.running) return;
      this.app._aiGen = r.gen;
      this.app.followAi(r);
    }).catch(() => {});
  }
  aiListModels(provider, baseUrl) { return this.invoke('ai_list_models', { provider, baseUrl: baseUrl || null }); }
  aiTest(provider, baseUrl) { return this.invoke('ai_test', { provider, baseUrl: baseUrl || null }); }
  setLlmKey(provider, key) { return this.invoke('set_llm_key', { provider, key }).then((r) => { this.loadAi(); return r; }); }
  savePrompts(prompts) {
    return this.invoke('ai_prompts_save', { prompts }).then((ans) => {
      if (ans && typeof ans === 'object') this.set((s) => ({ ai: { ...(s.ai || {}), ...ans } }));
      return ans;
    });
  }
  aiSummarize(key, gen, promptId, options, model, body) {
    return this.invoke('ai_summarize', { key, gen, promptId: promptId || null, options, model: model || null, body: body || null });
  }
  aiChat(key, gen, question, promptId, options, model) {
    return this.invoke('ai_chat', { key, gen, question, promptId: promptId || null, options, model: model || null });
  }
  aiEditTranscript(key, gen, instruction, model) { return this.invoke('ai_edit_transcript', { key, gen, instruction, model: model || null }); }
  aiCancel() { return this.invoke('ai_cancel').catch(() => {}); }
  aiClear(key, kind) { return this.invoke(kind === 'chat' ? 'ai_chat_clear' : 'ai_summary_clear', { key }); }
  aiLocalFit() { return this.invoke('ai_local_fit'); }
  aiBalance(provider) { return this.invoke('ai_balance', { provider }); }

  // --- integrations, updates, bug reports ---------------------------------------------------

  async webhookTest(url) {
    this.set({ webhookTesting: true, webhookTestResult: '' });
    try {
      const ans = await this.invoke('webhook_test', { url });
      this.set({ webhookTestResult: String(ans ?? '') });
    } catch (err) {
      this.set({ webhookTestResult: '' });
      this.toastErr('', err);
    } finally {
      this.set({ webhookTesting: false });
    }
  }

  async notionTest() {
    if (String(this.state.notionSecret || '').trim()) {
      this.app.addError('Сначала сохраните новый ключ Notion.');
      return;
    }
    try {
      const ans = await this.invoke('notion_test', { parentPage: this.state.notionUrl });
      const titleText = ans && typeof ans === 'object' ? ans.title : ans;
      this.app.addToast('Notion: доступ к «' + (titleText || '') + '»');
    } catch (err) {
      this.toastErr('Notion: ', err);
    }
  }

  checkUpdate() {
    return this.invoke('check_update_now').catch((err) => {
      this.set({ updateStage: 'idle' });
      this.toastErr('', err);
    });
  }

  updateBusyReason() {
    return this.invoke('update_busy_reason').catch(() => '');
  }

  applyUpdate() {
    return this.invoke('apply_update').catch((err) => this.toastErr('Обновление: ', err));
  }

  bugScreenSrc(p) {
    return this.invoke('bug_screen_preview', { path: p }).then(() => this.fileSrc(p), () => '');
  }

  sendBug(text, includeLogs, screenshots) {
    return this.invoke('send_bug_report', { text, includeLogs, screenshots });
  }

  setPlanVote(key, voted) {
    return this.invoke('set_plan_vote', { planKey: key, voted })
      .then(() => this.loadPlanVotes())
      .catch((err) => {
        this.app.addError('Голос не сохранился: ' + errText(err, 140));
        this.loadPlanVotes();
      });
  }

  // --- video editor and filters (pass-through) ----------------------------------------------

  videoProjectGet(key) { return this.invoke('video_project_get', { key }); }
  videoProjectSave(key, project) { return this.invoke('video_project_save', { key, project }); }
  videoCursorRead(key) { return this.invoke('video_cursor_read', { key }); }
  videoCameraInfo(key) { return this.invoke('video_camera_info', { key }); }
  videoAudioTracks(key) { return this.invoke('video_audio_tracks', { key }); }
  videoBgImport(key, from) { return this.invoke('video_bg_import', { key, from }); }
  videoMusicImport(key, from) { return this.invoke('video_music_import', { key, from }); }
  videoThumbs(key, count) { return this.invoke('video_thumbs', { key, count }); }
  videoSourceMeta(key) { return this.invoke('video_source_meta', { key }); }
  videoExportStart(job) { return this.invoke('video_export_start', { job }); }
  videoExportCancel(id) { return this.invoke('video_export_cancel', { id }); }
  videoExportStatus() { return this.invoke('video_export_status'); }
  vstList(force) { return this.invoke('vst_list', { force: !!force }); }
  vstEdit(key, track, f) { return this.invoke('vst_edit', { key, track, id: f.id, path: f.path, cid: f.cid, name: f.name }); }
  vstEditCloseAll() { return this.invoke('vst_edit_close_all'); }
  vstStateCopy(fromKey, fromId, toKey, toId) { return this.invoke('vst_state_copy', { fromKey, fromId, toKey, toId }); }
  vstOpenFolder() { return this.invoke('vst_open_folder'); }
  videoDefaultsGet() { return this.invoke('video_defaults_get'); }
  videoDefaultsSave(key, defaults) { return this.invoke('video_defaults_save', { key: key || null, defaults }); }
  filtersTestRecord(secs) { return this.invoke('filters_test_record', { secs }); }
  audioFiltersPreview(key, track, filters, atMs) {
    return this.invoke('audio_filters_preview', { key, track, filters, atMs: Math.max(0, Math.round(Number(atMs) || 0)) });
  }

  async askExportPath(key, format) {
    if (!this.dialog) return null;
    try {
      const suggested = await this.invoke('video_export_suggest', { key, format });
      const name = { mp4: 'Видео MP4', gif: 'Анимация GIF', webp: 'Анимация WebP' }[format] || format;
      const p = await this.dialog.save({ defaultPath: suggested || undefined, filters: [{ name, extensions: [format] }] });
      return p || null;
    } catch {
      return null;
    }
  }

  // Linux has no system store for the H.265 decoder: the page never offers it here.
  openHevcStore() {}

  // --- media ----------------------------------------------------------------------

  async videoSrcFor(p, silent = false) {
    try {
      await this.invoke('allow_asset', { path: p });
      return this.fileSrc(p);
    } catch (err) {
      if (!silent) this.toastErr('Плеер: ', err);
      return '';
    }
  }

  fileSrc(p) {
    return this.api ? this.api.core.convertFileSrc(p) : p;
  }

  // The address of a stream's folder on the vlvideo scheme.
  streamBase(sid) {
    const base = this.api ? this.api.core.convertFileSrc('', 'vlvideo') : 'vlvideo://localhost/';
    return base.replace(/\/*$/, '/') + sid + '/';
  }

  streamUrl(sid) {
    return this.streamBase(sid) + 'index.m3u8';
  }

  loadHls() {
    if (G.Hls) return Promise.resolve(G.Hls);
    if (this._hlsLoad) return this._hlsLoad;
    this._hlsLoad = new Promise((resolve) => {
      const el = document.createElement('script');
      el.src = './vendor/hls.light.min.js';
      el.onload = () => resolve(G.Hls || null);
      el.onerror = () => {
        this._hlsLoad = null;
        el.remove();
        resolve(null);
      };
      document.head.appendChild(el);
    });
    return this._hlsLoad;
  }

  makePreview(file) {
    return this.invoke('make_preview', { file });
  }

  videoFramesOpen(file) {
    return this.invoke('video_frames_open', { file });
  }

  // {sid, n, w, h, at, clip}: frame n drawn by the program under the page.
  videoFramesShow(args) {
    return this.invoke('video_frames_show', args);
  }

  videoFramesHide(args) {
    return this.invoke('video_frames_hide', args);
  }

  videoFramesSound(file) {
    return this.invoke('video_frames_sound', { file });
  }

  // {tracks: [{id, path, gain}], at, rate, playing, player} -> {playing, at, levels}
  previewSound(want) {
    return this.invoke('preview_sound', want);
  }

  // The address under which a stream's frames "f<N>.jpg" are fetched.
  framesBase(sid) {
    return this.streamBase(sid);
  }

  videoStreamOpen(file) {
    return this.invoke('video_stream_open', { file });
  }

  showInFolder(job) {
    if (!job) return;
    const p = job.videoPath || job.compressedPath || job.savedMd || job.file;
    if (p) this.revealPath(p);
  }

  openFolder(p) {
    if (!this.opener) return;
    this.opener.openUrl(p).catch((err) => this.toastErr('', err));
  }

  openExternal(url) {
    if (this.opener) this.opener.openUrl(url).catch(() => {});
  }

  // --- small loaders used by other screens ---------------------------------------------

  loadBench() {
    return this.invoke('bench_status').then((b) => this.set({ bench: b ?? null })).catch(() => {});
  }

  loadHardware() {
    return this.invoke('hw_probe').then((h) => this.set({ onbHw: h ?? null })).catch(() => this.set({ onbHw: null }));
  }

  loadOllamaCatalog() {
    return this.invoke('ollama_catalog').then((c) => this.set({ ollamaCatalog: c ?? null })).catch(() => {});
  }

  // An answer read before a change made on the page meanwhile (a model picked
  // while the list was opening) would undo it: the settings are read again,
  // after the change's own write.
  loadAi() {
    const asked = this.app.state.ai;
    return this.invoke('ai_config')
      .then((a) => {
        if (this.app.state.ai !== asked) return this.loadAi();
        this.set({ ai: a ?? null });
        return a ?? null;
      })
      .catch(() => null);
  }

  loadPlanVotes() {
    this.invoke('fetch_plan_votes')
      .then((rows) => {
        const votes = {};
        for (const r of rows || []) votes[r.plan_key] = r.votes;
        this.set({ planVotes: votes, planVotesError: '' });
      })
      .catch((err) => this.set({ planVotesError: errText(err, 120) }));
    this.invoke('fetch_my_plan_votes')
      .then((keys) => {
        const voted = {};
        for (const k of keys || []) voted[k] = true;
        this.set({ planVoted: voted });
      })
      .catch(() => {});
  }

  onDictationState(p) {
    if (!this.state.chatMicOn) return;
    if (p.phase === 'done' || p.phase === 'failed') {
      this.app.setChatDictated(p.text || '', true);
      this.set({ chatMicOn: false });
      if (p.phase === 'failed' && p.note) this.app.addError(p.note);
      return;
    }
    const heard = [p.text, p.interim].filter(Boolean).join(' ');
    if (heard) this.app.setChatDictated(heard, false);
  }

  // --- job list ------------------------------------------------------------------

  upsertJob(key, name, patch = {}, source) {
    if (!key) return;
    const app = this.app;
    this.set((s) => {
      const existing = s.jobs.find((j) => matchesJobKey(j, key));
      let jobs;
      if (existing) {
        jobs = s.jobs.map((j) => (matchesJobKey(j, key) ? { ...j, ...patch } : j));
      } else {
        const mode = s.transcribeOn && s.compressOn ? 'both' : s.transcribeOn ? 'transcribe' : 'compress';
        const active = (s.backendModels || []).find((m) => m.active);
        jobs = [
          ...s.jobs,
          {
            id: key, file: key, name: name || lastSegment(key) || 'файл', mode, status: 'queued', progress: 0,
            model: active ? shortLabelFromEntry(active) : 'Parakeet v3', lang: 'Автоопределение', speakers: [], speakerCount: 0,
            recognitionQuality: 'balanced', viewMode: 'solid', playing: false, playhead: 0, createdAt: Date.now(), updatedAt: null,
            stage: null, visibleCount: 0, transcript: null, compressPct: 0, compressDone: false, ...patch,
          },
        ];
      }
      const background = source === 'watch' || source === 'queued' || (existing && String(existing.queuedFrom || '').startsWith('watch'));
      if (background || (s.screen === 'job' && s.jobBackTo === 'history')) return { jobs };
      const row = jobs.find((j) => matchesJobKey(j, key));
      return { jobs, activeJobId: row ? row.id : key, screen: 'job', jobBackTo: 'home' };
    });
    void app;
  }

  onSpeakers(p) {
    if (!p.key) return;
    const lines = linesFrom(p.utterances);
    if (!lines.length) return;
    const speakers = speakersFrom(p.names);
    const patch = { stage: 'labeled', transcript: lines, visibleCount: lines.length, speakers, speakerCount: speakers.length };
    if (p.duration_sec != null) {
      patch.audioDuration = durationLabel(p.duration_sec);
      patch.durationSec = p.duration_sec;
    }
    this.app.updateJob(p.key, patch);
  }

  onDone(p) {
    const app = this.app;
    this.upsertJob(p.key, p.name || lastSegment(p.key), { status: 'processing' }, 'queued');
    const lines = linesFrom(p.utterances);
    app.updateJob(p.key, (row) => {
      const next = {
        ...row, status: 'done', updatedAt: Date.now(), histTs: p.created_at ?? row.histTs ?? null,
        mode: p.compress_only ? 'compress' : row.mode, backendStage: null, stageLabel: '',
      };
      if (!row.edited) {
        if (lines.length) {
          next.stage = 'labeled';
          next.transcript = lines;
          next.visibleCount = lines.length;
        }
        next.speakers = speakersFrom(p.names);
        next.speakerCount = next.speakers.length;
      }
      if (p.duration_sec != null) {
        next.audioDuration = durationLabel(p.duration_sec);
        next.durationSec = p.duration_sec;
      }
      if (p.elapsed_sec != null && p.duration_sec != null) {
        next.transcribeTime = durationLabel(p.elapsed_sec);
        next.speedFactor = speedLabel(p.duration_sec, p.elapsed_sec);
      }
      next.file = p.file || row.file;
      Object.assign(next, compressionFields({
        saved_md: p.saved_md, app_md: p.app_md, compressed: p.compressed, compressed_bytes: p.compressed_bytes,
        compressed_source_bytes: p.compressed_source_bytes, compress_tech: p.compress_tech, compress_speed: p.compress_speed,
      }));
      if (next.compressedPath) {
        next.compressDone = true;
        next.compressPct = 100;
      }
      return next;
    });
    app.onHistorySaved(p.key, p.created_at);
    this.noteHistoryChanged();
    const s = this.state;
    const row = s.jobs.find((j) => matchesJobKey(j, p.key));
    if (s.aiOptAutostart && lines.length && s.ai && s.ai.enabled && s.ai.provider && !s.aiRunning && !(row && row.ai && row.ai.summary)) {
      app.summarizeJob(p.key);
    }
  }

  onHistoryAdded(rec) {
    if (!rec || (!rec.key && !rec.file)) return;
    const row = historyRow(rec, this.activeModelShortLabel());
    this.ensureIcons([row.callExe, row.targetExe]);
    this.set((s) => {
      const src = rowSource(row);
      const removed = s.jobs.filter((j) => sameSource(rowSource(j), src));
      const jobs = [row, ...s.jobs.filter((j) => !sameSource(rowSource(j), src))];
      const activeGone = removed.some((j) => j.id === s.activeJobId);
      return activeGone ? { jobs, activeJobId: row.id } : { jobs };
    });
    this.noteHistoryChanged();
  }

  // A record came or went: the archive's count is asked again, and a query left in the search field is sent again,
  // so a new record that holds it is found without retyping. A burst of events (job:saved, then job:done) asks once.
  noteHistoryChanged() {
    clearTimeout(this._historyChangedTimer);
    this._historyChangedTimer = setTimeout(() => {
      this.refreshHistoryTotal();
      const q = String(this.state.historySearch || '').trim();
      if (q.length >= 2) this.searchHistory(q);
    }, 250);
  }

  async refreshHistoryTotal() {
    try {
      const total = Number(await this.invoke('history_total'));
      if (Number.isFinite(total)) this.set({ historyTotal: total });
    } catch {
      /* a background refresh: the next page brings the count again */
    }
  }

  onCallLine(p) {
    const text = String(p.text || '').trim();
    if (!text) return;
    this.set((s) => {
      const idx = s.jobs.findIndex((j) => j.kind === 'call' && j.recording);
      if (idx < 0) return null;
      const row = s.jobs[idx];
      const at = Number(p.at) || 0;
      const line = { speakerIdx: p.side === 'me' ? 0 : 1, time: lineTimeLabel(at), text, start: at, end: at };
      const speakers = row.speakers && row.speakers.length ? row.speakers : [{ name: 'Вы', color: speakerColor(0) }, { name: 'Собеседник', color: speakerColor(1) }];
      const transcript = [...(row.transcript || []), line].slice(-400);
      const jobs = s.jobs.slice();
      jobs[idx] = { ...row, speakers, transcript, visibleCount: transcript.length, stage: 'labeled', speakerCount: speakers.length };
      return { jobs };
    });
  }

  mergeRows(rows, { append = true } = {}) {
    this.ensureIcons(rows.flatMap((r) => [r.callExe, r.targetExe]));
    this.set((s) => {
      const fresh = rows.filter((r) => !s.jobs.some((j) => sameSource(rowSource(j), rowSource(r))));
      if (!fresh.length) return null;
      return { jobs: append ? [...s.jobs, ...fresh] : [...fresh, ...s.jobs] };
    });
  }

  // `asked`: the newest page's answer, already asked for.
  async loadHistoryPage(refresh = false, asked = null) {
    if (this._historyLoading) return;
    this._historyLoading = true;
    this.set({ historyLoading: true, historyLoadError: false });
    try {
      const ans = await (asked || this.invoke('history_page', { before: refresh ? null : this._historyCursor ?? null }));
      const page = ans || {};
      if (!(refresh && this._historyCursor != null)) {
        this._historyCursor = page.nextCursor ?? null;
        this.set({ historyHasMore: page.nextCursor != null });
      }
      const label = this.activeModelShortLabel();
      this.mergeRows((page.items || []).map((r) => historyRow(r, label)));
      this.set({ historyTotal: Number(page.total) || 0, historyUnreadable: Number(page.unreadable) || 0 });
      this.noteIndexing(page);
      this.app.restoreDrafts && this.app.restoreDrafts();
    } catch (err) {
      this.set({ historyLoadError: true });
      this.toastErr('Не удалось загрузить историю: ', err);
    } finally {
      this._historyLoading = false;
      this.set({ historyLoading: false, historyAnswered: true });
    }
  }

  restoreHistory() {
    return this.loadHistoryPage(true);
  }

  // While the native side reads a long history's files anew, the newest page is asked again now and then: its answer
  // says how far the reading has come, and rows read meanwhile join the list.
  noteIndexing(page) {
    const at = page && page.indexing;
    const indexing = at && Number(at.files) > 0 ? { read: Number(at.read) || 0, files: Number(at.files) } : null;
    this.set({ historyIndexing: indexing });
    clearTimeout(this._indexingTimer);
    if (indexing) this._indexingTimer = setTimeout(() => this.syncHistoryHead(), 1600);
  }

  async syncHistoryHead() {
    const now = Date.now();
    if (this._headSyncing || now - this._headSyncAt < 1500) return;
    this._headSyncing = true;
    this._headSyncAt = now;
    try {
      const page = (await this.invoke('history_page', { before: null })) || {};
      this.noteIndexing(page);
      const label = this.activeModelShortLabel();
      const rows = (page.items || []).map((r) => historyRow(r, label));
      this.set((s) => {
        const added = [];
        let replaced = false;
        let active = s.activeJobId;
        let jobs = s.jobs.slice();
        for (const r of rows) {
          const i = jobs.findIndex((j) => sameSource(rowSource(j), rowSource(r)));
          if (i < 0) {
            added.push(r);
            continue;
          }
          const old = jobs[i];
          const stale = (old.status === 'recording' && r.status !== 'recording') || (old.videoPending && !r.videoPending);
          if (stale) {
            if (old.id === active) active = r.id;
            jobs[i] = r;
            replaced = true;
          }
        }
        const unreadable = Number(page.unreadable) || 0;
        if (!added.length && !replaced) {
          return unreadable === s.historyUnreadable ? null : { historyTotal: Number(page.total) || 0, historyUnreadable: unreadable };
        }
        jobs = [...added, ...jobs];
        return { jobs, activeJobId: active, historyTotal: Number(page.total) || s.historyTotal, historyUnreadable: unreadable };
      });
    } catch {
      /* a missed record shows up with the next page load */
    } finally {
      this._headSyncing = false;
    }
  }

  // One search at a time: keys typed while one runs wait for its answer, then the latest text alone is sent.
  searchHistory(query) {
    const q = String(query || '').trim();
    if (q) this._searchNext = q;
    if (q && !this._searching) this._searching = this.searchInTurn();
    return this._searching || Promise.resolve();
  }

  async searchInTurn() {
    try {
      while (this._searchNext) {
        const q = this._searchNext;
        this._searchNext = null;
        await this.searchOnce(q);
      }
    } finally {
      this._searching = null;
    }
  }

  async searchOnce(q) {
    try {
      const ans = (await this.invoke('history_search', { query: q })) || {};
      const label = this.activeModelShortLabel();
      const rows = (ans.items || []).map((r) => historyRow(r, label));
      this.mergeRows(rows);
      const query = historyQuery(q);
      this.set((s) => ({
        historySearchMatches: Number.isFinite(Number(ans.matches)) ? Number(ans.matches) : 0,
        historySearchFound: { query, sources: rows.map(rowSource) },
        // The answer replaces the rows shown while the field still asks the archive; a text cut short meanwhile
        // already shows its own.
        ...(historyQuery(s.historySearch).length >= 2 ? { historySearchShown: query } : {}),
      }));
    } catch (err) {
      this.toastErr('Поиск по истории: ', err);
    }
  }

  // Writes of one record are chained, so an older snapshot never lands after a newer one.
  updateHistoryFromJob(job) {
    if (!job || !job.transcript) return Promise.resolve();
    const key = this.keyOf(job);
    const args = {
      key,
      createdAt: job.histTs ?? null,
      utterances: utterancesOf(job),
      names: (job.speakers || []).map((s) => s.name),
      numSpeakers: job.numSpeakers || 0,
    };
    const prev = this._historyWrites.get(key) || Promise.resolve();
    const next = prev
      .catch(() => {})
      .then(() => this.invoke('update_history', args))
      .catch((err) => {
        this.toastErr('Не удалось сохранить все правки: ', err);
        throw err;
      });
    this._historyWrites.set(key, next);
    const drop = () => {
      if (this._historyWrites.get(key) === next) this._historyWrites.delete(key);
    };
    next.then(drop, drop);
    return next;
  }

  pendingWrites() {
    return [...this._historyWrites.values()];
  }

  isVideo(p) {
    return isVideoPath(p);
  }
}

export function attachBackend(app) {
  if (!IS_APP_WINDOW) return null;
  const b = new Backend(app);
  app.backend = b;
  askIconsWith((names) => b.ensureIcons(names));
  b.subscribed = b.subscribe();
  b.syncUpdateStatus();
  b.loadInitial();
  return b;
}

export { Backend };
