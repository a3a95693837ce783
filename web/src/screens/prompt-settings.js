// The prompt pages of the settings screen: "Конспект" (`prompts`) with the
// default star and "AI-чат" (`chatprompts`), their cards, the removed prompts,
// and the editor with its icon and colour.
import { html, Icon, PromptIcon } from '../util.js';
import { C, F, R, H, label, desc, toggle, linkBtn, mainBtn, pickBtn, input, note, addPill, groupHead } from '../ds.js';
import { SETTINGS_PAGE_DRAWERS } from './settings.js';
import { PROMPT_COLORS, pagePrompts, shownDefault, promptPreview, iconTint } from '../prompt-vals.js';

const iconBox = (p, lucide, size = 38) => html`<span style=${{ width: size, height: size, flex: 'none', borderRadius: R.chip, display: 'inline-flex',
  alignItems: 'center', justifyContent: 'center', background: iconTint(p.color), color: p.color || C.accent }}>
  <${PromptIcon} id=${p.icon} lucide=${lucide} size=${Math.round(size / 2)} /></span>`;

const switchRow = (title, text, on, onClick) => html`<div data-row=${title} style=${{ display: 'flex', alignItems: 'center', gap: 12, padding: '14px 0',
  borderBottom: `1px solid ${C.lineSoft}` }}><div style=${{ flex: 1 }}>${label(title)}${desc(text)}</div>${toggle({ on, label: '', onClick })}</div>`;

function fieldError(text) {
  return text ? html`<div data-field-error style=${{ display: 'flex', gap: 6, alignItems: 'center', color: C.badText, ...F.small }}><${Icon} id="i-info" size=${13} />${text}</div>` : null;
}

function editor(app, s) {
  const d = s.aiPromptDraft;
  const errors = s.aiPromptErrors || {};
  const overridden = ((s.ai || {}).prompts || []).find((p) => p.id === d.id);
  const builtin = !!(overridden && overridden.builtin) || !!d.builtin;
  const edited = !!(overridden && overridden.edited);
  return html`<div data-prompt-editor style=${{ display: 'flex', flexDirection: 'column', gap: 12 }}>
    <div style=${{ display: 'flex', alignItems: 'center', gap: 10 }}>
      <button class="ui-button" aria-label="Назад к списку" onClick=${app.closePrompt} style=${{ color: C.muted }}><${Icon} id="i-arrowleft" size=${18} /></button>
      ${label(builtin ? 'Встроенный промпт' : 'Свой промпт')}</div>
    ${label('Название')}
    <input class="ui-input" type="text" aria-label="Название" placeholder="Краткое содержание" value=${d.title || ''} onInput=${app.onPromptField('title')}
      style=${input({ height: H.field, border: errors.title ? `1px solid ${C.badLine}` : undefined })} />
    ${fieldError(errors.title)}
    ${label('Значок')}
    <div style=${{ display: 'flex', alignItems: 'center', gap: 10 }}>${iconBox(d, s.lucide, 40)}${pickBtn('Выбрать значок', app.openIconPicker)}
      ${PROMPT_COLORS.map(([color, name]) => html`<button key=${color} class="ui-button" aria-label=${name} title=${name} onClick=${() => app.setPromptField('color', color)}
        style=${{ width: 20, height: 20, borderRadius: 20, background: color, outline: (d.color || '#63c9f5') === color ? `2px solid ${C.text}` : 'none', outlineOffset: 2 }}></button>`)}</div>
    ${label('Текст промпта')}
    <textarea class="ui-input" aria-label="Текст промпта" placeholder="Перескажи разговор кратко и по делу…" value=${d.body || ''} onInput=${app.onPromptField('body')}
      style=${input({ minHeight: 180, maxHeight: 420, resize: 'vertical', padding: 12, border: errors.body ? `1px solid ${C.badLine}` : undefined })}></textarea>
    ${errors.body ? fieldError(errors.body) : html`<div style=${note}>Расшифровка подставится к нему сама — писать «вот текст» не нужно.</div>`}
    <div style=${{ display: 'flex', gap: 14, alignItems: 'center' }}>${mainBtn('Сохранить', app.savePrompt)}
      ${builtin && edited ? linkBtn('Вернуть исходный', () => app.resetPrompt(d.id)) : null}
      ${builtin ? linkBtn('Убрать из списка', () => app.hidePrompt(d.id), true) : overridden ? linkBtn('Удалить', () => app.deletePrompt(d.id), true) : null}</div></div>`;
}

function card(app, s, p, star) {
  const on = star && star.id === p.id;
  return html`<div key=${p.id} data-prompt-card=${p.id} style=${{ display: 'flex', alignItems: 'center', gap: 12, padding: '10px 12px', borderRadius: R.ctl, background: C.card }}>
    <button class="ui-button" onClick=${() => app.editPrompt(p.id)} style=${{ flex: 1, minWidth: 0, display: 'flex', alignItems: 'center', gap: 12, textAlign: 'left' }}>
      ${iconBox(p, s.lucide)}<span style=${{ minWidth: 0, display: 'flex', flexDirection: 'column', gap: 2 }}>
        <span style=${{ color: C.text, ...F.body }}>${p.title}${p.builtin && p.edited ? html`<span style=${{ color: C.dim, ...F.small }}> изменён</span>` : null}</span>
        <span style=${{ color: C.muted, ...F.small, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>${promptPreview(p.body)}</span></span></button>
    ${star ? html`<button class="ui-button" data-star=${on ? 'on' : 'off'} aria-label=${on ? 'Применяется по кнопке «Сделать конспект»' : 'Сделать вариантом по умолчанию'}
      onClick=${() => app.setDefaultPrompt(p.id)} style=${{ color: on ? C.warn : C.dim }}><${Icon} id="i-star" size=${18} fill=${on ? 'currentColor' : 'none'} /></button>` : null}</div>`;
}

function promptsPage(page) {
  return (app, s) => {
    if (s.aiPromptDraft) return editor(app, s);
    const ai = s.ai || {};
    const list = pagePrompts(ai, page);
    const summary = page === 'prompts';
    const star = summary ? { id: shownDefault(ai) } : null;
    const hidden = ai.hidden_prompts || [];
    return html`<div data-prompts-page=${page}>
      ${summary ? html`${switchRow('Размышляющая модель', 'Думает перед ответом: точнее, но дольше и дороже.', !!ai.think, app.toggleAiThink)}
        ${switchRow('Собирать сразу', 'Как только готова расшифровка, конспект соберётся по избранному промпту.', !!s.aiOptAutostart, app.toggleAiAutostart)}` : null}
      ${groupHead(summary ? 'Промпты конспекта' : 'Шаблоны запросов')}
      <div style=${{ display: 'flex', flexDirection: 'column', gap: 8 }}>
        ${list.length ? list.map((p) => card(app, s, p, star)) : html`<div style=${note}>Здесь пока пусто — заведите свой промпт.</div>`}
        <button class="ui-button" onClick=${() => app.newPrompt(page)} style=${{ ...addPill, alignSelf: 'flex-start' }}>${summary ? 'Добавить свой вариант' : 'Добавить свой промпт'}</button></div>
      ${hidden.length ? html`${groupHead('Убранные промпты')}<div style=${{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>${hidden.map((p) => html`<button key=${p.id}
        class="ui-button" data-hidden-prompt=${p.id} aria-label="Вернуть в список" title="Вернуть в список" onClick=${() => app.restorePrompt(p.id)}
        style=${{ display: 'inline-flex', gap: 6, alignItems: 'center', padding: '6px 10px', borderRadius: R.pill, background: C.card, color: C.text3, ...F.small }}>
        <${PromptIcon} id=${p.icon} lucide=${s.lucide} size=${14} />${p.title}</button>`)}</div>` : null}</div>`;
  };
}

SETTINGS_PAGE_DRAWERS.prompts = promptsPage('prompts');
SETTINGS_PAGE_DRAWERS.chatprompts = promptsPage('chatprompts');
