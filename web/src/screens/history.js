// History screen: every record, searched, filtered, grouped by day, batches folded.
import { html, Icon, AppMark, hov, kbd, clockTime } from '../util.js';
import { C, R, F, FONT, btn, btnHover, glassLayer, HOVER_ROW } from '../ds.js';
import { LineWindow } from '../line-window.js';

const stop = (e) => e.stopPropagation();

function rowIcon(vm) {
  if (vm.badge) {
    return html`<${AppMark} icon=${vm.badge.icon} exe=${vm.badge.exe} color=${vm.badge.color} letter=${vm.badge.letter} size=${26} />`;
  }
  return html`<span style=${{ width: 32, height: 32, borderRadius: R.ctl, background: C.lineSoft, color: C.muted, display: 'inline-flex', alignItems: 'center', justifyContent: 'center', flex: 'none' }}>
    <${Icon} id=${vm.icon} size=${16} /></span>`;
}

function trailing(app, vm) {
  const small = { width: 30, height: 30, borderRadius: R.chip, display: 'inline-flex', alignItems: 'center', justifyContent: 'center', color: C.muted, background: 'var(--hb, transparent)' };
  if (vm.action === 'stop') return html`<button class="ui-button" title="Остановить запись" aria-label="Остановить запись" onClick=${(e) => { stop(e); vm.onStop(); }} ...${hov(HOVER_ROW)} style=${small}><span style=${{ width: 10, height: 10, borderRadius: 2, background: C.bad }}></span></button>`;
  if (vm.action === 'spinner') return html`<span title="Отмена выполняется" style=${small}><span style=${{ display: 'inline-flex', animation: 'spin 1s linear infinite' }}><${Icon} id="i-spinner" size=${15} /></span></span>`;
  if (vm.action === 'cancel') return html`<button class="ui-button" title="Отменить задачу" aria-label="Отменить задачу" onClick=${(e) => { stop(e); vm.onCancel(); }} ...${hov(HOVER_ROW)} style=${small}><${Icon} id="i-x" size=${15} /></button>`;
  return html`<button class="ui-button row-menu-btn" aria-label="Ещё" title="Открыть видео, переименовать, удалить" data-open=${vm.menuOpen ? '1' : '0'}
    onClick=${(e) => vm.onMenu(e)} ...${hov(HOVER_ROW)} style=${small}><${Icon} id="i-dots" size=${16} /></button>`;
}

function fileRow(app, vm, indent) {
  return html`<div key=${vm.id} class="history-row" onClick=${vm.onClick} ...${kbd(vm.onClick)} ...${hov(HOVER_ROW)}
    style=${{ display: 'flex', alignItems: 'center', gap: 12, padding: '10px 12px', marginLeft: indent ? 22 : 0, borderRadius: R.ctl, cursor: 'pointer', background: 'var(--hb, transparent)' }}>
    ${rowIcon(vm)}
    <div style=${{ flex: 1, minWidth: 0 }}>
      <div class="row-name" style=${{ color: C.text, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>${vm.name}</div>
      <div style=${{ color: C.dim, display: 'flex', alignItems: 'center', gap: 6, ...F.tiny, marginTop: 2 }}>
        ${vm.hasVideo ? html`<${Icon} id="i-videocam" size=${12} />` : null}<span style=${{ whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>${vm.sub}</span></div>
    </div>
    <div style=${{ textAlign: 'right', flex: 'none', ...F.tiny }}>
      <div style=${{ color: C.text3 }}>${vm.time}</div>
      <div style=${{ color: vm.statusBad ? C.badText : C.dim, display: 'flex', alignItems: 'center', gap: 6, justifyContent: 'flex-end', marginTop: 2 }}>
        ${vm.recordingDot ? html`<span style=${{ width: 7, height: 7, borderRadius: '50%', background: C.bad, animation: 'pulse 1.4s infinite' }}></span>` : null}
        <span class="row-status">${vm.status}</span></div>
    </div>
    ${trailing(app, vm)}
  </div>`;
}

function dictationRowView(app, vm) {
  return html`<div key=${vm.id} class="history-row" onClick=${vm.onClick} ...${kbd(vm.onClick)} ...${hov(HOVER_ROW)}
    style=${{ display: 'flex', gap: 12, padding: '10px 12px', borderRadius: R.ctl, cursor: 'pointer', background: 'var(--hb, transparent)' }}>
    ${rowIcon(vm)}
    <div style=${{ flex: 1, minWidth: 0 }}>
      <div style=${{ color: C.text }}>${vm.name}</div>
      <div style=${{ color: C.dim, ...F.tiny, marginTop: 2 }}>${vm.sub}</div>
      ${vm.open ? html`<div style=${{ color: C.text3, whiteSpace: 'pre-wrap', marginTop: 6, ...F.small }}>${vm.fullText}</div>`
        : html`<div style=${{ color: C.text3, whiteSpace: 'pre-wrap', marginTop: 6, ...F.small }}>${vm.preview}</div>`}
      ${vm.cut ? html`<button class="ui-button" onClick=${(e) => { stop(e); vm.onClick(); }} style=${{ color: C.accentText, fontSize: 12, marginTop: 4 }}>${vm.open ? 'Свернуть' : 'Показать полностью'}</button>` : null}
    </div>
    <div style=${{ textAlign: 'right', flex: 'none', ...F.tiny }}>
      <div style=${{ color: C.text3 }}>${vm.time}</div>
      <div style=${{ color: vm.statusBad ? C.badText : C.dim, marginTop: 2 }}>${vm.statusBad ? 'Не вставилось' : vm.duration}</div>
    </div>
    <button class="ui-button" title="Скопировать текст" aria-label="Скопировать текст" onClick=${(e) => { stop(e); vm.onCopy(); }}
      style=${{ width: 30, height: 30, display: 'inline-flex', alignItems: 'center', justifyContent: 'center', color: C.muted }}><${Icon} id="i-copy" size=${15} /></button>
    ${trailing(app, vm)}
  </div>`;
}

function batchView(app, b) {
  const open = !!app.state.openBatches[b.key];
  const tiles = Array.from({ length: b.tiles }, (_, i) => html`<span key=${i} style=${{ width: 8, height: 8, borderRadius: 2, background: C.cyan(0.5) }}></span>`);
  const time = clockTime(b.at);
  return html`<div key=${b.key} data-batch=${b.key}>
    <div class="history-row" onClick=${(e) => { stop(e); app.toggleBatch(b.key); }} ...${kbd(() => app.toggleBatch(b.key))} ...${hov(HOVER_ROW)}
      style=${{ display: 'flex', alignItems: 'center', gap: 12, padding: '10px 12px', borderRadius: R.ctl, cursor: 'pointer', background: 'var(--hb, transparent)' }}>
      <span style=${{ width: 32, height: 32, borderRadius: R.ctl, background: C.lineSoft, display: 'grid', gridTemplateColumns: `repeat(${b.cols}, 8px)`, gap: 2,
        alignContent: 'center', justifyContent: 'center', flex: 'none' }}>${tiles}</span>
      <div style=${{ flex: 1 }}><div style=${{ color: C.text }}>${b.title}</div><div style=${{ color: C.dim, ...F.tiny }}>${b.note}</div></div>
      <div style=${{ color: C.text3, ...F.tiny }}>${time}</div>
      <span style=${{ transform: open ? 'rotate(90deg)' : 'none', transition: 'transform .18s', color: C.dim }}><${Icon} id="i-chevr" size=${15} /></span>
    </div>
    ${open ? html`<div style=${{ borderLeft: `1px solid ${C.line}`, marginLeft: 28 }}>${b.rows.map((r) => fileRow(app, app.historyRowVM(r), true))}</div>` : null}
  </div>`;
}

// A day's label and the rows under it, one list of lines: only those near
// the view are drawn, so a history loaded page after page costs a click
// what its first screen does.
function historyItems(groups) {
  const items = [];
  for (const g of groups) {
    items.push({ key: 'day:' + g.label, label: g.label });
    for (const r of g.rows) items.push({ key: r.batch ? 'batch:' + r.key : 'row:' + r.id, row: r });
  }
  return items;
}

function historyItem(app, item) {
  if (item.label) return html`<div style=${{ fontSize: 11, fontWeight: 600, letterSpacing: '.06em', color: C.dim, textTransform: 'uppercase', margin: '14px 12px 6px' }}>${item.label}</div>`;
  const r = item.row;
  return r.batch ? batchView(app, r) : r.kind === 'dictation' ? dictationRowView(app, app.dictationRowVM(r)) : fileRow(app, app.historyRowVM(r));
}

function historyLines(app, v) {
  const items = historyItems(v.historyGroups);
  return html`<${LineWindow} count=${items.length} keepView=${false} resetKey=${v.historyKind + '|' + v.historyShownQuery}
    line=${(i) => html`<div key=${items[i].key} data-row=${i}>${historyItem(app, items[i])}</div>`} />`;
}

export function renderHistory(app, v) {
  const s = app.state;
  // The mini player floats at the frame's right edge: the rows stop short of
  // it, their times and «…» left in sight.
  const right = v.playerMounted && v.playerVisible && !v.playerPos ? v.playerWidth + 32 : 16;
  return html`<section data-screen="history" style=${{ ...v.screenStyle('history'), flex: 1, minHeight: 0, flexDirection: 'column', alignItems: 'center', padding: `8px ${right}px 16px 16px` }}>
    <div style=${{ position: 'relative', width: 'min(860px, 100%)', borderRadius: R.panel, padding: 22, isolation: 'isolate', display: 'flex', flexDirection: 'column', gap: 14, minHeight: 0, maxHeight: '100%' }}>
      <div style=${glassLayer(R.panel)}></div>
      <h1 style=${{ fontSize: 22, lineHeight: '28px' }}>История</h1>
      <label style=${{ display: 'flex', alignItems: 'center', gap: 8, background: C.control2, borderRadius: R.ctl, padding: '0 12px', color: C.dim }}>
        <${Icon} id="i-search" size=${16} />
        <input type="search" value=${s.historySearch} onInput=${app.setHistorySearch} placeholder=${v.historySearchPlaceholder} aria-label="Поиск"
          class="no-focus-ring" style=${{ flex: 1, height: 40, background: 'transparent', border: 'none', outline: 'none', color: C.text }} /></label>
      ${v.historyKindOptions.length > 1 ? html`<div style=${{ display: 'flex', gap: 6, flexWrap: 'wrap' }}>
        ${v.historyKindOptions.map((k) => html`<button class="ui-button" key=${k.key} onClick=${(e) => { stop(e); app.setState({ historyKind: k.key }); }}
          ...${hov(HOVER_ROW)} style=${app.ds.chip(k.key === v.historyKind)}>${k.label}</button>`)}</div>` : null}
      ${v.historyUnreadableLabel ? html`<div data-history-unreadable="1" style=${{ color: C.warn, ...F.tiny }}>${v.historyUnreadableLabel}</div>` : null}
      <div style=${{ overflowY: 'auto', maxHeight: v.historyListMax, minHeight: 0, margin: '0 -8px', padding: '0 8px' }} data-history-list="1">
        ${v.historyEmpty ? html`<div style=${{ color: C.dim, padding: '32px 0', textAlign: 'center' }}>${v.historyEmpty}</div>` : null}
        ${v.historyNoResults ? html`<div style=${{ color: C.dim, padding: '32px 0', textAlign: 'center' }}>${v.historyNoResults}</div>` : null}
        ${historyLines(app, v)}
        ${v.historyCutLabel ? html`<div style=${{ color: C.dim, ...F.tiny, padding: '12px' }}>${v.historyCutLabel}</div>` : null}
        ${v.historyPaging ? html`<div style=${{ display: 'flex', justifyContent: 'center', padding: 8 }}>
          <button class="ui-button" disabled=${v.historyPaging.disabled} onClick=${(e) => { stop(e); app.backend && app.backend.loadHistoryPage(false); }}
            ...${hov(btnHover('ghost'))} style=${btn('ghost', { size: 'xs', disabled: v.historyPaging.disabled })}>${v.historyPaging.label}</button></div>` : null}
      </div>
    </div>
  </section>`;
}

export { FONT };
