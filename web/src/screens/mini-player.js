// The floating mini player of the active job's video, over every screen: the
// picture, its own bar, the notes over it, and the handles that move and size it.
import { html, Icon } from '../util.js';
import { C, R, Z, btn } from '../ds.js';
import { playerElement, controlBar, PLAYER_BAR_H } from '../player-view.js';

const stop = (e) => e.stopPropagation();

export function renderVideoPlayer(app, v) {
  if (!v.playerMounted) return null;
  const s = app.state;
  const job = v.job;
  const pos = v.playerPos;
  const style = {
    position: 'absolute', zIndex: Z.player, width: v.playerWidth, borderRadius: R.card, overflow: 'hidden', background: '#000',
    boxShadow: C.popShadow, display: v.playerVisible ? 'block' : 'none',
    ...(pos ? { left: pos.x, top: pos.y } : { right: 16, top: 70 }),
  };
  const frames = s.videoFrames;
  // The picture's own height at the player's width where the user set none (sound alone has none).
  const height = v.playerHeight || (frames && frames.w ? Math.round(v.playerWidth * frames.h / frames.w) : 'auto');
  const engine = {
    key: s.videoStream ? 'hls' : 'direct',
    onEnterPictureInPicture: () => app.onVideoPip(true), onLeavePictureInPicture: () => app.onVideoPip(false),
  };
  // None while the file is still asked for or its player still chosen.
  const player = s.videoSrc ? playerElement(app, { style: { width: '100%', display: 'block', height, maxHeight: '60vh', background: '#000' }, voiced: true, engine }) : null;
  return html`<div style=${style} onClick=${stop} data-player="mini">
    ${player || html`<div style=${{ height: 200, display: 'flex', alignItems: 'center', justifyContent: 'center', color: C.muted }}>Загрузка…</div>`}
    ${s.videoSrc && job && v.playerVisible ? controlBar(app, v, job) : null}
    ${s.videoPlaybackFallback ? html`<div style=${{ position: 'absolute', left: 10, bottom: PLAYER_BAR_H + 4, fontSize: 11, padding: '2px 8px', borderRadius: R.chip, background: C.shade(0.6) }}>Показан исходник</div>` : null}
    ${s.videoPictureMissing ? html`<div style=${{ position: 'absolute', inset: `38px 0 ${PLAYER_BAR_H}px`, background: 'rgba(0,0,0,0.85)', display: 'flex', flexDirection: 'column',
      alignItems: 'center', justifyContent: 'center', gap: 10, padding: 16, textAlign: 'center' }}>
      ${v.previewLabel ? html`<div>${v.previewLabel}</div>` : html`<button class="ui-button" onClick=${app.preparePreview} style=${btn('primary', { size: 'xs' })}>Подготовить к просмотру</button>`}
      <div style=${{ color: C.muted, fontSize: 12 }}>${v.previewHint}</div>
      ${s.hevcMissing ? html`<button class="ui-button" onClick=${app.installHevcCodec} style=${btn('ghost', { size: 'xs' })}>Установить декодер H.265</button>
        <div style=${{ color: C.dim, fontSize: 11 }}>Разовая установка системного декодера. После неё H.265 играется напрямую, без временных копий.</div>` : null}
    </div>` : null}
    <div onMouseDown=${app.videoDragStart} style=${{ position: 'absolute', left: 0, right: 0, top: 0, height: 38, cursor: 'move' }}></div>
    <div style=${{ position: 'absolute', top: 6, right: 6, display: 'flex', gap: 4 }}>
      ${v.pipAvailable ? html`<button class="ui-button" title="Картинка в картинке (вынести из окна)" aria-label="Картинка в картинке (вынести из окна)" onClick=${app.enterPiP}
        style=${{ width: 26, height: 26, borderRadius: 8, background: C.shade(0.5), display: 'flex', alignItems: 'center', justifyContent: 'center' }}><${Icon} id="i-app-window" size=${14} /></button>` : null}
      <button class="ui-button" title="Закрыть" aria-label="Закрыть" onClick=${app.closeVideoPlayer}
        style=${{ width: 26, height: 26, borderRadius: 8, background: C.shade(0.5), display: 'flex', alignItems: 'center', justifyContent: 'center' }}><${Icon} id="i-x" size=${14} /></button>
    </div>
    <div title="Изменить размер" onMouseDown=${app.videoResizeStart} style=${{ position: 'absolute', right: 0, bottom: 0, width: 16, height: 16, cursor: 'nwse-resize' }}></div>
  </div>`;
}
