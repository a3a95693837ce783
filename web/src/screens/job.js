// The record screen: one row of the job list from queued to finished, its
// transcript (solid or by segments), search, speakers, information and player bar.
import { html, Icon, hov, Component } from '../util.js';
import { C, R, F, btn, btnHover, glassLayer, HOVER_ROW, progressTrack, progressFill, runnerLane, runnerBar } from '../ds.js';
import { segContentStyle, segLabelStyle, jobViewCardStyle, jobTabStyle, hexA } from '../styles.js';
import { renderVideoTab, videoHeaderButtons } from './video.js';
import { summaryTab, summaryPanel, chatTab, chatPanel } from './job-ai.js';
import { LineWindow } from '../line-window.js';
import { transcriptRows, rowPiece, pieceMatches } from '../line-pieces.js';
import { infoRows } from '../vals-job.js';
import { playerElement, playControls, controlBar, PLAYER_BAR_H } from '../player-view.js';

const stop = (e) => e.stopPropagation();
const DEFAULT_COLOUR = '#78defa';

function speakerOf(job, line) {
  return line.speakerIdx >= 0 && job.speakers ? job.speakers[line.speakerIdx] : null;
}

// The piece of a line's text that a row shows, its matches marked.
function marked(text, piece, v) {
  const hits = v.findIn(piece.line);
  const shown = piece.first && piece.last ? text : text.slice(piece.from, piece.to);
  if (!hits.length) return shown;
  const out = [];
  let at = 0;
  pieceMatches(hits, piece.from, piece.to).forEach((m, i) => {
    if (m.start > at) out.push(shown.slice(at, m.start));
    const current = v.findCurrent && v.findCurrent.line === piece.line && v.findCurrent.start === m.match.start;
    out.push(html`<mark key=${i} data-current=${current ? '1' : '0'} style=${{ background: current ? 'rgba(255,196,74,0.85)' : C.cyan(0.26), color: current ? '#1a1205' : 'inherit', borderRadius: 3 }}>${shown.slice(m.start, m.end)}</mark>`);
    at = m.end;
  });
  if (at < shown.length) out.push(shown.slice(at));
  return out;
}

// A row's key: its line's index, with where the piece begins for a line drawn in pieces.
const rowKey = (piece) => (piece.first && piece.last ? piece.line : piece.line + ':' + piece.from);

// A plain-text editor that keeps what it drew and is only replaced from outside;
// each input tells the text it shows now and what it showed before.
class SegEditor extends Component {
  componentDidMount() {
    this.el.textContent = this.props.text;
    this.drawn = this.props.text;
  }

  shouldComponentUpdate(next) {
    if (next.text !== this.drawn && document.activeElement !== this.el) {
      this.el.textContent = next.text;
      this.drawn = next.text;
    }
    return false;
  }

  caret() {
    const sel = window.getSelection();
    if (!sel || !sel.rangeCount) return this.el.textContent.length;
    const r = sel.getRangeAt(0).cloneRange();
    r.selectNodeContents(this.el);
    r.setEnd(sel.getRangeAt(0).endContainer, sel.getRangeAt(0).endOffset);
    return r.toString().length;
  }

  render({ label, onText, onCommit, onSplit }) {
    return html`<div ref=${(el) => (this.el = el)} contentEditable="plaintext-only" role="textbox" aria-label=${label} spellcheck="false"
      onClick=${stop}
      onInput=${() => { const was = this.drawn; this.drawn = this.el.textContent; onText(this.drawn, was); }}
      onBlur=${() => onCommit(this.el.textContent, this.drawn)}
      onKeyDown=${(e) => {
        if (e.key === 'Enter' && !e.shiftKey && !e.ctrlKey && !e.altKey && !e.isComposing) {
          e.preventDefault();
          onSplit(this.caret(), this.el.textContent);
        }
      }}
      style=${{ outline: 'none', ...F.body, lineHeight: '22px', color: C.text, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}></div>`;
  }
}

function speakerMenu(app, v, job, idx) {
  const line = job.transcript[idx];
  return html`<div onClick=${stop} style=${{ ...app.popStyle(true, {}), position: 'absolute', top: '100%', left: 0, width: 190, zIndex: 7 }}>
    ${(job.speakers || []).map((s, i) => html`<div key=${i} style=${app.optStyle(false)} ...${hov(HOVER_ROW)} onClick=${() => app.reassignLineSpeaker(job.id, idx, i)}>
      <span style=${{ width: 8, height: 8, borderRadius: '50%', background: s.color }}></span><span style=${{ flex: 1, fontSize: 13 }}>${s.name}</span>
      ${line.speakerIdx === i ? html`<${Icon} id="i-check" size=${13} />` : null}<span style=${{ color: C.dim, fontSize: 11 }}>${i + 1}</span></div>`)}
    <div style=${{ height: 1, background: C.line, margin: '4px 0' }}></div>
    <div style=${app.optStyle(false)} ...${hov(HOVER_ROW)} onClick=${() => app.createSpeakerForLine(job.id, idx)}><${Icon} id="i-plus" size=${13} /><span style=${{ fontSize: 13 }}>Создать спикера</span></div>
    <div style=${app.optStyle(false)} ...${hov(HOVER_ROW)} onClick=${() => app.reassignLineSpeaker(job.id, idx, -1)}><${Icon} id="i-trash" size=${13} /><span style=${{ fontSize: 13 }}>Удалить спикера</span></div>
  </div>`;
}

// The line under the playhead, told to a screen reader as well.
const currentLine = (v, i) => (i === v.activeLine ? 'true' : undefined);

function solidLine(app, v, job, rows, r, fresh, pull) {
  const s = app.state;
  const piece = rowPiece(rows, v.jobLines, r);
  const i = piece.line;
  const line = v.jobLines[i];
  const sp = speakerOf(job, line);
  const colour = sp ? sp.color : DEFAULT_COLOUR;
  const playing = i === v.activeLine || i === s.flashLineIdx;
  // Lines split at a pause stay under the heading of their speaker's run.
  const prev = v.jobLines[i - 1];
  const heading = piece.first && v.jobLabelled && (!prev || prev.speakerIdx !== line.speakerIdx);
  return html`<div key=${rowKey(piece)} data-idx=${i} data-row=${r} style=${{ position: 'relative', animation: fresh ? 'var(--line-in, lineIn) .5s' : 'none', marginTop: pull || undefined }}>
    ${heading ? html`<div style=${{ display: 'flex', gap: 10, alignItems: 'baseline', marginBottom: 4, position: 'relative' }}>
      <button class="ui-button" onClick=${(e) => app.selectQuoteLineExclusive(i, e)} style=${{ color: sp ? colour : C.dim, fontWeight: 600 }}>${sp ? sp.name : '—'}</button>
      <span style=${{ color: C.faint, ...F.tiny }}>${line.time}</span>
      ${s.selectedLineIdx === i ? speakerMenu(app, v, job, i) : null}</div>` : null}
    <div class="line-text" aria-current=${currentLine(v, i)} style=${{ ...F.body, lineHeight: '22px', color: C.text2, borderRadius: 6, padding: '0 4px', margin: '0 -4px',
      background: playing ? hexA(colour, 0.16) : 'transparent', overflowWrap: 'anywhere' }}>${marked(line.text, piece, v)}</div>
  </div>`;
}

// The pieces of a long line sit in one box: no room or rounding where one meets the next.
function pieceContentStyle(style, piece) {
  if (piece.first && piece.last) return style;
  const joins = {};
  if (!piece.first) Object.assign(joins, { paddingTop: 0, borderTopLeftRadius: 0, borderTopRightRadius: 0 });
  if (!piece.last) Object.assign(joins, { paddingBottom: 0, borderBottomLeftRadius: 0, borderBottomRightRadius: 0 });
  return { ...style, ...joins };
}

function segmentLine(app, v, job, rows, r, pull) {
  const s = app.state;
  const drag = s.speakerDrag;
  const piece = rowPiece(rows, v.jobLines, r);
  const i = piece.line;
  const whole = piece.first && piece.last;
  const line = v.jobLines[i];
  const sp = speakerOf(job, line);
  const colour = sp ? sp.color : '#8a9aa3';
  const prev = v.jobLines[i - 1], next = v.jobLines[i + 1];
  const first = piece.first && (!prev || prev.speakerIdx !== line.speakerIdx);
  const last = piece.last && (!next || next.speakerIdx !== line.speakerIdx);
  const selected = s.selectedLineIdx === i || (drag && i >= Math.min(drag.from, drag.to) && i <= Math.max(drag.from, drag.to));
  const playing = i === v.activeLine || i === s.flashLineIdx;
  // A piece edits its part of the line; the rest of the line stays as it is.
  const edit = whole
    ? { onText: (t) => app.updateLineText(job.id, i, t, 350), onCommit: (t) => app.updateLineText(job.id, i, t, 0), onSplit: (offset, t) => app.splitLineAt(job.id, i, offset, t) }
    : { onText: (t, was) => app.updateLinePiece(job.id, i, piece.from, was, t, 350), onCommit: (t, was) => app.updateLinePiece(job.id, i, piece.from, was, t, 0), onSplit: (offset) => app.splitLineAt(job.id, i, piece.from + offset) };
  // Padding, not margin, opens a run: the line's measured height then holds all of its room.
  return html`<div key=${rowKey(piece)} data-idx=${i} data-row=${r} style=${{ display: 'flex', gap: 12, position: 'relative', paddingTop: first && i ? 8 : 0, marginTop: pull || undefined }}
    onMouseEnter=${(e) => e.currentTarget.style.setProperty('--rh', '1')} onMouseLeave=${(e) => e.currentTarget.style.removeProperty('--rh')}>
    <div title="Нажмите — выбрать спикера, протяните по репликам — назначить их все"
      onMouseDown=${(e) => app.startSpeakerDrag(job.id, i, e)} onClick=${(e) => app.selectQuoteLineExclusive(i, e)}
      style=${{ width: 'min(96px, 22%)', flex: 'none', paddingTop: 9, ...segLabelStyle(first, selected, colour), userSelect: 'none', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
      ${piece.first ? (sp ? sp.name : '—') : ''}</div>
    <div style=${{ width: 3, flex: 'none', background: colour, borderRadius: 2, opacity: 0.8 }}></div>
    <div aria-current=${currentLine(v, i)} style=${pieceContentStyle(segContentStyle(selected, colour, first, last, playing), piece)}>
      <${SegEditor} key=${job.id + ':' + rowKey(piece)} text=${whole ? line.text : line.text.slice(piece.from, piece.to)} label=${'Реплика ' + (sp ? sp.name : '—') + ', ' + line.time}
        ...${edit} />
      ${piece.last ? html`<div style=${{ color: C.faint, ...F.micro, marginTop: 2 }}>${line.time}</div>` : null}
    </div>
    ${s.selectedLineIdx === i && !drag && piece.first ? speakerMenu(app, v, job, i) : null}
  </div>`;
}

// Only the lines near the view are drawn; the list keeps the room of the rest.
// A long line is drawn in pieces, each a row of the list.
function transcriptLines(app, v, job) {
  const segments = job.viewMode === 'segments';
  const rows = transcriptRows(v.jobLines);
  return html`<${LineWindow} key="lines" ref=${app.transcriptLinesRef} count=${rows.count} gap=${18} joined=${rows.joined} sizes=${rows.size}
    resetKey=${job.id + (segments ? ':segments' : ':solid')} animate=${!segments && job.status === 'processing'}
    line=${(r, fresh, pull) => (segments ? segmentLine(app, v, job, rows, r, pull) : solidLine(app, v, job, rows, r, fresh, pull))} />`;
}

function skeleton() {
  const blocks = [[92, 68], [84, 55], [90, 40]];
  // The light moves as a layer the compositor slides: a moving background
  // would be painted anew on every frame, on the processor where there is no GPU.
  const bar = (w, h = 12) => html`<div style=${{ width: w, height: h, borderRadius: 6, overflow: 'hidden', position: 'relative' }}>
    <div style=${{ position: 'absolute', top: 0, bottom: 0, left: -400, right: 0, background: `linear-gradient(90deg, ${C.white(0.05)}, ${C.white(0.1)}, ${C.white(0.05)})`,
      backgroundSize: '400px 100%', animation: 'shimmerSlide 2.8s linear infinite' }}></div></div>`;
  return html`<div data-skeleton="1" style=${{ display: 'flex', flexDirection: 'column', gap: 18 }}>
    ${blocks.map(([a, b], i) => html`<div key=${i} style=${{ display: 'flex', flexDirection: 'column', gap: 8 }}>${bar('96px', 14)}${bar(a + '%')}${bar(b + '%')}</div>`)}</div>`;
}

function transcriptArea(app, v, job) {
  const s = app.state;
  if (v.jobCompressOnly) {
    const shown = s.videoSrc && !s.showVideoPlayer;
    return html`<div data-player="compress" style=${{ width: '100%', maxWidth: 820, aspectRatio: '16 / 9', margin: '0 auto', borderRadius: R.card, overflow: 'hidden', background: '#000', position: 'relative', display: 'flex', flexDirection: 'column' }}>
      ${shown ? html`<div style=${{ flex: 1, minHeight: 0, position: 'relative' }}>${playerElement(app, { style: { display: 'block', width: '100%', height: '100%' }, voiced: true })}</div>
        ${controlBar(app, v, job)}` : null}
      ${!s.videoSrc ? html`<button class="ui-button" onClick=${(e) => { stop(e); app.toggleJobPlay(); }} style=${{ position: 'absolute', inset: 0, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 10, color: C.text2 }}>
        <span style=${{ width: 56, height: 56, borderRadius: '50%', background: C.white(0.14), display: 'flex', alignItems: 'center', justifyContent: 'center' }}>▶</span>Нажмите, чтобы посмотреть</button>` : null}
      ${s.showVideoPlayer ? html`<div style=${{ position: 'absolute', inset: 0, display: 'flex', alignItems: 'center', justifyContent: 'center', color: C.muted }}>Видео открыто в плеере</div>` : null}
      ${s.videoPlaybackFallback ? html`<div style=${{ position: 'absolute', left: 10, top: 10, fontSize: 12, padding: '2px 8px', borderRadius: R.chip, background: C.shade(0.6) }}>Показан исходник · результат H.265 сохранён</div>` : null}
      ${s.videoPictureMissing ? html`<div style=${{ position: 'absolute', inset: shown ? `0 0 ${PLAYER_BAR_H}px` : 0, background: 'rgba(0,0,0,0.85)', display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 10 }}>
        ${v.previewLabel ? html`<div>${v.previewLabel}</div>` : html`<button class="ui-button" onClick=${app.preparePreview} style=${btn('primary', { size: 'xs' })}>Подготовить к просмотру</button>`}
        <div style=${{ color: C.muted, fontSize: 12 }}>${v.previewHint}</div></div>` : null}
    </div>`;
  }
  const lines = v.jobLines;
  const parts = [];
  if (job.status === 'error') {
    parts.push(html`<div key="err" data-error="1" style=${{ padding: 16, borderRadius: R.card, background: C.badSoft, display: 'flex', flexDirection: 'column', gap: 8 }}>
      <div style=${{ fontWeight: 600 }}>Не получилось обработать файл</div>
      <div style=${{ color: C.badText, ...F.small, overflowWrap: 'anywhere' }}>${job.error || 'Неизвестная ошибка'}</div>
      ${v.jobErrorRescue ? html`<div data-rescue="1" style=${{ ...F.small }}>${v.jobErrorRescue}</div>` : null}
      ${job.errorCode === 'youtube_bot' ? html`<div><button class="ui-button" onClick=${(e) => { stop(e); app.backend && app.backend.youtubeLogin(); }} style=${btn('primary', { size: 'xs' })}>Войти</button></div>` : null}</div>`);
  } else {
    if (!lines.length && !v.jobSkeleton && job.stageLabel) {
      parts.push(html`<div key="stage" style=${{ color: C.muted, display: 'flex', gap: 8, alignItems: 'center' }}><span style=${{ display: 'inline-flex', animation: 'spin 1s linear infinite' }}><${Icon} id="i-spinner" size=${15} /></span>${job.stageLabel}</div>`);
    }
    if (v.jobLiveCall && !lines.length) parts.push(html`<div key="live" style=${{ color: C.muted }}>Слушаю разговор — реплики появятся здесь, как только прозвучат</div>`);
    if (job.status === 'queued' && !v.jobSkeleton) parts.push(html`<div key="queued" data-queued="1" style=${{ color: C.muted, display: 'flex', gap: 8, alignItems: 'center' }}><${Icon} id="i-clock" size=${16} />${v.jobQueued}</div>`);
    if (job.status === 'done' && !(job.transcript && job.transcript.length)) {
      parts.push(html`<div key="none" style=${{ display: 'flex', flexDirection: 'column', gap: 6 }}><div style=${{ fontWeight: 600 }}>Речь не распознана</div>
        <div style=${{ color: C.muted, ...F.small }}>Проверьте, есть ли в записи звук, и что выбран подходящий язык.</div></div>`);
    }
    if (v.jobSkeleton) parts.push(html`<div key="sk">${skeleton()}</div>`);
    if (job.transcript && lines.length) {
      parts.push(transcriptLines(app, v, job));
    }
  }
  return parts;
}

function searchBar(app, v) {
  const s = app.state;
  const none = !v.findTotal;
  const icon = (id, label, tip, onClick, disabled) => html`<button class="ui-button" aria-label=${label} title=${tip} disabled=${disabled}
    onClick=${(e) => { stop(e); onClick(); }} style=${{ width: 30, height: 30, display: 'inline-flex', alignItems: 'center', justifyContent: 'center', color: C.muted, borderRadius: R.chip }}><${Icon} id=${id} size=${15} /></button>`;
  return html`<div style=${{ display: 'flex', gap: 6, alignItems: 'center', padding: '12px 26px 0' }}>
    <label style=${{ flex: 1, display: 'flex', alignItems: 'center', gap: 8, background: C.control2, borderRadius: R.ctl, padding: '0 10px', color: C.dim }}>
      <${Icon} id="i-search" size=${15} />
      <input ref=${app.findInputRef} type="text" value=${s.findQuery || ''} placeholder="Найти в расшифровке" aria-label="Поиск по расшифровке"
        onInput=${app.onFindInput} onKeyDown=${app.onFindKeyDown} class="no-focus-ring" onClick=${stop}
        style=${{ flex: 1, height: 34, background: 'transparent', border: 'none', outline: 'none', color: C.text }} />
      <span data-find-label="1" style=${{ ...F.tiny, color: C.dim }}>${v.findLabel}</span></label>
    ${icon('i-chevup', 'Предыдущее совпадение', 'Предыдущее (Shift+Enter)', app.findPrev, none)}
    ${icon('i-chevd', 'Следующее совпадение', 'Следующее (Enter)', app.findNext, none)}
    ${icon('i-x', 'Очистить поиск', 'Очистить (Esc)', app.closeFind, !String(s.findQuery || '').trim())}
  </div>`;
}

function viewCard(app, job, mode, title, sub) {
  const on = (job.viewMode || 'solid') === mode;
  const a = on ? job.speakers && job.speakers[0] ? job.speakers[0].color : '#ff8a75' : C.white(0.3);
  const b = on ? job.speakers && job.speakers[1] ? job.speakers[1].color : '#63c9f5' : C.white(0.2);
  return html`<div role="button" tabIndex="0" onClick=${(e) => { stop(e); app.setViewMode(job.id, mode); }} style=${jobViewCardStyle(on)} data-view=${mode}>
    <svg width="100%" height="26" viewBox="0 0 100 26" preserveAspectRatio="none" aria-hidden="true">
      ${mode === 'solid' ? html`<rect x="0" y="2" width="90" height="4" rx="2" fill=${a} /><rect x="0" y="11" width="70" height="4" rx="2" fill=${b} /><rect x="0" y="20" width="82" height="4" rx="2" fill=${a} />`
        : html`<rect x="0" y="1" width="3" height="10" fill=${a} /><rect x="6" y="2" width="80" height="8" rx="2" fill=${a} opacity="0.4" /><rect x="0" y="14" width="3" height="10" fill=${b} /><rect x="6" y="15" width="64" height="8" rx="2" fill=${b} opacity="0.4" />`}</svg>
    <div style=${{ display: 'flex', alignItems: 'center', gap: 6, marginTop: 6 }}><div style=${{ flex: 1 }}><div style=${{ fontSize: 13, color: C.text2 }}>${title}</div><div style=${{ fontSize: 11, color: C.dim }}>${sub}</div></div>
      ${on ? html`<span style=${{ color: C.accentText }}><${Icon} id="i-check" size=${14} /></span>` : null}</div></div>`;
}

function speakersPanel(app, v, job) {
  const s = app.state;
  const parts = [];
  parts.push(html`<div key="views" style=${{ display: 'flex', gap: 8 }}>${viewCard(app, job, 'solid', 'Сплошной', 'Единым текстом')}${viewCard(app, job, 'segments', 'Сегменты', 'По репликам')}</div>`);
  parts.push(html`<div key="copy" style=${{ display: 'flex', gap: 8, alignItems: 'center' }}>
    <button class="ui-button" title="Скопировать расшифровку" aria-label="Скопировать расшифровку" onClick=${(e) => { stop(e); app.copyTranscript(); }} ...${hov(btnHover('ghost'))}
      style=${{ ...btn('ghost', { size: 'sm' }), width: 40, padding: 0 }}><${Icon} id="i-copy" size=${16} /></button>
    ${!v.jobCompressOnly && !v.jobLiveCall ? html`<button class="ui-button" onClick=${(e) => { stop(e); app.setState((st) => ({ exportOpen: !st.exportOpen })); }} ...${hov(btnHover('ghost'))}
      style=${{ ...btn('ghost', { size: 'sm' }), flex: 1 }}><${Icon} id="i-download" size=${15} />Экспорт</button>` : null}</div>`);
  if (s.exportOpen) {
    parts.push(html`<div key="exp" style=${{ display: 'flex', flexDirection: 'column', gap: 2, background: C.sunken, borderRadius: R.ctl, padding: 4 }}>
      ${['txt', 'md', 'srt'].map((f) => html`<div key=${f} role="button" tabIndex="0" data-export=${f} style=${app.optStyle(false)} ...${hov(HOVER_ROW)} onClick=${(e) => { stop(e); app.exportTranscript(f); }}>.${f}</div>`)}</div>`);
  }
  if (job.transcript) {
    parts.push(html`<div key="head" style=${{ display: 'flex', alignItems: 'center', gap: 8, marginTop: 6, position: 'relative' }}>
      <span style=${{ fontWeight: 600 }}>Спикеры</span>
      <button class="ui-button" title="Сколько человек было на записи. «Авто» — программа определит сама." onClick=${(e) => app.togglePop('numSpeakers', e)}
        style=${{ padding: '2px 8px', borderRadius: R.chip, fontSize: 12, background: job.numSpeakers > 0 ? C.sel : C.control2, color: job.numSpeakers > 0 ? C.accentText : C.muted }}>${v.numSpeakersLabel}</button>
      <span style=${{ flex: 1 }}></span><span style=${{ color: C.dim, ...F.tiny }}>Фразы</span>
      <button class="ui-button" aria-label="Настройки разбора голосов" title="Настройки разбора голосов" onClick=${(e) => { stop(e); app.goSettingsSpeakers(); }} style=${{ color: C.dim }}><${Icon} id="i-gear" size=${14} /></button>
      ${s.openPop === 'numSpeakers' ? html`<div onClick=${stop} style=${{ ...app.popStyle(true, {}), top: '100%', left: 40, width: 220, padding: 12 }}>
        <div style=${{ fontSize: 13, marginBottom: 8 }}>Участников на записи</div>
        <div style=${{ display: 'flex', alignItems: 'center', gap: 10 }}>
          <button class="ui-button" onClick=${() => app.stepNumSpeakers(-1)} style=${btn('ghost', { size: 'xs' })}>−</button>
          <span style=${{ minWidth: 36, textAlign: 'center' }}>${v.numSpeakersLabel}</span>
          <button class="ui-button" onClick=${() => app.stepNumSpeakers(1)} style=${btn('ghost', { size: 'xs' })}>+</button></div>
        ${job.numSpeakers > 0 ? html`<button class="ui-button" onClick=${() => app.setNumSpeakers(0)} style=${{ color: C.accentText, fontSize: 12, marginTop: 8 }}>Вернуть «Авто»</button>` : null}
        <div style=${{ color: C.dim, fontSize: 11, marginTop: 8 }}>Число применится, когда нажмёте «Переопределить спикеров».</div></div>` : null}
    </div>`);
    (job.speakers || []).forEach((sp, i) => {
      const hits = s.speakerSuggestAt === i ? v.speakerSuggestions : [];
      parts.push(html`<div key=${'sp' + i} class="speaker-row" style=${{ position: 'relative', display: 'flex', alignItems: 'center', gap: 8 }}>
        <button class="ui-button" title="Показать следующую реплику этого спикера" onClick=${(e) => { stop(e); app.jumpToSpeakerLine(job.id, i); }}
          style=${{ width: 12, height: 12, borderRadius: '50%', background: sp.color, flex: 'none' }}></button>
        <input value=${sp.name} aria-label="Имя спикера" onClick=${stop}
          onInput=${(e) => app.renameSpeaker(job.id, i, e.currentTarget.value)}
          onChange=${(e) => app.commitSpeakerInput(job.id, i, e.currentTarget.value)}
          onFocus=${() => app.openSpeakerSuggest(i)} onBlur=${() => setTimeout(() => app.state.speakerSuggestAt === i && app.closeSpeakerSuggest(), 120)}
          onKeyDown=${(e) => app.speakerSuggestKey(job.id, i, hits, e)}
          style=${{ flex: 1, minWidth: 0, background: C.control2, border: 'none', borderRadius: R.chip, padding: '7px 10px', color: C.text, fontSize: 13 }} />
        <button class="ui-button row-act" title="Удалить спикера" aria-label="Удалить спикера" onClick=${(e) => { stop(e); app.deleteSpeaker(job.id, i); }} style=${{ color: C.dim }}><${Icon} id="i-trash" size=${14} /></button>
        <span style=${{ color: C.dim, ...F.tiny, minWidth: 22, textAlign: 'right' }}>${v.speakerLineCounts[i]}</span>
        ${hits.length ? html`<div style=${{ position: 'absolute', top: '100%', left: 20, right: 0, zIndex: 8, maxHeight: 240, overflowY: 'auto', background: C.pop, borderRadius: R.ctl, padding: 4, boxShadow: C.popShadow }}>
          ${hits.map((name, k) => html`<div key=${name} style=${app.optStyle(k === v.speakerSuggestHi)} onMouseDown=${(e) => { e.preventDefault(); app.pickSpeakerName(job.id, i, name); }}>${name}</div>`)}</div>` : null}
      </div>`);
    });
    if (job.status === 'done' && !v.jobCompressOnly) {
      parts.push(html`<button key="redia" class="ui-button" title="Заново разложит уже распознанный текст по голосам. Сам текст не перераспознаётся." onClick=${(e) => { stop(e); app.regenerateSpeakers(); }}
        ...${hov(btnHover('ghost'))} style=${btn('ghost', { size: 'sm' })}>${(job.speakers || []).length ? 'Переопределить спикеров' : 'Разобрать по голосам'}</button>`);
    }
    // A re-run of a running or queued job would race the results still coming in.
    const running = job.status === 'processing' || job.status === 'queued';
    if (!v.jobCompressOnly && !v.jobLiveCall && !running) {
      parts.push(html`<button key="redo" class="ui-button" title="Распознать заново выбранной моделью. Видео не пересжимается." onClick=${(e) => { stop(e); app.setState((st) => ({ jobModelsOpen: !st.jobModelsOpen })); }}
        ...${hov(btnHover('ghost'))} style=${btn('ghost', { size: 'sm' })}>Распознать заново</button>`);
      if (s.jobModelsOpen) {
        parts.push(html`<div key="models" style=${{ background: C.sunken, borderRadius: R.ctl, padding: 4 }}>${v.jobModelOptions.map((o) => html`<div key=${o.key} data-model=${o.key} style=${app.optStyle(o.selected)} ...${hov(HOVER_ROW)} onClick=${o.onClick}>
          <span style=${{ flex: 1, fontSize: 13 }}>${o.label}</span>${o.meta ? html`<span style=${{ color: C.dim, fontSize: 11 }}>${o.meta}</span>` : null}
          ${o.needsDownload ? html`<${Icon} id="i-download" size=${13} />` : null}${o.selected ? html`<${Icon} id="i-check" size=${13} />` : null}</div>`)}</div>`);
      }
    }
    if (v.orphanCount) {
      parts.push(html`<button key="orph" class="ui-button" title="Показать первую нераспределённую реплику — её можно назначить любому спикеру" onClick=${(e) => { stop(e); app.jumpToOrphanLine(); }}
        style=${{ display: 'flex', alignItems: 'center', gap: 8, color: C.muted, fontSize: 13 }}>
        <span style=${{ width: 12, height: 12, borderRadius: '50%', border: `1px dashed ${C.white(0.4)}` }}></span><span style=${{ flex: 1, textAlign: 'left' }}>Без спикера</span><span>${v.orphanCount}</span></button>`);
    }
  } else if (job.status === 'done') {
    parts.push(html`<div key="nt" style=${{ color: C.muted, ...F.small }}>Речь не распознана — проверьте, есть ли в записи звук.</div>`);
  } else if (job.status === 'queued') {
    parts.push(html`<div key="nq" style=${{ color: C.muted, ...F.small }}>${v.jobQueued}.</div>`);
  }
  return parts;
}

function infoPanel(v, job) {
  const rows = infoRows(job, v.jobMode).map((r, i) => (r.head
    ? html`<div key=${i} style=${{ fontWeight: 600, marginTop: 10, paddingTop: r.divider ? 10 : 0, borderTop: r.divider ? `1px solid ${C.line}` : 'none' }}>${r.head}</div>`
    : html`<div key=${i} style=${{ display: 'flex', gap: 10, ...F.small }}><span style=${{ color: C.dim, flex: 1 }}>${r.label}</span><span style=${{ color: C.text2, textAlign: 'right' }}>${r.value}</span></div>`));
  if (job.status === 'done' && job.transcript && job.transcript.length) {
    rows.push(html`<div key="div" style=${{ height: 1, background: C.line, margin: '10px 0' }}></div><div key="ph" style=${{ fontWeight: 600 }}>Фраз по спикерам</div>`);
    (job.speakers || []).forEach((sp, i) => rows.push(html`<div key=${'s' + i} style=${{ display: 'flex', gap: 8, alignItems: 'center', ...F.small }}>
      <span style=${{ width: 8, height: 8, borderRadius: '50%', background: sp.color }}></span><span style=${{ flex: 1 }}>${sp.name}</span><span style=${{ color: C.dim }}>${v.speakerLineCounts[i]}</span></div>`));
  }
  return html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 6 }}>${rows}</div>`;
}

function sidePanel(app, v, job) {
  // A failed job without text has nothing to show another way, copy or export: only its information.
  const failed = job.status === 'error' && !(job.transcript || []).length;
  const tab = v.jobCompressOnly || failed ? 'info' : v.jobSidebarTab;
  if (v.jobTab === 'summary' || v.jobTab === 'chat') {
    return html`<div onClick=${stop} style=${{ display: 'flex', flexDirection: 'column', gap: 6, padding: 16, overflowY: 'auto', minHeight: 0 }}>
      ${v.jobTab === 'summary' ? summaryPanel(app, v, job) : chatPanel(app, v, job)}</div>`;
  }
  return html`<div onClick=${stop} style=${{ display: 'flex', flexDirection: 'column', gap: 10, padding: 16, overflowY: 'auto', minHeight: 0 }}>
    ${v.jobCompressOnly || failed ? null : html`<div style=${{ display: 'flex', gap: 4 }}>
      <button class="ui-button" title="Спикеры" aria-label="Спикеры" onClick=${() => app.setJobTab('speakers')} style=${{ ...jobTabStyle(tab === 'speakers'), flex: 1, justifyContent: 'center' }}><${Icon} id="i-users" size=${15} /></button>
      <button class="ui-button" title="Инфо" aria-label="Инфо" onClick=${() => app.setJobTab('info')} style=${{ ...jobTabStyle(tab === 'info'), flex: 1, justifyContent: 'center' }}><${Icon} id="i-info" size=${15} /></button></div>`}
    ${tab === 'info' ? infoPanel(v, job) : speakersPanel(app, v, job)}
    ${v.jobCompressing ? html`<div style=${{ marginTop: 'auto', paddingTop: 10, borderTop: `1px solid ${C.line}`, display: 'flex', flexDirection: 'column', gap: 6 }}>
      ${job.compressDone ? html`<button class="ui-button" onClick=${app.showInFolder} style=${btn('ghost', { size: 'sm' })}>Показать в папке</button>` : html`
      <div style=${{ display: 'flex', alignItems: 'center', gap: 8 }}><span style=${{ flex: 1 }}>Сжатие видео</span><span>${Math.round(job.compressPct || 0)}%</span>
        ${job.status === 'processing' || job.status === 'queued' ? html`<button class="ui-button" title="Остановить сжатие" aria-label="Остановить сжатие" onClick=${app.cancelActiveJob}><${Icon} id="i-square" size=${12} /></button>` : null}</div>
      <div style=${progressTrack(4)}><div style=${progressFill(job.compressPct)}></div></div>
      ${v.jobEta ? html`<div style=${{ color: C.dim, ...F.tiny }}>${v.jobEta}</div>` : null}`}</div>` : null}
  </div>`;
}

function playerBar(app, v, job) {
  if (!v.jobPlayerBar) return null;
  return html`<div onClick=${stop} style=${{ display: 'flex', alignItems: 'center', gap: 12, padding: '10px 18px', marginTop: 10, borderRadius: R.pill, position: 'relative', isolation: 'isolate' }}>
    <div style=${glassLayer(R.pill)}></div>
    ${playControls(app, v, job)}
    ${v.jobPlayerBtn ? html`<button class="ui-button" title=${v.jobPlayerBtn.title} onClick=${app.openPlayer}
      style=${{ ...btn(v.jobPlayerBtn.on ? 'primary' : 'ghost', { size: 'xs' }) }}><${Icon} id="i-videocam" size=${14} />${v.jobPlayerBtn.label}</button>` : null}
  </div>`;
}

// Tab switch between the transcript and the video editor of a finished row.
function jobModeTabs(app, v, job) {
  const tabs = [['transcript', 'Расшифровка', 'i-text', true], ['video', 'Видео', 'i-film', v.jobTabs.canVideo],
    ['summary', 'Конспект', 'i-list', v.jobTabs.canAi], ['chat', 'AI-чат', 'i-sparkle', v.jobTabs.canAi]].filter((t) => t[3]);
  const busy = ['preparing', 'queued', 'waiting', 'running'].includes(((app.state.vEd || {}).exp || {}).state);
  return html`<div role="tablist" style=${{ display: 'flex', gap: 4, padding: '8px 18px', borderBottom: `1px solid ${C.lineSoft}` }}>
    ${tabs.map(([id, label, icon]) => html`<button key=${id} role="tab" class="ui-button" aria-selected=${v.jobTab === id} ...${hov(HOVER_ROW)}
      onClick=${(e) => { stop(e); app.setAiMode(job.id, id); }} style=${jobTabStyle(v.jobTab === id)}>
      <${Icon} id=${icon} size=${15} />${label}${id === 'video' && busy ? html`<span style=${{ display: 'inline-flex', animation: 'spin 1s linear infinite' }}><${Icon} id="i-spinner" size=${13} /></span>` : null}</button>`)}
    ${!v.jobTabs.canVideo && job.videoPending && job.status === 'done' ? html`<span role="tab" aria-disabled="true" data-video-pending title="Ролик собирается — вкладка откроется сама"
      style=${{ ...jobTabStyle(false), opacity: 0.45, cursor: 'default' }}><${Icon} id="i-film" size=${15} />Видео
      <span style=${{ display: 'inline-flex', animation: 'spin 1s linear infinite' }}><${Icon} id="i-spinner" size=${13} /></span></span>` : null}
  </div>`;
}

// In a narrow window the side panel is a drawer; its button names the open tab's panel.
const PANEL_BUTTONS = { summary: ['i-list', 'Настройки конспекта'], chat: ['i-sparkle', 'Промпты и настройки'] };
function panelButton(app, tab) {
  const [icon, text] = PANEL_BUTTONS[tab] || ['i-users', 'Спикеры'];
  return html`<button class="ui-button" data-panel-button aria-expanded=${!!app.state.jobSidebarOpen} onClick=${(e) => { stop(e); app.toggleJobSidebar(); }}
    style=${btn('ghost', { size: 'xs' })}><${Icon} id=${icon} size=${14} />${text}</button>`;
}

// How the edits' saving goes, in the heading row: the name gives it room, so nothing moves under the pointer as it
// comes and goes.
function savingNote(app, v, job) {
  return html`<div data-save-state=${job.saveState} style=${{ flexShrink: 0, maxWidth: '45%', fontSize: 12, color: job.saveState === 'error' ? C.badText : C.dim, display: 'flex', gap: 8, alignItems: 'center', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
    ${v.jobSaving.text}${v.jobSaving.retry ? html`<button class="ui-button" onClick=${(e) => { stop(e); app.persistJobHistory(job.id, 0); }} style=${{ color: C.accentText }}>Повторить</button>` : null}</div>`;
}

export function renderJob(app, v) {
  const s = app.state;
  const job = v.job;
  const shown = s.screen === 'job';
  if (!shown || !job) return html`<section data-screen="job" style=${{ ...v.screenStyle('job'), flex: 1 }}></section>`;
  const narrow = v.jobNarrow;
  const sideShown = !v.jobLiveCall;
  const minH = v.jobCompressOnly ? 220 : 480;
  return html`<section data-screen="job" style=${{ ...v.screenStyle('job'), flex: 1, minHeight: 0, flexDirection: 'column', alignItems: 'center', padding: '8px 16px 14px' }}>
    <div style=${{ width: '100%', maxWidth: v.jobMaxW, flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      <div style=${{ position: 'relative', flex: 1, minHeight: Math.min(minH, 480), borderRadius: 24, isolation: 'isolate', display: 'flex', flexDirection: 'column', overflow: 'hidden' }}>
        <div data-under-ground="1" style=${glassLayer(24)}></div>
        <div style=${{ display: 'flex', alignItems: 'center', gap: 10, padding: '14px 18px', borderBottom: `1px solid ${C.lineSoft}` }}>
          <button class="ui-button" aria-label="Назад к истории" title="Назад к истории" onClick=${(e) => { stop(e); app.goBackFromJob(); }}
            style=${{ width: 34, height: 34, borderRadius: '50%', display: 'flex', alignItems: 'center', justifyContent: 'center', background: C.control2 }}><${Icon} id="i-arrowleft" size=${16} /></button>
          <div data-job-name="1" style=${{ flex: 1, minWidth: 0, fontWeight: 600, fontSize: 16, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>${job.name}</div>
          ${v.jobSaving ? savingNote(app, v, job) : null}
          ${v.jobCancelShown ? html`<button class="ui-button" title="Отменить задачу" onClick=${(e) => { stop(e); app.cancelActiveJob(); }} ...${hov(btnHover('ghost'))} style=${btn('ghost', { size: 'xs' })}>Отменить</button>` : null}
          ${v.jobCancelling ? html`<span style=${{ display: 'inline-flex', alignItems: 'center', gap: 6, color: C.muted, fontSize: 13 }}><span style=${{ display: 'inline-flex', animation: 'spin 1s linear infinite' }}><${Icon} id="i-spinner" size=${14} /></span>Отмена…</span>` : null}
          ${narrow && sideShown && v.jobTab !== 'video' ? panelButton(app, v.jobTab) : null}
          ${narrow && v.jobTab === 'video' && v.vReady ? videoHeaderButtons(app, v) : null}
          ${v.jobLiveCall ? html`<span style=${{ display: 'inline-flex', alignItems: 'center', gap: 6, color: C.badText, fontSize: 13 }}><span style=${{ width: 8, height: 8, borderRadius: '50%', background: C.bad, animation: 'pulse 1.4s infinite' }}></span>Идёт запись</span>` : null}
          ${v.jobCompressOnly ? html`<button class="ui-button" onClick=${(e) => { stop(e); app.showInFolder(); }} style=${btn('ghost', { size: 'xs' })}>Показать в папке</button>` : null}
        </div>
        ${v.jobShowTabs ? jobModeTabs(app, v, job) : null}
        ${v.jobTab === 'video' ? renderVideoTab(app, v) : html`<div style=${{ flex: 1, minHeight: 0, display: 'flex', position: 'relative' }}>
          ${v.jobTab === 'summary' || v.jobTab === 'chat' ? html`<div style=${{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', minHeight: 0 }}>
            ${v.jobTab === 'summary' ? summaryTab(app, v, job) : chatTab(app, v, job)}</div>` : html`<div style=${{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', minHeight: 0, position: 'relative' }}>
            ${v.jobBar ? html`<div data-progress="1" style=${{ padding: '12px 26px 0', display: 'flex', flexDirection: 'column', gap: 6 }}>
              <div style=${{ display: 'flex', alignItems: 'center', gap: 8, color: C.text3, fontSize: 13 }}>
                <span style=${{ display: 'inline-flex', animation: 'spin 1s linear infinite' }}><${Icon} id="i-spinner" size=${14} /></span>
                <span style=${{ flex: 1 }}>${v.jobBar.label}</span>${v.jobBar.pct > 0 ? html`<span>${v.jobBar.pct}%</span>` : null}</div>
              <div style=${progressTrack(4)}>${v.jobBar.pct > 0 ? html`<div style=${progressFill(v.jobBar.pct)}></div>`
                : html`<div style=${runnerLane(1.3)}><div style=${runnerBar('32%')}></div></div>`}</div></div>` : null}
            ${v.jobSearchShown ? searchBar(app, v) : null}
            <div ref=${app.transcriptScrollRef} data-transcript="1" data-toast-spot="1" onScroll=${app.onTranscriptScroll}
              style=${{ flex: 1, minHeight: 0, overflowY: 'auto', padding: '22px 26px', display: 'flex', flexDirection: 'column', gap: 18 }}>
              ${transcriptArea(app, v, job)}
            </div>
            ${v.followTailBtn ? html`<button class="ui-button" aria-label="Вернуться к тексту, который расшифровывается сейчас" onClick=${(e) => { stop(e); app.followTailNow(); }}
              style=${{ position: 'absolute', bottom: 14, left: '50%', transform: 'translateX(-50%)', width: 38, height: 38, borderRadius: '50%', background: C.accent, color: C.onDeep, display: 'flex', alignItems: 'center', justifyContent: 'center' }}><${Icon} id="i-chevd" size=${18} /></button>` : null}
          </div>`}
          ${sideShown && !narrow ? html`<div style=${{ width: 1, background: C.lineSoft }}></div><div style=${{ width: 300, flex: 'none', display: 'flex', flexDirection: 'column', minHeight: 0 }}>${sidePanel(app, v, job)}</div>` : null}
          ${sideShown && narrow && s.jobSidebarOpen ? html`<div onClick=${(e) => { stop(e); app.closeJobSidebar(); }} style=${{ position: 'absolute', inset: 0, background: 'rgba(0,0,0,0.35)', zIndex: 39 }}></div>
            <div style=${{ position: 'absolute', top: 0, right: 0, bottom: 0, width: 'min(300px, 80%)', zIndex: 40, background: 'rgba(10,16,20,0.92)', backdropFilter: 'blur(20px)', boxShadow: C.popShadow, display: 'flex', flexDirection: 'column' }}>${sidePanel(app, v, job)}</div>` : null}
        </div>`}
      </div>
      ${v.jobTab === 'video' ? null : playerBar(app, v, job)}
    </div>
  </section>`;
}
