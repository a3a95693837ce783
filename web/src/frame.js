// The frame around a region being recorded ("regionframe"): a line exactly 3
// desktop units wide just outside the recorded area. It calls nothing; the
// native side steers it by its address (`soon`, `unit`) and by the classes
// "soon" and "paused" on the root element.
export const FRAME_PX = 3;

export function lineWidth(unit, ratio) {
  const k = Number.isFinite(unit) && unit > 0 ? unit : (Number.isFinite(ratio) && ratio > 0 ? ratio : 1);
  return FRAME_PX / k;
}

if (typeof document !== 'undefined') {
  const params = new URLSearchParams(window.location.search);
  if (params.has('soon')) document.documentElement.classList.add('soon');
  const unit = Number.parseFloat(params.get('unit'));
  const fit = () => document.documentElement.style.setProperty('--line', lineWidth(unit, window.devicePixelRatio) + 'px');
  fit();
  window.addEventListener('resize', fit);
  document.documentElement.dataset.bridge = window.__VL__ ? 'ready' : 'none';
}
