// Whether the animated background's frames are too slow to keep: a GPU draws
// its shader in a few milliseconds; a software rasteriser needs many times
// that, and its compositing of the full-window canvas costs as much again.
export const FRAME_MS = 50;
export const JUDGED_FRAMES = 20;
const SLOW_DRAW_MS = 12;
const SLOW_INTERVAL_MS = 2 * FRAME_MS;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

// The reason to step down, from the cost of each judged frame and the time
// between them (milliseconds); '' while they are fast enough.
export function slowFrames(costs, intervals) {
  const draw = median(costs), interval = intervals.length ? median(intervals) : 0;
  if (draw > SLOW_DRAW_MS) return 'кадр за ' + Math.round(draw) + ' мс';
  if (interval > SLOW_INTERVAL_MS) return 'кадр раз в ' + Math.round(interval) + ' мс';
  return '';
}
