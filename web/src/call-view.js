// What the call pill shows, without the page: timer, size and voice texts,
// the kept lines, the result card's texts and the countdown's ring.
import { plural } from './util.js';

export const MAX_LINES = 400;
export const RING_RADIUS = 12;
export const RING_LENGTH = 2 * Math.PI * RING_RADIUS;
// Sound that is gone stays told until it is back, whoever speaks meanwhile.
export const STICKY_WARNINGS = ['audio_fallback', 'video_failed', 'video_lost', 'camera_failed',
  'mic_lost', 'computer_sound_lost', 'sound_lost', 'sound_server_lost'];

const two = (n) => String(n).padStart(2, '0');

// m:ss, or h:mm:ss from one hour on.
export function clock(seconds) {
  const s = Math.max(0, Math.floor(seconds || 0));
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
  return h > 0 ? `${h}:${two(m)}:${two(r)}` : `${m}:${two(r)}`;
}

// "· 12 МБ" / "· 1,3 ГБ"; empty without a size.
export function sizeText(bytes) {
  const b = Number(bytes) || 0;
  if (b <= 0) return '';
  if (b < 1e9) return `· ${Math.max(1, Math.round(b / 1e6))} МБ`;
  return `· ${(Math.round(b / 1e8) / 10).toFixed(1).replace('.', ',')} ГБ`;
}

// Shown only from three voices on, never for a video recording.
export function voicesText(voices, video) {
  const n = video ? 0 : Number(voices) || 0;
  return n > 2 ? `· ${plural(n, 'голос', 'голоса', 'голосов')}` : '';
}

// The lines with one more, the oldest dropped past MAX_LINES.
export function addLine(lines, side, text) {
  const next = lines.concat([{ side: side === 'me' ? 'me' : 'other', text: String(text || '') }]);
  return next.length > MAX_LINES ? next.slice(next.length - MAX_LINES) : next;
}

export function speaker(side) {
  return side === 'me' ? 'Вы' : 'Собеседник';
}

// Whether a recognised line clears the shown warning (false: the line is dropped).
export function lineClearsWarning(side, sticky) {
  return !sticky && side !== 'me';
}

// "7 с", "2 мин", "2 мин 5 с".
export function lengthText(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  if (s < 60) return `${s} с`;
  const m = Math.floor(s / 60), r = s % 60;
  return r ? `${m} мин ${r} с` : `${m} мин`;
}

// How much picture a video kept against its sound, when the native side
// measured it more than a second short (the whole seconds shown cannot tell).
export function pictureText(saved) {
  const picture = Number(saved.picture_seconds), sound = Number(saved.seconds);
  if (saved.video !== true || saved.picture_short !== true || !Number.isFinite(picture)) return '';
  return ` Картинка\u00a0— ${lengthText(picture)} из ${lengthText(sound)}.`;
}

// Title and text of the result card.
export function resultTexts(saved) {
  const videoResult = saved.video === true || saved.video === false;
  let title = videoResult && !saved.call ? 'Запись сохранена' : 'Созвон закончен';
  if (saved.app) title += ` · ${saved.app}`;
  const parts = [];
  // Below a minute the rounded minutes would say "1 мин" for 37 seconds.
  if (saved.seconds > 0 && saved.seconds < 60) parts.push(`${saved.seconds} с`);
  else if (saved.minutes) parts.push(`${saved.minutes} мин`);
  if (saved.lines && !videoResult) parts.push(`${saved.lines} реплик`);
  const tail = parts.length ? ` · ${parts.join(' · ')}` : '';
  let text;
  if (saved.video === true) text = `Видео в папке записей, расшифровка в Истории${tail}.${pictureText(saved)}`;
  else if (saved.video === false) text = 'Видео не собралось. Звук и расшифровка в Истории.';
  else text = `Расшифровка сохранена${tail}.`;
  return { title, text };
}

// The ring at `left` ms of `total`: the arc's offset, whether it shows, the digit.
export function ringAt(left, total) {
  const l = Math.max(0, left);
  return {
    offset: RING_LENGTH * (1 - l / Math.max(1, total)),
    arc: l > 0,
    digit: l > 0 ? String(Math.ceil(l / 1000)) : '',
  };
}

// A rejected command's text for the card: its own words, or a general one, at most 180 characters.
export function failureText(err) {
  const text = typeof err === 'string' ? err : err && err.message ? err.message : '';
  return (text || 'Команда не выполнилась').slice(0, 180);
}

// The page's mode from the status answer.
export function modeOf(status) {
  if (status.recording) return 'recording';
  return status.detected ? 'ask' : 'idle';
}
