// The "Видео" tab: the stage with the video and its layers, the timeline, the
// settings panel with the export footer, the effect kind menu and the filter
// dialog. Everything shown comes from vals-video; every control calls one
// editor operation.
import { html, Icon, hov } from '../util.js';
import * as ds from '../ds.js';
import { C, R, F, Z, FONT, btn, pill, toggle, linkBtn, groupHead, mixerChannel } from '../ds.js';
import * as TL from '../video-timeline.js';
import { CURSOR_LOOKS } from '../cursor-looks.js';
import { webcamMaskUrl } from '../video-paint.js';
import { playerElement } from '../player-view.js';

const stop = (e) => e.stopPropagation();
const NB = '\u00a0';

function message(text, extra) {
  return html`<div role="status" style=${{ padding: '10px 14px', borderRadius: R.ctl, background: C.shade(0.72), color: C.text2, ...F.small, display: 'flex', gap: 10, alignItems: 'center' }}>
    <span style=${{ flex: 1 }}>${text}</span>${extra || null}</div>`;
}

// The stage's cards stack in one column in the place the values leave free of
// the play button, scrolling rather than spilling over it.
function messages(v, cards) {
  const shown = cards.filter(Boolean);
  if (!shown.length) return null;
  return html`<div style=${{ position: 'absolute', ...v.vCardsPlace, overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: 8, zIndex: 8 }}>${shown}</div>`;
}

const HANDLES = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

function editFrameView(app, v) {
  const f = v.vEditFrame;
  if (!f) return null;
  const ed = app.videoEd;
  const s = v.vFit.scale;
  const px = (n) => n / s;
  const down = (handle) => (e) => (f.kind === 'zoom' ? ed.zoomDown(e, f.id, f.k) : ed.regionDown(e, f.lane, f.id, handle, f.k));
  const at = (hd) => ({ left: hd.includes('w') ? 0 : hd.includes('e') ? '100%' : '50%', top: hd.includes('n') ? 0 : hd.includes('s') ? '100%' : '50%' });
  return html`<div data-edit-frame=${f.kind} title=${f.title} onPointerDown=${down('move')}
    style=${{ position: 'absolute', left: f.x, top: f.y, width: f.w, height: f.h, boxShadow: `0 0 0 ${px(2)}px ${C.accent}`, cursor: f.follow ? 'default' : 'move', touchAction: 'none', zIndex: 5 }}>
    <span style=${{ position: 'absolute', left: px(6), top: px(6), padding: `0 ${px(6)}px`, borderRadius: px(4), background: C.shade(0.6), color: C.text, fontSize: px(12), lineHeight: px(18) + 'px', whiteSpace: 'nowrap' }}>${f.label}</span>
    ${f.kind === 'zoom' ? null : HANDLES.map((hd) => html`<div key=${hd} onPointerDown=${(e) => { e.stopPropagation(); down(hd)(e); }}
      style=${{ position: 'absolute', ...at(hd), width: px(10), height: px(10), marginLeft: px(-5), marginTop: px(-5), borderRadius: '50%', background: C.accent, cursor: hd + '-resize' }}></div>`)}</div>`;
}

export function videoStage(app, v) {
  const s = app.state;
  const ed = app.videoEd;
  const refs = ed.refs;
  const ready = v.vReady;
  const stage = v.vStage;
  const fit = v.vFit;
  const rect = v.vRect;
  // The stage's and the area's grounds are layers of their own: while the
  // program draws the playing picture under the page they open a hole for it,
  // a rectangle, whose rounded corners the stage's ground covers again over the box.
  const stageGround = ready ? (v.vBackdrop ? `center / 100% 100% no-repeat url("${v.vBackdrop}")` : '#000') : null;
  const stageStyle = ready ? {
    position: 'absolute', left: fit.left, top: fit.top, width: stage.w, height: stage.h, transform: `scale(${fit.scale})`, transformOrigin: '0 0',
    boxShadow: `0 0 0 ${1 / Math.max(0.05, fit.scale)}px ${C.white(0.14)}`,
  } : { position: 'absolute', inset: 0, background: '#000' };
  const boxStyle = ready ? {
    position: 'absolute', left: rect.x, top: rect.y, width: rect.w, height: rect.h, overflow: 'hidden', background: '#000', clipPath: v.vClip || undefined,
  } : { position: 'absolute', inset: 0, overflow: 'hidden' };
  const cam = v.vCam;
  const camRect = cam && cam.rect;
  const p = ready ? app.state.vEd.project : null;
  return html`<div ref=${refs.area} data-stage-area="1" style=${{ position: 'relative', flex: 1, minHeight: 120, overflow: 'hidden', borderRadius: R.card }}>
    <div data-under-ground="1" style=${{ position: 'absolute', inset: 0, background: C.window }}></div>
    <div data-stage="1" style=${stageStyle}>
      ${stageGround ? html`<div data-under-ground="1" style=${{ position: 'absolute', inset: 0, background: stageGround }}></div>` : null}
      <div ref=${refs.box} data-under-clip="1" data-under-clear="1" style=${boxStyle}>
        ${s.videoSrc ? playerView(app, ready) : null}
        <canvas ref=${refs.blur} style=${{ position: 'absolute', display: 'none', pointerEvents: 'none' }}></canvas>
        <div ref=${refs.spot} style=${{ position: 'absolute', display: 'none', pointerEvents: 'none' }}></div>
      </div>
      ${ready && v.vClipCorners ? html`<div data-under-corners="1" style=${{ position: 'absolute', left: rect.x, top: rect.y, width: rect.w, height: rect.h, pointerEvents: 'none',
        background: stageGround, backgroundPosition: `${-rect.x}px ${-rect.y}px`, backgroundSize: `${stage.w}px ${stage.h}px`, clipPath: v.vClipCorners }}></div>` : null}
      ${ready && v.vSprites ? html`<div style=${{ position: 'absolute', inset: 0, pointerEvents: 'none' }}>
        ${refs.sprites.map((r, i) => html`<img key=${i} ref=${r} alt="" src=${i < 4 ? v.vSprites.rp : v.vSprites.cur} style=${{ position: 'absolute', display: 'none' }} />`)}</div>` : null}
      ${cam ? html`<div ref=${refs.camBox} onPointerDown=${(e) => ed.camDown(e, fit.scale)} title=${cam.inBlock ? 'Место камеры здесь задаёт блок на дорожке «Камера»' : undefined}
        style=${camRect ? { position: 'absolute', left: camRect.x, top: camRect.y, width: camRect.w, height: camRect.h } : { position: 'absolute', left: 0, top: 0, width: 16, height: 16, visibility: 'hidden' }}>
        <div style=${{ position: 'absolute', inset: 0, overflow: 'hidden', background: '#000', ...(camRect ? { WebkitMaskImage: webcamMaskUrl(p, camRect), maskImage: webcamMaskUrl(p, camRect), WebkitMaskSize: '100% 100%', maskSize: '100% 100%' } : {}) }}>
          ${camPlayer(ed, cam, camRect, refs.camVideo)}</div>
        ${cam.ring && camRect ? html`<img alt="" src=${cam.ring} style=${{ position: 'absolute', inset: 0, width: '100%', height: '100%', pointerEvents: 'none' }} />` : null}</div>` : null}
    </div>
    ${ready ? html`<div style=${{ ...stageStyle, background: 'transparent', boxShadow: 'none', pointerEvents: 'none' }}><div style=${{ pointerEvents: 'auto' }}>${editFrameView(app, v)}</div></div>` : null}
    ${v.vPlayShown && ready ? html`<button class="ui-button" aria-label="Смотреть запись" title="Смотреть запись" onClick=${(e) => { stop(e); app.toggleJobPlay(); }}
      style=${{ position: 'absolute', left: '50%', top: '50%', transform: 'translate(-50%, -50%)', width: 56, height: 56, borderRadius: '50%', background: C.accent, color: C.onDeep, display: 'flex', alignItems: 'center', justifyContent: 'center', zIndex: 6 }}>▶</button>` : null}
    ${v.vFullShown && ready ? html`<button class="ui-button" aria-label="Во весь экран" title="Во весь экран" onClick=${(e) => { stop(e); app.videoFullscreen(); }}
      style=${{ position: 'absolute', right: 8, top: 8, width: 30, height: 30, borderRadius: R.chip, background: C.shade(0.55), color: C.text, display: 'flex', alignItems: 'center', justifyContent: 'center', zIndex: 6 }}><${Icon} id="i-maximize" size=${16} /></button>` : null}
    ${v.vLoading ? html`<div style=${{ position: 'absolute', left: 16, bottom: 16, color: C.text3, ...F.small, zIndex: 8 }}>Открываю правку…</div>` : null}
    ${messages(v, [
      v.vAllCut ? message('Вырезано всё — выгружать нечего.') : null,
      v.vMissing ? message('Ролик не найден — его удалили или перенесли.', linkBtn(v.vOpenRecordingsLabel, () => app.openRecordingsFolder && app.openRecordingsFolder())) : null,
      v.vError ? message(v.vError) : null,
      s.videoPictureMissing && !v.vMissing ? message(v.previewLabel || v.previewHint, v.previewLabel
      ? html`<span style=${{ color: C.muted }}>${v.previewHint}</span>`
      : html`<button class="ui-button" onClick=${(e) => { stop(e); app.preparePreview(); }} style=${btn('primary', { size: 'xs' })}>Подготовить к просмотру</button>`) : null,
      v.vNewer ? message('Эту правку сохранила более новая версия Вельморы — изменения здесь не сохранятся. Обновите программу.') : null,
      v.vSaveError ? message(v.vSaveError) : null,
      v.vChanged ? message('Ролик изменился после последней правки — старые правки к нему не подходят.', html`<span style=${{ display: 'flex', gap: 10 }}>
      <button class="ui-button" onClick=${() => ed.startOver()} style=${btn('primary', { size: 'xs' })}>Начать заново</button>${linkBtn('Показать ролик как есть', () => ed.showAsIs())}</span>`) : null,
    ])}
  </div>`;
}

// The camera's picture inside its bubble, cropped as the export crops it: the
// frame player once the camera's frames are open.
function camPlayer(ed, cam, camRect, ref) {
  const style = camRect ? {
    position: 'absolute', display: 'block', left: Math.round(-camRect.crop.x * camRect.w / camRect.crop.w * 100) / 100, top: Math.round(-camRect.crop.y * camRect.h / camRect.crop.h * 100) / 100,
    width: Math.round(cam.w * camRect.w / camRect.crop.w * 100) / 100, height: Math.round(cam.h * camRect.h / camRect.crop.h * 100) / 100, maxWidth: 'none' } : { display: 'block', width: 16, height: 16 };
  if (!cam.frames) return null;
  return html`<vl-frames ref=${ref} data-camera="1" frames=${cam.frames} onError=${() => ed.cameraFramesGaveUp()} style=${style}></vl-frames>`;
}

// Ready, the program draws the playing picture under the page, unless a blur
// of the project's reads the picture from the player's canvas.
function playerView(app, ready) {
  const style = ready ? { position: 'absolute', display: 'block' } : { width: '100%', height: '100%', objectFit: 'contain', display: 'block' };
  const p = ready ? app.state.vEd.project : null;
  const under = !!p && !TL.laneOf(p, 'blur').length;
  return playerElement(app, { style, under, engine: { crossorigin: 'anonymous' } });
}

export function videoTimeline(app, v) {
  const ed = app.videoEd;
  const t = v.vTimeline;
  if (!t) return null;
  const refs = ed.refs;
  const video = app.videoRef;
  const playing = !!(video && !video.paused);
  const stripH = t.compact ? 44 : 56;
  const laneH = t.compact ? 26 : 32;
  const ghostRef = { fx: refs.fxGhost, camera: refs.camGhost, music: refs.musicGhost };
  const head = html`<div style=${{ display: 'flex', alignItems: 'center', gap: 4, padding: '6px 8px', borderBottom: `1px solid ${C.lineSoft}` }}>
    <div style=${{ flex: 1, display: 'flex', gap: 2 }}>
      ${ds.toolBtn({ text: 'Разрезать', icon: 'i-scissors', kbd: 'S', title: 'Разрезать (S)', iconOnly: t.compact, onClick: () => ed.split() })}
      ${ds.toolBtn({ text: 'Удалить кусок', icon: 'i-trash', kbd: 'Del', title: t.removeHint, iconOnly: t.compact, disabled: !t.canRemove, onClick: () => ed.removePiece() })}
      <span style=${{ width: 1, height: 20, background: C.line, margin: '0 4px', alignSelf: 'center' }}></span>
      ${ds.iconBtn({ text: 'Отменить (Ctrl+Z)', icon: 'i-undo', disabled: !t.canUndo, onClick: () => ed.undoStep() })}
      ${ds.iconBtn({ text: 'Повторить (Ctrl+Y)', icon: 'i-redo', disabled: !t.canRedo, onClick: () => ed.redoStep() })}</div>
    <div style=${{ display: 'flex', alignItems: 'center', gap: 8, fontVariantNumeric: FONT.nums, ...F.small }}>
      <span role="timer" aria-label="Позиция" style=${{ width: t.counterW, height: 20, position: 'relative', color: C.text2 }}><span ref=${refs.counter} style=${{ position: 'absolute', right: 0, top: 0 }}>${t.nowLabel}</span></span>
      <button class="ui-button" aria-label=${playing ? 'Пауза' : 'Играть'} title=${(playing ? 'Пауза' : 'Играть') + ' (пробел)'} onClick=${() => app.toggleJobPlay()}
        style=${{ width: 32, height: 32, borderRadius: '50%', background: C.accent, color: C.onDeep, display: 'flex', alignItems: 'center', justifyContent: 'center', fontSize: 12 }}>${playing ? '❚❚' : '▶'}</button>
      <span style=${{ width: t.counterW, color: C.dim }}>${t.totalLabel}</span></div>
    <div style=${{ flex: 1, display: 'flex', justifyContent: 'flex-end' }}>${ds.zoomButtons({ zoom: t.zoom, onOut: () => ed.tlZoomBy(0.5), onIn: () => ed.tlZoomBy(2) })}</div></div>`;
  ed.syncFxPick();
  const full = 20 + 4 + stripH + t.lanes.reduce((a, l) => a + l.rows * laneH + 4, 0);
  return html`<div data-timeline="1" style=${{ flex: 'none', borderRadius: R.card, background: C.sunken, display: 'flex', flexDirection: 'column' }}>
    ${head}
    <div ref=${refs.tlBox} class="tl-scroll" onWheel=${(e) => ed.onTlWheel(e)} onScroll=${() => ed.tlScrolled()} style=${{ overflowX: 'auto', overflowY: 'hidden', padding: `6px 12px 0`, scrollbarWidth: 'none' }}>
      <div ref=${refs.tlCanvas} onPointerDown=${(e) => ed.tlDown(e, 'seek')} onPointerMove=${(e) => ed.tlHover(e)} onPointerLeave=${() => ed.tlHover(null)}
        style=${{ position: 'relative', width: t.width, height: full, '--tl-vis': Math.max(0, (t.visible || t.width) - 24) + 'px' }}>
        ${ds.timelineRuler({ ms: t.ms, width: t.width })}
        <div style=${{ position: 'relative', marginTop: 4, height: stripH }}>
          ${ds.timelineStrip({ ms: t.ms, width: t.width, h: stripH, tiles: t.tiles, tileMs: t.tileMs, aspect: t.aspect, stillMs: t.stillMs, loading: t.loading, splits: t.splits, trim: t.trim, cuts: t.cuts, selected: t.selected })}
          ${t.cuts.map((c) => html`<div key=${'c' + c.i} onPointerDown=${stop}>${ds.cutBlock({ x: c.x, w: c.w, h: stripH, label: c.label, short: c.short, onRestore: () => ed.restoreCut(c.i) })}</div>`)}
          ${t.speeds.map((sp) => html`<span key=${'s' + sp.x} style=${{ position: 'absolute', left: sp.x + 4, bottom: 4, padding: '0 5px', borderRadius: 4, background: C.shade(0.6), fontSize: 11, display: 'flex', gap: 4, alignItems: 'center', pointerEvents: 'none' }}><${Icon} id="i-gauge" size=${11} />${sp.text}</span>`)}
          ${ds.trimHandle({ side: 'start', x: t.trimX.start, h: stripH, time: TL.frameText(t.trim.start), dragging: t.dragging === 'start', onPointerDown: (e) => { stop(e); ed.tlDown(e, 'trim-start'); } })}
          ${ds.trimHandle({ side: 'end', x: t.trimX.end, h: stripH, time: TL.frameText(t.trim.end), dragging: t.dragging === 'end', onPointerDown: (e) => { stop(e); ed.tlDown(e, 'trim-end'); } })}
        </div>
        ${t.lanes.map((l) => html`<div key=${l.lane} style=${{ marginTop: 4 }}>
          ${ds.laneRow({ h: laneH, rows: l.rows, empty: l.empty, hint: l.hint, icon: l.icon, label: l.label, ghostRef: ghostRef[l.lane],
            onPointerDown: (e) => { stop(e); ed.tlDown(e, 'lane', l.lane); }, onPointerMove: (e) => ed.laneHover(e, l.lane), onPointerLeave: () => ed.showGhost(l.lane, null),
            blocks: l.blocks.map((b) => html`<div key=${b.key}>${ds.laneBlock({ x: b.x, w: b.w, h: laneH, row: b.row, look: b.look, text: b.text, icon: b.icon, on: b.on, title: b.title,
              onDown: (part, e) => ed.tlDown(e, 'block', { lane: b.lane, id: b.id, part }) })}</div>`) })}</div>`)}
        <div ref=${refs.hoverLine} style=${{ position: 'absolute', top: 20, height: full - 20, width: 1, background: C.white(0.35), display: 'none', pointerEvents: 'none', zIndex: 6 }}></div>
        <div ref=${refs.hoverTip} style=${{ position: 'absolute', top: 1, height: 18, padding: '0 6px', borderRadius: 4, background: C.pop, color: C.text2, fontSize: 11, lineHeight: '18px',
          fontVariantNumeric: FONT.nums, whiteSpace: 'nowrap', display: 'none', pointerEvents: 'none', zIndex: 8 }}></div>
        ${ds.timelinePlayhead({ x: t.playheadX, h: full, ref: refs.playhead, dpr: typeof window !== 'undefined' ? window.devicePixelRatio || 1 : 1, onPointerDown: (e) => { stop(e); ed.tlDown(e, 'seek'); } })}
      </div></div>
    <div style=${{ height: 12, padding: '4px 12px' }}>${t.zoom > 1 ? html`<div ref=${refs.tlTrack} onPointerDown=${(e) => ed.tlThumbDown(e)}
      style=${{ position: 'relative', height: 4, borderRadius: 2, background: C.white(0.08), cursor: 'pointer' }}>
      <div ref=${refs.tlThumb} style=${{ position: 'absolute', top: 0, height: 4, left: 0, width: `${100 / t.zoom}%`, minWidth: 24, borderRadius: 2, background: C.white(0.35) }}></div></div>` : null}</div>
    ${v.vFxPick ? fxPickMenu(app, v) : null}
  </div>`;
}

export function fxPickMenu(app, v) {
  const ed = app.videoEd;
  const pick = app.state.vEd.fxPick;
  const close = () => ed.closeFxPick();
  // Arrow keys move between enabled rows; the first enabled row has the focus.
  const keys = (e) => {
    if (e.key === 'Escape') { e.preventDefault(); close(); return; }
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const rows = [...e.currentTarget.querySelectorAll('[role="menuitem"]:not([aria-disabled])')];
    const i = rows.indexOf(document.activeElement);
    const next = rows[(i + (e.key === 'ArrowDown' ? 1 : rows.length - 1)) % rows.length];
    if (next) next.focus();
  };
  const focusFirst = (el) => { if (el && !el.contains(document.activeElement)) { const first = el.querySelector('[role="menuitem"]:not([aria-disabled])'); if (first) first.focus(); } };
  const place = pick.top != null
    ? { left: Math.max(8, pick.x), bottom: Math.max(8, window.innerHeight - pick.top + 4) }
    : { left: '50%', bottom: 160, transform: 'translateX(-50%)' };
  return html`<div onClick=${close} style=${{ position: 'fixed', inset: 0, zIndex: Z.anchor }}>
    <div role="menu" ref=${focusFirst} aria-label="Какой эффект добавить" onClick=${stop} onKeyDown=${keys}
      style=${{ position: 'absolute', ...place, minWidth: 220, padding: 6, borderRadius: R.ctl, background: C.pop, boxShadow: C.popShadow }}>
      ${v.vFxPick.map((r) => html`<div key=${r.lane}>${ds.fxAddRow({ ...r, menu: true, onClick: () => { close(); ed.pickEffect(r.lane, pick.ms, pick.range); } })}</div>`)}</div></div>`;
}

function sliderRow(o) {
  return ds.slider(o);
}

function frameTab(app, v) {
  const ed = app.videoEd;
  const p = app.state.vEd.project;
  const P = v.vPanel;
  const bg = p.background;
  const kindTab = bg.kind === 'image' ? 'wallpaper' : bg.kind;
  const walls = P.wallAll ? P.wallpapers : P.wallpapers.slice(0, 15);
  const ratio = (a, label, w, h) => ds.ratioTile({ w, h, label, on: p.frame.aspect === a, onClick: () => ed.setOpt('frame.aspect', a) });
  return html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 12 }}>
    ${groupHead('КАДР')}
    <div style=${{ display: 'flex', alignItems: 'center', gap: 8, ...F.small }}><span style=${{ flex: 1, color: C.text2 }}>Размер</span>
      ${['w', 'h'].map((axis) => html`<input key=${axis + (app.state.vEd.fieldTick || 0)} aria-label=${axis === 'w' ? 'Ширина кадра' : 'Высота кадра'} defaultValue=${String(p.crop[axis])}
        onKeyDown=${(e) => { if (e.key === 'Enter') ed.setCropSize(axis, e.currentTarget.value); else if (e.key === 'Escape') e.currentTarget.value = String(p.crop[axis]); else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') { e.preventDefault(); ed.setCropSize(axis, p.crop[axis] + (e.key === 'ArrowUp' ? 1 : -1) * (e.shiftKey ? 20 : 2)); } }}
        onBlur=${(e) => ed.setCropSize(axis, e.currentTarget.value)} style=${{ ...ds.input(), width: 64, height: 30, textAlign: 'center' }} />`)}</div>
    ${p.crop.w !== p.source.w || p.crop.h !== p.source.h ? html`<div>${linkBtn('Весь кадр', () => ed.setCropFull())}</div>` : null}
    <div style=${{ display: 'flex', gap: 4 }}>${ratio('source', 'Как у записи', p.crop.w, p.crop.h)}${ratio('16:9', '16:9', 16, 9)}${ratio('1:1', '1:1', 1, 1)}${ratio('9:16', '9:16', 9, 16)}${ratio('4:3', '4:3', 4, 3)}</div>
    ${toggle({ on: !P.noBg, label: 'Фон', onClick: () => ed.toggleBackground() })}
    ${P.noBg ? null : html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 10 }}>
      <div style=${ds.segmentBar}>${[['wallpaper', 'Обои'], ['gradient', 'Градиент'], ['color', 'Цвет']].map(([k, label]) => html`<button key=${k} class="ui-button" onClick=${() => kindTab !== k && ed.setBackground({ kind: k })} style=${ds.segment(kindTab === k)}>${label}</button>`)}</div>
      ${kindTab === 'wallpaper' ? html`<div style=${{ display: 'grid', gridTemplateColumns: 'repeat(5, 1fr)', gap: 6 }}>
          ${walls.map((w) => html`<div key=${w.id}>${ds.swatch({ image: w.thumb, fluid: true, on: w.on, label: w.name, onClick: () => ed.setBackground({ kind: 'wallpaper', wallpaper: w.id }) })}</div>`)}</div>
        ${P.wallFold ? html`<div>${linkBtn(P.wallAll ? 'Свернуть' : 'Все обои · ' + P.wallpapers.length, () => ed.set({ wallAll: !app.state.vEd.wallAll }))}</div>` : null}
        <div style=${{ display: 'flex', alignItems: 'center', gap: 8, ...F.small }}><span style=${{ flex: 1, color: C.text2 }}>Своя картинка</span>
          ${bg.image ? ds.swatch({ image: app.state.vEd.bgSrc, on: bg.kind === 'image', label: 'Своя картинка', onClick: () => ed.setBackground({ kind: 'image' }) }) : null}
          <button class="ui-button" onClick=${() => ed.pickBackgroundImage()} style=${btn('ghost', { size: 'xs' })}>${bg.image ? 'Другая' : 'Выбрать'}</button></div>
        ${sliderRow({ label: 'Размытие фона', value: bg.blur, min: 0, max: 60, text: Math.round(bg.blur / 60 * 100) + NB + '%', onInput: (x) => ed.setOpt('background.blur', x, 'background.blur') })}` : null}
      ${kindTab === 'gradient' ? html`<div style=${{ display: 'grid', gridTemplateColumns: 'repeat(5, 1fr)', gap: 6 }}>
          ${P.presets.map((pr) => html`<div key=${pr.id}>${ds.swatch({ preset: pr.fill, fluid: true, on: pr.on, label: pr.name, onClick: () => ed.setBackground({ kind: 'gradient', preset: pr.id }) })}</div>`)}
          ${ds.swatch({ fill: `linear-gradient(${bg.angle}deg, ${bg.from}, ${bg.to})`, icon: 'i-pencil', fluid: true, on: bg.preset === 'custom', label: 'Свой градиент', onClick: () => ed.setBackground({ kind: 'gradient', preset: 'custom' }) })}</div>
        ${bg.preset === 'custom' ? html`<div style=${{ display: 'flex', gap: 8, alignItems: 'center', ...F.small }}><span style=${{ flex: 1, color: C.text2 }}>Цвета</span>
          ${ds.swatch({ color: bg.from, label: 'Начальный цвет', onColor: (c) => ed.setBackground({ from: c }) })}${ds.swatch({ color: bg.to, label: 'Конечный цвет', onColor: (c) => ed.setBackground({ to: c }) })}</div>
          ${sliderRow({ label: 'Угол', value: bg.angle, min: 0, max: 359, text: bg.angle + '°', onInput: (x) => ed.setOpt('background.angle', x) })}` : null}` : null}
      ${kindTab === 'color' ? html`<div style=${{ display: 'grid', gridTemplateColumns: 'repeat(5, 1fr)', gap: 6 }}>
        ${P.colors.map((c) => html`<div key=${c.color}>${ds.swatch({ dot: c.color, fluid: true, on: c.on, label: c.name, onClick: () => ed.setBackground({ kind: 'color', color: c.color }) })}</div>`)}
        ${ds.swatch({ color: bg.color, rainbow: P.colors.some((c) => c.on), fluid: true, label: 'Свой цвет', on: !P.colors.some((c) => c.on), onColor: (c) => ed.setBackground({ kind: 'color', color: c }) })}</div>` : null}
      ${groupHead('МАКЕТ')}
      ${sliderRow({ label: 'Отступ', value: P.padPct, min: 0, max: 20, unit: '%', onInput: (x) => ed.setOpt('frame.pad', Math.round(x * 1080 / 100), 'frame.pad') })}
      ${sliderRow({ label: 'Скругление', value: p.frame.round, min: 0, max: 100, unit: '%', onInput: (x) => ed.setOpt('frame.round', x) })}
      ${sliderRow({ label: 'Сглаживание углов', value: p.frame.smooth, min: 0, max: 100, unit: '%', disabled: p.frame.round === 0, hint: 'Сначала задайте скругление', onInput: (x) => ed.setOpt('frame.smooth', x) })}
      <button class="ui-button" aria-expanded=${!!app.state.vEd.shadowOpen} onClick=${() => ed.set({ shadowOpen: !app.state.vEd.shadowOpen })} style=${{ display: 'flex', alignItems: 'center', gap: 6, color: C.text3 }}>
        ${groupHead('ТЕНЬ')}<${Icon} id=${app.state.vEd.shadowOpen ? 'i-chevup' : 'i-chevd'} size=${14} /></button>
      ${app.state.vEd.shadowOpen ? html`${sliderRow({ label: 'Тень', value: Math.round(p.frame.shadow * 100), min: 0, max: 100, unit: '%', onInput: (x) => ed.setOpt('frame.shadow', x / 100, 'frame.shadow') })}
        ${p.frame.shadow > 0 ? html`${sliderRow({ label: 'Размытие тени', value: p.frame.shadow_blur, min: 0, max: 100, unit: '%', onInput: (x) => ed.setOpt('frame.shadow_blur', x) })}
          ${ds.offsetPad({ x: p.frame.shadow_x, y: p.frame.shadow_y, min: -60, max: 60, snap: 4, onChange: (x, y) => ed.setShadowOffset(x, y), onEnd: () => ed.endGesture() })}` : null}` : null}</div>`}
  </div>`;
}

function cursorTab(app, v) {
  const ed = app.videoEd;
  const p = app.state.vEd.project;
  const P = v.vPanel;
  const burned = P.trail && !P.cursorHidden;
  const ownOn = P.trail && (burned || p.cursor.show);
  const styles = Object.keys(CURSOR_LOOKS);
  return html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 12 }}>
    ${!P.trail ? html`<div style=${ds.note}>У этой записи нет следа мыши — он пишется с версии 3.0.</div>` : null}
    ${burned ? html`<div style=${ds.note}>Курсор впечатан в эту запись — её сделала прошлая версия. В новых записях курсор не впечатывается: стиль и сглаживание меняются здесь.</div>` : null}
    ${P.trail ? html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 12, opacity: burned ? 0.45 : 1, pointerEvents: burned ? 'none' : undefined }} title=${burned ? 'Курсор впечатан в эту запись' : undefined}>
      ${toggle({ on: p.cursor.show, label: 'Показывать курсор', onClick: () => ed.setOpt('cursor.show', !p.cursor.show) })}
      ${ownOn ? html`<div style=${{ display: 'grid', gridTemplateColumns: 'repeat(4, 1fr)', gap: 6 }}>
          ${styles.map((st) => html`<div key=${st}>${ds.swatch({ svg: ds.cursorLookGlyph(st), fluid: true, on: p.cursor.style === st, label: CURSOR_LOOKS[st].name, onClick: () => ed.setOpt('cursor.style', st) })}</div>`)}</div>
        ${sliderRow({ label: 'Размер курсора', value: p.cursor.scale, min: 50, max: 300, step: 5, unit: '%', onInput: (x) => ed.setOpt('cursor.scale', x) })}
        ${sliderRow({ label: 'Сглаживание', value: p.cursor.smooth, min: 0, max: 100, unit: '%', onInput: (x) => ed.setOpt('cursor.smooth', x) })}` : null}</div>` : null}
    ${p.cursor.show || burned || !P.trail ? html`${groupHead('КЛИКИ')}
      <div style=${{ display: 'flex', gap: 6, opacity: P.trail ? 1 : 0.45 }}>${[['none', 'Нет'], ['ring', 'Кольцо'], ['press', 'Нажатие']].map(([k, label]) => {
        const off = !P.trail || (k === 'press' && burned);
        return html`<button key=${k} class="ui-button" disabled=${off} title=${k === 'press' && burned ? 'Только у записей без впечатанного курсора' : undefined}
          onClick=${() => ed.setOpt('cursor.click', k)} style=${{ ...pill(P.trail && p.cursor.click === k), opacity: off ? 0.45 : 1 }}>${label}</button>`;
      })}</div>
      ${p.cursor.click !== 'none' && P.trail ? sliderRow({ label: 'Размер эффекта', value: p.cursor.click_size, min: 50, max: 200, step: 5, unit: '%', onInput: (x) => ed.setOpt('cursor.click_size', x) }) : null}` : null}
  </div>`;
}

function effectsTab(app, v) {
  const ed = app.videoEd;
  const P = v.vPanel;
  return html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 8 }}>
    ${groupHead('ДОБАВИТЬ')}
    ${P.addRows.map((r) => html`<div key=${r.lane}>${ds.fxAddRow({ ...r, onClick: () => ed.addAtPlayhead(r.lane) })}</div>`)}
    <div style=${ds.note}>Встанет на текущий кадр — можно поверх другого эффекта.</div>
    ${P.imported ? null : P.trail ? html`<div>${linkBtn('Приближения по кликам', () => ed.zoomsFromClicks())}</div>`
      : html`<div title="У этой записи нет следа мыши — он пишется с версии 3.0." style=${{ color: C.faint, ...F.small }}>Приближения по кликам</div>`}
    ${groupHead('В РОЛИКЕ · ' + P.effects.length)}
    ${P.effects.length ? P.effects.map((e) => html`<div key=${e.lane + e.id}>${ds.fxListRow({ ...e, onClick: () => ed.selectFromList(e.lane, e.id) })}</div>`)
      : html`<div style=${ds.note}>Эффектов пока нет. Добавьте выше или нажмите на дорожку под роликом.</div>`}
  </div>`;
}

function soundTab(app, v) {
  const ed = app.videoEd;
  const P = v.vPanel;
  return html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 14 }}>
    ${groupHead('ЗВУК')}
    ${P.cleanMic !== null ? toggle({ on: P.cleanMic, label: 'Взять чистый микрофон', onClick: () => ed.useCleanMic(!P.cleanMic) }) : null}
    ${P.channels.map((ch) => html`<div key=${ch.track}>${mixerChannel({ label: ch.label, value: ch.value, meterKey: 'snd-' + ch.track,
      onInput: (x) => ed.setOpt('sound.' + ch.track, x, 'snd-' + ch.track),
      filters: ds.filtersButton(ch.filters) })}</div>`)}
    ${P.oneTrackNote ? html`<div style=${ds.note}>${P.oneTrackNote}</div>` : null}
  </div>`;
}

// The camera's own proportion when it is within 0.02 of a common one.
export function cameraRatioLabel(cam) {
  const r = cam && cam.w > 0 && cam.h > 0 ? cam.w / cam.h : 0;
  const near = [['16:9', 16 / 9], ['4:3', 4 / 3], ['3:2', 3 / 2], ['1:1', 1], ['21:9', 21 / 9]].find(([, x]) => Math.abs(r - x) <= 0.02);
  return near ? near[0] : 'Кадр';
}

const CORNERS = [['tl', 'Слева сверху'], ['tr', 'Справа сверху'], ['bl', 'Слева снизу'], ['br', 'Справа снизу']];

// A corner button drawn as a frame with a small plate in that corner.
function cornerButton(k, title, on, onClick) {
  return html`<button key=${k} class="ui-button" title=${title} aria-label=${title} onClick=${onClick} style=${{ ...pill(on), width: 44 }}>
    <span style=${{ position: 'relative', width: 22, height: 14, border: '1.5px solid currentColor', borderRadius: 3 }}><span style=${{ position: 'absolute', width: 6, height: 5, background: 'currentColor', borderRadius: 1, [k[0] === 't' ? 'top' : 'bottom']: 1, [k[1] === 'l' ? 'left' : 'right']: 1 }}></span></span></button>`;
}

function camTab(app, v) {
  const ed = app.videoEd;
  const p = app.state.vEd.project;
  const w = p.webcam;
  const off = !w.show;
  return html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 12 }}>
    ${toggle({ on: w.show, label: 'Показывать камеру', onClick: () => ed.setOpt('webcam.show', !w.show) })}
    <div title=${off ? 'Камера скрыта' : undefined} style=${{ display: 'flex', flexDirection: 'column', gap: 12, opacity: off ? 0.45 : 1, pointerEvents: off ? 'none' : undefined }}>
      <div style=${{ display: 'flex', gap: 6 }}>${[['circle', 'Круг'], ['square', '1:1'], ['rect', cameraRatioLabel(app.state.vEd.webcam)], ['tall', '9:16']].map(([k, label]) => html`<button key=${k} class="ui-button" onClick=${() => ed.setOpt('webcam.shape', k)} style=${pill(w.shape === k)}>${label}</button>`)}</div>
      ${sliderRow({ label: 'Размер', value: w.size, min: 10, max: 50, unit: '%', onInput: (x) => ed.setOpt('webcam.size', x) })}
      <div style=${{ display: 'flex', gap: 6 }}>${CORNERS.map(([k, title]) => cornerButton(k, title, w.at[0] === TL.WEBCAM_CORNER_AT[k][0] && w.at[1] === TL.WEBCAM_CORNER_AT[k][1], () => ed.setOpt('webcam.at', TL.WEBCAM_CORNER_AT[k])))}</div>
      ${sliderRow({ label: 'Отступ', value: w.margin, min: 0, max: 10, unit: '%', onInput: (x) => ed.setOpt('webcam.margin', x) })}
      ${w.shape !== 'circle' ? sliderRow({ label: 'Скругление', value: w.radius, min: 0, max: 100, unit: '%', onInput: (x) => ed.setOpt('webcam.radius', x) }) : null}
      ${sliderRow({ label: 'Обводка', value: w.border, min: 0, max: 12, unit: 'px', onInput: (x) => ed.setOpt('webcam.border', x) })}
      ${w.border > 0 ? html`<div style=${{ display: 'flex', gap: 6 }}>${TL.WEBCAM_COLORS.map((c) => html`<div key=${c.color}>${ds.swatch({ dot: c.color, square: true, on: w.border_color === c.color, label: c.name, onClick: () => ed.setOpt('webcam.border_color', c.color) })}</div>`)}
        ${ds.swatch({ color: w.border_color, square: true, rainbow: TL.WEBCAM_COLORS.some((c) => c.color === w.border_color), label: 'Свой цвет', onColor: (c) => ed.setOpt('webcam.border_color', c) })}</div>` : null}</div>
  </div>`;
}

function blockPanel(app, v) {
  const ed = app.videoEd;
  const { lane, b, head, len, music } = v.vPanel.block;
  const up = (patch, g) => ed.updateBlock(lane, b.id, patch, g ? g + '-' + b.id : undefined);
  const rows = [];
  if (lane === 'zoom') {
    rows.push(sliderRow({ label: 'Приближение', value: b.level, min: 1, max: 4, step: 0.1, text: '×' + String(b.level.toFixed(1)).replace('.', ','), onInput: (x) => up({ level: x }, 'z-level') }));
    if (!v.vPanel.imported) rows.push(toggle({ on: b.follow, label: 'Следовать за курсором', disabled: !v.vPanel.trail, hint: 'У этой записи нет следа мыши', onClick: () => up({ follow: !b.follow }) }));
    rows.push(sliderRow({ label: 'Плавность', value: b.ease, min: 0, max: 2000, step: 100, text: b.ease ? (b.ease / 1000).toFixed(1).replace('.', ',') + NB + 'с' : 'Сразу', onInput: (x) => up({ ease: x }, 'z-ease') }));
    rows.push(html`<div style=${ds.note}>${b.follow ? 'Камера едет за курсором.' : 'Потяните рамку на кадре, чтобы выбрать, куда приблизить.'}</div>`);
  } else if (lane === 'camera') {
    rows.push(html`<div style=${{ display: 'flex', gap: 6, flexWrap: 'wrap' }}>${[['hide', 'Скрыть'], ['corner', 'В углу'], ['center', 'Крупно'], ['full', 'Весь кадр']].map(([k, label]) => html`<button key=${k} class="ui-button"
      onClick=${() => up({ layout: k, size: k === 'center' ? 60 : k === 'corner' ? app.state.vEd.project.webcam.size || 26 : b.size })} style=${pill(b.layout === k)}>${label}</button>`)}</div>`);
    if (b.layout === 'corner') {
      rows.push(html`<div style=${{ display: 'flex', gap: 6 }}>${[['circle', 'Круг'], ['square', '1:1'], ['rect', '16:9'], ['tall', '9:16']].map(([k, label]) => html`<button key=${k} class="ui-button" onClick=${() => up({ shape: k })} style=${pill(b.shape === k)}>${label}</button>`)}</div>`);
      rows.push(html`<div style=${{ display: 'flex', gap: 6 }}>${CORNERS.map(([k, title]) => cornerButton(k, title, b.corner === k, () => up({ corner: k })))}</div>`);
      rows.push(sliderRow({ label: 'Размер', value: b.size, min: 10, max: 50, unit: '%', onInput: (x) => up({ size: x }, 'c-size') }));
    }
    if (b.layout === 'center') rows.push(sliderRow({ label: 'Размер', value: b.size, min: 30, max: 90, unit: '%', onInput: (x) => up({ size: x }, 'c-size') }));
    rows.push(html`<div style=${ds.note}>Вне блоков камера — как во вкладке «Камера».</div>`);
  } else if (lane === 'blur') {
    rows.push(html`<div style=${{ display: 'flex', gap: 6 }}>${[['blur', 'Размытие'], ['pixel', 'Пиксели']].map(([k, label]) => html`<button key=${k} class="ui-button" onClick=${() => up({ kind: k })} style=${pill(b.kind === k)}>${label}</button>`)}</div>`);
    rows.push(sliderRow({ label: 'Сила', value: b.amount, min: 1, max: 100, unit: '%', onInput: (x) => up({ amount: x }, 'b-amount') }));
    rows.push(html`<div style=${ds.note}>Потяните область на кадре, чтобы выбрать, что скрыть.</div>`);
  } else if (lane === 'spot') {
    rows.push(sliderRow({ label: 'Затемнение', value: b.dim, min: 10, max: 95, unit: '%', onInput: (x) => up({ dim: x }, 's-dim') }));
    rows.push(sliderRow({ label: 'Скругление', value: b.round, min: 0, max: 100, unit: '%', onInput: (x) => up({ round: x }, 's-round') }));
    rows.push(html`<div style=${ds.note}>Потяните область на кадре, чтобы выбрать, что выделить.</div>`);
  } else if (lane === 'music') {
    const sec = (ms) => (ms ? (ms / 1000).toFixed(1).replace('.', ',') + NB + 'с' : 'Сразу');
    rows.push(html`<div style=${{ display: 'flex', alignItems: 'center', gap: 8 }}><span title=${music.missing ? 'Файла нет рядом с записью' : undefined} style=${{ flex: 1, color: music.missing ? C.badText : C.text2 }}>${b.name}</span>
      <button class="ui-button" onClick=${() => ed.pickMusic(b.from, b.id)} style=${btn('ghost', { size: 'xs' })}>Другой файл</button></div>`);
    rows.push(sliderRow({ label: 'Громкость', value: b.volume, min: 0, max: 100, text: b.volume ? b.volume + NB + '%' : 'Тишина', onInput: (x) => up({ volume: x }, 'm-vol') }));
    rows.push(sliderRow({ label: 'Появление', value: b.fade_in, min: 0, max: 10000, step: 250, text: sec(b.fade_in), onInput: (x) => up({ fade_in: x }, 'm-fi') }));
    rows.push(sliderRow({ label: 'Затухание', value: b.fade_out, min: 0, max: 10000, step: 250, text: sec(b.fade_out), onInput: (x) => up({ fade_out: x }, 'm-fo') }));
    rows.push(sliderRow({ label: 'Начать файл с', value: b.offset, min: 0, max: Math.max(1000, b.dur - 1000), step: 250, text: ds.timeText(b.offset),
      disabled: !b.dur, hint: 'Длина файла ещё не известна', onInput: (x) => up({ offset: x }, 'm-off') }));
    rows.push(toggle({ on: b.duck, label: 'Тише под голос', onClick: () => up({ duck: !b.duck }) }));
    rows.push(html`<div style=${ds.note}>Приглушение под голос слышно в выгрузке. В GIF и WebP звука нет.</div>`);
  }
  return html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 12 }}>
    <div style=${{ display: 'flex', alignItems: 'center', gap: 8 }}>${groupHead(head)}<span style=${{ color: C.dim, ...F.tiny, flex: 1 }}>${len}</span>${linkBtn('Готово', () => ed.clearSelection())}</div>
    ${rows.map((r, i) => html`<div key=${i}>${r}</div>`)}
    <div>${linkBtn('Удалить блок', () => ed.removeBlock(lane, b.id), true)}</div></div>`;
}

function piecePanel(app, v) {
  const ed = app.videoEd;
  const pc = v.vPanel.piece;
  return html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 12 }}>
    <div style=${{ display: 'flex', alignItems: 'center', gap: 8 }}>${groupHead('КУСОК')}<span style=${{ color: C.dim, ...F.tiny, flex: 1 }}>${pc.len}</span>${linkBtn('Готово', () => ed.clearSelection())}</div>
    <div style=${{ display: 'flex', gap: 6, flexWrap: 'wrap' }}>${[1, ...TL.SPEEDS].map((k) => html`<button key=${k} class="ui-button" onClick=${() => ed.setPieceSpeed(k, pc.mute)} style=${pill(pc.speed === k)}>${'×' + String(k).replace('.', ',')}</button>`)}</div>
    ${toggle({ on: pc.mute, label: 'Без звука', onClick: () => ed.setPieceSpeed(pc.speed, !pc.mute) })}
    <div style=${ds.note}>${pc.speed === 1 ? 'Ускорьте кусок, чтобы ролик стал короче.' : `Кусок ${pc.len} станет ${(Math.round((pc.to - pc.from) / pc.speed) / 1000).toFixed(1).replace('.', ',')}${NB}с. Звук ускоряется вместе с картинкой.`}</div>
    <div style=${{ display: 'flex', gap: 14 }}>${linkBtn('Ко всем кускам', () => ed.setPieceSpeed(pc.speed, pc.mute, true))}${linkBtn('Удалить кусок', () => ed.removePiece(), true)}</div></div>`;
}

export function videoFooter(app, v) {
  const ed = app.videoEd;
  const st = v.vExportState;
  const exp = app.state.vEd.exp || {};
  const open = app.state.vEd.openSel === 'format';
  const folder = app.state.exportDir || '';
  return ds.exportFooter({
    ...st, formatOpen: open,
    onExport: () => ed.startExport(), onCancel: () => ed.cancelExport(), onRetry: () => ed.startExport(),
    onReveal: () => app.backend.revealPath(exp.path), onRestore: () => ed.restoreAll(),
    onFix: st.filterFix ? () => ed.showFilterFailure(exp) : null,
    onFormatToggle: () => ed.set({ openSel: open ? null : 'format' }), onFormat: (f) => ed.setFormat(f),
    folderName: !folder ? 'Рабочий стол' : folder.split(/[\\/]/).filter(Boolean).pop(), folderPath: folder,
  });
}

export function videoPanel(app, v) {
  const ed = app.videoEd;
  const P = v.vPanel;
  if (!P) return html`<div style=${{ padding: 18, color: C.dim, ...F.small }}>${v.vPlaceholder}</div>`;
  const body = P.block ? blockPanel(app, v) : P.piece ? piecePanel(app, v)
    : { bg: frameTab, cursor: cursorTab, effects: effectsTab, sound: soundTab, cam: camTab }[P.tab](app, v);
  return html`<div data-video-panel="1" style=${{ display: 'flex', flexDirection: 'column', minHeight: 0, height: '100%' }}>
    <div role="tablist" style=${{ display: 'flex', gap: 4, padding: '10px 12px', borderBottom: `1px solid ${C.lineSoft}` }}>
      ${P.tabs.map((t) => html`<button key=${t.id} role="tab" class="ui-button" aria-selected=${P.tab === t.id} title=${t.label} aria-label=${t.label}
        onClick=${() => ed.set({ panelTab: t.id, sel: null })} ...${hov(ds.HOVER_ROW)}
        style=${{ width: 40, height: 36, borderRadius: R.chip, display: 'flex', alignItems: 'center', justifyContent: 'center', background: P.tab === t.id ? C.sel : 'var(--hb, transparent)', color: P.tab === t.id ? C.accentText : C.text3 }}>
        <${Icon} id=${t.icon} size=${17} /></button>`)}</div>
    <div style=${{ flex: 1, minHeight: 0, overflowY: 'auto', padding: '14px 16px' }}>${body}</div>
    <div style=${{ padding: '12px 16px', borderTop: `1px solid ${C.lineSoft}` }}>${videoFooter(app, v)}</div></div>`;
}

export function renderFilters(app, v) {
  const f = v.vFilters || v.defFilters;
  if (!f) return null;
  const pane = f.pane;
  return html`<div onClick=${f.onClose} style=${{ position: 'absolute', inset: 0, zIndex: Z.audioFilters, background: C.shade(0.55), display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
    <div role="dialog" aria-modal="true" aria-label=${f.title} tabIndex="-1" onClick=${(e) => { stop(e); f.onInside(); }}
      onKeyDown=${(e) => { if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); if (f.ctx || f.menu) f.onInside(); else f.onClose(); } }}
      style=${{ width: 'min(780px, 100%)', height: 'min(560px, 100%)', borderRadius: R.panel, background: C.modal, boxShadow: C.popShadow, display: 'flex', flexDirection: 'column', overflow: 'hidden' }}>
      <div style=${{ display: 'flex', alignItems: 'center', padding: '16px 20px', borderBottom: `1px solid ${C.lineSoft}` }}>
        <div style=${{ flex: 1, display: 'flex', flexDirection: 'column', gap: 4 }}><div style=${{ fontWeight: 600 }}>${f.title}</div>
          ${f.lead ? html`<div style=${ds.note}>${f.lead}</div>` : null}</div>
        <button class="ui-button" aria-label="Закрыть фильтры" title="Закрыть фильтры" onClick=${f.onClose} style=${{ color: C.text3 }}><${Icon} id="i-x" size=${18} /></button></div>
      <div style=${{ flex: 1, minHeight: 0, display: 'flex' }}>
        <div role="listbox" aria-label="Цепочка фильтров" onContextMenu=${(e) => { if (e.target === e.currentTarget) { e.preventDefault(); f.onListContext(e.clientX, e.clientY); } }}
          style=${{ position: 'relative', width: 300, flex: 'none', borderRight: `1px solid ${C.lineSoft}`, padding: 10, overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: 2 }}>
          ${f.rows.map((r) => html`<div key=${r.id}>${ds.filterRow(r)}</div>`)}
          ${f.empty ? html`<div style=${ds.note}>${f.empty}</div>` : null}
          ${'' /* The row's and the menu's clicks stop here: the box, redrawn by then, would close the menu they opened. */}
          ${ds.fxAddRow({ icon: 'i-sliders2', label: 'Добавить фильтр', onClick: (e) => { if (e) stop(e); f.onMenu(); } })}
          ${f.menu ? html`<div role="menu" onClick=${stop} style=${{ position: 'absolute', left: 10, right: 10, bottom: 56, maxHeight: 380, overflowY: 'auto', padding: 6, borderRadius: R.ctl, background: C.pop, boxShadow: C.popShadow }}>
            <div style=${{ ...F.tiny, color: C.dim, padding: '4px 8px' }}>${f.menu.title}</div>
            ${f.menu.builtIn.length ? html`<div style=${{ ...F.micro, color: C.faint, padding: '6px 8px' }}>ВСТРОЕННЫЕ</div>` : null}
            ${f.menu.builtIn.map((k) => html`<div key=${k.label} role="menuitem" onClick=${k.onClick} ...${hov(ds.HOVER_ROW)} style=${ds.opt(false)}>${k.label}</div>`)}
            <div style=${{ display: 'flex', alignItems: 'center', gap: 6, ...F.micro, color: C.faint, padding: '6px 8px' }}><span style=${{ flex: 1 }}>ПЛАГИНЫ VST</span>
              <button class="ui-button" title="Куда класть плагины" onClick=${f.menu.onHowTo}><${Icon} id="i-info" size=${13} /></button>
              <button class="ui-button" title=${f.menu.loading ? 'Ищу плагины…' : 'Обновить'} onClick=${f.menu.onRefresh}><${Icon} id="i-rotate" size=${13} /></button>
              <button class="ui-button" title=${f.menu.folderTitle} onClick=${f.menu.onFolder}><${Icon} id="i-folder" size=${13} /></button></div>
            ${f.menu.plugins.map((pl) => html`<div key=${pl.label + pl.sub} role="menuitem" onClick=${pl.onClick} ...${hov(ds.HOVER_ROW)} style=${{ ...ds.opt(false), flexDirection: 'column', alignItems: 'flex-start' }}>
              <span>${pl.label}</span><span style=${{ color: C.dim, fontSize: 11 }}>${pl.sub}</span></div>`)}
            ${f.menu.loading ? html`<div style=${ds.note}>Ищу плагины…</div>` : f.menu.none ? html`<div style=${ds.note}>${f.menu.none}</div>` : null}
            ${f.menu.failed ? html`<div style=${{ ...ds.note, color: C.badText }}>${f.menu.failed}</div>` : null}
            ${f.menu.howTo ? html`<div style=${{ ...ds.note, padding: '4px 8px' }}>${f.menu.howTo}</div>` : null}</div>` : null}
        </div>
        <div style=${{ flex: 1, minWidth: 0, padding: 18, overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: 12 }}>
          ${f.pickHint ? html`<div style=${ds.note}>${f.pickHint}</div>` : null}
          ${pane ? html`<div style=${{ fontWeight: 600 }}>${pane.title}</div>
            ${pane.sub ? html`<div style=${ds.note}>${pane.sub}</div>` : null}
            ${pane.note ? html`<div style=${ds.note}>${pane.note}</div>` : null}
            ${pane.error ? ds.filterError(pane.error) : null}
            ${pane.plugin ? html`<div><button class="ui-button" onClick=${pane.onOpen} style=${btn('ghost', { size: 'xs' })}>${pane.openLabel}</button></div>` : null}
            ${(pane.params || []).map((pr) => html`<div key=${pr.key}>${pr.pills ? html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 6 }}><span style=${{ ...F.small, color: C.text2 }}>${pr.label}</span>
              <div style=${{ display: 'flex', gap: 6, flexWrap: 'wrap' }}>${pr.pills.map((o) => html`<button key=${o.label} class="ui-button" onClick=${o.onClick} style=${pill(o.on, true)}>${o.label}</button>`)}</div></div>`
              : ds.slider({ label: pr.label, value: pr.value, min: pr.min, max: pr.max, step: pr.step, text: pr.text, onInput: pr.onInput })}</div>`)}` : null}
        </div></div>
      <div style=${{ display: 'flex', gap: 8, padding: '12px 20px', borderTop: `1px solid ${C.lineSoft}` }}>
        ${f.listen.map((b) => html`<button key=${b.title} class="ui-button" title=${b.title} onClick=${b.onClick} style=${btn('ghost', { size: 'xs' })}>${b.playing ? html`<${Icon} id="i-square" size=${12} />` : null}${b.label}</button>`)}
        <span style=${{ flex: 1 }}></span><button class="ui-button" onClick=${f.onClose} style=${btn('primary', { size: 'xs' })}>Готово</button></div>
      ${f.ctx ? ds.contextMenu(f.ctx) : null}
    </div></div>`;
}

// In a narrow window the panel is a drawer: its opener and the export button sit in the screen header.
export function videoHeaderButtons(app, v) {
  const hx = v.vHeaderExport;
  return html`<button class="ui-button" data-header-export="1" title=${hx.title || undefined} aria-disabled=${hx.disabled ? 'true' : undefined}
      onClick=${(e) => { stop(e); if (!hx.disabled) app.videoEd.startExport(); }} style=${{ ...btn('primary', { size: 'xs' }), opacity: hx.disabled ? 0.45 : 1 }}>${hx.label}</button>
    <button class="ui-button" aria-expanded=${!!app.state.jobSidebarOpen} onClick=${(e) => { stop(e); app.toggleJobSidebar(); }} style=${btn('ghost', { size: 'xs' })}>
      <${Icon} id="i-sliders" size=${14} />Настройки видео</button>`;
}

export function renderVideoTab(app, v) {
  const narrow = v.jobNarrow;
  const drawer = narrow && app.state.jobSidebarOpen;
  // Clicks inside the tab keep the selection (the frame's click closes pop-ups and selections).
  return html`<div data-video-tab="1" onClick=${stop} style=${{ position: 'relative', flex: 1, minHeight: 0, display: 'flex', gap: 12, padding: 12 }}>
    <div style=${{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 10, minHeight: 0 }}>
      ${videoStage(app, v)}
      ${videoTimeline(app, v)}
    </div>
    ${narrow ? null : html`<div style=${{ width: 320, flex: 'none', minHeight: 0, borderRadius: R.card, background: C.sunken }}>${videoPanel(app, v)}</div>`}
    ${drawer ? html`<div onClick=${() => app.closeJobSidebar()} style=${{ position: 'absolute', inset: 0, background: C.shade(0.35), zIndex: 39 }}></div>
      <div style=${{ position: 'absolute', top: 0, right: 0, bottom: 0, width: 'min(320px, 85%)', zIndex: 40, background: C.modal, boxShadow: C.popShadow, display: 'flex', flexDirection: 'column' }}>${videoPanel(app, v)}</div>` : null}
  </div>`;
}

