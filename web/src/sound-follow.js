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
