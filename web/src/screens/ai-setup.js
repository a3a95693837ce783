// The AI setup dialog opened from a record: first where the model counts
// (this computer or a cloud service), then the service and the model.
import { html, Icon } from '../util.js';
import { C, F, R, Z, btn, stepDot, stepLine } from '../ds.js';
import { Dialog } from '../dialog.js';
import { aiSetupVals } from '../vals-ai.js';

const stop = (e) => e.stopPropagation();

function dots(v) {
  return html`<div style=${{ display: 'flex', alignItems: 'center', gap: 10, margin: '16px 0' }}>${v.steps.map((x, i) => {
    const state = x.done ? 'done' : (v.step === 'where') === (i === 0) ? 'active' : 'idle';
    return html`<span key=${x.n} data-setup-step=${x.n} style=${{ display: 'inline-flex', alignItems: 'center', gap: 8, flex: i ? 1 : 'none' }}>
      <span style=${stepDot(state)}>${x.done ? html`<${Icon} id="i-check" size=${12} />` : x.n}</span>
      <span style=${{ color: state === 'active' ? C.text : C.muted, ...F.small }}>${x.label}</span>
      ${i === 0 ? html`<span style=${{ ...stepLine(false), width: 40, flex: 'none' }}></span>` : null}</span>`;
  })}</div>`;
}

function whereStep(app, v) {
  const cards = [['local', 'Локально', 'i-monitor'], ['cloud', 'В облаке', 'i-cloud']];
  return html`<div data-setup-hint style=${{ color: C.text3, ...F.small }}>${v.hint}</div>
    <div style=${{ display: 'flex', gap: 10, marginTop: 14 }}>${cards.map(([k, t, icon]) => html`<button key=${k} class="ui-button" data-setup-where=${k}
      aria-pressed=${v.where === k} onClick=${() => app.aiSetupPick(k)} style=${{ flex: 1, display: 'flex', alignItems: 'center', gap: 10, padding: '18px',
        borderRadius: R.card, background: v.where === k ? C.sel : C.card, color: v.where === k ? C.text : C.text3, ...F.body, fontWeight: 500 }}>
      <${Icon} id=${icon} size=${20} />${t}</button>`)}</div>
    <div style=${{ color: C.muted, marginTop: 12, ...F.small }}>${v.note}</div>`;
}

function howStep(app, v) {
  if (v.where === 'cloud') return app.renderAiCloudBlock();
  return html`<div style=${{ color: C.text3, ...F.small }}>Модель качается один раз и дальше работает без интернета. Оперативной памяти нужно примерно вдвое больше веса модели.</div>
    ${app.renderAiLocalBlock()}
    <div style=${{ display: 'flex', gap: 8, alignItems: 'flex-start', marginTop: 16, color: C.dim, ...F.small }}><${Icon} id="i-info" size=${14} />
      Скорость зависит от модели и компьютера. В облаке текст расшифровки уходит выбранному сервису.</div>`;
}

export function renderAiSetup(app) {
  const s = app.state;
  if (!s.aiSetupOpen) return null;
  const v = aiSetupVals(s);
  const close = app.aiSetupClose;
  const where = v.step === 'where';
  return html`<div data-ai-setup-dialog style=${{ position: 'absolute', inset: 0, zIndex: Z.aiSetup, background: C.shade(0.7), display: 'flex',
    alignItems: 'center', justifyContent: 'center' }} onClick=${(e) => { stop(e); close(); }}>
    <${Dialog} label="Нейросеть для расшифровок" onClose=${close} onClick=${stop}
      style=${{ position: 'relative', width: 'min(580px, 100%)', height: 'min(528px, 100%)', boxSizing: 'border-box', display: 'flex', flexDirection: 'column',
        padding: 24, borderRadius: R.panel, background: C.modal, border: `1px solid ${C.hoverUp}`, boxShadow: C.popShadow }}>
      <div style=${{ display: 'flex', alignItems: 'center' }}><h2 style=${{ fontSize: 18, flex: 1 }}>Нейросеть для расшифровок</h2>
        <button class="ui-button" aria-label="Закрыть настройку нейросети" onClick=${close} style=${{ width: 32, height: 32, borderRadius: '50%',
          background: C.control, display: 'flex', alignItems: 'center', justifyContent: 'center' }}><${Icon} id="i-x" size=${16} /></button></div>
      ${dots(v)}
      <div style=${{ flex: 1, minHeight: 0, overflowY: 'auto' }}>${where ? whereStep(app, v) : howStep(app, v)}</div>
      <div style=${{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 16 }}>
        <button class="ui-button" onClick=${app.aiSetupBack} style=${btn('ghost', { size: 'sm' })}>${where ? 'Отмена' : 'Назад'}</button>
        <button class="ui-button" onClick=${app.aiSetupNext} disabled=${!where && !v.canFinish}
          style=${btn('primary', { size: 'sm', disabled: !where && !v.canFinish })}>${where ? 'Дальше' : 'Вернуться к записи'}</button></div><//></div>`;
}
