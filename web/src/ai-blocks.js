// The two connection blocks of the AI setup: a service on this computer, or a
// cloud service with its key. The first-run wizard shows them too.
import { html, Icon } from './util.js';
import { C, F, H, label, note, chip, input, pickBtn, progressTrack, progressFill } from './ds.js';
import { keyHelp, spinner } from './key-help.js';

// The system's own drop-down look would ignore the dark theme.
const SELECT = { appearance: 'none', WebkitAppearance: 'none', background: C.control, color: C.text };
const CLOUD_ROWS = 20;

const dot = (color) => html`<span style=${{ width: 8, height: 8, borderRadius: 9, flex: 'none', background: color }}></span>`;
const status = (color, text) => html`<div data-ai-status style=${{ display: 'flex', alignItems: 'center', gap: 8, color: C.text2, ...F.small }}>${dot(color)}${text}</div>`;
const chips = (presets, on, onPick) => html`<div style=${{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>${presets.map((p) => html`<button key=${p.id}
  class="ui-button" data-service=${p.id} aria-pressed=${p.id === on} onClick=${() => onPick(p.id)} style=${chip(p.id === on)}>${p.label}</button>`)}</div>`;
const block = (children) => html`<div data-ai-block style=${{ display: 'flex', flexDirection: 'column', gap: 10, marginTop: 12 }}>${children}</div>`;

function ollamaStatus(s) {
  const o = (s.ai || {}).ollama;
  if (!s.ai || !o) return status(C.white(0.35), 'Ищу Ollama…');
  if (o.reachable) return status(C.cyan(0.9), o.model ? 'Ollama на месте, модель: ' + o.model : 'Ollama на месте. Осталось выбрать модель');
  if (s.aiOllamaWaking) return status(C.white(0.35), 'Запускаю Ollama…');
  if (o.installed) return status(C.bad, 'Ollama установлена, но не запущена');
  return status(C.bad, 'Ollama не найдена. Поставьте её и вернитесь — или выберите облако');
}

export function localBlock(app, s) {
  const ai = s.ai || {};
  const shown = s.aiLocalProvider || 'ollama';
  const o = ai.ollama || {};
  const catalog = (s.ollamaCatalog && s.ollamaCatalog.items) || [];
  const installed = s.aiModelsFor === 'ollama' ? s.aiModels : [];
  const pull = s.ollamaPull;
  if (shown !== 'ollama') {
    const models = s.aiModelsFor === shown ? s.aiModels : null;
    return block(html`${label('Сервис')}${chips((ai.presets || []).filter((p) => p.local), shown, app.pickLocalProvider)}
      ${status(models && models.length ? C.cyan(0.9) : models ? C.bad : C.white(0.35), s.aiModelsLoading ? 'Стучусь в LM Studio…'
        : !models ? 'В LM Studio: вкладка Developer → Start Server. Потом нажмите «Проверить»'
          : models.length ? 'LM Studio на месте, загружено моделей: ' + models.length : 'Сервер не ответил или в нём не загружена ни одна модель')}
      ${pickBtn(s.aiModelsLoading ? 'Проверяю…' : 'Проверить', () => app.loadAiModels(true, shown))}`);
  }
  const known = new Set(catalog.map((m) => m.id.replace(/(:latest)+$/, '')));
  const rows = [...catalog.map((m) => ({ id: m.id, label: m.label || m.id, right: m.fits === false ? 'памяти впритык' : m.installed ? 'уже стоит' : m.download_label || '' })),
    ...installed.filter((n) => !known.has(n.replace(/(:latest)+$/, ''))).map((n) => ({ id: n, label: n, right: 'уже стоит в Ollama' }))];
  return block(html`${label('Сервис')}${chips((ai.presets || []).filter((p) => p.local), shown, app.pickLocalProvider)}
    ${ollamaStatus(s)}
    ${!o.reachable && !s.aiOllamaChecking ? html`<div style=${{ display: 'flex', gap: 8 }}>${o.installed ? pickBtn('Запустить Ollama', app.findOllama)
      : html`${pickBtn('Скачать Ollama', () => app.backend.openExternal('https://ollama.com/download'))}${pickBtn('Проверить', app.findOllama)}`}</div>` : null}
    ${o.reachable ? html`${label('Модель')}<select class="ui-input" aria-label="Модель Ollama" value=${o.model || ''} style=${input({ height: H.field, ...SELECT })}
      onFocus=${() => { if (!s.ollamaCatalog) app.backend.loadOllamaCatalog(); app.loadAiModels(false, 'ollama'); }}
      onChange=${(e) => app.pickLocalModel(e.target.value, rows)}>
      <option value="">Модель не выбрана</option>
      ${rows.map((r) => html`<option key=${r.id} value=${r.id}>${r.label}${r.right ? ' · ' + r.right : ''}</option>`)}</select>` : null}
    ${pull ? html`<div data-ollama-pull style=${{ display: 'flex', flexDirection: 'column', gap: 6 }}>
      <div style=${{ color: C.muted, ...F.small }}>${pull.model} · ${pull.note || 'качаем через Ollama'} ${Math.round(pull.pct || 0)}%</div>
      <div style=${progressTrack(5)}><div style=${progressFill(pull.pct || 0)}></div></div></div>` : null}`);
}

export function cloudBlock(app, s) {
  const ai = s.ai || {};
  const provider = ai.provider && ai.provider !== 'ollama' ? ai.provider : 'polza';
  const stored = (ai.keys || []).find((k) => k.provider === provider && k.present);
  const typing = s.aiKeyEditing || !stored;
  const typed = String(s.aiKeyDraft || '');
  const models = s.aiModelsFor === provider ? s.aiModels.slice(0, CLOUD_ROWS) : [];
  return block(html`${label('Сервис')}${chips((ai.presets || []).filter((p) => !p.local), provider, app.pickSetupCloud)}
    ${label('Ключ доступа')}
    ${typing ? keyHelp(app, provider) : null}
    ${typing ? html`<input class="ui-input" type="password" placeholder="Вставьте ключ" aria-label="Ключ доступа" value=${typed} autocomplete="off"
        onInput=${app.onAiKeyInput} style=${input({ height: H.field })} />`
      : html`<div style=${{ position: 'relative', display: 'flex' }}><input class="ui-input" readOnly aria-label="Сохранённый ключ" value=${'•'.repeat(12) + (stored.tail || '')}
        onFocus=${() => app.setState({ aiKeyEditing: true })} style=${input({ height: H.field, color: C.ok, flex: 1, paddingRight: 34 })} />
        <span data-key-stored style=${{ position: 'absolute', right: 12, top: 0, bottom: 0, display: 'inline-flex', alignItems: 'center', color: C.ok, pointerEvents: 'none' }}><${Icon} id="i-check" size=${16} /></span></div>`}
    ${typed.trim() ? pickBtn(s.aiTesting ? 'Проверяю…' : 'Проверить', app.onbSaveAndCheckKey, { disabled: !!s.aiTesting }) : null}
    ${s.aiTestResult ? html`<div data-test-result style=${{ color: C.ok, ...F.small }}>${s.aiTestResult}</div>` : null}
    ${stored ? html`<div style=${{ display: 'flex', alignItems: 'center', gap: 8 }}>${label('Модель')}${s.aiModelsLoading ? spinner() : null}</div><select class="ui-input" aria-label="Модель" value=${ai.model || ''} style=${input({ height: H.field, ...SELECT })}
      onFocus=${() => app.loadAiModels(false)} onChange=${(e) => app.setAiModel(e.target.value, undefined, provider)}>
      <option value="">Модель не выбрана</option>
      ${[...new Set([...(ai.model ? [ai.model] : []), ...models])].map((m) => html`<option key=${m} value=${m}>${m}</option>`)}</select>
      ${!s.aiModelsLoading && s.aiModelsFor === provider && !models.length ? html`<div style=${note}>Список пуст — проверьте ключ</div>` : null}` : null}`);
}

