// Derived values of the record screen.
import { compareNames, dateTimeText, isVideoPath, plural } from './util.js';
import { componentsReady } from './vals-components.js';

export const JOB_MAX_W = 1320;

const two = (n) => String(n).padStart(2, '0');

export function jobTabs(job, compressOnly) {
  const done = !!job && !compressOnly && !job.recording && job.status === 'done';
  const canAi = done && Array.isArray(job.transcript) && job.transcript.length > 0;
  const importedVideo = !!job && (job.kind || 'file') === 'file' && isVideoPath(job.file);
  const canVideo = done && (!!job.videoPath || importedVideo);
  let mode = 'transcript';
  const want = job && job.aiMode;
  if (want === 'video' && canVideo) mode = 'video';
  else if ((want === 'summary' || want === 'chat') && canAi) mode = want;
  return { canAi, canVideo, mode };
}

const NO_LINES = [];
const NO_MATCHES = Object.freeze([]);
const lowerOfLine = new WeakMap();

function lowerText(line) {
  if (!line || typeof line !== 'object') return '';
  let lower = lowerOfLine.get(line);
  if (lower == null) {
    lower = String(line.text == null ? '' : line.text).toLowerCase();
    lowerOfLine.set(line, lower);
  }
  return lower;
}

const countOfLine = new WeakMap();

// How often a line holds the query.
function countIn(line, q) {
  const kept = countOfLine.get(line);
  if (kept && kept.q === q) return kept.n;
  const text = lowerText(line);
  let n = 0;
  for (let at = text.indexOf(q); at >= 0; at = text.indexOf(q, at + q.length)) n += 1;
  if (line && typeof line === 'object') countOfLine.set(line, { q, n });
  return n;
}

let lastSearch = null;

// The search of a transcript's lines for a text, in any case, matches never
// overlapping: how many there are (`total`), the matches of one line (`inLine`,
// found once it is asked for, as a line is drawn) and the k-th of all (`nth`).
// Counting reads each line's text once, kept in lower case per line: a letter
// typed into the search of a long transcript makes no list of every match.
// A count is kept per line and query: an edit counts again its line only.
// Made again only for another list or query.
export function searchLines(lines, query) {
  const q = String(query || '').trim().toLowerCase();
  const list = lines || NO_LINES;
  if (lastSearch && lastSearch.lines === list && lastSearch.q === q) return lastSearch;
  const before = new Int32Array(list.length + 1);
  for (let i = 0; q && i < list.length; i++) before[i + 1] = before[i] + countIn(list[i], q);
  const total = before[list.length];
  const found = new Map();
  const inLine = (line) => {
    if (!(line >= 0 && line < list.length) || before[line + 1] === before[line]) return NO_MATCHES;
    let hits = found.get(line);
    if (!hits) {
      const text = lowerText(list[line]);
      hits = [];
      for (let at = text.indexOf(q); at >= 0; at = text.indexOf(q, at + q.length)) hits.push({ line, start: at, end: at + q.length });
      found.set(line, hits);
    }
    return hits;
  };
  const nth = (k) => {
    if (!(k >= 0 && k < total)) return null;
    let lo = 0, hi = list.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (before[mid] <= k) lo = mid;
      else hi = mid - 1;
    }
    return inLine(lo)[k - before[lo]];
  };
  lastSearch = { lines: list, q, total, inLine, nth };
  return lastSearch;
}

export function etaLabel(sec) {
  if (sec == null || sec === '' || !Number.isFinite(Number(sec))) return '';
  const s = Math.round(Number(sec));
  if (s <= 0) return 'Завершаем…';
  if (s >= 60) return `Осталось ~${Math.floor(s / 60)} мин ${two(s % 60)} с`;
  return `Осталось ~${s} с`;
}

export function fmtClock(sec) {
  const s = Math.max(0, Math.round(Number(sec) || 0));
  const hh = Math.floor(s / 3600), mm = Math.floor((s % 3600) / 60), ss = s % 60;
  return hh > 0 ? `${hh}:${two(mm)}:${two(ss)}` : `${mm}:${two(ss)}`;
}

export function parseTimeToSec(label) {
  const parts = String(label || '').trim().split(':').filter((x) => x !== '').map(Number);
  if (!parts.length || parts.some((x) => !Number.isFinite(x))) return 0;
  return parts.reduce((acc, x) => acc * 60 + x, 0);
}

export function jobDuration(job) {
  if (!job) return 0;
  if (job.durationSec > 0) return job.durationSec;
  if (String(job.audioDuration || '').includes(':')) return parseTimeToSec(job.audioDuration);
  return 0;
}

export function suggestNames(saved, typed) {
  const names = (saved || []).map((x) => x && x.name).filter(Boolean).sort(compareNames);
  const t = String(typed || '').trim().toLowerCase();
  const list = t ? names.filter((n) => n.toLowerCase().includes(t) && n.toLowerCase() !== t) : names;
  return list.slice(0, 6);
}

export function savingLine(saveState, voiceError = '') {
  if (!saveState) return null;
  if (saveState === 'saved' && voiceError) return { text: 'Правки сохранены, но голос не запомнен: ' + voiceError, retry: false };
  if (saveState === 'saved') return { text: 'Все правки сохранены', retry: false };
  if (saveState === 'error') return { text: 'Правки не сохранены', retry: true };
  if (saveState === 'pending') return { text: 'Правки сохранятся, когда расшифровка будет готова', retry: false };
  return { text: 'Сохраняем правки…', retry: false };
}

// Counts over a whole transcript: kept per line and per list, since an edit
// makes a new list that shares all other lines.
const wordsOfLine = new WeakMap();
const factsOfList = new WeakMap();
const wordsOfList = new WeakMap();

// The white space of a regular expression's \s.
function isSpace(code) {
  if (code <= 32) return code === 32 || (code >= 9 && code <= 13);
  if (code < 160) return false;
  return code === 160 || code === 0x1680 || (code >= 0x2000 && code <= 0x200a) || code === 0x2028 || code === 0x2029
    || code === 0x202f || code === 0x205f || code === 0x3000 || code === 0xfeff;
}

// The words of a text, as splitting it at white space counts them, without
// making the list: a line of 200 000 words is counted anew on every edit.
export function wordCount(text) {
  let words = 0, inWord = false;
  for (let i = 0; i < text.length; i++) {
    const space = isSpace(text.charCodeAt(i));
    if (!space && !inWord) words += 1;
    inWord = !space;
  }
  return words;
}

function lineWords(line) {
  let words = wordsOfLine.get(line);
  if (words == null) {
    words = wordCount(line.text == null ? '' : String(line.text));
    wordsOfLine.set(line, words);
  }
  return words;
}

// The text's characters as if all lines were joined by single spaces; the
// lines of each speaker and those without one.
export function transcriptFacts(lines) {
  let facts = factsOfList.get(lines);
  if (facts) return facts;
  facts = { chars: Math.max(0, lines.length - 1), bySpeaker: [], orphans: 0 };
  for (const line of lines) {
    facts.chars += line.text == null ? 0 : String(line.text).length;
    if (line.speakerIdx == null || line.speakerIdx < 0) facts.orphans += 1;
    else facts.bySpeaker[line.speakerIdx] = (facts.bySpeaker[line.speakerIdx] || 0) + 1;
  }
  factsOfList.set(lines, facts);
  return facts;
}

// The words of all lines, counted only where they are shown.
export function transcriptWords(lines) {
  let words = wordsOfList.get(lines);
  if (words == null) {
    words = 0;
    for (const line of lines) words += lineWords(line);
    wordsOfList.set(lines, words);
  }
  return words;
}

const NOT_FOUND = { total: 0, inLine: () => NO_MATCHES, nth: () => null };

function localTime(ms) {
  return (ms && dateTimeText(ms)) || '—';
}

export function infoRows(job, mode) {
  const rows = [];
  const both = mode === 'both';
  const hasTranscript = Array.isArray(job.transcript) && job.transcript.length > 0;
  if (mode !== 'compress') {
    if (both) rows.push({ head: 'Транскрипт' });
    rows.push({ label: 'Модель', value: job.model || '—' });
    rows.push({ label: 'Язык', value: job.lang || '—' });
    rows.push({ label: 'Длительность', value: job.audioDuration || '—' });
    if (job.status === 'done' && hasTranscript) {
      const facts = transcriptFacts(job.transcript);
      rows.push({ label: 'Время расшифровки', value: job.transcribeTime || '—' });
      rows.push({ label: 'Скорость', value: job.speedFactor || '—' });
      rows.push({ label: 'Символов', value: String(facts.chars) });
      rows.push({ label: 'Слов', value: String(transcriptWords(job.transcript)) });
    }
  }
  if ((mode === 'compress' || both) && job.compressedInfo) {
    if (both) rows.push({ head: 'Сжатие', divider: mode !== 'compress' });
    let result = job.compressedInfo;
    if (job.compressedBytes > 0 && job.compressSourceBytes > 0) {
      const saving = Math.round((1 - job.compressedBytes / job.compressSourceBytes) * 100);
      if (saving > 0) result += ` (−${saving}%)`;
      // A copy bigger than its source saved nothing: said, not left to be worked out.
      else if (job.compressedBytes > job.compressSourceBytes) result += ` (+${Math.max(1, -saving)}% — больше исходника)`;
    }
    rows.push({ label: 'Исходник', value: job.compressSourceInfo || '—' });
    rows.push({ label: 'Результат', value: result });
    rows.push({ label: 'Формат', value: job.compressTech || '—' });
    rows.push({ label: 'Скорость сжатия', value: job.compressSpeed || '—' });
  }
  if (both) rows.push({ head: 'Файл' });
  rows.push({ label: 'Создано', value: localTime(job.createdAt) });
  rows.push({ label: 'Обновлено', value: localTime(job.updatedAt) });
  return rows;
}

export function buildJobVals(app, s, job, jobMode, v) {
  v.job = job;
  v.jobMode = jobMode;
  v.jobMaxW = JOB_MAX_W;
  v.jobNarrow = (s.frameWidth || 1360) < 1040;
  if (!job) return v;
  const compressOnly = jobMode === 'compress';
  const liveCall = job.kind === 'call' && !!job.recording;
  const tabs = jobTabs(job, compressOnly);
  const all = Array.isArray(job.transcript) ? job.transcript : NO_LINES;
  const shown = Math.min(job.visibleCount || 0, all.length);
  // The list itself when all of it shows, so what is kept per list holds from render to render.
  const lines = shown === all.length ? all : all.slice(0, shown);
  const processing = job.status === 'processing' || job.status === 'cancelling';
  v.jobCompressOnly = compressOnly;
  v.jobLiveCall = liveCall;
  v.jobTabs = tabs;
  v.jobTab = tabs.mode;
  v.jobShowTabs = tabs.canAi || tabs.canVideo || (!!job.videoPending && job.status === 'done');
  v.jobLines = lines;
  v.jobLabelled = job.stage === 'labeled' || job.status === 'done';
  v.jobSaving = savingLine(job.saveState, job.voiceError);
  const compressing = jobMode === 'both' && !job.compressCancelled && (job.compressPct > 0 || job.compressDone || job.backendStage === 'compress');
  v.jobCompressing = compressing;
  // While the processing components are missing the queue's first
  // transcription waits for them and holds the rest: none is running then.
  const waitsForComponents = !compressOnly && !!s.componentsStatus && !componentsReady(s.componentsStatus);
  v.jobQueued = waitsForComponents ? 'Задача в очереди — начнём, когда компоненты будут на месте'
    : 'Задача в очереди — начнём, как закончится текущая';
  v.jobCancelShown = (job.status === 'processing' || job.status === 'queued') && !(jobMode === 'both' && job.backendStage === 'compress' && !job.compressCancelled);
  v.jobCancelling = job.status === 'cancelling';
  v.jobBar = processing && (compressOnly || job.backendStage !== 'compress')
    ? {
      label: job.status === 'cancelling' ? 'Отменяем задачу…' : compressOnly ? 'Сжимаем видео…' : job.stageLabel || 'Обработка…',
      pct: Math.round(compressOnly ? job.compressPct || 0 : job.progress || 0),
    } : null;
  v.jobSkeleton = processing && !compressOnly && lines.length === 0;
  // A job that failed after its lines came (its text could not be saved)
  // still holds them here: the panel's export writes every one to a file.
  const held = Array.isArray(job.transcript) ? job.transcript.length : 0;
  v.jobErrorRescue = job.status === 'error' && held > 0 && !compressOnly && !liveCall
    ? 'Текст не пропал: «Экспорт» на панели справа сохранит ' + plural(held, 'реплику', 'реплики', 'реплик') + ' в файл.'
    : '';
  const found = job.status === 'done' && !compressOnly ? searchLines(lines, s.findQuery) : NOT_FOUND;
  const idx = found.total ? Math.min(Math.max(0, s.findIndex || 0), found.total - 1) : 0;
  v.jobSearchShown = job.status === 'done' && !compressOnly && lines.length > 0;
  v.findTotal = found.total;
  v.findIn = found.inLine;
  v.findCurrent = found.nth(idx);
  v.findLabel = String(s.findQuery || '').trim() ? (found.total ? `${idx + 1}/${found.total}` : '0/0') : '';
  v.followTailBtn = processing && lines.length > 0 && !s.followTail;
  v.jobSidebarTab = app.jobSidebarTab || 'speakers';
  const facts = transcriptFacts(all);
  v.speakerLineCounts = (job.speakers || []).map((_, i) => facts.bySpeaker[i] || 0);
  v.orphanCount = facts.orphans;
  v.speakerSuggestions = s.speakerSuggestAt != null && job.speakers && job.speakers[s.speakerSuggestAt]
    ? suggestNames(s.savedSpeakers, job.speakers[s.speakerSuggestAt].name) : [];
  v.speakerSuggestHi = v.speakerSuggestions.length ? Math.min(Math.max(0, s.speakerSuggestHi || 0), v.speakerSuggestions.length - 1) : 0;
  v.numSpeakersLabel = job.numSpeakers > 0 ? String(job.numSpeakers) : 'Авто';
  v.activeLine = app.activeLineIdx && (job.playing || job.playhead > 0) ? app.activeLineIdx(job) : -1;
  const duration = jobDuration(job);
  v.jobDuration = duration;
  v.jobClockNow = fmtClock((job.playhead || 0) * duration);
  v.jobClockTotal = fmtClock(duration);
  v.jobPlayerBar = job.status === 'done' || compressOnly;
  v.jobPlayerBtn = tabs.mode !== 'video' && (!!job.videoPath || !!job.compressedPath || isVideoPath(job.file))
    ? {
      label: job.videoPath ? 'Видео' : s.showVideoPlayer ? 'Скрыть' : 'Плеер',
      title: s.videoInPip ? 'Вернуть видео в окно' : job.videoPath ? 'Открыть ролик поверх всех окон' : s.showVideoPlayer ? 'Скрыть плеер' : 'Открыть видео поверх всех окон',
      on: !!s.videoInPip || (!job.videoPath && !!s.showVideoPlayer),
    } : null;
  v.jobEta = etaLabel(job.compressEtaSec);
  v.jobModelOptions = v.modelOptions
    ? v.modelOptions.map((o) => ({ ...o, onClick: (e) => { if (e) e.stopPropagation(); app.pickJobModel(o.key, o.downloading); } }))
    : [];
  return v;
}
