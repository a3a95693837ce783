// Opening a file's pictures for a frame player (frame-player.js), apart from
// the element so that code without a page can import it.

// `file`'s pictures for a frame player, with whether it has sound; frames
// false when the program's decoder cannot read it, and the engine's element
// shows it instead.
export async function openFrames(backend, file) {
  let ans = null;
  try {
    ans = backend ? await backend.videoFramesOpen(file) : null;
  } catch {
    ans = null;
  }
  if (!ans || !ans.sid) return { frames: false, hasSound: false };
  const frames = { file, base: backend.framesBase(ans.sid), ms: ans.ms, w: ans.w, h: ans.h, fps: ans.fps || 30, soundPath: '' };
  return { frames, hasSound: !!ans.has_sound };
}
