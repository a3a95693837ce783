// Home screen: the glass panel where work starts.
import { html, Icon, hov } from '../util.js';
import { C, R, F, FONT, btn, btnHover, glassLayer, progressTrack, progressFill, runnerLane, runnerBar, HOVER_ROW } from '../ds.js';

const stop = (e) => e.stopPropagation();

function modelPop(app, v) {
  return html`<div onClick=${stop} style=${{ ...app.popStyle(true, {}), bottom: 'calc(100% + 8px)', left: 0, minWidth: 260, zIndex: 9 }}>
    <div style=${{ padding: '6px 10px 4px', fontSize: 11, color: C.dim, letterSpacing: '.06em' }}>Модель</div>
    ${v.modelOptions.map((o) => html`<div key=${o.key} style=${app.optStyle(o.selected)} ...${hov(HOVER_ROW)} onClick=${o.onClick} data-model=${o.key}>
      <span style=${{ flex: 1 }}>${o.label}</span>
      ${o.meta ? html`<span style=${{ fontSize: 12, color: C.dim }}>${o.meta}</span>` : null}
      ${o.downloading ? html`<svg width="18" height="18" viewBox="0 0 24 24"><circle cx="12" cy="12" r="9.5" fill="none" stroke=${C.white(0.12)} stroke-width="3" />
        <circle cx="12" cy="12" r="9.5" fill="none" stroke=${C.accent} stroke-width="3" stroke-dasharray="59.7" stroke-dashoffset=${o.ringOffset} transform="rotate(-90 12 12)" /></svg>` : null}
      ${o.needsDownload ? html`<${Icon} id="i-download" size=${15} />` : null}
      ${o.selected ? html`<${Icon} id="i-check" size=${15} />` : null}
    </div>`)}
    <div style=${{ height: 1, background: C.line, margin: '4px 0' }}></div>
    <div style=${app.optStyle(false)} ...${hov(HOVER_ROW)} onClick=${(e) => { stop(e); app.goSettingsModels(); }}>
      <span style=${{ flex: 1 }}>Другие модели</span><${Icon} id="i-chevr" size=${15} /></div>
  </div>`;
}

function qualityPop(app, v) {
  return html`<div onClick=${stop} style=${{ ...app.popStyle(true, {}), top: 'calc(100% + 8px)', right: 0, minWidth: 160 }}>
    <div style=${{ padding: '6px 10px 4px', fontSize: 11, color: C.dim, letterSpacing: '.06em' }}>Качество</div>
    ${v.qualityOptions.map((o) => html`<div key=${o.key} style=${app.optStyle(o.on)} ...${hov(HOVER_ROW)} onClick=${(e) => { stop(e); app.pickQuality(o.key); }}>
      <span style=${{ flex: 1 }}>${o.label}</span>${o.on ? html`<${Icon} id="i-check" size=${15} />` : null}</div>`)}
  </div>`;
}

function banner(app, v) {
  const b = v.banner;
  if (!b.needed) return null;
  const p = b.progress;
  return html`<div style=${{ position: 'relative', padding: '16px 20px', borderRadius: R.card, isolation: 'isolate', display: 'flex', flexDirection: 'column', gap: 8 }}>
    <div style=${glassLayer(R.card)}></div>
    <div style=${{ fontWeight: 600 }}>${b.title}</div>
    <div style=${{ color: b.hasError ? C.badText : C.muted, ...F.small }}>${b.detail}</div>
    ${b.byHand ? html`<div data-by-hand style=${{ color: C.text3, ...F.small, overflowWrap: 'anywhere' }}>${b.byHand}</div>` : null}
    ${b.queueLine ? html`<div style=${{ color: C.dim, ...F.small }}>${b.queueLine}</div>` : null}
    ${p ? html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 6 }}>
      <div style=${{ display: 'flex', fontSize: 12, color: C.text3 }}><span style=${{ flex: 1 }}>${p.name}</span><span>${p.waiting ? 'пробую ещё раз' : p.determinate ? p.pct + '%' : 'Начинаем…'}</span></div>
      <div style=${progressTrack(5)}>${p.determinate || p.waiting ? html`<div style=${progressFill(p.pct)}></div>`
        : html`<div style=${runnerLane(1.25)}><div style=${runnerBar('28%')}></div></div>`}</div></div>` : null}
    ${b.downloading ? null : html`<div><button class="ui-button" onClick=${(e) => { stop(e); app.backend && app.backend.retryComponents(); }}
      ...${hov(btnHover('ghost'))} style=${btn('ghost', { size: 'xs' })}>${b.hasError ? 'Попробовать снова' : 'Скачать'}</button></div>`}
  </div>`;
}

function offer(app, v) {
  const o = v.asrOffer;
  if (!o) return null;
  return html`<div style=${{ position: 'relative', padding: '16px 20px', borderRadius: R.card, isolation: 'isolate', display: 'flex', flexDirection: 'column', gap: 8 }}>
    <div style=${glassLayer(R.card)}></div>
    <div style=${{ fontWeight: 600 }}>${o.title}</div>
    ${o.downloading ? html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 6 }}>
      <div style=${{ display: 'flex', fontSize: 12, color: C.text3 }}><span style=${{ flex: 1 }}>${o.mbLabel || 'Начинаем…'}</span><span>${o.pct > 0 ? o.pct + '%' : ''}</span></div>
      <div style=${progressTrack(5)}><div style=${progressFill(o.pct)}></div></div></div>`
      : html`<div style=${{ color: C.muted, ...F.small }}>${o.detail}</div>
      <div style=${{ display: 'flex', gap: 8, justifyContent: 'flex-end' }}>
        <button class="ui-button" onClick=${o.onDismiss} ...${hov(btnHover('quiet'))} style=${btn('quiet', { size: 'xs' })}>Не сейчас</button>
        <button class="ui-button" onClick=${o.onDownload} ...${hov(btnHover('primary'))} style=${btn('primary', { size: 'xs' })}>${'Скачать · ' + o.sizeLabel}</button></div>`}
  </div>`;
}

export function renderHome(app, v) {
  const s = app.state;
  const seg = (on) => app.seg(on);
  const recording = v.homeRecording;
  // The cards under the field hang below it out of the flow: centred with
  // the column, a card that came, went or changed its height moved the field
  // and the buttons above it under the pointer.
  return html`<section data-screen="home" style=${{ ...v.screenStyle('home'), flex: 1, minHeight: 0, flexDirection: 'column', alignItems: 'center', justifyContent: 'center', padding: '24px 0 48px', overflowY: 'auto' }}>
    <div style=${{ position: 'relative', display: 'flex', flexDirection: 'column', gap: 14, width: v.homePanelWidth }}>
      <div style=${{ display: 'flex', gap: 10, alignItems: 'stretch' }}>
        <div style=${{ position: 'relative', flex: 1, display: 'flex', alignItems: 'center' }}>
          <div ref=${app.segTrackRef} style=${{ position: 'relative', display: 'inline-flex', padding: 4, borderRadius: R.pill, background: C.glass, backdropFilter: C.glassBlur, border: `1px solid ${C.hoverUp}` }}>
            <span style=${{ position: 'absolute', top: 4, bottom: 4, left: s.segPillLeft, width: s.segPillWidth, borderRadius: R.pill, background: C.accent,
              transition: 'left .32s cubic-bezier(.2,.8,.2,1), width .32s cubic-bezier(.2,.8,.2,1)' }}></span>
            <button class="ui-button" ref=${app.segTranscribeRef} aria-pressed=${s.transcribeOn ? 'true' : 'false'} onClick=${app.toggleTranscribe} style=${seg(s.transcribeOn)}>
              <${Icon} id="i-message" size=${16} />${v.transcribeLabel}</button>
            <button class="ui-button" ref=${app.segCompressRef} aria-pressed=${s.compressOn ? 'true' : 'false'} onClick=${app.toggleCompress} style=${seg(s.compressOn)}>
              <${Icon} id="i-film" size=${16} />Сжать</button>
          </div>
          ${s.compressOn ? html`<div style=${{ position: 'relative', marginLeft: 8 }}>
            <button class="ui-button" onClick=${app.toggleQualityPop} style=${{ ...btn('ghost', { size: 'sm' }), borderRadius: R.pill }}>${v.qualityLabel}<${Icon} id="i-chevd" size=${14} /></button>
            ${s.openPop === 'quality' ? qualityPop(app, v) : null}</div>` : null}
        </div>
        <button class="ui-button" title=${recording ? 'Остановить запись' : 'Записать экран, окно или область'} onClick=${(e) => { stop(e); app.homeRecord(); }}
          ...${hov(btnHover('ghost'))}
          style=${{ ...btn('ghost', { size: 'sm' }), height: 'auto', minHeight: 40, borderRadius: R.pill, ...(recording ? { background: 'rgba(229,72,77,0.22)', color: C.badText } : {}) }}>
          ${recording ? html`<span style=${{ width: 10, height: 10, borderRadius: 2, background: 'currentColor' }}></span>` : html`<${Icon} id="i-videocam" size=${16} />`}${v.homeRecLabel}</button>
      </div>
      <div ref=${app.panelRef} onClick=${stop} style=${{ position: 'relative', padding: v.homePanelPad, borderRadius: v.homePanelRadius, isolation: 'isolate', zIndex: 2 }}>
        <div style=${glassLayer(v.homePanelRadius)}></div>
        <div ref=${app.glowRef} style=${{ position: 'absolute', inset: 0, borderRadius: v.homePanelRadius, pointerEvents: 'none', zIndex: -1, opacity: 0, transition: 'opacity .24s',
          background: `radial-gradient(240px circle at var(--gx, 50%) var(--gy, 50%), ${C.cyan(0.10)}, transparent 70%)` }}></div>
        <textarea rows=${v.linkRows} value=${s.linkText} onInput=${app.onLinkInput} onKeyDown=${app.onLinkKey} placeholder="Файл, ссылка на видео или аудио..."
          aria-label="Ссылка" class="no-focus-ring"
          style=${{ width: '100%', resize: 'none', border: 'none', outline: 'none', background: 'transparent', color: C.text, fontSize: 16, lineHeight: '24px', padding: '4px 6px 14px' }}></textarea>
        <div style=${{ display: 'flex', alignItems: 'center', gap: 8 }}>
          <button class="ui-button" title="Выбрать файлы" aria-label="Выбрать файлы" onClick=${(e) => { stop(e); app.pickFiles(); }} ...${hov(btnHover('ghost'))}
            style=${{ ...btn('ghost', { size: 'sm' }), borderRadius: R.pill }}><${Icon} id="i-clip" size=${16} />${v.widePanel ? 'Выбрать файлы' : null}</button>
          <div style=${{ position: 'relative' }}>
            <button class="ui-button" title="Модель" aria-label="Модель" onClick=${app.toggleModelPop} ...${hov(btnHover('ghost'))}
              style=${{ ...btn('ghost', { size: 'sm' }), borderRadius: R.pill }}><${Icon} id="i-sparkle" size=${16} />${v.widePanel ? v.modelLabel : null}</button>
            ${s.openPop === 'model' ? modelPop(app, v) : null}
          </div>
          <span style=${{ flex: 1 }}></span>
          <button class="ui-button" aria-label="Начать обработку" disabled=${v.sendDisabled} onClick=${(e) => { stop(e); app.onSend(); }} ...${hov(btnHover('primary'))}
            style=${{ ...btn('primary', { size: 'sm', disabled: v.sendDisabled }), width: 40, padding: 0, borderRadius: '50%' }}>
            <${Icon} id=${s.sent ? 'i-check' : 'i-arrowup'} size=${18} /></button>
        </div>
      </div>
      <div style=${{ position: 'absolute', top: 'calc(100% + 14px)', left: 0, right: 0, display: 'flex', flexDirection: 'column', gap: 14, paddingBottom: 48 }}>
        ${banner(app, v)}
        ${offer(app, v)}
      </div>
    </div>
  </section>`;
}

export { FONT };
