// Values the language-model settings pages draw: the services of a page with
// their marks, the key and balance lines, and the cloud model list cut by the
// filter and the vendor tag.
import { byVendor, vendorOf, PICKED_MAX } from './vals.js';

export const MODEL_FILTER_FROM = 12;
export const MODEL_LIST_MAX = 200;
export const VENDOR_TAGS_MAX = 8;

// A service with something to work with: Ollama answering, a local one with an
// address, a cloud one with its key or (without a key need) its own address.
export function serviceConfigured(ai, preset) {
  const keys = ai.keys || [];
  if (preset.id === 'ollama') return !!(ai.ollama || {}).reachable;
  if (preset.local) return !!(((ai[preset.id] || {}).base_url) || preset.default_base);
  if (preset.needs_key) return keys.some((k) => k.provider === preset.id && k.present);
  return !!(preset.id === 'custom' ? ai.base_url : (ai[preset.id] || {}).base_url);
}

export function serviceTags(ai, local, shown) {
  const working = ai.provider || 'polza';
  return (ai.presets || []).filter((p) => !!p.local === local).map((p) => ({
    id: p.id, label: p.label, open: p.id === shown, working: p.id === working, configured: serviceConfigured(ai, p),
  }));
}

// Two decimals and " ₽" for a number, anything else as it came.
export function money(text) {
  const n = Number(text);
  return text !== '' && Number.isFinite(n) ? n.toFixed(2).replace('.', ',') + ' ₽' : String(text);
}

export function balanceLine(s, provider) {
  if (s.aiBalanceFor !== provider || !s.aiBalanceOk || !s.aiBalance) return '';
  return 'На счету ' + money(s.aiBalance) + (s.aiBalanceSpent ? ' · всего потрачено ' + money(s.aiBalanceSpent) : '')
    + '. Лимит ключа сервис не отдаёт — он может закончиться раньше.';
}

export function keyState(s, provider) {
  if (s.aiBalanceLoading) return 'Проверяю…';
  if (s.aiBalanceFor !== provider) return 'Сохранён';
  return s.aiBalanceOk ? 'Подключено' : 'Не принят';
}

// The cloud list as drawn: filter, vendor tags over 12 names of several vendors, groups.
export function cloudModelList(names, filter, vendor, picked) {
  const all = names || [];
  const q = String(filter || '').trim().toLowerCase();
  const passing = q ? all.filter((n) => n.toLowerCase().includes(q)) : all;
  const groups = byVendor(passing);
  const tags = passing.length > MODEL_FILTER_FROM && groups.length > 1
    ? [{ vendor: '', label: 'Все', count: passing.length, on: !vendor },
      ...groups.slice(0, VENDOR_TAGS_MAX).map((g) => ({ vendor: g.vendor, label: g.label, count: g.items.length, on: g.vendor === vendor }))]
    : [];
  const chosen = tags.length && vendor ? passing.filter((n) => vendorOf(n) === vendor) : passing;
  const shown = chosen.slice(0, MODEL_LIST_MAX);
  const full = (picked || []).length >= PICKED_MAX;
  return {
    showFilter: all.length > MODEL_FILTER_FROM,
    filterLabel: 'Поиск среди ' + all.length,
    tags,
    groups: (groups.length > 1 ? byVendor(shown) : [{ vendor: '', label: '', items: shown }]).map((g) => ({
      ...g, items: g.items.map((name) => ({ name, picked: (picked || []).includes(name), locked: full && !(picked || []).includes(name) })),
    })),
    cut: chosen.length > MODEL_LIST_MAX,
  };
}

const gigabytes = (bytes) => (Number(bytes) / 1e9).toFixed(1).replace('.', ',') + ' ГБ';

// Where Ollama holds the loaded model: all in video memory, or how much spills to the processor.
export function placementLine(placement) {
  const p = placement || null;
  if (!p || !(Number(p.total) > 0)) return '';
  if (p.pct >= 99) return 'Целиком в видеопамяти — ' + gigabytes(p.total);
  return 'В видеопамяти только ' + Math.round(p.pct) + '% (' + gigabytes(p.vram) + ' из ' + gigabytes(p.total)
    + '). Остальное считает процессор — будет заметно медленнее. Возьмите модель поменьше или уменьшите окно контекста в настройках Ollama.';
}
