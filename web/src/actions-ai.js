// Handlers of the language-model settings: which service counts, keys, addresses,
// model lists and the chat's picked models, balance, the connection check and
// the local Ollama. The main component spreads them into itself.
import { errText } from './util.js';
import { PICKED_MAX, pickLatest } from './vals.js';
import { localBlock, cloudBlock } from './ai-blocks.js';
import { modelListPop, micCard } from './screens/job-ai.js';

// How the native side begins its answer when a service refuses the key (401, 403).
const KEY_REFUSED = 'Ключ не принят';

// Vendors the first cloud list is preselected from, each with its preference.
const AUTO_PICKS = [
  ['deepseek', /flash|chat/i], ['x-ai'], ['qwen'], ['google', /flash/i], ['anthropic', /haiku/i], ['openai', /chat|mini/i],
];

export function aiSettingsActions(app) {
  const b = () => app.backend;
  const st = () => app.state;
  const set = (patch) => app.setState(patch);
  const ai = () => st().ai || {};
  const a = {};
  let waking = null;
  // The settings as the setup dialog read them on opening, and the working
  // provider as its first step left it, while they are being read and written.
  let setupLoaded = null;
  let setupPicked = null;

  a.aiProvider = () => ai().provider || 'polza';
  a.cloudProvider = () => st().aiCloudProvider || (a.aiProvider() !== 'ollama' ? a.aiProvider() : 'polza');
  a.aiProviderFor = (scope) => {
    if (scope === 'ollama') return 'ollama';
    if (scope === 'cloud') return a.cloudProvider();
    return scope || a.aiProvider();
  };
  a.aiBaseForRequest = (scope) => {
    const s = st();
    const id = a.aiProviderFor(scope);
    if (id === 'ollama') return s.aiOllamaDraft ?? ((ai().ollama || {}).base_url || '');
    if (id === 'custom' || (id === a.aiProvider() && id !== 'ollama' && !(ai().presets || []).some((p) => p.id === id && p.local)))
      return s.aiBaseDraft ?? (ai().base_url || '');
    return s.aiSvcDraft ?? ((ai()[id] || {}).base_url || '');
  };

  const clearDrafts = () => set({ aiKeyDraft: '', aiKeyShown: false, aiKeyEditing: false, aiBaseDraft: null, aiSvcDraft: null, aiOllamaDraft: null });
  const write = (key, value) => b().setConfig(key, value);

  a.setAiProvider = (id) => {
    set((s) => ({ ai: { ...(s.ai || {}), provider: id }, aiModels: [], aiModelsFor: '', aiTestResult: '', ...(id !== 'ollama' ? { aiLastCloud: id } : {}) }));
    clearDrafts();
    return write('ai.provider', id);
  };

  a.setAiModel = (model, scope, providerId) => {
    const local = scope === 'ollama' || (!scope && a.aiProvider() === 'ollama');
    const current = a.aiProvider();
    const provider = local ? 'ollama' : providerId || (current === 'ollama' ? 'polza' : current);
    set((s) => {
      const next = { ...(s.ai || {}), provider };
      if (local) next.ollama = { ...(next.ollama || {}), model };
      else next.model = model;
      return { ai: next, aiModelDraft: null };
    });
    write(local ? 'ai.ollama.model' : 'ai.model', model);
    if (provider !== current) write('ai.provider', provider);
  };
  a.onAiModelDraft = (e) => set({ aiModelDraft: e.target.value });
  a.commitAiModel = (scope) => {
    const typed = st().aiModelDraft;
    if (typed == null) return;
    a.setAiModel(typed.trim(), scope, scope === 'cloud' ? a.cloudProvider() : undefined);
  };

  // Addresses: an untouched draft writes nothing.
  a.onAiBaseDraft = (e) => set({ aiBaseDraft: e.target.value });
  a.onAiSvcDraft = (e) => set({ aiSvcDraft: e.target.value });
  a.onAiOllamaDraft = (e) => set({ aiOllamaDraft: e.target.value });
  a.commitAiBase = () => {
    const typed = st().aiBaseDraft;
    if (typed == null) return undefined;
    set((s) => ({ ai: { ...(s.ai || {}), base_url: typed.trim() } }));
    return write('ai.base_url', typed.trim());
  };
  a.commitAiSvcBase = (id) => {
    const typed = st().aiSvcDraft;
    if (typed == null) return undefined;
    set((s) => ({ ai: { ...(s.ai || {}), [id]: { ...((s.ai || {})[id] || {}), base_url: typed.trim() } } }));
    return write('ai.' + id + '.base_url', typed.trim());
  };
  a.commitAiOllama = () => {
    const typed = st().aiOllamaDraft;
    if (typed == null) return undefined;
    return write('ai.ollama.base_url', typed.trim()).then(() => new Promise((r) => setTimeout(r, 150))).then(() => b().loadAi());
  };

  // --- keys --------------------------------------------------------------------------

  a.onAiKeyInput = (e) => set({ aiKeyDraft: e.target.value });
  a.toggleAiKeyShown = () => set((s) => ({ aiKeyShown: !s.aiKeyShown }));
  a.saveAiKey = () => {
    const key = String(st().aiKeyDraft || '').trim();
    if (!key) return Promise.resolve();
    const provider = a.cloudProvider();
    return b().setLlmKey(provider, key).then(() => {
      clearDrafts();
      app.addToast('Ключ сохранён');
      return b().loadAi().then(a.refreshAiBalance);
    }, (err) => app.addError(errText(err, 240)));
  };
  a.forgetAiKey = () => app.askConfirm({
    title: 'Удалить ключ?',
    text: 'Сохранённый ключ будет стёрт с этого компьютера. Конспект и чат перестанут работать, пока не введёте новый.',
    confirmLabel: 'Удалить',
    danger: true,
    onConfirm: () => b().setLlmKey(a.cloudProvider(), '').then(() => {
      clearDrafts();
      set({ aiModels: [], aiModelsFor: '', aiBalance: '', aiBalanceSpent: '', aiBalanceFor: '', aiBalanceOk: false });
      app.addToast('Ключ удалён');
    }, (err) => app.addError(errText(err, 240))),
  });
  // The key goes first, while its address still names where it was stored; a
  // refused key keeps the whole service as it was and says why.
  a.forgetAiService = (id, label) => app.askConfirm({
    title: 'Забыть настройки ' + (label || id) + '?',
    text: 'Адрес и ключ будут стёрты с этого компьютера. Сервис останется в списке — настроить заново можно в любой момент.',
    confirmLabel: 'Забыть',
    danger: true,
    onConfirm: () => b().setLlmKey(id, '').then(
      () => write(id === 'custom' ? 'ai.base_url' : 'ai.' + id + '.base_url', '').then(() => {
        clearDrafts();
        app.addToast('Настройки сервиса стёрты');
        return b().loadAi();
      }),
      (err) => app.addError(errText(err, 240)),
    ),
  });

  a.pickCloudProvider = (id) => {
    set({ aiCloudProvider: id, aiTestResult: '', aiModels: [], aiModelsFor: '', aiModelFilter: '', aiModelVendor: '' });
    clearDrafts();
    return a.refreshAiBalance();
  };
  a.pickLocalProvider = (id) => {
    set({ aiLocalProvider: id, aiTestResult: '', aiModels: [], aiModelsFor: '' });
    clearDrafts();
    if (id === 'ollama') return a.wakeOllama().then(() => b().loadOllamaCatalog());
    return Promise.resolve();
  };

  // --- checks ------------------------------------------------------------------------

  a.refreshAiBalance = () => {
    const provider = a.cloudProvider();
    if (provider === 'ollama' || st().aiBalanceLoading) return Promise.resolve();
    const row = (ai().keys || []).find((k) => k.provider === provider);
    if (!row || !row.present) {
      set({ aiBalance: '', aiBalanceSpent: '', aiBalanceFor: '', aiBalanceOk: false, aiBalanceError: '' });
      return Promise.resolve();
    }
    set({ aiBalanceLoading: true, aiBalanceError: '' });
    return b().aiBalance(provider).then(
      // A service without a balance answered nothing about the key: it stays "Сохранён", not "Подключено".
      (r) => set({ aiBalanceLoading: false, aiBalanceOk: !!(r && r.amount != null), aiBalanceFor: r && r.amount != null ? provider : '',
        aiBalance: r && r.amount != null ? String(r.amount) : '', aiBalanceSpent: r && r.spent != null ? String(r.spent) : '' }),
      (err) => set({ aiBalanceLoading: false, aiBalanceOk: false, aiBalanceFor: provider, aiBalanceError: errText(err, 200) }),
    );
  };

  a.testAi = (scope) => {
    const provider = a.aiProviderFor(scope || 'cloud');
    set({ aiTesting: true, aiTestResult: '' });
    return b().aiTest(provider, a.aiBaseForRequest(scope || 'cloud')).then(
      (text) => {
        set({ aiTesting: false, aiTestResult: String(text || '') });
        return a.loadAiModels(true, scope || 'cloud');
      },
      (err) => {
        const text = errText(err, 240);
        // The service refused the key: whatever the balance said before, it is not accepted now.
        const refused = text.startsWith(KEY_REFUSED);
        set({ aiTesting: false, ...(refused ? { aiBalanceOk: false, aiBalanceFor: provider, aiBalance: '', aiBalanceSpent: '' } : {}) });
        app.addError(text);
      },
    );
  };

  a.refreshAiFit = () => {
    if (a.aiProvider() !== 'ollama') {
      set({ aiFit: null });
      return Promise.resolve(null);
    }
    return b().aiLocalFit().then((fit) => set({ aiFit: fit || null }), () => set({ aiFit: null }));
  };

  // Entering "Локальные": Ollama is woken when it is the working provider, and the memory fit is read again.
  a.onModelsPageOpen = () => {
    const woken = a.aiProvider() === 'ollama' ? a.wakeOllama() : Promise.resolve();
    // The model drop-down is the system's own: Ollama's list is there before it opens.
    woken.then(() => ((ai().ollama || {}).reachable ? a.loadAiModels(false, 'ollama') : null));
    return a.refreshAiFit();
  };

  // --- model lists -------------------------------------------------------------------

  a.loadAiModels = (force, scope) => {
    const provider = a.aiProviderFor(scope);
    const s = st();
    if (!force && s.aiModelsFor === provider && (s.aiModels || []).length) return Promise.resolve(s.aiModels);
    set({ aiModelsLoading: true });
    return b().aiListModels(provider, a.aiBaseForRequest(scope)).then((list) => (Array.isArray(list) ? list : []), () => [])
      .then((list) => {
        set({ aiModels: list, aiModelsFor: provider, aiModelsLoading: false });
        const local = (ai().presets || []).some((p) => p.id === provider && p.local);
        if (list.length && !local) a.autoPickModels(list, provider);
        return list;
      });
  };
  a.onAiModelFilter = (e) => set({ aiModelFilter: e.target.value, aiModelVendor: '' });
  a.setAiModelVendor = (vendor) => set((s) => ({ aiModelVendor: s.aiModelVendor === vendor ? '' : vendor }));

  const pickedOf = (s, provider) => {
    const byProvider = ((s.ai || {}).picked_by || {})[provider];
    return Array.isArray(byProvider) ? byProvider : [];
  };
  const storePicked = (provider, list) => {
    set((s) => ({ ai: { ...(s.ai || {}), picked_by: { ...((s.ai || {}).picked_by || {}), [provider]: list },
      ...(provider === a.aiProvider() ? { picked: list } : {}) } }));
    return write('ai.picked.' + provider, list);
  };
  a.toggleAiPicked = (model) => {
    const provider = a.cloudProvider();
    let refused = false;
    let next = null;
    set((s) => {
      const list = pickedOf(s, provider);
      if (list.includes(model)) next = list.filter((m) => m !== model);
      else if (list.length >= PICKED_MAX) refused = true;
      else next = [...list, model];
      if (!next) return null;
      return { ai: { ...(s.ai || {}), picked_by: { ...((s.ai || {}).picked_by || {}), [provider]: next },
        ...(provider === a.aiProvider() ? { picked: next } : {}) } };
    });
    if (refused) app.addError('Больше ' + PICKED_MAX + ' не поместится в выпадашку чата');
    else if (next) write('ai.picked.' + provider, next);
  };
  a.autoPickModels = (list, provider) => {
    if (pickedOf(st(), provider).length) return;
    const found = AUTO_PICKS.map(([vendor, prefer]) => pickLatest(list, vendor, prefer)).filter(Boolean);
    if (!found.length) return;
    storePicked(provider, found);
    const model = provider === a.aiProvider() ? ai().model : '';
    if (!model || !list.includes(model)) a.setAiModel(found[0], 'cloud', provider);
    app.addToast('Отмечено ' + found.length + ' моделей — поменять можно здесь же');
  };

  // --- Ollama ------------------------------------------------------------------------

  a.wakeOllama = () => {
    if (waking) return waking;
    const before = !!(ai().ollama || {}).reachable;
    set({ aiOllamaWaking: true });
    waking = b().invoke('ollama_wake')
      .catch((err) => ({ reachable: false, started: false, installed: false, error: errText(err, 200) }))
      .then((r) => {
        if (r.started) app.addToast('Ollama запущена');
        const reload = r.started || !!r.reachable !== before ? Promise.all([b().loadAi(), b().loadOllamaCatalog()]) : Promise.resolve();
        return reload.then(() => r);
      })
      .finally(() => {
        waking = null;
        set({ aiOllamaWaking: false });
      });
    return waking;
  };
  a.findOllama = () => {
    set({ aiOllamaChecking: true });
    return a.wakeOllama().then((r) => {
      if (!r.reachable) app.addError(r.error || 'Ollama не отвечает');
      else if (!r.started) app.addToast('Ollama на месте');
      if (r.reachable) return Promise.all([b().loadAi(), a.loadAiModels(true, 'ollama')]);
      return null;
    }).catch(() => app.addError('Не удалось проверить Ollama')).finally(() => set({ aiOllamaChecking: false }));
  };
  a.pullOllamaModel = (model) => b().pullOllamaModel(model);
  // A model Ollama does not hold yet is downloaded once chosen.
  a.pickLocalModel = (model, rows) => {
    if (!model) return undefined;
    a.setAiModel(model, 'ollama');
    const row = (rows || []).find((r) => r.id === model);
    const have = row && /уже стоит/.test(row.right);
    return have ? b().loadAi() : a.pullOllamaModel(model);
  };

  // The wizard and the setup dialog: the typed key is stored, then checked.
  a.onbSaveAndCheckKey = () => {
    const key = String(st().aiKeyDraft || '').trim();
    if (!key) return Promise.resolve();
    const provider = a.aiProvider() === 'ollama' ? 'polza' : a.aiProvider();
    set({ aiTesting: true });
    return b().setLlmKey(provider, key).then(() => {
      clearDrafts();
      return a.testAi(provider);
    }, (err) => {
      set({ aiTesting: false });
      app.addError(errText(err, 240));
    });
  };

  // The panels' model list: fresh lists behind it, a sleeping local server woken first.
  a.openAiModelList = (e) => {
    app.openAnchored('ai-models', e, () => modelListPop(app), { minWidth: 320 });
    return refreshModelLists();
  };
  // The summary panel shows the list inside itself.
  a.toggleAiPanelModels = () => {
    const open = !st().aiPanelModelsOpen;
    set({ aiPanelModelsOpen: open });
    return open ? refreshModelLists() : Promise.resolve();
  };
  a.closeAiModelList = () => {
    set({ aiPanelModelsOpen: false });
    app.closeAnchored();
  };
  const refreshModelLists = () => {
    b().loadOllamaCatalog();
    const local = a.aiProvider() === 'ollama' ? a.wakeOllama().then((r) => r.reachable) : Promise.resolve(!!(ai().ollama || {}).reachable);
    return Promise.all([b().loadAi(), local.then((up) => (up ? a.loadAiModels(true, 'ollama') : null))]);
  };
  a.openChatMicCard = (e) => {
    app.openAnchored('chat-mic', e, () => micCard(app), { minWidth: 240 });
    return b().micDevices().then((d) => d && set({ onbMicDevices: d.devices || [], onbMicPicked: d.picked || '' }), () => {});
  };

  // --- the setup dialog of a record ------------------------------------------------

  a.openAiSetup = () => {
    set({ aiSetupOpen: true, aiSetupStep: 'where', aiSetupWhere: '', anchorPop: null });
    b().invoke('hw_probe').then((h) => set({ onbHw: h ?? null }), () => set({ onbHw: null }));
    setupLoaded = b().loadAi();
    return setupLoaded;
  };
  a.aiSetupClose = () => set({ aiSetupOpen: false, aiKeyEditing: false, aiKeyDraft: '' });
  // Choosing a side is enabling the AI.
  a.aiSetupPick = (where) => {
    set({ aiSetupWhere: where });
    write('ai.enabled', true);
    if (where === 'local') {
      set((s) => ({ ai: { ...(s.ai || {}), provider: 'ollama' } }));
      setupPicked = write('ai.provider', 'ollama').then(() => b().loadAi()).then(() => a.wakeOllama());
    } else {
      // The provider and keys the dialog read, not what the page held before it opened.
      setupPicked = Promise.resolve(setupLoaded).then(() => {
        const current = ai().provider;
        return !current || current === 'ollama' ? a.setAiProvider('polza') : null;
      });
    }
    return setupPicked;
  };
  // The blocks' drop-downs are the system's own: they show what they hold when
  // they open, so their lists are asked before, not on opening.
  const fillSetupLists = (local) => {
    if (!local) {
      const stored = (ai().keys || []).some((k) => k.provider === a.aiProvider() && k.present);
      return stored ? a.loadAiModels(false) : Promise.resolve();
    }
    if (!(ai().ollama || {}).reachable) return Promise.resolve();
    return Promise.all([st().ollamaCatalog ? null : b().loadOllamaCatalog(), a.loadAiModels(false, 'ollama')]);
  };
  // The second step opens with its lists asked, once the side chosen has settled (Ollama woken).
  a.aiSetupNext = () => {
    if (st().aiSetupStep === 'how') return a.aiSetupClose();
    set({ aiSetupStep: 'how' });
    const local = st().aiSetupWhere === 'local';
    return Promise.resolve(setupPicked).catch(() => null).then(() => (local ? waking : null)).then(() => fillSetupLists(local));
  };
  // Another cloud service in a block: its list comes with it when a key is stored for it.
  a.pickSetupCloud = (id) => a.setAiProvider(id).then(() => fillSetupLists(false));
  a.aiSetupBack = () => (st().aiSetupStep === 'how' ? set({ aiSetupStep: 'where' }) : a.aiSetupClose());

  a.renderAiLocalBlock = () => localBlock(app, st());
  a.renderAiCloudBlock = () => cloudBlock(app, st());

  return a;
}
