// Handlers of the prompt pages and the icon picker: the editor's draft, saving
// the user's overrides as one list, the default prompt, and the Lucide icons.
// The main component spreads them into itself.
import { errText } from './util.js';
import { ICON_PORTION, iconGroups, iconPickerVals } from './prompt-vals.js';

const TITLE_ERROR = 'Дайте промпту название — по нему вы найдёте его в списке';
const BODY_ERROR = 'Напишите, что нейронка должна сделать с расшифровкой';

export function promptActions(app) {
  const b = () => app.backend;
  const st = () => app.state;
  const set = (patch) => app.setState(patch);
  const overrides = () => (Array.isArray((st().ai || {}).prompt_overrides) ? st().ai.prompt_overrides : []);
  let groups = null;
  let lucideLoad = null;
  const a = {};

  // Every change stores the whole list of the user's changes.
  const store = (list, toast) => b().savePrompts(list).then(() => {
    set({ aiPromptEditId: null, aiPromptDraft: null, aiPromptErrors: null });
    app.addToast(toast);
  }, (err) => app.addError(errText(err, 200)));
  const without = (id) => overrides().filter((o) => o.id !== id);

  a.editPrompt = (id) => {
    const p = ((st().ai || {}).prompts || []).find((x) => x.id === id);
    if (p) set({ aiPromptEditId: id, aiPromptDraft: { ...p, kind: p.kind || 'both' }, aiPromptErrors: null });
  };
  a.newPrompt = (page) => {
    const id = 'p' + Date.now().toString(36);
    set({ aiPromptEditId: id, aiPromptErrors: null, aiPromptDraft: { id, title: '', body: '', icon: 'i-sparkle', color: '#63c9f5',
      kind: page === 'chatprompts' ? 'chat' : page === 'prompts' ? 'summary' : 'both', builtin: false } });
  };
  // From a record's summary chooser: a new summary variant on the prompt page.
  a.saveSummaryVariant = () => {
    app.goSettingsPage('prompts');
    if (!st().ai) app.backend.loadAi();
    a.newPrompt('prompts');
  };
  a.closePrompt = () => set({ aiPromptEditId: null, aiPromptDraft: null, aiPromptErrors: null });
  a.setPromptField = (field, value) => set((s) => ({ aiPromptDraft: { ...(s.aiPromptDraft || {}), [field]: value },
    aiPromptErrors: s.aiPromptErrors ? { ...s.aiPromptErrors, [field]: '' } : null }));
  a.onPromptField = (field) => (e) => a.setPromptField(field, e.target.value);
  a.savePrompt = () => {
    const d = st().aiPromptDraft;
    if (!d) return undefined;
    const errors = { title: String(d.title || '').trim() ? '' : TITLE_ERROR, body: String(d.body || '').trim() ? '' : BODY_ERROR };
    if (errors.title || errors.body) return set({ aiPromptErrors: errors });
    const entry = { id: d.id, title: String(d.title).trim() || 'Без названия', body: String(d.body).trim(), icon: d.icon || 'i-sparkle',
      color: d.color || '#63c9f5', kind: d.kind || 'both' };
    return store([...without(d.id), entry], 'Промпт сохранён');
  };
  a.resetPrompt = (id) => store(without(id), 'Промпт возвращён к исходному');
  a.deletePrompt = (id) => store(without(id), 'Промпт удалён');
  a.hidePrompt = (id) => {
    const list = overrides();
    const has = list.some((o) => o.id === id);
    return store(has ? list.map((o) => (o.id === id ? { ...o, hidden: true } : o)) : [...list, { id, hidden: true }], 'Промпт убран из списка');
  };
  // An entry that only hid a built-in goes with the hiding, so the preset is
  // not marked edited; one with the user's own changes keeps them.
  a.restorePrompt = (id) =>
    store(
      overrides().flatMap((o) => {
        if (o.id !== id) return [o];
        const { hidden, ...rest } = o;
        return Object.keys(rest).length > 1 ? [{ ...rest, hidden: false }] : [];
      }),
      'Промпт вернулся в список',
    );
  a.setDefaultPrompt = (id) => {
    set((s) => ({ ai: { ...(s.ai || {}), default_prompt: id } }));
    return b().setConfig('ai.default_prompt', id);
  };
  a.toggleAiThink = () => {
    const on = !(st().ai || {}).think;
    set((s) => ({ ai: { ...(s.ai || {}), think: on } }));
    return b().setConfig('ai.think', on);
  };
  a.toggleAiAutostart = () => {
    const on = !st().aiOptAutostart;
    set({ aiOptAutostart: on });
    return b().setConfig('ai.summary.autostart', on);
  };

  // --- icon picker ---------------------------------------------------------------

  a.loadLucide = () => {
    if (st().lucide) return Promise.resolve(st().lucide);
    if (lucideLoad) return lucideLoad;
    set({ lucideError: '' });
    lucideLoad = import('./icons-lucide.js').then((mod) => {
      const names = Array.isArray(mod.LUCIDE_NAMES) ? mod.LUCIDE_NAMES : Object.keys(mod.LUCIDE || {});
      if (!names.length) throw new Error('empty');
      groups = iconGroups(names);
      set({ lucide: mod.LUCIDE, lucideNames: names });
      return mod.LUCIDE;
    }).catch(() => set({ lucideError: 'Набор значков не загрузился' })).finally(() => { lucideLoad = null; });
    return lucideLoad;
  };
  a.openIconPicker = () => {
    set({ iconPickerOpen: true, iconQuery: '', iconShown: ICON_PORTION });
    return a.loadLucide();
  };
  a.closeIconPicker = () => set({ iconPickerOpen: false });
  a.onIconQuery = (e) => set({ iconQuery: e.target.value, iconShown: ICON_PORTION });
  a.showMoreIcons = () => set((s) => ({ iconShown: Math.min((s.lucideNames || []).length, s.iconShown + ICON_PORTION) }));
  a.onIconScroll = (e) => {
    const el = e.currentTarget;
    if (el.scrollHeight - el.scrollTop - el.clientHeight < 240) a.showMoreIcons();
  };
  a.pickPromptIcon = (name) => {
    a.setPromptField('icon', 'lucide:' + name);
    set({ iconPickerOpen: false });
  };

  a.iconPickerValues = () => {
    const s = st();
    return iconPickerVals(s.lucideNames, groups, s.iconQuery, s.iconShown);
  };

  return a;
}
