// The main window's players: the editor's stage, the job screen's mini player
// and the compress-only box. The program's own decoder draws the picture
// (frame-player.js); the engine's player only takes a file that decoder
// cannot read or whose first picture never came. Without a GPU the engine's
// own seek could freeze the window, so no player here shows its controls:
// the job screen's play button, clock and seek bar stand in for them.
import { html } from './util.js';
import { C, F } from './ds.js';
import './frame-player.js';

const stop = (e) => e.stopPropagation();

// `voiced`: the frame player has the program play the sound copy (the editor
// plays it through its sound engine); `engine`: what only the engine's element takes.
// `under`: while it plays the program draws the picture under the page.
export function playerElement(app, { style, voiced = false, under = false, engine = {} }) {
  const s = app.state;
  const on = {
    onClick: (e) => { stop(e); app.toggleJobPlay(); }, onTimeUpdate: app.onVideoTime, onPlay: app.onVideoTime, onPause: app.onVideoTime,
    onLoadedMetadata: app.onVideoTime, onCanPlay: app.onVideoCanPlay, onError: app.onVideoError,
  };
  if (s.videoFrames) return html`<vl-frames ref=${app.setVideoRef} frames=${s.videoFrames} voiced=${voiced} under=${under} backend=${app.backend} ...${on} style=${style}></vl-frames>`;
  if (s.videoFrames !== false) return null;
  return html`<video ref=${app.setVideoRef} src=${s.videoStream ? undefined : s.videoSrc} playsinline ...${on} ...${engine} style=${style} />`;
}

// Play and pause, the time, a seek bar and the length of the active job's media.
export function playControls(app, v, job) {
  const value = Math.round((job.playhead || 0) * 1000);
  const label = job.playing ? 'Пауза' : 'Играть';
  return html`<button class="ui-button" aria-label=${label} title=${label} onClick=${(e) => { stop(e); app.toggleJobPlay(); }}
      style=${{ width: 34, height: 34, flex: 'none', borderRadius: '50%', background: C.accent, color: C.onDeep, display: 'flex', alignItems: 'center', justifyContent: 'center', fontSize: 13 }}>${job.playing ? '❚❚' : '▶'}</button>
    <span class="time-slot" style=${{ color: C.text3, ...F.tiny }}>${v.jobClockNow}</span>
    <input class="ui-range" type="range" min="0" max="1000" value=${value} aria-label="Позиция" style=${{ flex: 1, minWidth: 0, '--p': value / 10 }}
      onClick=${stop} onInput=${(e) => app.seekJob(Number(e.currentTarget.value) / 1000)} />
    <span class="time-slot" style=${{ color: C.text3, ...F.tiny }}>${v.jobClockTotal}</span>`;
}

// A player's own bar under its picture, this tall.
export const PLAYER_BAR_H = 44;

export function controlBar(app, v, job) {
  return html`<div data-player-bar="1" onClick=${stop}
    style=${{ height: PLAYER_BAR_H, flex: 'none', boxSizing: 'border-box', display: 'flex', alignItems: 'center', gap: 10, padding: '0 18px 0 8px', background: C.shade(0.72) }}>
    ${playControls(app, v, job)}</div>`;
}
