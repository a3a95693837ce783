// Opening a file's pictures for a frame player (frame-player.js), apart from
// the element so that code without a page can import it.

// `file`'s pictures for a frame player, with whether it has sound; frames
// false when the program's decoder cannot read it (`failure` says why), and the
// engine's element shows it instead. A file of sound alone gets frames
// without pictures (no `base`), its sound the file itself.
export async function openFrames(backend, file) {
  let ans = null;
  let failure = null;
  try {
    ans = backend ? await backend.videoFramesOpen(file) : null;
  } catch (err) {
    failure = err;
  }
  if (ans && ans.sound && !ans.sid) {
    return { frames: { file, base: '', ms: ans.ms, w: 0, h: 0, fps: 30, soundPath: ans.sound }, hasSound: false, failure };
  }
  if (!ans || !ans.sid) return { frames: false, hasSound: false, failure };
  const frames = { file, sid: ans.sid, base: backend.framesBase(ans.sid), ms: ans.ms, w: ans.w, h: ans.h, fps: ans.fps || 30, soundPath: '' };
  return { frames, hasSound: !!ans.has_sound, failure };
}
