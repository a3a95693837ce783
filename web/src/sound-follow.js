// A sound element kept on a player's time: standing beside it while it
// stands, playing with it, put back where it drifted off.
export function followPlayer(el, player, playing) {
  if (el.playbackRate !== player.playbackRate) el.playbackRate = player.playbackRate;
  const off = Math.abs(el.currentTime - player.currentTime);
  if (!playing) {
    if (!el.paused) el.pause();
    if (off > 0.05) el.currentTime = player.currentTime;
    return;
  }
  if (off > 0.2) el.currentTime = player.currentTime;
  if (el.paused) el.play().catch(() => {});
}

// A short sound file (a take, music) read whole by the page, for a sound
// element to play from memory: WebKitGTK's media framework reads only http,
// https and blob addresses, never the program's own schemes. The address
// made is the caller's to revoke; '' when the file could not be read.
export async function memoryAddress(src) {
  try {
    const res = await fetch(src);
    return res.ok ? URL.createObjectURL(await res.blob()) : '';
  } catch {
    return '';
  }
}

// Stops a sound element and closes its output at once: one left open
// across a restart of the sound server held the page's thread for good at
// its next use.
export function closeSound(el) {
  el.pause();
  el.removeAttribute('src');
  el.load();
}

// Sound elements that have read their file. Only such an element that fails
// later (its sound server went away) is worth making anew: one that never
// read it fails alike each time (WebKitGTK's media framework takes no
// address of the program's own schemes), and each new one costs the page's
// thread a media element.
const read = new WeakSet();

export function noteRead(el) {
  el.addEventListener('loadedmetadata', () => read.add(el), { once: true });
  return el;
}

export function failedAfterReading(el) {
  return !!el.error && read.has(el);
}
