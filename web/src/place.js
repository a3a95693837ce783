// Where the user stands in the main window, kept in the page's session storage as it changes. The storage
// outlives the page's process (the engine keeps it for the window) but not the program: when the process ends
// and the window loads its page again, the page comes back there; a new start begins at Home.
import { rowSource } from './backend.js';

const KEY = 'velmora:place';

// The place of a state: the screen, the record open on the record screen (by its source, which a reloaded
// list gives again), where that screen came from, its mode and view, the player's place and whether it played
// (the editor plays on the same player), whether the mini player was open, the settings page.
export function placeOf(s, row) {
  const place = { screen: s.screen, settingsPage: s.settingsPage };
  if (s.screen === 'job' && row) {
    Object.assign(place, { job: rowSource(row), jobBackTo: s.jobBackTo || null, aiMode: row.aiMode || null, viewMode: row.viewMode || null });
    // Exact: the row's place changes a few times a second while it plays, a
    // small write each time; kept to the whole second, the page came back a
    // second or two early.
    const at = Number(row.playhead) || 0;
    if (at > 0) place.playhead = at;
    if (row.playing) place.playing = true;
    if (s.showVideoPlayer) place.mini = true;
  }
  return place;
}

// The first transcript row at the top of the record screen's scroller, or -1.
export function topRow(scroller) {
  if (!scroller) return -1;
  const top = scroller.getBoundingClientRect().top;
  for (const el of scroller.querySelectorAll('[data-row]')) {
    if (el.getBoundingClientRect().bottom > top + 4) return Number(el.getAttribute('data-row'));
  }
  return -1;
}

export function keepPlace(place) {
  try {
    sessionStorage.setItem(KEY, JSON.stringify(place));
  } catch {
    /* without storage the page comes back at Home */
  }
}

export function keptPlace() {
  try {
    const place = JSON.parse(sessionStorage.getItem(KEY) || 'null');
    return place && typeof place.screen === 'string' ? place : null;
  } catch {
    return null;
  }
}
