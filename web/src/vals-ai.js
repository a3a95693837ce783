// What the job screen's summary and chat tabs derive from a row and the AI
// settings: the row's key for requests, whether a model is ready, whether a
// summary still matches its transcript, and the edit result's sentence.
import { plural } from './vals.js';
import { localFitReason } from './vals-settings.js';

export const aiRowKey = (job) => (job ? job.baseKey || job.file || job.id : '');

export function activeModel(ai) {
  const a = ai || {};
  return (a.provider === 'ollama' ? (a.ollama || {}).model : a.model) || '';
}

// A model, and Ollama, a service without a key need, or a stored key.
export function aiReady(ai) {
  const a = ai || {};
  if (!activeModel(a)) return false;
  const provider = a.provider || 'polza';
  if (provider === 'ollama') return true;
  const preset = (a.presets || []).find((p) => p.id === provider);
  if (preset && !preset.needs_key) return true;
  return (a.keys || []).some((k) => k.provider === provider && k.present);
}

// Characters of the trimmed texts, counted as the native side counts them.
export function textChars(lines) {
  return (lines || []).reduce((n, l) => n + [...String((l && l.text) || '').trim()].length, 0);
}

// The transcript moved more than 15 % away from what the summary was made of.
export function summaryStale(summary, lines) {
  const made = summary && Number(summary.source_chars);
  if (!made) return false;
  return Math.abs(textChars(lines) - made) > made * 0.15;
}

export function summaryText(job) {
  const text = job && job.ai && job.ai.summary && job.ai.summary.text;
  return typeof text === 'string' && text.trim() ? text : '';
}

export function editSummary(result) {
  let line = 'Изменено ' + plural(result.changed, 'реплика', 'реплики', 'реплик') + ' из ' + result.total;
  if (result.skipped) line += '. Часть текста не далась — ' + result.skipped + ' кусок оставлен как был';
  return line;
}

export function promptsOf(ai, kinds) {
  return ((ai || {}).prompts || []).filter((p) => kinds.includes(p.kind || 'both'));
}

// The setup dialog's hardware line, from what `hw_probe` reported.
export function setupHint(hw) {
  const h = hw || {};
  if (h.local_ok) return 'Железо потянет локальную модель: ' + localFitReason(h) + '. Ключ и оплата не нужны.';
  return (h.gpu || 'Подходящей видеокарты не нашли') + (h.ram_label ? ', ' + h.ram_label + ' памяти' : '') + '. Локальная модель будет думать долго — проще подключить ключ.';
}

// What the AI setup dialog shows: its step, the chosen side, the step names
// and whether it may close back to the record.
export function aiSetupVals(s) {
  const hw = s.onbHw || {};
  const step = s.aiSetupStep === 'how' ? 'how' : 'where';
  const where = s.aiSetupWhere || (hw.local_ok ? 'local' : 'cloud');
  return {
    step,
    where,
    hint: setupHint(hw),
    steps: [{ n: 1, label: 'Где считать', done: step === 'how' }, { n: 2, label: where === 'cloud' ? 'Ключ и модель' : 'Сервис и модель', done: false }],
    note: where === 'cloud' ? 'Текст расшифровки уходит сервису. Быстро и без установки, но платно.' : 'Ничего не уходит наружу и не стоит денег. Нужна Ollama или LM Studio.',
    canFinish: aiReady(s.ai) && !s.ollamaPull,
  };
}

const OWN_LOCAL_MAX = 40;
const bare = (name) => String(name).replace(/(:latest)+$/, '');

// The model list of the chat composer and the summary panel: the catalogue,
// the user's own Ollama models, then each cloud service with a key (or the
// working one) with the models marked for it.
export function aiPanelModelGroups(s) {
  const ai = s.ai || {};
  const provider = ai.provider || 'polza';
  const active = activeModel(ai);
  const catalog = (s.ollamaCatalog && s.ollamaCatalog.items) || [];
  const local = (name) => provider === 'ollama' && name === active;
  const groups = [];
  if (catalog.length) {
    groups.push({ id: 'recommended', title: 'Рекомендуемые модели', entries: catalog.map((m) => ({
      name: m.id, label: m.label || m.id, side: 'ollama', installed: !!m.installed, size: m.installed ? '' : m.download_label || '', picked: local(m.id),
    })) });
  }
  const known = new Set(catalog.map((m) => bare(m.id)));
  const fetched = s.aiModelsFor === 'ollama' ? s.aiModels || [] : [];
  const own = [...new Set([...((ai.ollama || {}).models || []), ...fetched])].filter((n) => !known.has(bare(n))).slice(0, OWN_LOCAL_MAX);
  if (own.length) groups.push({ id: 'ollama', title: 'Ollama', entries: own.map((n) => ({ name: n, label: n, side: 'ollama', installed: true, picked: local(n) })) });
  for (const p of ai.presets || []) {
    const keyed = (ai.keys || []).some((k) => k.provider === p.id && k.present);
    if (p.id === 'ollama' || (!keyed && p.id !== provider)) continue;
    const marked = p.id === provider ? ai.picked : (ai.picked_by || {})[p.id];
    const names = Array.isArray(marked) ? [...marked] : [];
    if (p.id === provider && ai.model && !names.includes(ai.model)) names.unshift(ai.model);
    groups.push({ id: p.id, title: p.label, preset: p.id, entries: names.map((n) => ({
      name: n, label: n, side: 'cloud', preset: p.id, installed: true, picked: provider === p.id && n === ai.model,
    })) });
  }
  return groups;
}

// The memory warning of the panels: the local model does not fit this machine.
export function fitWarning(fit) {
  if (!fit || !fit.checked || fit.fits) return null;
  return {
    need: 'Модель просит ' + fit.need_label + ', свободно ' + fit.free_label + ' из ' + fit.total_label + '.',
    estimated: !fit.known,
  };
}

// The summary panel's variant: the chosen template, else the first, among those not for the chat.
export function summaryVariant(ai, pick) {
  // Edit templates rewrite the transcript; they are no summary.
  const list = promptsOf(ai, ['summary', 'both']);
  const chosen = list.find((p) => p.id === (pick || (ai || {}).default_prompt)) || list[0];
  return { list, id: chosen ? chosen.id : '', title: chosen ? chosen.title : 'Краткое содержание' };
}
