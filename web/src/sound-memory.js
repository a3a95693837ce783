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
