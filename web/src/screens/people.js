// Speakers screen: the saved voices, the records each was heard in, rename and delete.
import { html, Icon, hov, kbd } from '../util.js';
import { C, R, F, glassLayer, HOVER_ROW, linkBtn } from '../ds.js';

const stop = (e) => e.stopPropagation();
const ROW_H = 54, HEAD_H = 38, GAP = 10;
const COLS = `14px minmax(0, 1fr) 70px 96px 26px 26px`;

export function renderPeople(app, v) {
  const s = app.state;
  const sortBy = (key) => (e) => {
    stop(e);
    app.setState((st) => (st.speakerSort === key ? { speakerSortDesc: !st.speakerSortDesc } : { speakerSort: key, speakerSortDesc: key !== 'name' }));
  };
  const toggleOpen = (name) => app.setState((st) => {
    const list = st.speakerOpenNames || [];
    return { speakerOpenNames: list.includes(name) ? list.filter((x) => x !== name) : [...list, name] };
  });
  const startEdit = (name) => app.setState({ speakerEditName: name, speakerEditValue: name });
  const commitEdit = (oldName) => {
    const value = app.state.speakerEditValue;
    if (app.state.speakerEditName !== oldName) return;
    app.setState({ speakerEditName: null, speakerEditValue: '' });
    if (app.backend) app.backend.renameSavedSpeaker(oldName, value);
  };
  const cancelEdit = () => app.setState({ speakerEditName: null, speakerEditValue: '' });
  const cell = { display: 'flex', alignItems: 'center' };
  return html`<section data-screen="people" style=${{ ...v.screenStyle('people'), flex: 1, minHeight: 0, flexDirection: 'column', alignItems: 'center', padding: '8px 16px 16px', overflowY: 'auto' }}>
    <div style=${{ position: 'relative', width: 'min(760px, 100%)', borderRadius: R.panel, padding: 22, isolation: 'isolate', display: 'flex', flexDirection: 'column', gap: 12 }}>
      <div style=${glassLayer(R.panel)}></div>
      <h1 style=${{ fontSize: 22, lineHeight: '28px' }}>Спикеры</h1>
      ${v.savedOn ? null : html`<div style=${{ color: C.warn, ...F.small }}>Узнавание голосов выключено — новые записи именами не подписываются.${' '}Включить можно в${' '}${linkBtn('настройках', (e) => { stop(e); app.goSettingsPage('speakers'); })}.</div>`}
      <div style=${{ fontWeight: 600 }}>Сохранённые голоса</div>
      ${s.savedSpeakersError ? null : html`<div style=${{ color: C.muted, ...F.small }}>Назовите говорящего в расшифровке — голос запомнится, и в следующих записях приложение узнает его само.</div>`}
      ${s.savedSpeakersError ? html`<div role="alert" style=${{ color: C.warn, padding: '20px 0' }}>${s.savedSpeakersError}</div>`
        : v.savedSpeakerRows.length === 0 ? html`<div style=${{ color: C.dim, padding: '20px 0' }}>Пока нет сохранённых голосов.</div>` : html`
      <div style=${{ border: `1px solid ${C.line}`, borderRadius: R.card, overflowY: 'auto', maxHeight: 'calc(100vh - 280px)' }} data-people-table="1">
        <div style=${{ display: 'grid', gridTemplateColumns: COLS, gap: GAP, height: HEAD_H, padding: '0 14px', alignItems: 'center', color: C.dim, ...F.tiny, borderBottom: `1px solid ${C.line}` }}>
          <span></span>
          ${v.speakerSortCols.map((c) => html`<button class="ui-button" key=${c.key} onClick=${sortBy(c.key)} data-sort=${c.key}
            style=${{ color: c.active ? C.text2 : C.dim, textAlign: c.key === 'name' ? 'left' : 'right' }}>${c.label}${c.arrow ? ' ' + c.arrow : ''}</button>`)}
          <span></span><span></span>
        </div>
        ${v.savedSpeakerRows.map((r) => html`<div key=${r.name} data-voice=${r.name}>
          <div class="speaker-row" onClick=${r.hasRecords ? (e) => { stop(e); toggleOpen(r.name); } : undefined} ...${hov(HOVER_ROW)}
            style=${{ display: 'grid', gridTemplateColumns: COLS, gap: GAP, height: ROW_H, padding: '0 14px', alignItems: 'center', cursor: r.hasRecords ? 'pointer' : 'default',
              background: 'var(--hb, transparent)', borderBottom: `1px solid ${C.lineSoft}` }}>
            ${r.hasRecords
              // The row's own keys and name sit on its arrow: a row that were a button would hide its rename and delete buttons from screen readers.
              ? html`<span ...${kbd(() => toggleOpen(r.name))} aria-label=${'Записи голоса ' + r.name} aria-expanded=${r.open ? 'true' : 'false'}
                  style=${{ ...cell, color: C.dim, transform: r.open ? 'rotate(90deg)' : 'none', transition: 'transform .18s' }}><${Icon} id="i-chevr" size=${14} /></span>`
              : html`<span style=${cell}></span>`}
            ${r.editing ? html`<input value=${r.editValue} autoFocus onClick=${stop}
              onInput=${(e) => app.setState({ speakerEditValue: e.currentTarget.value })}
              onKeyDown=${(e) => { if (e.key === 'Enter') e.currentTarget.blur(); else if (e.key === 'Escape') { e.stopPropagation(); cancelEdit(); } }}
              onBlur=${() => commitEdit(r.name)}
              style=${{ background: C.control2, border: 'none', borderRadius: R.chip, padding: '6px 8px', color: C.text, minWidth: 0 }} />`
              : html`<span class="voice-name" style=${{ color: C.text, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>${r.name}</span>`}
            <span style=${{ textAlign: 'right', color: C.text3 }}>${r.countLabel}</span>
            <span style=${{ textAlign: 'right', color: C.text3 }}>${r.lastLabel}</span>
            <button class="ui-button row-act" data-on=${r.editing ? '1' : '0'} aria-label="Переименовать" title="Переименовать"
              onMouseDown=${r.editing ? (e) => e.preventDefault() : undefined}
              onClick=${(e) => { stop(e); if (r.editing) commitEdit(r.name); else startEdit(r.name); }} style=${{ color: C.muted }}>
              <${Icon} id=${r.editing ? 'i-check' : 'i-pencil'} size=${15} /></button>
            <button class="ui-button row-act" aria-label="Удалить голос" title="Удалить голос"
              onClick=${(e) => { stop(e); app.backend && app.backend.deleteSavedSpeaker(r.name); }} style=${{ color: C.muted }}><${Icon} id="i-trash" size=${15} /></button>
          </div>
          ${r.open ? r.records.map((rec) => html`<div key=${rec.id} onClick=${rec.onClick} ...${kbd(rec.onClick)} ...${hov(HOVER_ROW)}
            style=${{ display: 'flex', gap: 12, padding: '8px 14px 8px 38px', cursor: 'pointer', background: 'var(--hb, transparent)', ...F.small }}>
            <span style=${{ flex: 1, color: C.text2, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>${rec.name}</span>
            <span style=${{ color: C.dim }}>${rec.durationLabel}</span><span style=${{ color: C.dim, width: 96, textAlign: 'right' }}>${rec.dateLabel}</span></div>`) : null}
        </div>`)}
      </div>`}
    </div>
  </section>`;
}
