// Derived values of the record screen.
import { isVideoPath, plural } from './util.js';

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

export function findMatches(lines, query) {
  const q = String(query || '').trim().toLowerCase();
  if (!q) return [];
  const out = [];
  (lines || []).forEach((l, line) => {
    const text = String((l && l.text) || '').toLowerCase();
    let from = 0;
    for (;;) {
      const at = text.indexOf(q, from);
      if (at < 0) break;
      out.push({ line, start: at, end: at + q.length });
      from = at + q.length;
    }
  });
  return out;
}

// The matches of each line, for marking the lines that are drawn.
function matchesByLine(matches) {
  const byLine = new Map();
  for (const m of matches) {
    const hits = byLine.get(m.line);
    if (hits) hits.push(m);
    else byLine.set(m.line, [m]);
  }
  return byLine;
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
  const collator = new Intl.Collator('ru');
  const names = (saved || []).map((x) => x && x.name).filter(Boolean).sort(collator.compare);
  const t = String(typed || '').trim().toLowerCase();
  const list = t ? names.filter((n) => n.toLowerCase().includes(t) && n.toLowerCase() !== t) : names;
  return list.slice(0, 6);
}

export function savingLine(saveState) {
  if (!saveState) return null;
  if (saveState === 'saved') return { text: 'Все правки сохранены', retry: false };
  if (saveState === 'error') return { text: 'Правки не сохранены', retry: true };
  if (saveState === 'pending') return { text: 'Правки сохранятся, когда расшифровка будет готова', retry: false };
  return { text: 'Сохраняем правки…', retry: false };
}

// Counts over a whole transcript, drawn on every render: kept per line and per
// list, since an edit makes a new list that shares all other lines.
const factsOfLine = new WeakMap();
const factsOfList = new WeakMap();

function lineFacts(line) {
  let facts = factsOfLine.get(line);
  if (!facts) {
    const text = line.text == null ? '' : String(line.text);
    facts = { chars: text.length, words: text.split(/\s+/).filter(Boolean).length };
    factsOfLine.set(line, facts);
  }
  return facts;
}

// The text's characters and words as if all lines were joined by single
// spaces; the lines of each speaker and those without one.
export function transcriptFacts(lines) {
  let facts = factsOfList.get(lines);
  if (facts) return facts;
  facts = { chars: Math.max(0, lines.length - 1), words: 0, bySpeaker: [], orphans: 0 };
  for (const line of lines) {
    const one = lineFacts(line);
    facts.chars += one.chars;
    facts.words += one.words;
    if (line.speakerIdx == null || line.speakerIdx < 0) facts.orphans += 1;
    else facts.bySpeaker[line.speakerIdx] = (facts.bySpeaker[line.speakerIdx] || 0) + 1;
  }
  factsOfList.set(lines, facts);
  return facts;
}

const NO_LINES = [];
const NOT_FOUND = { matches: [], byLine: new Map() };
let lastFind = null;

// The search of the drawn lines, made again only when they or the query changed.
function currentMatches(lines, query) {
  const f = lastFind;
  if (f && f.lines === lines && f.query === query) return f;
  const matches = findMatches(lines, query);
  lastFind = { lines, query, matches, byLine: matchesByLine(matches) };
  return lastFind;
}

function localTime(ms) {
  if (!ms) return '—';
  try {
    return new Date(ms).toLocaleString('ru-RU');
  } catch {
    return '—';
  }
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
      rows.push({ label: 'Слов', value: String(facts.words) });
    }
  }
  if ((mode === 'compress' || both) && job.compressedInfo) {
    if (both) rows.push({ head: 'Сжатие', divider: mode !== 'compress' });
    let result = job.compressedInfo;
    if (job.compressedBytes > 0 && job.compressSourceBytes > 0) {
      const saving = Math.round((1 - job.compressedBytes / job.compressSourceBytes) * 100);
      if (saving > 0) result += ` (−${saving}%)`;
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
  v.jobSaving = savingLine(job.saveState);
  const compressing = jobMode === 'both' && !job.compressCancelled && (job.compressPct > 0 || job.compressDone || job.backendStage === 'compress');
  v.jobCompressing = compressing;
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
  const found = job.status === 'done' && !compressOnly ? currentMatches(lines, s.findQuery) : NOT_FOUND;
  const matches = found.matches;
  const idx = matches.length ? Math.min(Math.max(0, s.findIndex || 0), matches.length - 1) : 0;
  v.jobSearchShown = job.status === 'done' && !compressOnly && lines.length > 0;
  v.findMatches = matches;
  v.findByLine = found.byLine;
  v.findCurrent = matches.length ? matches[idx] : null;
  v.findLabel = String(s.findQuery || '').trim() ? (matches.length ? `${idx + 1}/${matches.length}` : '0/0') : '';
  v.followTailBtn = processing && lines.length > 0 && !s.followTail;
  v.jobSidebarTab = app.jobSidebarTab || 'speakers';
  const facts = transcriptFacts(all);
  v.speakerLineCounts = (job.speakers || []).map((_, i) => facts.bySpeaker[i] || 0);
  v.orphanCount = facts.orphans;
  v.speakerSuggestions = s.speakerSuggestAt != null && job.speakers && job.speakers[s.speakerSuggestAt]
    ? suggestNames(s.savedSpeakers, job.speakers[s.speakerSuggestAt].name) : [];
  v.speakerSuggestHi = v.speakerSuggestions.length ? Math.min(Math.max(0, s.speakerSuggestHi || 0), v.speakerSuggestions.length - 1) : 0;
  v.numSpeakersLabel = job.numSpeakers > 0 ? String(job.numSpeakers) : 'Авто';
  v.infoRows = infoRows(job, jobMode);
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
