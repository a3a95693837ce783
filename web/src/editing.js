// Transcript editing, saving and the history actions of the main component.
// Every edit is written to its history record shortly after it is made, waits
// while the record does not exist yet, and is mirrored into local storage.
import { html, Icon, hov, errText, clockTime } from './util.js';
import { C, HOVER_ROW } from './ds.js';
import { speakerColor, serviceColor } from './styles.js';
import { matchesJobKey, durationLabel, utterancesOf, sizeLabel, historyQuery } from './backend.js';
import { searchLines, parseTimeToSec, jobDuration } from './vals-job.js';
import { keepPieces, rowAt, transcriptRows } from './line-pieces.js';
import { plural, historyDayLabel as dayLabel } from './vals.js';

const DRAFT = 'draft:';
const two = (n) => String(n).padStart(2, '0');

function storage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// An export is offered beside its media file; without a local one (a link), the dialog opens in Documents.
function besideMedia(row, name) {
  const media = String(row.file || '');
  const cut = media.lastIndexOf('/');
  return media.startsWith('/') && cut >= 0 ? media.slice(0, cut + 1) + name : name;
}

export function draftKey(row) {
  return DRAFT + (row.baseKey || row.file || row.id);
}

// Where a line is cut: proportional to the text before the caret.
export function splitTimes(line, next, durationSec, headLen, tailLen) {
  const start = Number(line.start) || 0;
  let end = line.end;
  if (end == null) end = next && next.start != null ? next.start : durationSec != null ? durationSec : start;
  const cut = end > start ? start + ((end - start) * headLen) / (headLen + tailLen) : start;
  return { start, end, cut };
}

export function stepCount(n, delta) {
  const cur = Number(n) || 0;
  if (delta > 0) return cur === 0 ? 1 : cur + 1;
  return cur <= 1 ? 0 : cur - 1;
}

export function clampSpeakers(v) {
  const n = Math.round(Number(v) || 0);
  if (n === 0) return 0;
  return Math.min(16, Math.max(1, n));
}

export function editingMethods(app) {
  const versions = new Map();
  const timers = new Map();
  let splitGuard = null;
  let lastPick = null;
  let lastJump = null;
  let drag = null;
  let swallowClick = false;
  let flashTimer = null;
  const findJump = { frame: 0, timer: 0 };
  // A step through the matches or a closed search stands over the first match still to come.
  const dropFindJump = () => {
    cancelAnimationFrame(findJump.frame);
    clearTimeout(findJump.timer);
  };
  const follow = { sticky: true, lastScroll: -1, sig: '', status: '', lastLine: -1, el: null };

  const rowById = (id) => app.state.jobs.find((j) => j.id === id) || null;
  const setRow = (id, fn) => app.setState((s) => {
    if (!s.jobs.some((j) => j.id === id)) return null;
    return { jobs: s.jobs.map((j) => (j.id === id ? fn(j) : j)) };
  });
  const setSaveState = (id, version, saveState) => {
    if (versions.get(id) !== version) return;
    setRow(id, (j) => ({ ...j, saveState }));
  };

  const m = {
    persistJobHistory(id, delay = 0) {
      const version = (versions.get(id) || 0) + 1;
      versions.set(id, version);
      setRow(id, (j) => ({ ...j, edited: true, saveState: 'saving' }));
      clearTimeout(timers.get(id));
      timers.set(id, setTimeout(() => {
        timers.delete(id);
        m.saveHistoryJob(id).catch(() => {});
      }, delay));
    },

    async saveHistoryJob(id) {
      const row = rowById(id);
      if (!row) return;
      const version = versions.get(id) || 0;
      const waiting = (row.kind || 'file') === 'file' && row.histTs == null && !row.historySaved && ['queued', 'processing', 'cancelling'].includes(row.status);
      if (waiting) {
        setSaveState(id, version, 'pending');
        return;
      }
      if (!app.backend) {
        setSaveState(id, version, 'saved');
        return;
      }
      try {
        await app.backend.updateHistoryFromJob(row);
        setSaveState(id, version, 'saved');
        if (versions.get(id) === version) {
          const st = storage();
          try {
            if (st) st.removeItem(draftKey(row));
          } catch {
            /* the journal is only a safety net */
          }
        }
      } catch (err) {
        setSaveState(id, version, 'error');
        throw err;
      }
    },

    onHistorySaved(key, createdAt) {
      const resend = [];
      app.setState((s) => ({
        jobs: s.jobs.map((j) => {
          if (!matchesJobKey(j, key)) return j;
          if (j.saveState === 'pending') resend.push(j.id);
          return { ...j, histTs: createdAt ?? j.histTs ?? null, historySaved: true };
        }),
      }));
      setTimeout(() => {
        for (const id of resend) m.persistJobHistory(id, 0);
      }, 0);
    },

    async flushHistoryEdits(id) {
      // The handlers of a blur just sent, and the renders they set off, run
      // first. No painted frame is needed, and right after a minimised window
      // comes back the first one can be seconds away.
      await new Promise((r) => setTimeout(r, 0));
      const rows = id ? [rowById(id)].filter(Boolean) : app.state.jobs.filter((j) => j.edited);
      const work = [];
      for (const row of rows) {
        clearTimeout(timers.get(row.id));
        timers.delete(row.id);
        if (row.edited && row.saveState !== 'saved') work.push(m.saveHistoryJob(row.id));
      }
      if (app.backend) work.push(...app.backend.pendingWrites());
      const results = await Promise.allSettled(work);
      const failed = results.find((r) => r.status === 'rejected');
      if (failed) throw failed.reason;
    },

    restoreDrafts() {
      const st = storage();
      if (!st) return;
      let restored = 0;
      let keys = [];
      try {
        keys = Object.keys(st).filter((k) => k.startsWith(DRAFT));
      } catch {
        return;
      }
      for (const k of keys) {
        const row = app.state.jobs.find((j) => draftKey(j) === k);
        if (!row) continue;
        let draft = null;
        try {
          draft = JSON.parse(st.getItem(k));
        } catch {
          draft = null;
        }
        const lines = row.transcript || [];
        const stale = !draft || !draft.texts || typeof draft.texts !== 'object' || draft.count !== lines.length || (row.updatedAt || 0) > (draft.ts || 0);
        const changes = stale ? [] : Object.entries(draft.texts).filter(([i, t]) => typeof t === 'string' && lines[i] && lines[i].text !== t);
        if (!changes.length) {
          try {
            st.removeItem(k);
          } catch {
            /* nothing to keep */
          }
          continue;
        }
        setRow(row.id, (j) => ({ ...j, transcript: j.transcript.map((l, i) => (typeof draft.texts[i] === 'string' ? { ...l, text: draft.texts[i] } : l)) }));
        m.persistJobHistory(row.id, 0);
        restored++;
      }
      if (restored) app.addToast('Восстановлены несохранённые правки: ' + plural(restored, 'запись', 'записи', 'записей'));
    },

    writeDraft(row, idx, text) {
      const st = storage();
      if (!st) return;
      try {
        const k = draftKey(row);
        let draft = null;
        try {
          draft = JSON.parse(st.getItem(k));
        } catch {
          draft = null;
        }
        const texts = draft && draft.texts && typeof draft.texts === 'object' ? draft.texts : {};
        texts[idx] = text;
        st.setItem(k, JSON.stringify({ texts, count: (row.transcript || []).length, ts: Date.now() }));
      } catch {
        /* full or unavailable storage only loses the journal */
      }
    },

    // `piece` names the part of a long line that was edited in place, so the new line keeps its pieces.
    updateLineText(jobId, idx, text, delay = 0, piece = null) {
      if (delay === 0 && splitGuard && splitGuard.jobId === jobId && splitGuard.idx === idx && Date.now() - splitGuard.at < 800) {
        splitGuard = null;
        return;
      }
      const row = rowById(jobId);
      if (!row || !row.transcript || !row.transcript[idx] || row.transcript[idx].text === text) return;
      const edited = (l) => {
        const line = { ...l, text };
        if (piece) keepPieces(l, line, piece.from, piece.was, piece.now);
        return line;
      };
      const next = { ...row, transcript: row.transcript.map((l, i) => (i === idx ? edited(l) : l)) };
      setRow(jobId, () => next);
      m.writeDraft(next, idx, text);
      m.persistJobHistory(jobId, delay);
    },

    // The piece of a long line from `from` on showed `was` and now shows `text`.
    // A line changed meanwhile by anything else is not written over.
    updateLinePiece(jobId, idx, from, was, text, delay = 0) {
      const row = rowById(jobId);
      const line = row && row.transcript && row.transcript[idx];
      if (!line || line.text.slice(from, from + was.length) !== was) return;
      const whole = line.text.slice(0, from) + text + line.text.slice(from + was.length);
      m.updateLineText(jobId, idx, whole, delay, { from, was: was.length, now: text.length });
    },

    splitLineAt(jobId, idx, offset, domText) {
      const row = rowById(jobId);
      if (!row || !row.transcript || !row.transcript[idx]) return;
      const line = row.transcript[idx];
      const full = domText != null ? domText : line.text;
      const head = full.slice(0, offset).trim(), tail = full.slice(offset).trim();
      if (!head || !tail) return;
      const { end, cut } = splitTimes(line, row.transcript[idx + 1], row.durationSec, head.length, tail.length);
      const first = { ...line, text: head, end: cut };
      const second = { ...line, text: tail, start: cut, end, time: durationLabel(cut) };
      setRow(jobId, (j) => {
        const t = [...j.transcript.slice(0, idx), first, second, ...j.transcript.slice(idx + 1)];
        return { ...j, transcript: t, visibleCount: Math.min(t.length, (j.visibleCount || j.transcript.length) + 1) };
      });
      splitGuard = { jobId, idx, at: Date.now() };
      m.persistJobHistory(jobId, 0);
    },

    renameSpeaker(id, idx, name) {
      setRow(id, (j) => ({ ...j, speakers: j.speakers.map((s, i) => (i === idx ? { ...s, name } : s)) }));
      app.setState({ speakerSuggestAt: idx, speakerSuggestHi: 0 });
    },

    openSpeakerSuggest(idx) {
      app.setState({ speakerSuggestAt: idx, speakerSuggestHi: 0 });
    },

    closeSpeakerSuggest() {
      app.setState({ speakerSuggestAt: null });
    },

    speakerSuggestKey(id, idx, hits, e) {
      if (e.key === 'Escape') {
        m.closeSpeakerSuggest();
        return;
      }
      if (app.state.speakerSuggestAt !== idx || !hits || !hits.length) return;
      const hi = Math.min(Math.max(0, app.state.speakerSuggestHi || 0), hits.length - 1);
      if (e.key === 'ArrowDown') {
        e.preventDefault();
        app.setState({ speakerSuggestHi: (hi + 1) % hits.length });
      } else if (e.key === 'ArrowUp') {
        e.preventDefault();
        app.setState({ speakerSuggestHi: (hi - 1 + hits.length) % hits.length });
      } else if (e.key === 'Enter') {
        e.preventDefault();
        m.pickSpeakerName(id, idx, hits[hi]);
      }
    },

    pickSpeakerName(id, idx, name) {
      m.renameSpeaker(id, idx, name);
      m.commitSpeakerName(id, idx, name);
      lastPick = `${id}#${idx}#${name}`;
      m.closeSpeakerSuggest();
    },

    commitSpeakerInput(id, idx, name) {
      if (lastPick === `${id}#${idx}#${name}`) {
        lastPick = null;
        return;
      }
      m.commitSpeakerName(id, idx, name);
    },

    commitSpeakerName(id, idx, name) {
      const row = rowById(id);
      if (!row) return;
      if (app.backend) app.backend.renameSpeakerCommit(row, idx, name);
      m.persistJobHistory(id, 0);
    },

    deleteSpeaker(id, idx) {
      setRow(id, (j) => {
        const speakers = j.speakers.filter((_, i) => i !== idx);
        const transcript = (j.transcript || []).map((l) => ({
          ...l, speakerIdx: l.speakerIdx === idx ? -1 : l.speakerIdx > idx ? l.speakerIdx - 1 : l.speakerIdx,
        }));
        return { ...j, speakers, speakerCount: speakers.length, transcript };
      });
      m.persistJobHistory(id, 0);
    },

    createSpeakerForLine(jobId, idx) {
      setRow(jobId, (j) => {
        const n = j.speakers.length;
        const speakers = [...j.speakers, { name: 'Спикер ' + (n + 1), color: speakerColor(n) }];
        return { ...j, speakers, speakerCount: speakers.length, transcript: j.transcript.map((l, i) => (i === idx ? { ...l, speakerIdx: n } : l)) };
      });
      app.setState({ selectedLineIdx: null, anchorPop: null });
      m.persistJobHistory(jobId, 0);
    },

    reassignLineSpeaker(jobId, idx, speakerIdx) {
      setRow(jobId, (j) => ({ ...j, transcript: j.transcript.map((l, i) => (i === idx ? { ...l, speakerIdx } : l)) }));
      app.setState({ selectedLineIdx: null, anchorPop: null });
      m.persistJobHistory(jobId, 0);
    },

    startSpeakerDrag(jobId, idx, e) {
      if (e.button !== 0) return;
      const row = rowById(jobId);
      if (!row) return;
      drag = { jobId, from: idx, to: idx, speakerIdx: row.transcript[idx].speakerIdx, moved: false };
      const move = (ev) => {
        const el = document.elementFromPoint(ev.clientX, ev.clientY);
        const at = el && el.closest ? el.closest('[data-idx]') : null;
        if (!at || !drag) return;
        const to = Number(at.getAttribute('data-idx'));
        if (to !== drag.to) {
          drag.to = to;
          drag.moved = drag.moved || to !== drag.from;
          app.setState({ speakerDrag: { from: drag.from, to } });
        }
      };
      const up = () => {
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', up);
        const d = drag;
        drag = null;
        app.setState({ speakerDrag: null });
        if (d && d.moved && d.to !== d.from) {
          swallowClick = true;
          m.assignSpeakerRange(d.jobId, d.from, d.to, d.speakerIdx);
        }
      };
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', up);
    },

    consumeDragClick() {
      if (!swallowClick) return false;
      swallowClick = false;
      return true;
    },

    assignSpeakerRange(jobId, from, to, speakerIdx) {
      const lo = Math.min(from, to), hi = Math.max(from, to);
      setRow(jobId, (j) => ({ ...j, transcript: j.transcript.map((l, i) => (i >= lo && i <= hi ? { ...l, speakerIdx } : l)) }));
      app.setState({ selectedLineIdx: null, anchorPop: null });
      m.persistJobHistory(jobId, 0);
      const n = hi - lo + 1;
      app.addToast(n === 1 ? 'Спикер назначен реплике' : 'Спикер назначен ' + plural(n, 'реплике', 'репликам', 'репликам'));
    },

    selectQuoteLine(idx) {
      app.setState({ selectedLineIdx: idx });
    },

    selectQuoteLineExclusive(idx, e) {
      if (e) e.stopPropagation();
      if (m.consumeDragClick()) return;
      app.setState((s) => ({ selectedLineIdx: s.selectedLineIdx === idx ? null : idx, openPop: null, anchorPop: null }));
    },

    jumpToOrphanLine() {
      const row = app.activeJob();
      if (!row || !row.transcript) return;
      const idx = row.transcript.findIndex((l) => l.speakerIdx == null || l.speakerIdx < 0);
      if (idx < 0) return;
      app.setState({ selectedLineIdx: idx, jobSidebarOpen: false });
      m.scrollLine(idx, 'center', 'smooth');
    },

    jumpToSpeakerLine(jobId, speakerIdx) {
      const row = rowById(jobId);
      const scroller = app.transcriptScrollRef.current;
      if (!row || !row.transcript) return;
      const lines = row.transcript.map((l, i) => (l.speakerIdx === speakerIdx ? i : -1)).filter((i) => i >= 0);
      if (!lines.length) return;
      let pos = 0;
      if (scroller) {
        const top = scroller.getBoundingClientRect().top;
        const els = scroller.querySelectorAll('[data-idx]');
        let last = -1;
        for (const el of els) if (el.getBoundingClientRect().top <= top + 4) last = Number(el.getAttribute('data-idx'));
        pos = last + 1;
      }
      if (lastJump && lastJump.jobId === jobId && lastJump.speakerIdx === speakerIdx) pos = Math.max(pos, lastJump.idx + 1);
      const target = lines.find((i) => i >= pos) ?? lines[0];
      lastJump = { jobId, speakerIdx, idx: target };
      m.flashLine(target);
    },

    // The line may not be drawn yet: the transcript's list brings it in. A
    // long line is drawn in pieces: the one holding character `offset` comes.
    scrollLine(idx, block = 'center', behavior = 'smooth', offset = 0) {
      const row = app.activeJob();
      const r = rowAt(transcriptRows(row && row.transcript), idx, offset);
      if (r >= 0) m.scrollRow(r, block, behavior);
    },

    scrollRow(r, block, behavior) {
      const list = app.transcriptLinesRef.current;
      if (list) list.scrollToLine(r, block, behavior);
    },

    flashLine(idx, offset = 0) {
      m.scrollLine(idx, 'center', 'smooth', offset);
      app.setState({ flashLineIdx: idx });
      clearTimeout(flashTimer);
      flashTimer = setTimeout(() => app.setState({ flashLineIdx: null }), 1400);
    },

    setViewMode(id, mode) {
      const scroller = app.transcriptScrollRef.current;
      let anchor = -1;
      if (scroller) {
        const top = scroller.getBoundingClientRect().top;
        for (const el of scroller.querySelectorAll('[data-row]')) {
          if (el.getBoundingClientRect().bottom > top + 4) {
            anchor = Number(el.getAttribute('data-row'));
            break;
          }
        }
      }
      // Both views cut the lines into the same rows: the other one opens at the same.
      if (anchor >= 0) app.transcriptLinesRef.current?.openNextAt(anchor);
      setRow(id, (j) => ({ ...j, viewMode: mode }));
      follow.sticky = false;
      app.setState({ followTail: false });
    },

    stepNumSpeakers(delta) {
      const row = app.activeJob();
      if (row) m.setNumSpeakers(stepCount(row.numSpeakers, delta));
    },

    setNumSpeakers(v) {
      const row = app.activeJob();
      if (!row) return;
      setRow(row.id, (j) => ({ ...j, numSpeakers: clampSpeakers(v) }));
      m.persistJobHistory(row.id, 0);
    },

    // A re-run replaces every line: lines the user corrected by hand are lost, so
    // ask first whenever there is text to lose (its edits live in the history
    // even after this session's mark is gone).
    confirmRerun(row, run) {
      const go = () => {
        setRow(row.id, (j) => ({ ...j, edited: false, saveState: null }));
        run();
      };
      if (!(row.transcript || []).length) return go();
      return app.askConfirm({
        title: 'Распознать заново?',
        text: 'Текст распознается заново и заменит нынешние реплики. Если вы правили текст этой записи, правки пропадут.',
        confirmLabel: 'Распознать заново',
        danger: true,
        onConfirm: go,
      });
    },

    redoActiveJob() {
      const row = app.activeJob();
      if (!row || !app.backend) return;
      m.confirmRerun(row, () => app.backend.regenerate(row));
    },

    redoActiveJobWithModel(repo) {
      const row = app.activeJob();
      if (!row || !app.backend) return;
      app.setState({ openPop: null, anchorPop: null, jobModelsOpen: false });
      m.confirmRerun(row, () => {
        app.setState({ modelMode: repo });
        app.backend.regenerateWithModel(row, repo);
      });
    },

    regenerateSpeakers() {
      const row = app.activeJob();
      if (!row) return;
      app.setState({ openPop: null, anchorPop: null });
      app.askConfirm({
        title: 'Пересобрать реплики?',
        text: 'Реплики соберутся заново из распознанного текста. Если вы правили текст этой записи, правки пропадут.',
        confirmLabel: 'Пересобрать',
        danger: true,
        onConfirm: () => {
          setRow(row.id, (j) => ({ ...j, edited: false }));
          if (app.backend) app.backend.rediarize(row);
        },
      });
    },

    async copyToClipboard(text) {
      if (!navigator.clipboard || !navigator.clipboard.writeText) throw new Error('no clipboard');
      await navigator.clipboard.writeText(text);
    },

    async copyTranscript() {
      const row = app.activeJob();
      const lines = (row && row.transcript) || [];
      if (!lines.length) {
        app.addError('Копировать нечего: расшифровка пуста');
        return;
      }
      const text = lines.map((l) => {
        const sp = l.speakerIdx >= 0 && row.speakers[l.speakerIdx] ? row.speakers[l.speakerIdx].name + ' ' : '';
        return `${sp}(${l.time}): ${l.text}`;
      }).join('\n');
      if (!navigator.clipboard) {
        app.addError('Буфер обмена недоступен');
        return;
      }
      try {
        await m.copyToClipboard(text);
        app.addToast('Транскрипт скопирован');
      } catch {
        app.addError('Не удалось скопировать в буфер обмена');
      }
    },

    async copyText(text, message) {
      if (!String(text || '').trim()) {
        app.addError('Копировать нечего');
        return;
      }
      try {
        await m.copyToClipboard(text);
        app.addToast(message || 'Скопировано');
      } catch {
        app.addError('Не удалось скопировать в буфер обмена');
      }
    },

    copyDictation(text) {
      return m.copyText(text, 'Текст скопирован');
    },

    async exportTranscript(fmt) {
      app.setState({ openPop: null, anchorPop: null, exportOpen: false });
      const row = app.activeJob();
      const b = app.backend;
      if (!row || !b) return;
      const summary = row.ai && row.ai.summary ? (typeof row.ai.summary === 'string' ? row.ai.summary : row.ai.summary.text || null) : null;
      if (!row.transcript && fmt !== 'summary-md') return;
      const ext = fmt === 'summary-md' ? 'md' : fmt;
      const filterName = { md: 'Markdown', txt: 'Текст', srt: 'Субтитры SRT' }[ext] || ext;
      const base = String(row.name || 'transcript').replace(/\.[^./\\]*$/, '') || 'transcript';
      try {
        const name = `${base}${fmt === 'summary-md' ? ' — конспект' : ''}.${ext}`;
        const path = b.dialog ? await b.dialog.save({ defaultPath: besideMedia(row, name), filters: [{ name: filterName, extensions: [ext] }] }) : null;
        if (!path) return;
        const written = await b.invoke('export_transcript', {
          fmt, path, utterances: utterancesOf(row), names: (row.speakers || []).map((s) => s.name),
          options: { title: row.name, durationSec: row.durationSec || 0, withTimecodes: true, summary },
        });
        app.addToast('Экспортировано: ' + String(written || path).split(/[\\/]/).pop());
      } catch (err) {
        app.addError('Экспорт: ' + errText(err));
      }
    },

    // --- search in the transcript ---
    // The letter typed shows at once; the view goes to the first match in the
    // frame after, for the query typed by then: a fast typist's letters do not
    // wait for a jump each.
    onFindInput(e) {
      const q = e.currentTarget.value;
      app.setState({ findQuery: q, findIndex: 0 });
      dropFindJump();
      findJump.frame = requestAnimationFrame(() => {
        findJump.timer = setTimeout(() => {
          const row = app.activeJob();
          const first = searchLines(row && row.transcript, app.state.findQuery).nth(0);
          if (first) m.flashLine(first.line, first.start);
        }, 0);
      });
    },

    onFindKeyDown(e) {
      if (e.isComposing) return;
      if (e.key === 'Enter') {
        e.preventDefault();
        if (e.shiftKey) m.findPrev();
        else m.findNext();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        m.closeFind();
        e.currentTarget.blur();
      }
    },

    findStep(d) {
      dropFindJump();
      const row = app.activeJob();
      const found = searchLines(row && row.transcript, app.state.findQuery);
      if (!found.total) return;
      const i = ((((app.state.findIndex || 0) + d) % found.total) + found.total) % found.total;
      app.setState({ findIndex: i });
      const hit = found.nth(i);
      m.flashLine(hit.line, hit.start);
    },

    findNext() { m.findStep(1); },
    findPrev() { m.findStep(-1); },
    closeFind() {
      dropFindJump();
      app.setState({ findQuery: '', findIndex: 0 });
    },

    // --- following the transcript ---
    onTranscriptScroll(e) {
      const el = e.currentTarget;
      if (Math.abs(el.scrollTop - follow.lastScroll) <= 2) return;
      const sticky = el.scrollHeight - el.scrollTop - el.clientHeight <= 48;
      follow.sticky = sticky;
      if (app.state.followTail !== sticky) app.setState({ followTail: sticky });
    },

    followTailNow() {
      const el = app.transcriptScrollRef.current;
      follow.sticky = true;
      app.setState({ followTail: true });
      if (el) {
        el.scrollTop = el.scrollHeight;
        follow.lastScroll = el.scrollTop;
      }
    },

    afterRenderTranscript(prevState) {
      const el = app.transcriptScrollRef.current;
      const row = app.activeJob();
      if (!row) return;
      if (prevState.activeJobId !== app.state.activeJobId || el !== follow.el || (row.status === 'processing' && follow.status !== 'processing')) {
        follow.sticky = true;
        follow.el = el;
        follow.lastLine = -1;
      }
      const finished = row.status === 'done' && follow.status === 'processing';
      follow.status = row.status;
      if (!el) return;
      // The finished transcript replaces the followed tail: it is read from its first line.
      if (finished) {
        el.scrollTop = 0;
        follow.lastScroll = 0;
        // The list draws its top now, not a frame later when the scroll event comes.
        app.transcriptLinesRef.current?.sync();
      }
      const lines = row.transcript || [];
      if (row.status === 'processing' && lines.length) {
        const sig = `${row.visibleCount}:${lines.length}:${(lines[lines.length - 1].text || '').length}`;
        if (sig !== follow.sig && follow.sticky) {
          el.scrollTop = el.scrollHeight;
          follow.lastScroll = el.scrollTop;
        }
        follow.sig = sig;
      }
      if (row.playing || row.playhead > 0) {
        const idx = m.activeLineIdx(row);
        if (idx >= 0 && idx !== follow.lastLine) {
          follow.lastLine = idx;
          m.scrollLine(idx, 'center', 'smooth');
        }
      }
    },

    activeLineIdx(row) {
      if (!row || !row.transcript) return -1;
      const dur = parseTimeToSec(row.audioDuration) || jobDuration(row);
      const pos = (row.playhead || 0) * dur;
      let found = -1;
      const n = Math.min(row.visibleCount || 0, row.transcript.length);
      for (let i = 0; i < n; i++) if (parseTimeToSec(row.transcript[i].time) <= pos) found = i;
      return found;
    },

    parseDurToSec: parseTimeToSec,
    parseTimeToSec,
    fmtTime(sec) {
      const s = Math.max(0, Math.round(Number(sec) || 0));
      return `${Math.floor(s / 60)}:${two(s % 60)}`;
    },

    setJobTab(tab) {
      app.jobSidebarTab = tab;
      app.forceUpdate();
    },
    toggleJobSidebar() { app.setState((s) => ({ jobSidebarOpen: !s.jobSidebarOpen })); },
    closeJobSidebar() { app.setState({ jobSidebarOpen: false }); },

    // --- history rows ---
    historyRowVM(row) {
      const s = app.state;
      const kind = row.kind || 'file';
      let icon = 'i-profile', badge = null;
      if (kind === 'call') {
        if (row.videoByButton && !row.callExe) icon = row.videoMode === 'region' ? 'i-region' : 'i-monitor';
        else {
          const known = (s.callsKnownApps || []);
          const exe = row.callExe || (known.find((a) => a.title === row.callApp) || {}).exe
            || (known.find((a) => String(a.exe || '').replace(/\.exe$/i, '') === String(row.callApp || '').toLowerCase()) || {}).exe || '';
          badge = { icon: s.appIcons[exe] || '', exe, color: serviceColor(exe, row.callApp), letter: String(row.callApp || 'С')[0].toUpperCase() };
        }
      } else if (row.mode === 'both') icon = 'i-combo';
      else if (row.mode === 'compress') icon = 'i-film';
      let sub;
      if (kind === 'call') {
        if (row.recording) sub = 'Идёт запись' + (row.callApp ? ' · ' + row.callApp : '');
        // A screen recording whose picture was kept is not told as sound only.
        else if (row.interrupted) sub = row.videoPath ? 'Запись прервалась — звук и видео сохранены' : 'Запись прервалась — звук сохранён';
        else if (row.speakers && row.speakers.length) sub = (row.videoPath || row.videoPending ? 'Видео · ' : '') + plural(row.speakers.length, 'голос', 'голоса', 'голосов');
        else sub = row.videoPath ? 'Видео' : 'Запись созвона';
        if (row.closedAtExit && !row.recording && !row.interrupted) sub = 'Закрыта с концом сеанса · ' + sub;
      } else sub = row.mode === 'compress' ? 'Сжатие' : row.mode === 'both' ? 'Перевод в текст · Сжатие' : 'Перевод в текст';
      const processing = ['processing', 'queued', 'cancelling'].includes(row.status) && row.status !== 'error';
      let phase = 'Обработка', pct = row.progress || 0;
      const phases = { models: 'Подготовка', download: 'Скачивание', audio: 'Подготовка', asr: 'Расшифровка', speakers: 'Спикеры', compress: 'Сжатие' };
      if (row.backendStage) {
        phase = phases[row.backendStage] || 'Обработка';
        pct = row.backendStage === 'compress' ? (row.compressDone ? 100 : row.compressPct || 0) : row.progress || 0;
      } else if (row.mode === 'compress') {
        phase = 'Сжатие';
        pct = row.compressPct || row.progress || 0;
      } else if (row.mode === 'both' && ((row.transcript && row.visibleCount >= row.transcript.length && row.transcript.length) || row.compressPct > 0 || row.compressDone)) {
        phase = 'Сжатие';
        pct = row.compressDone ? 100 : row.compressPct || 0;
      } else {
        phase = 'Расшифровка';
        pct = row.transcript && row.transcript.length ? ((row.visibleCount || 0) / row.transcript.length) * 100 : row.progress || 0;
      }
      let status;
      if (row.status === 'recording') {
        const e = s.callsElapsed || 0;
        status = 'Запись · ' + two(Math.floor(e / 60)) + ':' + two(Math.floor(e % 60));
      } else if (row.status === 'error') status = 'Ошибка';
      else if (row.status === 'cancelling') status = 'Отмена…';
      else if (row.status === 'queued') status = 'В очереди';
      else if (processing) status = phase + ' · ' + Math.round(pct) + '%';
      else if (row.videoPending) status = 'Собираю ролик…';
      else if (row.interrupted) status = 'Оборвана';
      else status = [row.audioDuration, row.compressedInfo].filter(Boolean).join(' · ') || 'Готово';
      const at = row.updatedAt || row.createdAt;
      const id = row.id;
      return {
        id, name: row.name, sub, icon, badge, hasVideo: !!(row.videoPath || row.videoPending),
        time: at ? clockTime(at) : '',
        status, statusBad: row.status === 'error', recordingDot: row.status === 'recording',
        action: row.status === 'recording' ? 'stop' : row.status === 'cancelling' ? 'spinner' : processing ? 'cancel' : 'menu',
        menuOpen: !!(s.historyMenuFor && s.historyMenuFor.id === id),
        onClick: app.openHistoryJob(id),
        onStop: () => app.backend && app.backend.callsStop(),
        onCancel: () => m.cancelHistoryJob(id),
        onMenu: (e) => m.openHistoryMenu(id, e),
      };
    },

    dictationRowVM(row) {
      const s = app.state;
      const text = String(row.dictationText || '');
      const trimmed = text.trim();
      const lines = trimmed.split('\n');
      const cut = lines.length > 5 || trimmed.length > 400;
      const preview = cut ? lines.slice(0, 5).join('\n').slice(0, 400).replace(/\s+$/, '') + '…' : text;
      const exe = String(row.targetExe || '').toLowerCase();
      const at = row.updatedAt || row.createdAt;
      const open = s.historyOpenId === row.id;
      return {
        id: row.id, name: row.name, kind: 'dictation',
        sub: row.words ? [plural(row.words, 'слово', 'слова', 'слов'), row.wpm ? row.wpm + ' сл/мин' : ''].filter(Boolean).join(' · ') : 'Диктовка',
        badge: { icon: s.appIcons[row.targetExe] || '', exe, color: serviceColor(exe, row.targetApp), letter: String(row.targetApp || 'Д')[0].toUpperCase() },
        preview, fullText: text, cut, open,
        time: at ? clockTime(at) : '',
        duration: row.audioDuration || '', statusBad: row.inserted === false,
        action: 'menu', menuOpen: !!(s.historyMenuFor && s.historyMenuFor.id === row.id),
        onClick: () => app.setState((st) => ({ historyOpenId: st.historyOpenId === row.id ? null : row.id })),
        onCopy: () => m.copyDictation(text),
        onMenu: (e) => m.openHistoryMenu(row.id, e),
      };
    },

    historyMenuVM(id) {
      const s = app.state;
      const row = rowById(id);
      const menu = s.historyMenuFor;
      if (!row || !menu || menu.id !== id) return [];
      const key = row.baseKey || row.file || row.id;
      const act = (fn) => (e) => {
        if (e) e.stopPropagation();
        app.closeAnchored();
        fn();
      };
      const items = [];
      if (!menu.files) items.push({ key: 'wait', label: 'Ищу файлы записи…', disabled: true });
      else {
        if (menu.files.video) items.push({ key: 'video', label: 'Открыть видео', title: menu.files.video, onClick: act(() => app.backend.historyOpen(key, 'video')) });
        const exp = (menu.files.exports || [])[0];
        if (exp) items.push({ key: 'export', label: 'Открыть выгрузку', second: exp, onClick: act(() => app.backend.historyOpen(key, 'export:0')) });
      }
      const reveal = menu.files && menu.files.video ? () => app.backend.historyReveal(key, 'video')
        : row.compressedPath || row.savedMd || row.file ? () => app.backend.showInFolder(row) : null;
      if (reveal) items.push({ key: 'reveal', label: 'Показать в папке', onClick: act(reveal) });
      items.push({ key: 'rename', label: 'Переименовать', onClick: act(() => m.renameHistoryJob(id)) });
      items.push({ key: 'div', divider: true });
      items.push({ key: 'delete', label: 'Удалить запись', danger: true, onClick: act(() => m.deleteHistoryJob(id)) });
      return items;
    },

    openHistoryMenu(id, e) {
      const row = rowById(id);
      if (!row) return;
      const key = row.baseKey || row.file || '';
      app.openAnchored('history-menu:' + id, e, () => {
        const items = m.historyMenuVM(id);
        return items.map((it) => it.divider ? html`<div key=${it.key} style=${{ height: 1, background: C.line, margin: '4px 0' }}></div>`
          : html`<div key=${it.key} role="menuitem" title=${it.title} onClick=${it.onClick} ...${it.disabled ? {} : hov(HOVER_ROW)}
            style=${{ ...app.optStyle(false), color: it.danger ? 'rgba(255,150,150,0.9)' : it.disabled ? C.dim : C.text2, cursor: it.disabled ? 'default' : 'pointer', flexDirection: 'column', alignItems: 'flex-start', gap: 0 }}>
            <span>${it.label}</span>${it.second ? html`<span style=${{ fontSize: 11, color: C.dim, maxWidth: 220, overflow: 'hidden', textOverflow: 'ellipsis' }}>${it.second}</span>` : null}</div>`);
      }, { minWidth: 250, alignRight: true, growUpward: true });
      app.setState({ historyMenuFor: { id, key, files: null } });
      const answer = key && app.backend ? app.backend.historyFiles(key).catch(() => null) : Promise.resolve(null);
      answer.then((files) => {
        app.setState((s) => (s.historyMenuFor && s.historyMenuFor.id === id
          ? { historyMenuFor: { id, key, files: files || { video: null, exports: [] } } } : null));
      });
    },

    renameHistoryJob(id) {
      const row = rowById(id);
      if (!row) return;
      app.askConfirm({
        title: 'Переименовать запись',
        text: 'Имя видно в Истории и в поиске. Файлы на диске не переименуются. Оставьте поле пустым, чтобы вернуть прежнее имя.',
        input: { value: row.name, placeholder: row.defaultName || 'Имя записи' },
        confirmLabel: 'Переименовать',
        cancelLabel: 'Отменить',
        onConfirm: async (_, value) => {
          try {
            const stored = app.backend ? await app.backend.renameHistory(row, value) : value;
            const title = String(stored || '');
            setRow(id, (j) => ({ ...j, name: title.trim() || j.defaultName || j.name, customTitle: title }));
            app.addToast(title ? 'Запись переименована' : 'Вернул прежнее имя');
          } catch (err) {
            app.addError('Не удалось переименовать: ' + errText(err, 180));
          }
        },
      });
    },

    deleteHistoryJob(id) {
      const row = rowById(id);
      if (!row) return;
      const hasVideo = !!row.videoPath;
      app.askConfirm({
        title: 'Удалить запись из истории?',
        text: '«' + row.name + '»: правки имён и текста будут потеряны, файл расшифровки в папке приложения удалится.' + (hasVideo ? '' : ' Исходник и сжатое видео останутся на месте.'),
        check: hasVideo ? 'Удалить и ролик' : undefined,
        checkHint: hasVideo ? 'Ролик, дорожки звука и камера уйдут в Корзину.' : undefined,
        confirmLabel: 'Удалить',
        danger: true,
        onConfirm: async (withVideo) => {
          // The row leaves the list at once, while the archive (perhaps busy reading itself) deletes the record;
          // a failure brings it back.
          const deleting = (on) => app.setState((s) => {
            const rest = { ...s.historyDeleting };
            if (on) rest[id] = true;
            else delete rest[id];
            return { historyDeleting: rest };
          });
          deleting(true);
          try {
            // False: no record matched, so nothing was deleted.
            const deleted = app.backend ? await app.backend.deleteHistory(row, withVideo) : true;
            if (deleted !== true) {
              app.addError('Не удалось удалить запись: запись не найдена в истории');
              return;
            }
            app.setState((s) => app.removeJobState(s, id));
            if (app.backend) app.backend.noteHistoryChanged();
            app.addToast(withVideo ? 'Запись удалена, ролик — в Корзине' : 'Запись удалена из истории');
          } catch (err) {
            app.addError('Не удалось удалить запись: ' + errText(err, 180));
          } finally {
            deleting(false);
          }
        },
      });
    },

    async cancelHistoryJob(id) {
      const row = rowById(id);
      if (!row || !app.backend) return;
      const ans = await app.backend.cancelJob(row.baseKey || row.file || row.id);
      if (!ans) app.addToast('Задача уже завершилась или не найдена', 'info');
      else if (ans === 'queued') {
        app.setState((s) => app.removeJobState(s, id));
        app.addToast('Задача убрана из очереди');
      }
    },

    cancelActiveJob() {
      const row = app.activeJob();
      if (row) m.cancelHistoryJob(row.id);
    },

    toggleBatch(key) {
      app.setState((s) => ({ openBatches: { ...s.openBatches, [key]: !s.openBatches[key] } }));
    },

    historyDayLabel(date) {
      return dayLabel(date);
    },

    setHistorySearch(e) {
      const q = e && e.currentTarget ? e.currentTarget.value : String(e || '');
      // A text too short for the archive filters the loaded rows at once; a longer one is sent at once and the
      // rows shown stay until the archive answers it, so the list never empties between two keys.
      const archive = historyQuery(q).length >= 2 && !!app.backend;
      app.setState(archive ? { historySearch: q } : { historySearch: q, historySearchShown: historyQuery(q) });
      if (archive) app.backend.searchHistory(q);
    },

    toggleHistoryFilterTranscribe() { app.setState((s) => ({ historyFilterTranscribe: !s.historyFilterTranscribe })); },
    toggleHistoryFilterCompress() { app.setState((s) => ({ historyFilterCompress: !s.historyFilterCompress })); },

    sizeLabel,
    Icon,
  };
  return m;
}
