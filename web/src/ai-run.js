// Summaries, chats and transcript edits of a record: starting a request with
// the next generation number, its progress and steps, the streamed answer
// painted straight into its node, the end stored in the row, cancel and clear.
// The main component spreads these methods into itself.
import { html, render, errText, clockLabel } from './util.js';
import { renderMarkdown } from './md.js';
import { aiRowKey, aiReady, summaryText } from './vals-ai.js';
import { linesFrom } from './backend.js';

const BUSY = 'Дождитесь текущего ответа или остановите его';

export function aiRunMethods(app) {
  const st = () => app.state;
  const set = (patch) => app.setState(patch);
  const b = () => app.backend;
  let stream = { key: '', kind: '', text: '', think: '' };
  let repaint = null;
  let lastQuestion = '';
  let editSnapshot = null;
  let undo = null;

  const activeRow = () => st().jobs.find((j) => j.id === st().activeJobId) || null;
  const options = () => {
    const s = st();
    return { timestamps: s.aiOptTimestamps !== false, speakers: s.aiOptSpeakers !== false, sections: !!s.aiOptSections,
      bullets: !!s.aiOptBullets, key_only: false, actions: !!s.aiOptActions, lang: s.aiOptLang || 'ru' };
  };
  const scheduleRepaint = () => {
    if (repaint) return;
    repaint = setTimeout(() => {
      repaint = null;
      app.forceUpdate();
    }, 100);
  };
  const rowsOf = (key, fn) => app.setState((s) => ({ jobs: s.jobs.map((j) => (aiRowKey(j) === key ? fn(j) : j)) }));

  const m = {};

  m.aiStep = (label) => set((s) => {
    const steps = s.aiSteps || [];
    const last = steps[steps.length - 1];
    if (last && !last.t1 && last.label === label) return null;
    const now = Date.now();
    return { aiSteps: [...steps.map((x) => (x.t1 ? x : { ...x, t1: now })), { label, t0: now, t1: 0 }] };
  });

  // The clocks tick into their nodes once a second, without renders.
  let clock = null;
  const stopClock = () => {
    clearInterval(clock);
    clock = null;
  };
  const tick = () => {
    const s = st();
    if (!s.aiStartedAt) return stopClock();
    const now = Date.now();
    const total = document.querySelector('[data-ai-clock]');
    if (total) total.textContent = clockLabel(now - s.aiStartedAt);
    const steps = s.aiSteps || [];
    const last = steps[steps.length - 1];
    const step = document.querySelector('[data-ai-step-clock]');
    if (step && last && !last.t1) step.textContent = clockLabel(now - last.t0);
    return undefined;
  };
  const startClock = () => {
    stopClock();
    clock = setInterval(tick, 1000);
  };

  const endSteps = (key, kind, status) => {
    stopClock();
    return lastRun(key, kind, status);
  };
  const lastRun = (key, kind, status) => set((s) => {
    if (!s.aiStartedAt) return { aiSteps: [], aiPlan: '' };
    const now = Date.now();
    return { aiSteps: [], aiPlan: '', aiStartedAt: 0,
      aiLastRun: { key, kind, status, plan: s.aiPlan, think: stream.think, request: s.aiRequest,
        steps: (s.aiSteps || []).map((x) => (x.t1 ? x : { ...x, t1: now })), startedAt: s.aiStartedAt, endedAt: now },
      aiLastRunOpen: false };
  });

  const idle = { aiRunning: false, aiPhase: '', aiPct: 0, aiNote: '' };

  // Moves the generation on and shows the run as started; the caller sends it.
  const beginRun = (key, kind, request, extra) => {
    stream = { key, kind, text: '', think: '' };
    app._aiGen += 1;
    set({ aiRunning: true, aiKind: kind, aiKey: key, aiPhase: 'start', aiPct: 0, aiNote: '', aiError: '', aiErrorKey: '',
      aiChatPromptPick: '', aiErrorAsked: '', aiSteps: [], aiPlan: '', aiStartedAt: Date.now(), aiRequest: request, ...extra });
    startClock();
    return app._aiGen;
  };
  const failRun = (key, kind, gen) => (err) => {
    if (app._aiGen !== gen) return;
    endSteps(key, kind, 'error');
    stream = { key: '', kind: '', text: '', think: '' };
    set({ ...idle, aiError: errText(err, 300), aiErrorKey: key, aiErrorAsked: kind === 'chat' ? st().aiAsked || '' : '' });
  };
  const promptTitle = (s, promptId) => {
    const prompts = (s.ai || {}).prompts || [];
    const chosen = prompts.find((p) => p.id === (promptId || (s.ai || {}).default_prompt || 'summary'));
    return (chosen && chosen.title) || '';
  };

  m.startAi = async (kind) => {
    const s = st();
    if (s.aiRunning) return app.addInfo(BUSY);
    const row = activeRow();
    if (!row) return undefined;
    const key = aiRowKey(row);
    const question = kind === 'chat' ? String(s.aiChatInput || '').trim() : '';
    const promptId = kind === 'chat' ? s.aiChatPromptPick || '' : s.aiPromptPick || '';
    const body = kind === 'summary' ? m.takeOwnBody() : '';
    if (kind === 'chat' && !question && !promptId) return undefined;
    const title = promptTitle(s, promptId);
    const request = kind === 'summary' ? (body ? 'Конспект по моему описанию' : 'Конспект: ' + (title || 'краткое содержание')) : '';
    if (kind === 'chat') lastQuestion = question || title || 'Промпт';
    const gen = beginRun(key, kind, request, { aiAsked: lastQuestion, ...(kind === 'chat' ? { aiChatInput: '' } : {}) });
    if (row.edited && app.saveHistoryJob) await app.saveHistoryJob(row.id).catch(() => {});
    if (app._aiGen !== gen) return undefined;
    const model = s.aiModelPick || null;
    const sent = kind === 'chat' ? b().aiChat(key, gen, question, promptId, options(), model)
      : b().aiSummarize(key, gen, promptId, options(), model, body);
    return sent.catch(failRun(key, kind, gen));
  };

  // A summary of a record that finished transcribing while the user is elsewhere.
  m.summarizeJob = (key) => {
    const s = st();
    if (s.aiRunning || !key) return undefined;
    const gen = beginRun(key, 'summary', 'Конспект по готовности расшифровки', {});
    return b().aiSummarize(key, gen, s.aiPromptPick || '', options(), s.aiModelPick || null, '').catch(failRun(key, 'summary', gen));
  };

  m.takeOwnBody = () => {
    const body = String(st().aiOwnSummary || '').trim();
    if (body) set({ aiOwnSummary: '' });
    return body;
  };
  m.runOwnSummary = () => m.startAi('summary');
  m.submitAiChat = () => {
    const s = st();
    if (s.aiRunning || !String(s.aiChatInput || '').trim()) return undefined;
    return m.startAi('chat');
  };
  m.onAiChatKey = (e) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      m.submitAiChat();
    }
  };
  m.onAiChatInput = (e) => set({ aiChatInput: e.target.value });
  m.runAiPrompt = (id) => {
    set({ aiChatPromptPick: id });
    return Promise.resolve().then(() => m.startAi('chat'));
  };
  m.pickAiPrompt = (id) => set({ aiPromptPick: id, aiOwnSummary: '' });
  m.onAiOwnSummary = (e) => set({ aiOwnSummary: e.target.value, aiPromptPick: '' });
  m.toggleAiOpt = (key, def) => {
    const on = !(st()[key] ?? def);
    set({ [key]: on });
    const names = { aiOptTimestamps: 'timestamps', aiOptSpeakers: 'speakers', aiOptActions: 'actions', aiOptSections: 'sections', aiOptBullets: 'bullets' };
    return b().setConfig('ai.summary.' + names[key], on);
  };
  m.toggleAiThought = () => set((s) => ({ aiThoughtOpen: s.aiThoughtOpen === false }));
  m.toggleAiLastRun = () => set((s) => ({ aiLastRunOpen: !s.aiLastRunOpen }));

  m.setAiMode = (id, mode) => {
    app.updateJob(id, { aiMode: mode });
    set({ aiTestResult: '', ...(st().aiErrorKey ? {} : { aiError: '' }) });
    if (mode === 'summary') return m.autoSummarize(id);
    return undefined;
  };

  // Entering the summary of a record starts one by itself only when asked to.
  m.autoSummarize = (id) => app.refreshAiFit().then(() => {
    const s = st();
    const row = s.jobs.find((j) => j.id === id);
    if (!s.aiOptAutostart || s.activeJobId !== id || s.aiRunning || !row || !(row.transcript || []).length) return undefined;
    if (summaryText(row) || !aiReady(s.ai)) return undefined;
    return m.startAi('summary');
  });

  // --- dictating a chat question --------------------------------------------------

  let typedBefore = null;
  m.toggleChatMic = () => {
    const on = !st().chatMicOn;
    set({ chatMicOn: on });
    if (on) {
      typedBefore = String(st().aiChatInput || '');
      return b().startChatDictation();
    }
    typedBefore = null;
    return b().stopChatDictation();
  };
  m.setChatDictated = (heard, final) => {
    if (typedBefore == null) typedBefore = String(st().aiChatInput || '');
    const typed = typedBefore.replace(/\s+$/, '');
    set({ aiChatInput: typed && heard ? typed + ' ' + heard : typed + heard });
    if (final) typedBefore = null;
  };

  m.onAiProgress = (p) => {
    set({ aiPhase: p.phase || '', aiPct: Math.round((Number(p.pct) || 0) * 100), aiNote: p.note || '', ...(p.detail ? { aiPlan: p.detail } : {}) });
    if (p.step) m.aiStep(p.step);
  };

  m.pushAiDelta = (p) => {
    if (stream.key !== p.key || stream.kind !== p.kind) stream = { key: p.key, kind: p.kind, text: '', think: '' };
    const firstThink = !stream.think && !stream.text && p.reasoning;
    if (p.reasoning) stream.think += p.reasoning;
    if (firstThink) m.aiStep('Размышляет');
    const shown = p.reasoning ? showThinking() : false;
    if (!p.text) {
      if (!stream.text && !shown) scheduleRepaint();
      return undefined;
    }
    const first = !stream.text;
    stream.text += p.text;
    if (first) m.aiStep(p.kind === 'chat' ? 'Пишет ответ' : 'Пишет конспект');
    const node = document.querySelector('[data-ai-stream-body]');
    if (!node) return scheduleRepaint();
    render(html`${renderMarkdown(stream.text)}`, node);
    const box = node.parentElement;
    if (box && box.scrollHeight - box.scrollTop - box.clientHeight < 40) box.scrollTop = box.scrollHeight;
    return undefined;
  };
  m.aiStreamText = () => stream.text;
  m.aiThinkText = () => stream.think;
  // The reasoning so far, written into its node; false while the node is not drawn.
  const showThinking = () => {
    const node = document.querySelector('[data-ai-think]');
    if (!node) return false;
    node.textContent = stream.think;
    node.scrollTop = node.scrollHeight;
    return true;
  };

  m.finishAi = (p) => {
    clearTimeout(repaint);
    repaint = null;
    const text = p.text || stream.text;
    endSteps(p.key, p.kind, p.ok ? 'ok' : p.code === 'cancelled' ? 'cancelled' : 'error');
    stream = { key: '', kind: '', text: '', think: '' };
    // A failed question stays on screen with its failure under it.
    const asked = p.kind === 'chat' && !p.ok ? p.asked || lastQuestion || '' : '';
    set({ ...idle, aiError: p.ok ? '' : String(p.error || ''), aiErrorKey: p.ok ? '' : p.key, aiErrorAsked: asked });
    if (!p.ok) return;
    const at = Math.floor(Date.now() / 1000);
    if (p.kind === 'chat') {
      const asked = p.asked || lastQuestion || '';
      rowsOf(p.key, (j) => ({ ...j, ai: { ...(j.ai || {}), chat: [...(((j.ai || {}).chat) || []),
        { role: 'user', content: asked, at }, { role: 'assistant', content: text, at }] } }));
    } else if (p.kind === 'summary') {
      rowsOf(p.key, (j) => ({ ...j, ai: { ...(j.ai || {}), summary: { text, created_at: p.createdAt || at, model: p.model,
        provider: p.provider, prompt_id: p.promptId, source_chars: p.sourceChars } } }));
    }
  };

  m.cancelAi = () => {
    const s = st();
    b().aiCancel();
    endSteps(s.aiKey, s.aiKind, 'cancelled');
    app._aiGen += 1;
    stream = { key: '', kind: '', text: '', think: '' };
    set(idle);
  };

  m.clearAi = (kind) => {
    if (st().aiRunning) return app.addInfo('Дождитесь ответа или остановите его');
    const row = activeRow();
    if (!row) return undefined;
    const key = aiRowKey(row);
    return b().aiClear(key, kind).then(() => rowsOf(key, (j) => {
      const ai = { ...(j.ai || {}) };
      if (kind === 'chat') ai.chat = [];
      else delete ai.summary;
      return { ...j, ai };
    }), (err) => app.addError(errText(err, 240)));
  };

  // The request a page rebuilt during it follows again, as the native side tells it.
  m.followAi = (r) => {
    set({ aiRunning: true, aiKind: r.kind || '', aiKey: r.key || '', aiPhase: r.phase || '', aiPct: Math.round((Number(r.pct) || 0) * 100),
      aiNote: r.note || '', aiStartedAt: Date.now() });
    startClock();
  };

  // --- transcript edits ----------------------------------------------------------

  m.aiEditTranscript = (instruction) => {
    if (st().aiRunning) return app.addInfo(BUSY);
    const text = String(instruction || '').trim();
    const row = activeRow();
    if (!text || !row) return undefined;
    const key = aiRowKey(row);
    editSnapshot = { key, lines: JSON.stringify(row.transcript || []) };
    app._aiGen += 1;
    const gen = app._aiGen;
    set({ aiRunning: true, aiKind: 'edit', aiKey: key, aiPhase: 'edit', aiPct: 0, aiNote: '', aiError: '', aiErrorKey: '', aiEditResult: null,
      aiSteps: [], aiPlan: '', aiStartedAt: Date.now(), aiRequest: '' });
    startClock();
    const flush = row.edited && app.saveHistoryJob ? app.saveHistoryJob(row.id).catch(() => {}) : Promise.resolve();
    return flush.then(() => b().aiEditTranscript(key, gen, text)).catch((err) => {
      if (app._aiGen !== gen) return;
      endSteps(key, 'edit', 'error');
      set({ ...idle, aiError: errText(err, 300), aiErrorKey: key });
    });
  };
  m.onAiEditDone = (p) => {
    endSteps(p.key, 'edit', 'ok');
    set({ ...idle, aiEditResult: { key: p.key, source: editSnapshot && editSnapshot.key === p.key ? editSnapshot.lines : null,
      changed: p.changed, skipped: p.skipped, total: p.total, utterances: p.utterances } });
  };
  m.applyAiEdit = () => {
    const result = st().aiEditResult;
    const row = activeRow();
    if (!result || !Array.isArray(result.utterances) || !row) return undefined;
    if (aiRowKey(row) !== result.key) return app.addError('Эта правка относится к другой записи. Откройте исходную запись.');
    if (result.source != null && JSON.stringify(row.transcript || []) !== result.source)
      return app.addError('Расшифровка изменилась после начала обработки. Запустите правку заново.');
    const edited = linesFrom(result.utterances);
    const lines = (row.transcript || []).map((l, i) => (edited[i] ? { ...l, text: edited[i].text } : l));
    undo = { key: result.key, before: row.transcript, after: JSON.stringify(lines) };
    app.updateJob(row.id, { transcript: lines, edited: true });
    set({ aiEditResult: null });
    if (app.persistJobHistory) app.persistJobHistory(row.id, 0);
    return app.addToast('Расшифровка обновлена');
  };
  m.canUndoAiEdit = (row) => !!undo && !!row && undo.key === aiRowKey(row);
  m.undoAiEdit = () => {
    const row = activeRow();
    if (!m.canUndoAiEdit(row)) return undefined;
    if (JSON.stringify(row.transcript || []) !== undo.after)
      return app.addError('После правки нейронки расшифровка изменилась. Отмена затёрла бы новые изменения.');
    app.updateJob(row.id, { transcript: undo.before, edited: true });
    undo = null;
    if (app.persistJobHistory) app.persistJobHistory(row.id, 0);
    return app.addToast('Правка отменена');
  };
  m.dismissAiEdit = () => set({ aiEditResult: null });

  return m;
}
