// Placeholder page of the "capture" window: shows the window's name and,
// inside the program, the label the bridge reports.
const api = window.__VL__;
const label = document.getElementById('label');
if (api) {
  label.textContent = api.window.getCurrentWindow().label;
  document.documentElement.dataset.bridge = 'ready';
} else {
  label.textContent = 'вне программы';
}
