// The job screen's "Конспект" and "AI-чат" tabs with their side panels, and the
// thinking block of a running or finished model run.
import { html, Icon, PromptIcon, clockLabel, dateTimeText, spanLabel } from '../util.js';
import { C, F, R, btn, chip, label, note, toggle, pickBtn, linkBtn, input } from '../ds.js';
import { renderMarkdown } from '../md.js';
import { aiRowKey, aiReady, activeModel, summaryStale, summaryText, editSummary, promptsOf, aiPanelModelGroups, fitWarning, summaryVariant } from '../vals-ai.js';

const head = (text) => html`<div style=${{ fontSize: 11, fontWeight: 600, letterSpacing: '.06em', color: C.dim, margin: '14px 0 6px' }}>${text}</div>`;
const bubble = (text, mine) => html`<div style=${{ alignSelf: mine ? 'flex-end' : 'flex-start', maxWidth: mine ? '82%' : '92%', padding: '10px 14px',
  borderRadius: R.card, background: mine ? C.selSoft : C.card, color: C.text2, ...F.body, whiteSpace: mine ? 'pre-wrap' : 'normal' }}>${mine ? text : renderMarkdown(text)}</div>`;

// Whether the running request, the last run and the error belong to this row.
function runOf(s, job) {
  const key = aiRowKey(job);
  const here = s.aiRunning && s.aiKey === key;
  return { key, here, last: !here && s.aiLastRun && s.aiLastRun.key === key ? s.aiLastRun : null, error: s.aiErrorKey === key ? s.aiError : '' };
}

// The live reasoning node is filled by the stream, never by the renderer,
// which would fight over its text.
const THINK = { color: C.dim, whiteSpace: 'pre-wrap', maxHeight: 160, overflowY: 'auto', ...F.small };
const fillThinking = (app) => (node) => {
  if (node) node.textContent = app.aiThinkText();
};

function thought(app, s, run, kind) {
  const running = !!run.here;
  const last = run.last && run.last.kind === kind ? run.last : null;
  if (!running && !last) return null;
  const steps = running ? s.aiSteps || [] : last.steps || [];
  const open = running ? s.aiThoughtOpen !== false : !!s.aiLastRunOpen;
  const span = last ? spanLabel(last.endedAt - last.startedAt) : '';
  const title = running ? 'Думаю' : last.status === 'ok' ? (kind === 'chat' ? 'Ответ за ' : 'Конспект собран за ') + span
    : last.status === 'cancelled' ? 'Остановлено через ' + span : 'Прервалось через ' + span;
  const open_ = steps.length && !steps[steps.length - 1].t1 ? steps[steps.length - 1].label : 'Готовлюсь';
  return html`<div key="ai-thought" data-ai-thought style=${{ borderRadius: R.ctl, border: `1px solid ${C.lineSoft}`, padding: '8px 12px' }}>
    <button class="ui-button" onClick=${running ? app.toggleAiThought : app.toggleAiLastRun} style=${{ display: 'flex', gap: 8, alignItems: 'center', width: '100%', color: C.text3, ...F.small }}>
      <span data-thought-title style=${{ fontWeight: 600 }}>${title}</span>
      ${running ? html`<span data-ai-clock>${clockLabel(Date.now() - (s.aiStartedAt || Date.now()))}</span><span style=${{ color: C.dim }}>${open_}…</span>` : null}</button>
    <div key="ai-think-body" style=${{ display: open ? 'flex' : 'none', flexDirection: 'column', gap: 4, maxHeight: 240, overflowY: 'auto', marginTop: 6 }}>
      ${(running ? s.aiPlan : last.plan) ? html`<div style=${note}>${running ? s.aiPlan : last.plan}</div>` : null}
      ${steps.map((x, i) => html`<div key=${i} style=${{ display: 'flex', gap: 8, color: C.muted, ...F.small }}>
        <${Icon} id=${x.t1 ? 'i-check' : 'i-spinner'} size=${13} /><span style=${{ flex: 1 }}>${x.label}</span>
        <span data-ai-step-clock=${x.t1 ? undefined : '1'}>${x.t1 ? spanLabel(x.t1 - x.t0) : clockLabel(Date.now() - x.t0)}</span></div>`)}
      ${running ? html`<div key="ai-think-live" data-ai-think ref=${fillThinking(app)} style=${THINK}></div>`
        : last.think ? html`<div key="ai-think-done" style=${THINK}>${last.think}</div>` : null}</div></div>`;
}

function errorCard(text) {
  return html`<div data-ai-error role="alert" style=${{ padding: '10px 14px', borderRadius: R.ctl, background: C.badSoft, color: C.badText, ...F.small }}>${text}</div>`;
}

function liveAnswer(app, s, run) {
  return html`${thought(app, s, run, s.aiKind)}
    ${s.aiPhase === 'map' ? html`<div style=${{ height: 4, borderRadius: 4, background: C.control }}><div style=${{ width: s.aiPct + '%', height: 4, borderRadius: 4, background: C.accent }}></div></div>` : null}
    <div key="ai-stream" style=${{ maxHeight: 360, overflowY: 'auto' }}><div key="ai-stream-body" data-ai-stream-body style=${{ color: C.text2, ...F.body }}>${renderMarkdown(app.aiStreamText())}</div></div>
    <div>${pickBtn('Остановить', app.cancelAi, { icon: 'i-square' })}</div>`;
}

function setupNeeded(app, s) {
  const keyMissing = !!activeModel(s.ai);
  return html`<div data-ai-setup style=${{ display: 'flex', flexDirection: 'column', gap: 8 }}>${head('НЕЙРОНКА НЕ ПОДКЛЮЧЕНА')}
    <div style=${{ color: C.muted, ...F.small }}>${keyMissing ? 'Сервис выбран, но ключа нет — без него запрос не уйдёт.'
      : 'Пересказ и вопросы по расшифровке считает нейронка: на вашем компьютере или в облаке. Выберите способ — это делается один раз.'}</div>
    <div>${pickBtn(keyMissing ? 'Добавить ключ' : 'Подключить', app.openAiSetup)}</div></div>`;
}

// The model list of the composer and the summary panel, drawn over the window.
export function modelListPop(app) {
  const s = app.state;
  const groups = aiPanelModelGroups(s);
  const waking = (s.ai || {}).provider === 'ollama' && (s.aiOllamaWaking || s.aiModelsLoading);
  const pick = (e) => () => {
    if (e.side === 'ollama' && !e.installed) return app.pullOllamaModel(e.name);
    app.setAiModel(e.name, e.side === 'ollama' ? 'ollama' : 'cloud', e.preset);
    return app.closeAiModelList();
  };
  if (!groups.length) {
    if (waking) return html`<div style=${{ ...note, padding: 10 }}>Загружаю…</div>`;
    return html`<div data-ai-models style=${{ display: 'flex', flexDirection: 'column', gap: 6, padding: 10 }}>${label('Нейронка')}
      <div style=${note}>Пока ничего не подключено</div><div>${pickBtn('Настроить', () => app.goSettingsPage('models'))}</div></div>`;
  }
  return html`<div data-ai-models style=${{ display: 'flex', flexDirection: 'column' }}>${groups.map((g, i) => html`<div key=${g.id} data-model-group=${g.id}>
    <div style=${{ display: 'flex', alignItems: 'center', padding: '8px 8px 4px', ...note }}><span style=${{ flex: 1 }}>${g.title}</span>
      ${i === 0 ? html`<button class="ui-button" aria-label="Настройки нейронки" title="Настройки нейронки" onClick=${app.openAiSetup}><${Icon} id="i-gear" size=${13} /></button>` : null}
      ${i === 0 && waking ? html`<${Icon} id="i-spinner" size=${13} />` : null}</div>
    ${g.entries.map((e) => html`<button key=${e.name} class="ui-button" data-model-entry=${e.name} aria-pressed=${e.picked} onClick=${pick(e)}
      style=${{ display: 'flex', alignItems: 'center', gap: 8, width: '100%', padding: '7px 8px', borderRadius: R.chip, textAlign: 'left',
        background: e.picked ? C.selSoft : 'transparent', color: e.installed ? C.text2 : C.muted, ...F.small }}>
      <span style=${{ flex: 1, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>${e.label}</span>
      ${e.picked ? html`<${Icon} id="i-check" size=${13} />` : null}
      ${!e.installed ? html`<span style=${note}>${e.size}</span><${Icon} id="i-download" size=${13} />` : null}</button>`)}
    ${g.preset && !g.entries.length ? html`<div style=${{ padding: '4px 8px 8px', display: 'flex', gap: 8, alignItems: 'center' }}>
      <span style=${note}>Ни одна модель не отмечена</span>${linkBtn('Выбрать в настройках', () => app.goSettingsPage('cloud'))}</div>` : null}</div>`)}</div>`;
}

function modelButton(app, s, text, onClick) {
  const loading = s.aiModelsLoading || s.aiOllamaWaking;
  return html`<button class="ui-button" data-ai-model-button title="Модель" onClick=${onClick}
    style=${{ ...btn('ghost', { size: 'xs' }), display: 'inline-flex', alignItems: 'center', gap: 6, maxWidth: 260 }}>
    <span style=${{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>${text}</span>
    <${Icon} id=${loading ? 'i-spinner' : 'i-chevd'} size=${13} /></button>`;
}

function fitCard(app, s) {
  const w = fitWarning(s.aiFit);
  if (!w) return null;
  return html`<div data-ai-fit style=${{ display: 'flex', flexDirection: 'column', gap: 6, padding: 12, borderRadius: R.ctl, background: C.badSoft, marginBottom: 10 }}>
    <div style=${{ color: C.badText, fontWeight: 600, ...F.small }}>Не хватает видеопамяти</div>
    <div style=${{ color: C.text3, ...F.small }}>Это железо не потянет рассуждающую нейронку без заметной потери качества.</div>
    <div style=${{ color: C.text3, ...F.small }}>${w.need}</div>
    ${w.estimated ? html`<div style=${note}>Аппетит этой модели считаем по размеру файла — точнее не узнать.</div>` : null}
    <div style=${{ color: C.text3, ...F.small }}>Считать можно в облаке: DeepSeek или Mistral стоят копейки на разговор.</div>
    <div>${pickBtn('Перейти на облако', () => app.setAiProvider(s.aiLastCloud || 'polza'))}</div></div>`;
}

// Which microphone the chat dictates with.
function micName(s) {
  const devices = s.onbMicDevices || [];
  if (s.onbMicPicked) {
    const d = devices.find((x) => x.id === s.onbMicPicked);
    return d ? d.name : 'Микрофон не подключён';
  }
  const d = devices.find((x) => x.default);
  return d ? d.name : 'Микрофон по умолчанию';
}

export function micCard(app) {
  return html`<div data-chat-mic-card style=${{ display: 'flex', flexDirection: 'column', gap: 8, padding: 10 }}>
    <div style=${{ display: 'flex', gap: 8, alignItems: 'center', color: C.text2, ...F.small }}><${Icon} id="i-mic" size=${14} />${micName(app.state)}</div>
    <div>${linkBtn('Изменить', () => app.goSettingsPage('audio'))}</div></div>`;
}

function composerTools(app, s) {
  const on = !!s.chatMicOn;
  const known = s.onbMicDevices ? micName(s) : '';
  const think = !!(s.ai || {}).think;
  return html`<div data-chat-tools style=${{ display: 'flex', alignItems: 'center', gap: 6, padding: '0 18px 10px' }}>
    <button class="ui-button" aria-label="Микрофон" aria-pressed=${on} title=${on ? 'Слушаю — нажмите, чтобы закончить' : 'Наговорить вопрос' + (known ? ' · ' + known : '')}
      onClick=${app.toggleChatMic} style=${{ width: 32, height: 32, borderRadius: '50%', display: 'flex', alignItems: 'center', justifyContent: 'center',
        background: on ? C.accent : C.control, color: on ? C.onDeep : C.text2 }}><${Icon} id="i-mic" size=${15} /></button>
    <button class="ui-button" aria-label="Каким микрофоном" title="Каким микрофоном" onClick=${app.openChatMicCard}
      style=${{ width: 18, height: 32, display: 'flex', alignItems: 'center', justifyContent: 'center', color: C.muted }}><${Icon} id="i-chevd" size=${12} /></button>
    <button class="ui-button" aria-pressed=${think} title="Модель сначала думает, потом отвечает" onClick=${app.toggleAiThink}
      style=${{ ...chip(think), display: 'inline-flex', alignItems: 'center', gap: 6 }}><${Icon} id="i-brain" size=${13} />Размышления</button>
    <span style=${{ flex: 1 }}></span>${modelButton(app, s, activeModel(s.ai) || 'не выбрана', app.openAiModelList)}</div>`;
}

export function summaryTab(app, v, job) {
  const s = app.state;
  const run = runOf(s, job);
  const text = summaryText(job);
  let body;
  if (run.here && s.aiKind === 'summary') {
    body = html`${s.aiRequest ? bubble(s.aiRequest, true) : null}${liveAnswer(app, s, run)}`;
  } else if (text) {
    const sum = job.ai.summary;
    const when = sum.created_at ? dateTimeText(sum.created_at * 1000) : '';
    body = html`${run.error ? errorCard(run.error) : null}${thought(app, s, run, 'summary')}
      ${summaryStale(sum, job.transcript) ? html`<div data-ai-stale style=${{ color: C.warn, ...F.small }}>Расшифровку правили после конспекта — он мог устареть</div>` : null}
      <div data-ai-summary style=${{ color: C.text2, ...F.body }}>${renderMarkdown(text)}</div>
      <div style=${note}>${[sum.model, when].filter(Boolean).join(' · ')}</div>`;
  } else if (!aiReady(s.ai)) {
    body = html`${run.error ? errorCard(run.error) : null}<div style=${{ display: 'flex', flexDirection: 'column', gap: 8, alignItems: 'center', padding: 40 }}>
      ${label('Конспекта пока нет')}<div style=${{ color: C.muted, ...F.small }}>Нейронка прочитает расшифровку и перескажет её. Сначала её нужно подключить.</div>
      <div>${pickBtn(activeModel(s.ai) ? 'Добавить ключ' : 'Подключить нейронку', app.openAiSetup)}</div></div>`;
  } else {
    const prompts = promptsOf(s.ai, ['summary', 'both']);
    const chosen = s.aiPromptPick || (s.ai || {}).default_prompt || 'summary';
    body = html`${run.error ? errorCard(run.error) : null}<div data-ai-chooser style=${{ display: 'flex', flexDirection: 'column', gap: 10 }}>
      ${label('Какой сделать конспект?')}<div style=${{ color: C.muted, ...F.small }}>Выберите вариант или опишите своими словами.</div>
      <div style=${{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>${prompts.map((p) => pickBtn(p.title, () => app.pickAiPrompt(p.id),
        { on: !s.aiOwnSummary && p.id === chosen, icon: !s.aiOwnSummary && p.id === chosen ? 'i-check' : undefined }))}</div>
      <input class="ui-input" type="text" aria-label="Своими словами" placeholder="Или своими словами: перескажи только то, что касается сроков"
        value=${s.aiOwnSummary || ''} onInput=${app.onAiOwnSummary} style=${input({ height: 40 })} />
      <div style=${{ display: 'flex', gap: 8 }}><button class="ui-button" onClick=${() => (String(s.aiOwnSummary || '').trim() ? app.runOwnSummary() : app.startAi('summary'))}
        style=${btn('primary', { size: 'sm' })}>Сделать конспект</button>
        <button class="ui-button" onClick=${app.saveSummaryVariant} style=${btn('ghost', { size: 'sm' })}>Сохранить вариант</button></div></div>`;
  }
  return html`<div data-ai-tab="summary" style=${{ flex: 1, minHeight: 0, overflowY: 'auto', padding: '22px 26px', display: 'flex', flexDirection: 'column', gap: 14 }}>${body}</div>`;
}

export function summaryPanel(app, v, job) {
  const s = app.state;
  if (!aiReady(s.ai)) return setupNeeded(app, s);
  const run = runOf(s, job);
  if (run.here && s.aiKind === 'summary') return null;
  const sw = (title, key, def) => html`<div style=${{ display: 'flex', alignItems: 'center', gap: 8, padding: '4px 0' }}>
    <span style=${{ flex: 1, ...F.small, color: C.text2 }}>${title}</span>${toggle({ on: s[key] ?? def, label: '', onClick: () => app.toggleAiOpt(key, def) })}</div>`;
  const text = summaryText(job);
  const variant = summaryVariant(s.ai, s.aiPromptPick);
  return html`<div data-ai-panel="summary">${fitCard(app, s)}
    ${head('МОДЕЛЬ')}${modelButton(app, s, activeModel(s.ai) || 'не выбрана', app.toggleAiPanelModels)}
    ${s.aiPanelModelsOpen ? html`<div style=${{ marginTop: 6, borderRadius: R.ctl, background: C.card, padding: 4, maxHeight: 320, overflowY: 'auto' }}>${modelListPop(app)}</div>` : null}
    ${text ? html`${head('ВАРИАНТ')}<select class="ui-input" aria-label="Вариант" value=${variant.id} onChange=${(e) => app.pickAiPrompt(e.target.value)}
      style=${input({ height: 36, width: '100%', appearance: 'none', WebkitAppearance: 'none', background: C.control, color: C.text })}>
      ${variant.list.length ? variant.list.map((p) => html`<option key=${p.id} value=${p.id}>${p.title}</option>`) : html`<option value="">${variant.title}</option>`}</select>
      <div style=${{ display: 'flex', gap: 6, flexWrap: 'wrap', marginTop: 10 }}>
      ${pickBtn('Суммаризировать', () => app.startAi('summary'))}
      ${pickBtn('Копировать', () => navigator.clipboard && navigator.clipboard.writeText(text).then(() => app.addToast('Конспект скопирован')))}
      ${pickBtn('Очистить', () => app.clearAi('summary'))}</div>` : null}
    ${head('ЧТО ДОБАВИТЬ В КОНСПЕКТ')}${sw('Таймкоды', 'aiOptTimestamps', true)}${sw('Имена говорящих', 'aiOptSpeakers', true)}${sw('Задачи в конце', 'aiOptActions', false)}
    ${head('КАКИМ ДЕЛАТЬ')}${sw('Разбивать на разделы', 'aiOptSections', false)}${sw('Списками', 'aiOptBullets', false)}
    <div style=${{ ...note, marginTop: 12 }}>Нужно про отдельный кусок или своими словами — спросите в чате.</div>
    <div>${linkBtn('Открыть чат', () => app.setAiMode(job.id, 'chat'))}</div></div>`;
}

export function chatTab(app, v, job) {
  const s = app.state;
  const run = runOf(s, job);
  const chat = ((job.ai || {}).chat || []).filter((m) => m && typeof m.content === 'string');
  const running = run.here && s.aiKind === 'chat';
  const failed = !!run.error && !s.aiRunning;
  const empty = !chat.length && !running && !run.error;
  const canSend = !!String(s.aiChatInput || '').trim() && !run.here;
  const lines = Math.min(10, Math.max(1, String(s.aiChatInput || '').split('\n').length));
  return html`<div data-ai-tab="chat" style=${{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
    <div style=${{ flex: 1, minHeight: 0, overflowY: 'auto', padding: '22px 26px', display: 'flex', flexDirection: 'column', justifyContent: 'flex-end', gap: 12 }}>
      ${empty ? html`<div style=${{ margin: 'auto', textAlign: 'center', display: 'flex', flexDirection: 'column', gap: 6 }}>${label('Редактируйте расшифровку с помощью AI')}
        <div style=${{ color: C.muted, ...F.small }}>Спросите по тексту или возьмите шаблон справа.</div>${aiReady(s.ai) ? null : setupNeeded(app, s)}</div>` : null}
      ${chat.map((m, i) => html`${m.role === 'assistant' && i === chat.length - 1 && !running && !failed ? thought(app, s, run, 'chat') : null}
        <div key=${i} data-ai-message=${m.role} style=${{ display: 'flex', flexDirection: 'column' }}>${bubble(m.content, m.role === 'user')}</div>`)}
      ${running ? html`${s.aiAsked ? bubble(s.aiAsked, true) : null}${liveAnswer(app, s, run)}` : null}
      ${failed ? html`${s.aiErrorAsked ? html`<div data-ai-message="user" data-ai-failed-question style=${{ display: 'flex', flexDirection: 'column' }}>${bubble(s.aiErrorAsked, true)}</div>` : null}
        ${thought(app, s, run, 'chat')}${errorCard(run.error)}` : null}</div>
    <div style=${{ display: 'flex', gap: 8, alignItems: 'flex-end', padding: '10px 18px', borderTop: `1px solid ${C.lineSoft}` }}>
      <textarea class="ui-input" rows=${lines} aria-label="Спросить по расшифровке…" placeholder="Спросить по расшифровке…" value=${s.aiChatInput || ''}
        onInput=${app.onAiChatInput} onKeyDown=${app.onAiChatKey} style=${input({ flex: 1, resize: 'none', padding: '10px 12px', overflowY: 'auto' })}></textarea>
      <button class="ui-button" aria-label="Отправить" disabled=${!canSend} onClick=${app.submitAiChat}
        style=${{ width: 40, height: 40, borderRadius: '50%', background: canSend ? C.accent : C.control, color: C.onDeep, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
        <${Icon} id="i-arrowup" size=${16} /></button></div>
    ${composerTools(app, s)}</div>`;
}

export function chatPanel(app, v, job) {
  const s = app.state;
  if (!aiReady(s.ai)) return setupNeeded(app, s);
  const key = aiRowKey(job);
  const result = s.aiEditResult && s.aiEditResult.key === key ? s.aiEditResult : null;
  const chat = (job.ai || {}).chat || [];
  return html`<div data-ai-panel="chat">${fitCard(app, s)}
    ${result ? html`<div data-ai-edit style=${{ display: 'flex', flexDirection: 'column', gap: 6, padding: 12, borderRadius: R.ctl, background: C.card }}>
      ${label('Правка готова')}<div style=${{ color: C.muted, ...F.small }}>${editSummary(result)}</div>
      <div style=${{ display: 'flex', gap: 8 }}>${pickBtn('Применить', app.applyAiEdit)}${pickBtn('Не надо', app.dismissAiEdit)}</div></div>`
      : app.canUndoAiEdit(job) ? html`<div>${pickBtn('Отменить последнюю правку', app.undoAiEdit)}</div>` : null}
    <div style=${{ display: 'flex', alignItems: 'center' }}><span style=${{ flex: 1 }}>${head('ШАБЛОНЫ')}</span>
      <button class="ui-button" aria-label="Править промпты" title="Править промпты" onClick=${() => app.goSettingsPage('chatprompts')}
        style=${{ color: C.muted, display: 'inline-flex' }}><${Icon} id="i-gear" size=${14} /></button></div>
    <div style=${{ display: 'flex', flexDirection: 'column', gap: 6 }}>${promptsOf(s.ai, ['chat', 'edit', 'both']).map((p) => html`<button key=${p.id}
      class="ui-button" data-prompt=${p.id} title=${p.hint || ''} onClick=${() => (p.kind === 'edit' ? app.aiEditTranscript(p.body) : app.runAiPrompt(p.id))}
      style=${{ ...btn('ghost', { size: 'sm' }), justifyContent: 'flex-start', gap: 8 }}>
      <span style=${{ color: p.color || '#63c9f5', display: 'inline-flex' }}><${PromptIcon} id=${p.icon || 'i-sparkle'} lucide=${s.lucide} size=${14} /></span>${p.title}</button>`)}</div>
    ${chat.length ? html`<div style=${{ marginTop: 12 }}>${linkBtn('Очистить переписку', () => app.clearAi('chat'))}</div>` : null}</div>`;
}
