// What the job screen's summary and chat tabs derive from a row and the AI
// settings: the row's key for requests, whether a model is ready, whether a
// summary still matches its transcript, and the edit result's sentence.
import { plural } from './vals.js';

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
