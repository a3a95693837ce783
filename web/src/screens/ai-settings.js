// The language-model settings pages "Облачные" (`cloud`) and "Локальные"
// (`models`), drawn into the settings screen through its page drawers.
import { html, hov, Icon } from '../util.js';
import { C, F, R, H, label, desc, mainBtn, linkBtn, pickBtn, input, note, chip, groupHead, progressTrack, progressFill } from '../ds.js';
import { SETTINGS_PAGE_DRAWERS } from './settings.js';
import { serviceTags, balanceLine, keyState, cloudModelList, placementLine } from '../ai-settings-vals.js';
import { PICKED_MAX } from '../vals.js';
import { keyHelp } from '../key-help.js';

// The system's own drop-down look would ignore the dark theme.
const SELECT = { appearance: 'none', WebkitAppearance: 'none', background: C.control, color: C.text };
const row = (children) => html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 8, padding: '14px 0', borderBottom: `1px solid ${C.lineSoft}` }}>${children}</div>`;
const field = (props) => html`<input class="ui-input" ...${props} style=${input({ flex: 1, minWidth: 0, height: H.field, boxSizing: 'border-box' })} />`;
const onEnter = (fn) => (e) => { if (e.key === 'Enter') fn(e); };

function tagsRow(app, s, local, shown, onPick) {
  const tags = serviceTags(s.ai, local, shown);
  return html`${groupHead('Провайдеры')}<div data-ai-tags style=${{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
    ${tags.map((t) => html`<button key=${t.id} class="ui-button" data-service=${t.id} aria-pressed=${t.open} onClick=${() => onPick(t.id)}
      style=${{ ...chip(t.open), display: 'inline-flex', alignItems: 'center', gap: 6 }}>${t.label}
      ${t.working || t.configured ? html`<span data-mark=${t.working ? 'working' : 'configured'} title=${t.working ? 'Сейчас считает этот сервис' : undefined}
        style=${{ width: 7, height: 7, borderRadius: 9, background: C.green(t.working ? 0.95 : 0.4) }}></span>` : null}</button>`)}</div>`;
}

function modelList(app, s, provider) {
  const picked = ((s.ai.picked_by || {})[provider]) || [];
  const list = cloudModelList(s.aiModelsFor === provider ? s.aiModels : [], s.aiModelFilter, s.aiModelVendor, picked);
  const current = s.ai.provider === provider ? s.ai.model : '';
  return html`<div data-model-list style=${{ display: 'flex', flexDirection: 'column', gap: 6 }}>
    <div style=${{ display: 'flex', alignItems: 'center', gap: 8 }}>${label('Модель')}
      <span style=${{ color: C.muted, ...F.small, flex: 1 }}>${picked.length ? 'Выбрано ' + picked.length : 'Ничего не выбрано'}</span>
      ${pickBtn('Обновить список моделей', () => app.loadAiModels(true, 'cloud'), { icon: 'i-rotate', iconOnly: true })}</div>
    ${s.aiModelsLoading ? html`<div style=${note}>Загружаю список…</div>`
      : s.aiModelsFor === provider && !s.aiModels.length ? html`<div style=${note}>Список не пришёл. Обновите или впишите название модели вручную</div>` : null}
    ${manualModel(app, s, provider, current)}
    ${list.showFilter ? field({ type: 'text', value: s.aiModelFilter, placeholder: list.filterLabel, 'aria-label': list.filterLabel, onInput: app.onAiModelFilter }) : null}
    ${list.tags.length ? html`<div data-vendor-tags style=${{ display: 'flex', gap: 6, flexWrap: 'wrap' }}>${list.tags.map((t) => html`<button key=${t.vendor || 'all'}
      class="ui-button" aria-pressed=${t.on} onClick=${() => app.setAiModelVendor(t.vendor)} style=${chip(t.on)}>${t.label} ${t.count}</button>`)}</div>` : null}
    <div style=${{ maxHeight: 320, overflowY: 'auto', display: 'flex', flexDirection: 'column' }}>
      ${list.groups.map((g) => html`<div key=${g.vendor}>${g.label ? html`<div style=${{ ...note, margin: '8px 0 2px' }}>${g.label}</div>` : null}
        ${g.items.map((m) => html`<div key=${m.name} data-model=${m.name} style=${{ display: 'flex', alignItems: 'center', gap: 10, padding: '5px 4px', borderRadius: R.chip,
          background: m.name === current ? C.selSoft : 'transparent' }}>
          <input type="checkbox" checked=${m.picked} disabled=${m.locked} aria-label="Показывать в AI-чате"
            title=${m.locked ? 'Уже отмечено максимум' : 'Показывать в AI-чате'} onChange=${() => app.toggleAiPicked(m.name)} />
          <button class="ui-button" onClick=${() => app.setAiModel(m.name, 'cloud', provider)} style=${{ flex: 1, textAlign: 'left', color: C.text2, ...F.small }}>${m.name}</button></div>`)}</div>`)}</div>
    ${list.cut ? html`<div style=${note}>Показаны первые 200 — уточните поиск</div>` : null}
    ${s.aiTestResult ? html`<div data-test-result style=${{ color: C.cyan(0.95), ...F.small }}>${s.aiTestResult}</div>` : null}
    <div style=${{ ...note }}>Доступные в AI-чате ${picked.length}/${PICKED_MAX}</div>
    ${picked.length ? html`<div data-picked style=${{ display: 'flex', gap: 6, flexWrap: 'wrap' }}>${picked.map((name) => html`<span key=${name} data-picked-model=${name}
      ...${hov({ '--rm': '1' })} style=${{ ...chip(false), display: 'inline-flex', alignItems: 'center', gap: 6 }}>${name}
      <button class="ui-button" aria-label="Убрать из AI-чата" title="Убрать из AI-чата" onClick=${() => app.toggleAiPicked(name)}
        style=${{ opacity: 'var(--rm, 0)', color: C.muted, display: 'inline-flex' }}><${Icon} id="i-x" size=${12} /></button></span>`)}</div>` : null}</div>`;
}

// The model typed by hand: when the list came back empty, or asked for.
function manualModel(app, s, provider, current) {
  const empty = s.aiModelsFor === provider && !s.aiModelsLoading && !s.aiModels.length;
  if (!empty && !s.aiModelManual) {
    return html`<div>${linkBtn('Вписать название вручную', () => app.setState({ aiModelManual: true, aiModelDraft: current }))}</div>`;
  }
  return html`<div data-model-manual style=${{ display: 'flex', gap: 8, alignItems: 'center' }}>
    ${field({ type: 'text', value: s.aiModelDraft ?? current, placeholder: 'Название модели', 'aria-label': 'Название модели',
      onInput: app.onAiModelDraft, onBlur: () => app.commitAiModel('cloud'), onKeyDown: onEnter(() => app.commitAiModel('cloud')) })}
    ${empty ? null : linkBtn('Выбрать из списка', () => app.setState({ aiModelManual: false, aiModelDraft: null }))}</div>`;
}

function keyBlock(app, s, provider) {
  const stored = (s.ai.keys || []).find((k) => k.provider === provider && k.present);
  if (stored) {
    return html`<div style=${{ display: 'flex', alignItems: 'center', gap: 8 }}>
      ${field({ type: 'text', value: '•'.repeat(24), readOnly: true, 'aria-label': 'Сохранённый ключ' })}
      <button class="ui-button" onClick=${app.forgetAiKey} style=${{ color: C.badText, ...F.small }}>Удалить</button></div>`;
  }
  const typed = String(s.aiKeyDraft || '');
  return html`<div style=${{ display: 'flex', alignItems: 'center', gap: 8 }}>
    ${field({ type: s.aiKeyShown ? 'text' : 'password', value: typed, placeholder: 'sk-…', 'aria-label': 'API-ключ', autocomplete: 'off',
      onInput: app.onAiKeyInput, onKeyDown: onEnter(app.saveAiKey) })}
    ${typed ? html`${pickBtn(s.aiKeyShown ? 'Скрыть ключ' : 'Показать ключ', app.toggleAiKeyShown, { icon: 'i-eye', iconOnly: true })}
      ${mainBtn('Сохранить', app.saveAiKey)}` : null}</div>`;
}

function pageCloud(app, s) {
  const provider = app.cloudProvider();
  const preset = (s.ai.presets || []).find((p) => p.id === provider) || {};
  const stored = (s.ai.keys || []).some((k) => k.provider === provider && k.present);
  const usable = stored || (provider === 'custom' && !!s.ai.base_url);
  const balance = balanceLine(s, provider);
  return html`<div data-ai-page="cloud">
    ${tagsRow(app, s, false, provider, app.pickCloudProvider)}
    ${!stored ? keyHelp(app, provider, { marginTop: 12 }) : null}
    ${provider === 'custom' ? row(html`${label('Адрес сервера')}
      ${desc('Адрес OpenAI-совместимого API, обычно заканчивается на /v1. Ключ можно не задавать — локальному серверу он не нужен.')}
      ${field({ type: 'text', value: s.aiBaseDraft ?? (s.ai.base_url || ''), placeholder: 'https://api.example.com/v1', 'aria-label': 'Адрес сервера',
        onInput: app.onAiBaseDraft, onBlur: app.commitAiBase, onKeyDown: onEnter(app.commitAiBase) })}`) : null}
    ${row(html`<div style=${{ display: 'flex', alignItems: 'center', gap: 8 }}>${label('API-ключ')}
        ${stored ? html`<span data-key-state style=${{ color: keyState(s, provider) === 'Не принят' ? C.badText : C.muted, ...F.small }}>· ${keyState(s, provider)}</span>
          ${pickBtn('Проверить заново', app.refreshAiBalance, { icon: 'i-rotate', iconOnly: true })}` : null}</div>
      ${keyBlock(app, s, provider)}
      ${balance ? html`<div data-balance style=${{ color: C.muted, ...F.small }}>${balance}</div>` : null}
      ${s.aiBalanceFor === provider && s.aiBalanceError ? html`<div style=${{ color: C.badText, ...F.small }}>${s.aiBalanceError}</div>` : null}`)}
    ${usable ? row(html`<div style=${{ display: 'flex', gap: 8 }}>
        ${pickBtn(s.aiTesting ? 'Проверяю…' : 'Проверить', () => app.testAi('cloud'), { disabled: !!s.aiTesting })}
        ${pickBtn('Показать модели', () => app.loadAiModels(false, 'cloud'))}</div>
      ${modelList(app, s, provider)}`) : null}
    ${provider === 'custom' && usable ? row(html`${label('Забыть настройки')}${desc('Сотрёт адрес и ключ. Сервис останется в списке.')}
      <div>${linkBtn('Забыть', () => app.forgetAiService(provider, preset.label), true)}</div>`) : null}</div>`;
}

function ollamaBlock(app, s) {
  const o = s.ai.ollama || {};
  const status = o.reachable ? ['Подключена', C.cyan(0.95)] : o.installed ? ['Не запущена', C.warn] : ['Не найдена', C.badText];
  const busy = s.aiOllamaChecking || s.aiOllamaWaking;
  const action = o.reachable ? 'Проверить ещё раз' : o.installed ? 'Запустить Ollama' : 'Найти Ollama';
  const catalog = s.ollamaCatalog && Array.isArray(s.ollamaCatalog.items) ? s.ollamaCatalog.items.filter((m) => !m.installed || s.ollamaBusy === m.id) : [];
  const models = s.aiModelsFor === 'ollama' ? s.aiModels : [];
  return html`<div data-ai-page="ollama">
    ${row(html`<div style=${{ display: 'flex', alignItems: 'center', gap: 10 }}>${label('Ollama')}
      <span data-ollama-status style=${{ ...F.small, padding: '2px 8px', borderRadius: R.pill, color: status[1], border: `1px solid ${status[1]}` }}>${status[0]}</span>
      <span style=${{ flex: 1 }}></span>
      ${busy ? html`<span style=${{ color: C.muted, ...F.small }}>${s.aiOllamaChecking ? 'Ищу…' : 'Запускаю…'}</span>` : pickBtn(action, app.findOllama)}</div>
      ${!o.reachable && o.installed ? desc('Ollama установлена, но сейчас не запущена. Вельмора запустит её сам, когда понадобится локальная модель. Можно и сразу — кнопкой «Запустить Ollama».') : null}
`)}
    ${o.reachable ? row(html`<div style=${{ display: 'flex', alignItems: 'center', gap: 8 }}>${label('Модель')}
        <span data-ollama-model style=${{ flex: 1, color: C.muted, ...F.small }}>${o.model || 'Не выбрана'}</span>
        ${pickBtn('Обновить список моделей', () => app.loadAiModels(true, 'ollama'), { icon: 'i-rotate', iconOnly: true })}</div>
      <select class="ui-input" aria-label="Модель Ollama" value=${o.model || ''} onChange=${(e) => app.setAiModel(e.target.value, 'ollama')}
        onFocus=${() => app.loadAiModels(false, 'ollama')} style=${input({ height: H.field, ...SELECT })}>
        <option value="">Не выбрана</option>
        ${ollamaOptions(s, o, models).map((g) => html`<optgroup key=${g.label} label=${g.label}>
          ${g.names.map((m) => html`<option key=${m} value=${m}>${m}</option>`)}</optgroup>`)}</select>
      ${!models.length && s.aiModelsLoading ? html`<div style=${note}>Загружаю список…</div>` : null}
      ${s.aiModelsFor === 'ollama' && !s.aiModelsLoading && !models.length && !o.model ? html`<div data-ollama-empty style=${note}>В Ollama пока нет ни одной модели — скачайте её командой ollama pull</div>` : null}
      ${placementLine(o.placement) ? html`<div data-placement style=${note}>${placementLine(o.placement)}</div>` : null}`) : null}
    ${o.reachable && catalog.length ? row(html`${label('Можно скачать')}${catalogLead(app, s.ollamaCatalog)}
      ${catalog.map((m) => {
        const pulling = s.ollamaPull && s.ollamaPull.model === m.id;
        return html`<div key=${m.id} data-catalog=${m.id} style=${{ display: 'flex', flexDirection: 'column', gap: 6, padding: 12, borderRadius: R.ctl,
          background: C.card, opacity: m.fits === false ? 0.62 : 1 }}>
          <div style=${{ display: 'flex', alignItems: 'center', gap: 8 }}>${label(m.label || m.id)}
            ${m.id === s.ollamaCatalog.recommended ? html`<span data-recommended style=${{ ...F.tiny, padding: '1px 7px', borderRadius: R.pill, color: C.accentText, border: `1px solid ${C.accentText}` }}>рекомендуем</span>` : null}
            <span style=${{ flex: 1 }}></span><span style=${note}>${m.download_label || ''}</span></div>
          ${m.note ? desc(m.note) : null}
          ${m.verdict ? html`<div data-verdict style=${{ ...F.small, color: m.fits === false ? C.warn : C.cyan(0.95) }}>${m.verdict}</div>` : null}
          ${pulling ? html`<div style=${{ color: C.muted, ...F.small }}>${s.ollamaPull.note} ${Math.round(s.ollamaPull.pct || 0)}%</div>
            <div style=${progressTrack(6)}><div style=${progressFill(s.ollamaPull.pct || 0)}></div></div>`
            : html`<div>${pickBtn('Скачать', () => app.pullOllamaModel(m.id), { icon: 'i-download', disabled: !!s.ollamaBusy })}</div>`}</div>`;
      })}`) : null}
    ${!o.installed && !o.reachable ? installSteps(app, s) : null}
    ${o.reachable || o.installed ? row(addressRow(app, s, o)) : null}</div>`;
}

// What this machine has for local models and, when nothing fits, the way to the cloud.
function catalogLead(app, c) {
  const budget = c.budget_label ? (c.gpu ? c.gpu + ' · доступно ' : 'доступно ') + c.budget_label : '';
  const none = (c.items || []).length && c.items.every((m) => m.fits === false);
  return html`${budget ? desc(budget) : null}
    ${none ? html`<div data-nothing-fits style=${{ display: 'flex', flexDirection: 'column', gap: 6, padding: 12, borderRadius: R.ctl, background: C.card, color: C.warn, ...F.small }}>
      На этой машине локально считать нечем: те модели, что сюда влезают, мы проверили — они путают, кто что сказал, и переворачивают смысл. Конспект пришлось бы перечитывать по расшифровке.
      <div>${linkBtn('Подключить облако', () => app.selectSettingsPage('cloud'))}</div></div>` : null}`;
}

// The catalogue's models Ollama holds, then the user's own ones.
function ollamaOptions(s, o, models) {
  const items = (s.ollamaCatalog && s.ollamaCatalog.items) || [];
  const bare = (n) => String(n).replace(/(:latest)+$/, '');
  const known = new Set(items.map((m) => bare(m.id)));
  const ours = items.filter((m) => m.installed || m.id === o.model).map((m) => m.id);
  const own = [...new Set([...(o.model && !known.has(bare(o.model)) ? [o.model] : []), ...models.filter((n) => !known.has(bare(n)))])];
  return [{ label: 'Проверенные нами', names: ours }, { label: 'Уже есть у вас в Ollama', names: own }].filter((g) => g.names.length);
}

const OLLAMA_DEFAULT = 'http://127.0.0.1:11434';
const PULL_COMMAND = 'ollama pull qwen2.5:7b-instruct-q4_K_M';

function addressRow(app, s, o) {
  const editing = s.aiOllamaDraft != null || s.aiOllamaAddrOpen || !o.reachable;
  if (!editing) {
    return html`${label('Адрес')}<div style=${{ display: 'flex', gap: 10, alignItems: 'center' }}>
      <span style=${{ color: C.text2, ...F.small }}>${o.base_url || OLLAMA_DEFAULT}</span>${linkBtn('Изменить', () => app.setState({ aiOllamaAddrOpen: true }))}</div>`;
  }
  return html`${label('Адрес')}
    ${field({ type: 'text', value: s.aiOllamaDraft ?? (o.base_url || ''), placeholder: OLLAMA_DEFAULT, 'aria-label': 'Адрес Ollama',
      onInput: app.onAiOllamaDraft, onBlur: app.commitAiOllama, onKeyDown: onEnter(app.commitAiOllama) })}
    ${desc('Если Ollama работает на другом порту или машине.')}`;
}

// Ollama is not on this computer: how to put it there.
function installSteps(app, s) {
  const o = s.ai.ollama || {};
  const step = (n, body) => html`<div style=${{ display: 'flex', gap: 10 }}><span style=${{ color: C.accentText, ...F.small, fontWeight: 600 }}>${n}.</span>
    <div style=${{ flex: 1, display: 'flex', flexDirection: 'column', gap: 6, color: C.text2, ...F.small }}>${body}</div></div>`;
  return row(html`<div data-ollama-install style=${{ display: 'flex', flexDirection: 'column', gap: 10 }}>
    ${desc('Ollama — отдельная бесплатная программа. Она держит нейронку на вашем компьютере: интернет не нужен, разговор никуда не уходит. Приложение её не качает и в свой вес не тащит.')}
    ${step(1, 'Скачайте и установите Ollama. Настраивать в ней ничего не нужно.')}
    ${step(2, html`Откройте терминал и выполните команду — она скачает модель для пересказа:
      <div style=${{ display: 'flex', gap: 10, alignItems: 'center' }}><code style=${{ padding: '6px 10px', borderRadius: R.chip, background: C.control, color: C.text }}>${PULL_COMMAND}</code>
        ${linkBtn('Скопировать', () => app.copyText(PULL_COMMAND, 'Команда скопирована'))}</div>
      <span style=${note}>Скачается 4.7 ГБ. Нужно примерно 8 ГБ видеопамяти или 16 ГБ оперативной.</span>`)}
    ${step(3, 'Вернитесь сюда и нажмите «Найти Ollama».')}
    <div>${pickBtn('Скачать Ollama', () => app.backend.openExternal('https://ollama.com/download'), { icon: 'i-download' })}</div>
    ${s.aiOllamaAddrOpen || s.aiOllamaDraft != null || (o.base_url && o.base_url !== OLLAMA_DEFAULT) ? addressRow(app, s, o)
      : html`<div>${linkBtn('Она на другом порту', () => app.setState({ aiOllamaAddrOpen: true }))}</div>`}</div>`);
}

function serviceBlock(app, s, id) {
  const preset = (s.ai.presets || []).find((p) => p.id === id) || {};
  const stored = (s.ai[id] || {}).base_url || '';
  const models = s.aiModelsFor === id ? s.aiModels : null;
  const current = s.ai.provider === id ? s.ai.model : '';
  return html`<div data-ai-page=${id}>
    ${row(html`${label('Адрес сервера')}${desc('В самом LM Studio: вкладка Developer → Start Server. Порт по умолчанию 1234.')}
      <div style=${{ display: 'flex', gap: 8 }}>${field({ type: 'text', value: s.aiSvcDraft ?? (stored || preset.default_base || ''), placeholder: preset.default_base,
        'aria-label': 'Адрес сервера', onInput: app.onAiSvcDraft, onBlur: () => app.commitAiSvcBase(id) })}
        ${pickBtn(s.aiModelsLoading ? 'Проверяю…' : 'Проверить', () => app.loadAiModels(true, id))}</div>`)}
    ${row(models && models.length ? html`${label('Модель')}<select class="ui-input" aria-label="Модель" value=${current}
        onChange=${(e) => app.setAiModel(e.target.value, 'cloud', id)} style=${input({ height: H.field, ...SELECT })}>
        <option value="">Не выбрана</option>${models.map((m) => html`<option key=${m} value=${m}>${m}</option>`)}</select>`
      : desc(models ? 'Список пуст: в LM Studio не загружена ни одна модель или сервер не запущен.' : 'Нажмите «Проверить» — покажем, что загружено в сервисе.'))}
    ${row(html`${label('Забыть настройки')}${desc('Сотрёт адрес. Сервис останется в списке.')}
      <div>${linkBtn('Забыть', () => app.forgetAiService(id, preset.label), true)}</div>`)}</div>`;
}

function pageLocal(app, s) {
  const shown = s.aiLocalProvider || 'ollama';
  return html`<div>${tagsRow(app, s, true, shown, app.pickLocalProvider)}
    ${shown === 'ollama' ? ollamaBlock(app, s) : serviceBlock(app, s, shown)}</div>`;
}

SETTINGS_PAGE_DRAWERS.cloud = pageCloud;
SETTINGS_PAGE_DRAWERS.models = pageLocal;
