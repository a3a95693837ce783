// Parts of the frame that are the same on every screen: title bar, navigation
// rail, toasts, drop overlay, anchored list and the modal windows.
import { html, Icon, AppMark, PromptIcon, hov, IS_APP_WINDOW } from './util.js';
import { C, R, F, Z, FONT, btn, btnHover, HOVER_ROW, progressTrack, progressFill, toggle, glassLayer, input } from './ds.js';
import { Dialog } from './dialog.js';

const stop = (e) => e.stopPropagation();

function winBtn(app, name, label, icon, onClick, danger) {
  const over = app.state.hoverBtn === name;
  return html`<button class="ui-button" aria-label=${label} title=${label} onClick=${(e) => { stop(e); onClick(); }}
    onMouseEnter=${() => app.setHoverBtn(name)} onMouseLeave=${app.clearHoverBtn}
    style=${{ width: 46, height: 38, display: 'inline-flex', alignItems: 'center', justifyContent: 'center',
      background: over ? (danger ? 'rgba(229,72,77,0.85)' : C.hover) : 'transparent', color: over ? C.text : C.muted,
      WebkitAppRegion: 'no-drag' }}>${icon}</button>`;
}

function startDrag(e) {
  if (!IS_APP_WINDOW || e.button !== 0) return;
  if (e.target.closest && e.target.closest('button, a, input')) return;
  const api = window.__VL__;
  if (api && api.window) api.window.getCurrentWindow().startDragging().catch(() => {});
}

function markIcon(size = 18) {
  return html`<svg width=${size} height=${size} viewBox="0 0 32 32" aria-hidden="true" style=${{ flex: 'none' }}>
    <circle cx="16" cy="16" r="15" fill="#6d4ae8" /><circle cx="16" cy="16" r="9.75" fill="none" stroke="#f2eeff" stroke-width="3" /></svg>`;
}

export function renderHeader(app, v) {
  const s = app.state;
  return html`<header onMouseDown=${startDrag} onDblClick=${(e) => { if (!e.target.closest('button')) app.windowToggleMaximize(); }}
    style=${{ position: 'relative', zIndex: Z.titlebar, height: 38, flex: 'none', display: 'flex', alignItems: 'center', gap: 10,
      paddingLeft: 14, userSelect: 'none', WebkitUserSelect: 'none' }}>
    ${markIcon(18)}
    <span style=${{ fontFamily: FONT.display, fontSize: 13, letterSpacing: FONT.displayTracking, color: C.text2 }}>Velmora</span>
    ${v.callsRecording ? html`<span style=${{ display: 'inline-flex', alignItems: 'center', gap: 6, marginLeft: 8 }}>
      <button class="ui-button" title="Открыть запись" onClick=${(e) => { stop(e); app.openCallRecord(); }}
        style=${{ display: 'inline-flex', alignItems: 'center', gap: 8, padding: '4px 10px', borderRadius: R.pill, background: C.badSoft, color: C.text2, fontSize: 12 }}>
        <span style=${{ width: 8, height: 8, borderRadius: '50%', background: C.bad, animation: 'pulse 1.4s infinite' }}></span>
        ${v.callsHeaderApp ? html`<span>${v.callsHeaderApp} ·</span>` : null}<span class="time-slot">${v.callsHeaderTime}</span></button>
      <button class="ui-button" onClick=${(e) => { stop(e); app.backend && app.backend.callsStop(); }}
        style=${{ padding: '4px 10px', borderRadius: R.pill, background: C.control2, fontSize: 12 }}>Стоп</button></span>` : null}
    <span style=${{ flex: 1 }}></span>
    ${v.appVersionLabel ? html`<button class="ui-button" onClick=${(e) => { stop(e); app.togglePatchnotes(); }}
      onMouseEnter=${() => app.setHoverBtn('headerver')} onMouseLeave=${app.clearHoverBtn}
      style=${{ fontSize: 12, color: s.hoverBtn === 'headerver' ? C.text2 : C.dim, padding: '4px 8px', borderRadius: R.chip }}>${v.appVersionLabel}</button>` : null}
    <span style=${{ position: 'relative', display: 'inline-flex' }}>
      ${v.bugTipShown ? html`<span role="tooltip" style=${{ position: 'absolute', right: '100%', top: 7, marginRight: 6, whiteSpace: 'nowrap',
        fontSize: 12, padding: '3px 10px', borderRadius: R.chip, background: C.pop, color: C.text2, boxShadow: C.popShadow, animation: 'navSlideIn .24s' }}>${v.bugTipText}</span>` : null}
      ${winBtn(app, 'headerbug', 'Сообщить о проблеме', html`<${Icon} id="i-bug" size=${15} />`, app.toggleBugModal)}
    </span>
    ${winBtn(app, 'headermin', 'Свернуть', html`<${Icon} id="i-minus" size=${15} />`, app.windowMinimize)}
    ${winBtn(app, 'headermax', 'Развернуть или восстановить', html`<${Icon} id="i-square" size=${12} />`, app.windowToggleMaximize)}
    ${winBtn(app, 'headerclose', 'Закрыть окно', html`<${Icon} id="i-x" size=${16} />`, app.windowClose, true)}
  </header>`;
}

function navBtn(app, v, name, label, icon, onClick, on, extra) {
  const over = v.hoverNav === name;
  return html`<div style=${{ position: 'relative' }}>
    <button class="ui-button" aria-label=${label} onClick=${(e) => { stop(e); onClick(); }}
      onMouseEnter=${() => app.setHoverNav(name)} onMouseLeave=${app.clearHoverNav}
      style=${{ width: 44, height: 44, borderRadius: '50%', display: 'flex', alignItems: 'center', justifyContent: 'center',
        background: on ? C.sel : over ? C.hover : 'transparent', color: on ? C.accentText : over ? C.text2 : C.muted,
        transition: 'background-color .12s, color .12s' }}>
      <span style=${{ display: 'inline-flex', animation: v.navAnim(name, extra && extra.anim ? extra.anim : 'navHop', 0) }}>${icon}</span>
    </button>
    ${extra && extra.badge ? html`<span style=${{ position: 'absolute', top: 2, right: 0, minWidth: 18, height: 18, padding: '0 5px', borderRadius: 9,
      background: C.accent, color: C.onDeep, fontSize: 11, fontWeight: 600, display: 'flex', alignItems: 'center', justifyContent: 'center', pointerEvents: 'none' }}>${extra.badge}</span>` : null}
    ${extra && extra.dot ? html`<span style=${{ position: 'absolute', top: 6, right: 6, width: 8, height: 8, borderRadius: '50%', background: C.warn }}></span>` : null}
    ${over && !v.narrowMenu ? html`<span role="tooltip" style=${{ position: 'absolute', left: '100%', top: 11, marginLeft: 8, whiteSpace: 'nowrap', fontSize: 12,
      padding: '3px 10px', borderRadius: R.chip, background: C.pop, color: C.text2, boxShadow: C.popShadow, zIndex: 5, pointerEvents: 'none' }}>${extra && extra.tip ? extra.tip : label}</span>` : null}
  </div>`;
}

export function renderNav(app, v) {
  const screen = app.state.screen;
  const items = [
    navBtn(app, v, 'home', 'Главная', html`<${Icon} id="i-home" size=${19} />`, app.goHome, screen === 'home', { anim: 'navRise' }),
    navBtn(app, v, 'history', 'История', html`<${Icon} id="i-clock" size=${19} />`, app.goHistory, screen === 'history' || (screen === 'job' && app.state.jobBackTo === 'history'),
      { badge: v.activeJobsCount > 0 ? v.activeJobsCount : 0, anim: 'navTurn' }),
    navBtn(app, v, 'people', 'Спикеры', html`<${Icon} id="i-users" size=${19} />`, app.goPeople, screen === 'people', { anim: 'navPeek' }),
    html`<div style=${v.narrowMenu ? { width: 1, height: 24, background: C.line, margin: '0 4px' } : { height: 1, width: 24, background: C.line, margin: '4px 0' }}></div>`,
    navBtn(app, v, 'settings', 'Настройки', html`<${Icon} id="i-gear" size=${19} />`, app.goSettings, screen === 'settings', { anim: 'navTurn' }),
  ];
  if (v.updateReady) {
    items.push(navBtn(app, v, 'update', 'Обновление приложения', html`<${Icon} id="i-download" size=${19} />`, app.applyUpdateRestart, false,
      { dot: true, tip: 'Перезапустить для обновления', anim: 'navTurn' }));
  }
  return html`<nav style=${{ flex: 'none', display: 'flex', flexDirection: v.narrowMenu ? 'row' : 'column', alignItems: 'center', gap: 6,
    padding: v.narrowMenu ? '4px 12px' : '12px 10px', justifyContent: v.narrowMenu ? 'center' : 'flex-start', position: 'relative', zIndex: 3 }}>${items}</nav>`;
}

const TOAST_LOOK = {
  ok: ['i-check', C.ok],
  err: ['i-x', C.bad],
  info: ['i-info', C.accentText],
  warn: ['i-alert', 'rgba(255,168,74,0.95)'],
};

// Where the toast column stands: a screen whose top right holds controls marks
// the box of mere content the column may cover instead (the job screen's
// transcript), so a toast never hides a control; read at each render, which
// every toast and every resize of the window brings. The render runs before
// the page changes, so the values say whether that box is still to show.
function toastPlace(v, app) {
  const spot = app.state.screen === 'job' && v.jobTab === 'transcript' && document.querySelector('[data-toast-spot]');
  const frame = spot && spot.closest('.vl-frame');
  const s = frame && spot.getBoundingClientRect();
  if (!s || !s.width) return { top: 56, right: 16 };
  const f = frame.getBoundingClientRect();
  return { top: Math.round(s.top - f.top) + 12, right: Math.round(f.right - s.right) + 12 };
}

export function renderToasts(v, app) {
  if (!v.toasts.length) return null;
  return html`<div style=${{ position: 'absolute', ...toastPlace(v, app), zIndex: Z.toast, display: 'flex', flexDirection: 'column', gap: 10, pointerEvents: 'none', width: 320 }}>
    ${v.toasts.map((t) => {
      const [icon, colour] = TOAST_LOOK[t.kind] || TOAST_LOOK.ok;
      const act = (a) => a ? html`<button class="ui-button" onClick=${(e) => { stop(e); a.onClick && a.onClick(); app.removeToast(t.id); }}
        style=${{ pointerEvents: 'auto', fontSize: 12, padding: '4px 10px', borderRadius: R.chip, background: C.control2, color: C.text2 }}>${a.label}</button>` : null;
      // Named by its text: WebKitGTK's accessibility tree shows a toast's
      // box without what it holds, and a screen reader would read nothing.
      return html`<div key=${t.id} role="status" aria-label=${t.text} data-kind=${t.kind}
        style=${{ display: 'flex', gap: 10, alignItems: 'flex-start', padding: '10px 12px', borderRadius: R.ctl, background: C.pop, boxShadow: C.popShadow,
          border: `1px solid ${C.hoverUp}`, color: C.text2, ...F.small, maxWidth: 320, overflowWrap: 'break-word',
          opacity: t.leaving ? 0 : 1, transform: t.leaving ? 'translateY(16px)' : 'none', transition: 'opacity .25s, transform .25s',
          animation: t.leaving ? 'none' : 'toastIn .35s cubic-bezier(.2,.8,.2,1)' }}>
        <span style=${{ color: colour, marginTop: 2 }}><${Icon} id=${icon} size=${15} /></span>
        <div style=${{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 8 }}>
          <span class="toast-text">${t.text}</span>
          ${t.action || t.action2 ? html`<div style=${{ display: 'flex', gap: 6 }}>${act(t.action)}${act(t.action2)}</div>` : null}
        </div></div>`;
    })}</div>`;
}

export function renderDropOverlay(app, v) {
  if (!v.dragOver) return null;
  return html`<div style=${{ position: 'absolute', inset: 0, zIndex: Z.drop, pointerEvents: 'none', background: 'rgba(2,10,13,0.6)', backdropFilter: 'blur(6px)',
    display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
    <div style=${{ border: `2px dashed ${C.cyan(0.6)}`, borderRadius: R.panel, padding: '48px 64px', display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 12 }}>
      <span style=${{ color: C.accentText }}><${Icon} id="i-download" size=${36} /></span>
      <div style=${{ fontFamily: FONT.display, fontSize: 18, letterSpacing: FONT.displayTracking }}>Отпустите файл, чтобы начать</div>
      <div style=${{ color: C.muted }}>Видео или аудио — обработаем по вашим настройкам</div>
    </div></div>`;
}

function modalShell(app, { label, onClose, width = 520, z, children }) {
  return html`<div style=${{ position: 'absolute', inset: 0, zIndex: z, background: C.shade(0.55), display: 'flex', alignItems: 'center', justifyContent: 'center' }}
    onClick=${(e) => { stop(e); onClose(); }}>
    <${Dialog} label=${label} onClose=${onClose} onClick=${stop}
      style=${{ position: 'relative', width, maxWidth: 'calc(100% - 32px)', maxHeight: 'calc(100% - 80px)', overflow: 'auto', padding: 24,
        borderRadius: R.panel, background: C.modal, border: `1px solid ${C.hoverUp}`, boxShadow: C.popShadow }}>${children}<//>
  </div>`;
}

export function renderPatchnotes(app, v) {
  const s = app.state;
  if (!s.patchnotesOpen) return null;
  const plans = v.plansTab && s.patchnotesTab === 'plans';
  return modalShell(app, {
    label: 'Что нового', onClose: app.togglePatchnotes, z: Z.patchnotes, width: 560,
    children: html`
      ${v.plansTab ? html`<div style=${{ display: 'flex', gap: 16, marginBottom: 16 }}>
        <button class="ui-button" onClick=${app.selectNewsTab} style=${app.pillTabStyle(!plans)}>Что нового</button>
        <button class="ui-button" onClick=${app.selectPlansTab} style=${app.pillTabStyle(plans)}>Планы</button></div>`
        : html`<h2 style=${{ fontSize: 20, marginBottom: 16 }}>Что нового</h2>`}
      ${plans ? v.plans.map((p) => html`<div key=${p.key} style=${{ display: 'flex', gap: 12, alignItems: 'center', padding: '10px 0' }}>
          <span style=${{ flex: 1 }}>${p.text}</span>
          <button class="ui-button" title="Голосовать за план" onClick=${() => app.toggleVote(p.key)} style=${btn(p.voted ? 'primary' : 'ghost', { size: 'xs' })}>${p.votes}</button></div>`)
        : v.newsList.map((n) => html`<div key=${n.version} style=${{ padding: '12px 0', borderBottom: n.divider ? `1px solid ${C.line}` : 'none' }}>
          <div style=${{ display: 'flex', gap: 10, alignItems: 'baseline' }}><strong>${n.version}</strong><span style=${{ color: C.dim, fontSize: 12 }}>${n.date}</span></div>
          <div style=${{ color: C.text3, whiteSpace: 'pre-line', marginTop: 4, ...F.small }}>${n.text}</div></div>`)}`,
  });
}

export function renderConfirm(app, v) {
  const c = v.confirm;
  if (!c) return null;
  return html`<div style=${{ position: 'absolute', inset: 0, zIndex: Z.confirm, background: C.shade(0.55), display: 'flex', alignItems: 'flex-start', justifyContent: 'center', paddingTop: 110 }}
    onClick=${(e) => { stop(e); app.closeConfirm(); }}>
    <${Dialog} label=${c.title} onClose=${app.closeConfirm} onClick=${stop}
      style=${{ width: 440, maxWidth: 'calc(100% - 32px)', padding: 24, borderRadius: R.panel, background: C.modal, border: `1px solid ${C.hoverUp}`,
        boxShadow: C.popShadow, display: 'flex', flexDirection: 'column', gap: 14, animation: 'navSlideIn .2s' }}>
      <h2 style=${{ fontSize: 17, lineHeight: '24px' }}>${c.title}</h2>
      ${c.text ? html`<div style=${{ color: C.text3, ...F.body }}>${c.text}</div>` : null}
      ${c.input ? html`<input type="text" maxLength="200" value=${c.inputValue ?? ''} placeholder=${c.input.placeholder || ''}
        onInput=${app.onConfirmInput} onKeyDown=${app.onConfirmInputKey} onFocus=${(e) => e.currentTarget.select()}
        style=${{ background: C.control2, border: 'none', borderRadius: R.ctl, padding: '10px 12px', fontSize: 14, color: C.text }} />` : null}
      ${c.check ? html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 4 }}>
        ${toggle({ on: !!c.checked, label: c.check, onClick: app.toggleConfirmCheck })}
        ${c.checkHint ? html`<div style=${{ color: C.dim, fontSize: 12, paddingLeft: 50 }}>${c.checkHint}</div>` : null}</div>` : null}
      <div style=${{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 4 }}>
        <button class="ui-button" onClick=${app.closeConfirm} ...${hov(btnHover('ghost'))} style=${btn('ghost', { size: 'sm' })}>${c.cancelLabel}</button>
        <button class="ui-button" data-confirm="1" onClick=${app.acceptConfirm} ...${hov(btnHover(c.danger ? 'ghost' : 'primary'))}
          style=${c.danger ? { ...btn('ghost', { size: 'sm' }), background: 'rgba(229,72,77,0.85)', color: '#fff' } : btn('primary', { size: 'sm' })}>${c.confirmLabel}</button>
      </div><//></div>`;
}

export function renderPermissions(app, v) {
  // The permission list is empty on this platform: the window never opens.
  void app;
  void v;
  return null;
}

export function renderCallsPicker(app, v) {
  const s = app.state;
  if (!s.callsPickerOpen) return null;
  const close = () => app.setState({ callsPickerOpen: false });
  const tab = s.callsPickerTab || 'mic';
  const known = new Set((s.callsKnownApps || []).map((a) => String(a.exe || '').toLowerCase()));
  return modalShell(app, {
    label: 'Добавить программу', onClose: close, z: s.onboardingOpen ? Z.callsPickerOverWizard : Z.callsPicker,
    children: html`<div style=${{ display: 'flex', alignItems: 'center', marginBottom: 14 }}>
        <h2 style=${{ fontSize: 18, flex: 1 }}>Добавить программу</h2>
        <button class="ui-button" aria-label="Закрыть" onClick=${close}><${Icon} id="i-x" size=${18} /></button></div>
      <div style=${{ display: 'flex', gap: 6, marginBottom: 14 }}>
        <button class="ui-button" onClick=${() => app.openCallPickerTab('mic')} style=${app.ds.chip(tab === 'mic')}>Занимают микрофон</button>
        <button class="ui-button" onClick=${() => app.setState({ callsPickerTab: 'file' })} style=${app.ds.chip(tab === 'file')}>Выбрать программу</button></div>
      ${tab === 'mic' ? html`<div style=${{ color: C.muted, marginBottom: 10 }}>Начните говорить в нужной программе — она появится в списке.</div>
        <div style=${{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
          ${(s.callsMicProcesses || []).length ? s.callsMicProcesses.map((p) => html`<button class="ui-button" key=${p.exe}
            onClick=${() => app.addCallApp(p)} style=${{ ...app.ds.chip(false), display: 'inline-flex', alignItems: 'center', gap: 6 }}>
            <${AppMark} icon=${s.appIcons[p.exe]} exe=${p.exe} letter=${(p.title || p.exe || '?')[0]} size=${18} />
            ${p.title || p.exe}${known.has(String(p.exe).toLowerCase()) ? ' · уже в списке' : ''}</button>`)
            : html`<div style=${{ color: C.dim }}>Микрофон сейчас никто не занял.</div>`}</div>
        <button class="ui-button" style=${{ ...btn('ghost', { size: 'xs' }), marginTop: 12 }} onClick=${() => app.backend && app.backend.loadMicProcesses && app.backend.loadMicProcesses()}>Обновить</button>`
        : html`<div style=${{ color: C.muted, marginBottom: 10 }}>Укажите файл программы.</div>
        <button class="ui-button" style=${btn('ghost', { size: 'sm' })} onClick=${() => app.backend && app.backend.pickExe((id) => app.addCallApp({ exe: id }))}>Выбрать файл программы</button>`}`,
  });
}

export function renderIconPicker(app, v) {
  void v;
  const s = app.state;
  if (!s.iconPickerOpen) return null;
  const p = app.iconPickerValues();
  const loading = !s.lucide && !s.lucideError;
  const cell = (name) => html`<button key=${name} class="ui-button" title=${name} aria-label=${name} data-icon=${name} onClick=${() => app.pickPromptIcon(name)}
    ...${hov(HOVER_ROW)} style=${{ width: 44, height: 44, borderRadius: R.chip, display: 'flex', alignItems: 'center', justifyContent: 'center', color: C.text2, background: 'var(--hb, transparent)' }}>
    <${PromptIcon} id=${'lucide:' + name} lucide=${s.lucide} size=${20} /></button>`;
  return html`<div style=${{ position: 'absolute', inset: 0, zIndex: Z.confirm, background: C.shade(0.55), display: 'flex', alignItems: 'center', justifyContent: 'center' }}
    onClick=${app.closeIconPicker}>
    <${Dialog} label="Значок" onClose=${app.closeIconPicker} onClick=${stop}
      style=${{ width: 620, maxWidth: 'calc(100% - 32px)', height: 'min(560px, calc(100% - 80px))', display: 'flex', flexDirection: 'column', gap: 10,
        padding: 20, borderRadius: R.panel, background: C.modal, border: `1px solid ${C.hoverUp}`, boxShadow: C.popShadow }}>
      <div style=${{ display: 'flex', alignItems: 'baseline', gap: 10 }}><h2 style=${{ fontSize: 18 }}>Значок</h2>
        <span data-icon-count style=${{ flex: 1, color: C.muted, ...F.small }}>${loading ? 'Загружаю набор…' : s.lucide ? 'Найдено: ' + p.found : ''}</span>
        <button class="ui-button" aria-label="Закрыть" title="Закрыть" onClick=${app.closeIconPicker} style=${{ color: C.text3 }}><${Icon} id="i-x" size=${18} /></button></div>
      <input class="ui-input" type="text" aria-label="Поиск значка" placeholder="Поиск: heart, папка, звезда…" value=${s.iconQuery}
        onInput=${app.onIconQuery} style=${input({ height: 40 })} />
      ${s.lucideError ? html`<div style=${{ color: C.badText, ...F.small }}>${s.lucideError}</div>` : null}
      ${loading ? html`<div style=${{ display: 'flex', justifyContent: 'center', padding: 24, color: C.muted }}>
        <span style=${{ display: 'inline-flex', animation: 'ui-spin 1s linear infinite' }}><${Icon} id="i-spinner" size=${20} /></span></div>` : null}
      <div data-icon-list onScroll=${app.onIconScroll} style=${{ flex: 1, minHeight: 0, overflowY: 'auto' }}>
        ${p.groups.map((g) => html`<div key=${g.label} data-icon-group=${g.label}>
          <div data-icon-group-title style=${{ position: 'sticky', top: 0, zIndex: 1, background: C.modal, color: C.dim, ...F.small, padding: '8px 0 4px' }}>${g.label}</div>
          <div style=${{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, 44px)', gap: 2 }}>${g.names.map(cell)}</div></div>`)}
        ${s.lucide && !p.found ? html`<div style=${{ color: C.muted, ...F.small, padding: '12px 0' }}>Ничего не нашлось. Имена значков английские — попробуйте heart, folder, star.</div>` : null}
        ${p.cut ? html`<button class="ui-button" onClick=${app.showMoreIcons} style=${{ ...btn('ghost', { size: 'sm' }), width: '100%', marginTop: 10 }}>
          Каждая группа показана не целиком — листайте вниз или нажмите, чтобы добавить ещё</button>` : null}</div><//></div>`;
}

export function renderAnchoredPop(v, app) {
  const a = app.state.anchorPop;
  if (!a || typeof a.render !== 'function') return null;
  const style = {
    position: 'absolute', zIndex: Z.anchor, left: a.left, width: a.width, maxHeight: a.maxH, overflowY: 'auto', padding: 5,
    borderRadius: 12, background: C.pop, border: `1px solid ${C.white(0.12)}`, boxShadow: C.popShadow,
    ...(a.top != null ? { top: a.top } : { bottom: a.bottom }),
  };
  return html`<div data-anchored-pop="1" style=${style} onClick=${stop}>${a.render(v)}</div>`;
}

export function renderBug(app, v) {
  const s = app.state;
  if (!s.bugOpen) return null;
  return modalShell(app, {
    label: 'Сообщить о проблеме', onClose: app.toggleBugModal, z: Z.bug, width: 520,
    children: html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 14 }}>
      <div style=${{ display: 'flex', alignItems: 'center' }}><h2 style=${{ fontSize: 18, flex: 1 }}>Сообщить о проблеме</h2>
        <button class="ui-button" aria-label="Закрыть" onClick=${app.toggleBugModal}><${Icon} id="i-x" size=${18} /></button></div>
      <textarea rows="5" value=${s.bugText} onInput=${app.onBugTextChange} placeholder="Опишите проблему: что произошло, что вы ожидали увидеть…"
        style=${{ background: C.control2, border: 'none', borderRadius: R.ctl, padding: 12, resize: 'vertical', color: C.text }}></textarea>
      <div style=${{ color: C.text3, fontSize: 13 }}>${'Скриншоты (' + s.bugScreenCount + '/5)'}</div>
      <div style=${{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
        ${s.bugScreenPaths.map((p, i) => html`<div key=${p} style=${{ position: 'relative', width: 56, height: 56, borderRadius: 10, background: C.control2, overflow: 'hidden',
          display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
          ${s.bugScreenSrcs[i] ? html`<img src=${s.bugScreenSrcs[i]} alt="" style=${{ width: '100%', height: '100%', objectFit: 'cover' }} />` : html`<${Icon} id="i-camera" size=${18} />`}
          <button class="ui-button" aria-label="Убрать скриншот" title="Убрать скриншот" onClick=${() => app.removeBugScreen(i)}
            style=${{ position: 'absolute', top: 2, right: 2, background: C.shade(0.6), borderRadius: 6, padding: 2 }}><${Icon} id="i-x" size=${12} /></button></div>`)}
        ${v.canAddBugScreen ? html`<button class="ui-button" title="Добавить скриншот" aria-label="Добавить скриншот" onClick=${app.addBugScreens}
          style=${{ width: 56, height: 56, borderRadius: 10, border: `1px dashed ${C.white(0.2)}`, display: 'flex', alignItems: 'center', justifyContent: 'center' }}><${Icon} id="i-plus" size=${18} /></button>` : null}
      </div>
      <div>${toggle({ on: s.bugLogsOn, label: 'Приложить логи приложения', onClick: app.toggleBugLogs })}
        <div style=${{ color: C.dim, fontSize: 12, marginTop: 4, paddingLeft: 50 }}>Поможет быстрее найти причину проблемы.</div></div>
      <div style=${{ display: 'flex', justifyContent: 'flex-end' }}><button class="ui-button" onClick=${app.submitBug} ...${hov(btnHover('primary'))} style=${btn('primary', { size: 'sm' })}>Отправить</button></div>
    </div>`,
  });
}

export { progressTrack, progressFill, glassLayer, HOVER_ROW };
