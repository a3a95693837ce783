// The capture panel ("capture"): targets, the three recording switches, the
// microphone and camera lists and the microphone meter. The native side shapes
// the window to the bar and to the open list the page reports.
import { html, render, Component, createRef, LucideIcon } from './util.js';
import { LUCIDE } from './icons-lucide.js';
import { micRows, pickedMic, cameraRows, listLeft, meterFill, mergePrefs } from './capture-logic.js';

const api = window.__VL__;
const invoke = (cmd, args = {}) => (api ? api.core.invoke(cmd, args) : Promise.reject(new Error('вне программы')));
const listen = (name, fn) => (api ? api.event.listen(name, fn) : Promise.resolve(() => {}));

// The bar and its grip move the window; its buttons do not.
function startDrag(e) {
  if (!api || e.button !== 0 || (e.target.closest && e.target.closest('button'))) return;
  api.window.getCurrentWindow().startDragging().catch(() => {});
}
const ICON = (id, size = 18) => html`<${LucideIcon} node=${LUCIDE[id]} size=${size} />`;

const TARGETS = [
  { kind: 'screen', label: 'Экран', tip: 'Весь экран', icon: 'monitor' },
  { kind: 'window', label: 'Окно', tip: 'Навести на окно и нажать', icon: 'app-window' },
  { kind: 'region', label: 'Область', tip: 'Выделить часть экрана', icon: 'square-dashed' },
];

class Panel extends Component {
  constructor() {
    super();
    this.state = {
      prefs: { system_audio: true, mic: true, camera: false },
      cameras: null,
      pickedCamera: '',
      mics: { devices: [], picked: '' },
      menu: null,
      busy: false,
      level: 0,
    };
    this.list = createRef();
    this.groups = { mic: createRef(), camera: createRef() };
    this.reported = undefined;
  }

  componentDidMount() {
    this.load();
    listen('capture:open', () => this.load());
    listen('capture:mic_level', (e) => this.onLevel(e && e.payload));
    document.addEventListener('keydown', (e) => this.onKey(e));
    document.addEventListener('mousedown', (e) => this.onPress(e));
    document.addEventListener('contextmenu', (e) => e.preventDefault());
    window.addEventListener('blur', () => this.closeMenu());
    window.addEventListener('resize', () => this.report());
    this.resize = new ResizeObserver(() => this.report());
  }

  componentDidUpdate() {
    const el = this.list.current;
    if (el && el !== this.observed) {
      this.resize.disconnect();
      this.resize.observe(el);
      this.observed = el;
    }
    this.place();
    this.report();
  }

  async load() {
    this.closeMenu();
    try {
      this.setState({ prefs: mergePrefs(this.state.prefs, await invoke('capture_state')) });
    } catch (_) { /* the old switches stay */ }
    const mics = await invoke('mic_devices').catch(() => null);
    this.setState({ mics: mics && Array.isArray(mics.devices) ? mics : { devices: [], picked: '' } });
    const cams = await invoke('camera_devices', { refresh: true }).catch(() => null);
    const names = cams && Array.isArray(cams.devices) ? cams.devices.map((d) => String(d.name)) : [];
    this.setState({ cameras: names, pickedCamera: cams && typeof cams.picked === 'string' ? cams.picked : '' });
  }

  onLevel(payload) {
    const level = payload && typeof payload.level === 'number' ? payload.level : 0;
    this.setState({ level: meterFill(level) });
    clearTimeout(this.fade);
    this.fade = setTimeout(() => this.setState({ level: 0 }), 350);
  }

  cameraOn() {
    return this.state.prefs.camera && Array.isArray(this.state.cameras) && this.state.cameras.length > 0;
  }

  async toggle(key) {
    const before = this.state.prefs;
    const on = key === 'camera' ? !this.cameraOn() : !before[key];
    this.setState({ prefs: { ...before, [key]: on } });
    try {
      this.setState({ prefs: mergePrefs(this.state.prefs, await invoke('capture_set', { key, on })) });
    } catch (_) {
      this.setState({ prefs: { ...this.state.prefs, [key]: !on } });
    }
  }

  rowsOf(kind) {
    return kind === 'mic' ? micRows(this.state.mics) : cameraRows(this.state.cameras);
  }

  chosenOf(kind) {
    return kind === 'mic' ? pickedMic(this.state.mics) : this.state.pickedCamera;
  }

  openMenu(kind) {
    if (this.state.menu && this.state.menu.kind === kind) return this.closeMenu();
    if (kind === 'mic' && !this.state.mics.devices.length) return;
    const rows = this.rowsOf(kind);
    if (!rows.length) return;
    const chosen = rows.findIndex((r) => r.value === this.chosenOf(kind));
    this.setState({ menu: { kind, rows, hi: chosen >= 0 ? chosen : 0, shown: false } });
    requestAnimationFrame(() => this.state.menu && this.setState({ menu: { ...this.state.menu, shown: true } }));
  }

  closeMenu() {
    if (this.state.menu) this.setState({ menu: null });
  }

  place() {
    const el = this.list.current;
    const menu = this.state.menu;
    if (!el || !menu) return;
    const group = this.groups[menu.kind].current;
    if (!group) return;
    const left = listLeft(group.offsetLeft + 1, group.offsetLeft + 1 + group.offsetWidth, el.offsetWidth, window.innerWidth);
    if (el.style.left !== left + 'px') el.style.left = left + 'px';
  }

  // The open list's rectangle, or null, whenever it changes.
  report() {
    const el = this.list.current;
    const rect = el && this.state.menu
      ? { x: el.offsetLeft, y: el.offsetTop, w: el.offsetWidth, h: el.offsetHeight }
      : null;
    const key = JSON.stringify(rect);
    if (key === this.reported) return;
    this.reported = key;
    invoke('capture_list', { list: rect }).catch(() => {});
  }

  async choose(kind, row) {
    this.closeMenu();
    if (kind === 'mic') {
      await invoke('rec_set_mic', { id: row.value }).catch(() => {});
      const mics = await invoke('mic_devices').catch(() => null);
      if (mics && Array.isArray(mics.devices)) this.setState({ mics });
      if (!this.state.prefs.mic) this.toggle('mic');
      return;
    }
    this.setState({ pickedCamera: row.value });
    invoke('rec_set_camera', { name: row.value }).catch(() => this.load());
    if (!this.cameraOn()) this.toggle('camera');
  }

  async pick(kind) {
    this.closeMenu();
    if (this.state.busy) return;
    this.setState({ busy: true });
    try {
      await invoke('capture_pick', { kind });
    } catch (_) { /* the recording window shows refusals */ }
    this.setState({ busy: false });
  }

  onKey(e) {
    const menu = this.state.menu;
    if (menu) {
      const n = menu.rows.length;
      const move = (hi) => { e.preventDefault(); e.stopPropagation(); this.setState({ menu: { ...menu, hi } }); };
      if (e.key === 'ArrowDown') return move((menu.hi + 1) % n);
      if (e.key === 'ArrowUp') return move((menu.hi - 1 + n) % n);
      if (e.key === 'Home') return move(0);
      if (e.key === 'End') return move(n - 1);
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        e.stopPropagation();
        return this.choose(menu.kind, menu.rows[menu.hi]);
      }
      if (e.key === 'Escape' || e.key === 'Tab') {
        e.preventDefault();
        e.stopPropagation();
        return this.closeMenu();
      }
      return;
    }
    if (e.key === 'Escape') {
      e.preventDefault();
      invoke('capture_close').catch(() => {});
    } else if (e.key === 'ArrowUp' && e.target && e.target.dataset && e.target.dataset.chevron) {
      e.preventDefault();
      this.openMenu(e.target.dataset.chevron);
    }
  }

  onPress(e) {
    const menu = this.state.menu;
    if (!menu) return;
    const list = this.list.current;
    if (list && list.contains(e.target)) return;
    const chevron = e.target.closest && e.target.closest('[data-chevron]');
    if (chevron && chevron.dataset.chevron === menu.kind) return;
    this.closeMenu();
  }

  toggleButton(key, label, icons, tip, disabled) {
    const on = key === 'camera' ? this.cameraOn() : this.state.prefs[key];
    return html`<button class=${'tog' + (on ? ' on' : '')} aria-pressed=${on ? 'true' : 'false'} data-toggle=${key}
      title=${tip} aria-label=${label} disabled=${disabled} onClick=${() => !disabled && this.toggle(key)}>
      ${ICON(on ? icons[0] : icons[1])}</button>`;
  }

  chevron(kind, tip, disabled) {
    const open = this.state.menu && this.state.menu.kind === kind;
    const hidden = kind === 'mic' && !this.state.mics.devices.length;
    return hidden ? null : html`<button class="chev" data-chevron=${kind} aria-expanded=${open ? 'true' : 'false'}
      title=${tip} aria-label=${tip} disabled=${disabled} onClick=${() => !disabled && this.openMenu(kind)}>
      ${ICON('chevron-up', 14)}</button>`;
  }

  renderMenu() {
    const menu = this.state.menu;
    if (!menu) return null;
    const chosen = this.chosenOf(menu.kind);
    return html`<div class=${'list' + (menu.shown ? ' shown' : '')} ref=${this.list} role="listbox" data-list=${menu.kind}>
      <div class="head">${menu.kind === 'mic' ? 'Микрофон' : 'Камера'}</div>
      ${menu.rows.map((row, i) => html`<div role="option" key=${row.value}
          class=${'row' + (i === menu.hi ? ' hi' : '') + (row.value === chosen ? ' chosen' : '')}
          aria-selected=${row.value === chosen ? 'true' : 'false'}
          title=${row.note ? row.name + ' · ' + row.note : row.name}
          onMouseEnter=${() => this.setState({ menu: { ...menu, hi: i } })}
          onClick=${() => this.choose(menu.kind, row)}>
        ${ICON(menu.kind === 'mic' ? 'mic' : 'video', 15)}
        <span class="name">${row.name}</span>
        ${row.note ? html`<span class="note">${row.note}</span>` : null}
        <span class="mark">${row.value === chosen ? ICON('check', 14) : null}</span>
      </div>`)}
    </div>`;
  }

  render() {
    const { prefs, cameras, level } = this.state;
    const noCamera = Array.isArray(cameras) && cameras.length === 0;
    const sysTip = prefs.system_audio ? 'Звук компьютера пишется' : 'Звук компьютера не пишется';
    const micTip = prefs.mic ? 'Микрофон пишется' : 'Микрофон не пишется';
    const camTip = noCamera ? 'Камера не найдена' : (this.cameraOn() ? 'Камера пишется рядом с роликом' : 'Камера не пишется');
    return html`
      ${this.renderMenu()}
      <div class="bar" onMouseDown=${startDrag}>
        <div class="grip" title="Потяните, чтобы переставить панель">${ICON('grip-vertical', 16)}</div>
        ${TARGETS.map((t) => html`<button class="target" data-target=${t.kind} title=${t.tip} onClick=${() => this.pick(t.kind)}>
          ${ICON(t.icon)}<span>${t.label}</span></button>`)}
        <div class="sep"></div>
        <div class=${'group' + (prefs.system_audio ? ' on' : '')} data-group="system_audio">
          ${this.toggleButton('system_audio', 'Звук компьютера', ['volume-2', 'volume-x'], sysTip, false)}
        </div>
        <div class=${'group' + (prefs.mic ? ' on' : '')} data-group="mic" ref=${this.groups.mic}>
          <div class="meter" style=${{ height: (prefs.mic ? level * 100 : 0) + '%' }}></div>
          ${this.toggleButton('mic', 'Микрофон', ['mic', 'mic-off'], micTip, false)}
          ${this.chevron('mic', 'Выбрать микрофон', false)}
        </div>
        <div class=${'group' + (this.cameraOn() ? ' on' : '') + (noCamera ? ' none' : '')} data-group="camera" ref=${this.groups.camera}>
          ${this.toggleButton('camera', 'Камера', ['video', 'video-off'], camTip, noCamera)}
          ${this.chevron('camera', noCamera ? 'Камера не найдена' : 'Выбрать камеру', noCamera)}
        </div>
        <div class="sep end"></div>
        <button class="close" title="Закрыть · Esc" aria-label="Закрыть" onClick=${() => invoke('capture_close').catch(() => {})}>
          ${ICON('x')}</button>
      </div>`;
  }
}

render(html`<${Panel} />`, document.getElementById('panel'));
document.documentElement.dataset.bridge = api ? 'ready' : 'none';
