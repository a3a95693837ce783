// Body of an async function run inside the main page: mounts the settings
// screen and the first-run wizard with the real bridge, state and actions,
// standing in for the main component around them. Used by the page tests and
// the window pictures only; `window.__t` is the mounted component.
const util = await import('/src/util.js');
const { initialState } = await import('/src/state.js');
const { Backend } = await import('/src/backend.js');
const { settingsActions } = await import('/src/actions-settings.js');
const { renderSettings } = await import('/src/screens/settings.js');
const { renderOnboarding } = await import('/src/screens/onboarding.js');
const { html, Component, render } = util;
class Stand extends Component {
  constructor() {
    super();
    this.state = { ...initialState(), jobs: [], screen: 'settings', toasts: [] };
    this.backend = new Backend(this);
    Object.assign(this, settingsActions(this));
    const finished = this.onbDownloadFinished;
    this.onbDownloadFinished = (p) => finished(p);
    this.addToast = (text, kind = 'ok') => this.setState((s) => ({ toasts: [...s.toasts, { text, kind }].slice(-3) }));
    this.addError = (t) => this.addToast(t, 'err');
    this.addInfo = (t) => this.addToast(t, 'info');
    this.addWarn = (t) => this.addToast(t, 'warn');
    this.askConfirm = (c) => this.setState({ confirm: c });
    this.hotkeyFailureText = util.hotkeyFailureText;
    this.onNativeCloseRequested = () => {};
    this.onHistorySaved = () => {};
    this.openEditorRequest = () => {};
    this.updateJob = () => {};
    this.removeJobState = (s) => s;
    window.__t = this;
  }
  componentDidMount() {
    this.backend.subscribe();
    // Tests set their state only once the native answers of the initial load are in.
    this.loaded = this.backend.loadInitial();
  }
  render() {
    const s = this.state;
    return html`<div style=${{ position: 'fixed', inset: 0, display: 'flex', padding: '0 24px', boxSizing: 'border-box',
      background: 'radial-gradient(120% 90% at 20% 0%, #0b2a33 0%, #041318 55%, #020a0d 100%)', fontFamily: "'Onest', sans-serif", color: '#eef' }}>
      ${renderSettings(this, null)}${renderOnboarding(this, null)}
      <div id="toasts" style=${{ position: 'fixed', right: 16, bottom: 16, display: 'flex', flexDirection: 'column', gap: 6, zIndex: 90 }}>
        ${s.toasts.map((t, i) => html`<div key=${i} data-toast=${t.kind} style=${{ padding: '8px 12px', borderRadius: 10, background: '#181f24', fontSize: 13 }}>${t.text}</div>`)}</div>
      ${s.confirm ? html`<div id="confirm"><b>${s.confirm.title}</b><button id="confirm-ok" onClick=${() => {
        const c = s.confirm;
        this.setState({ confirm: null });
        if (c.onConfirm) c.onConfirm(false, '');
      }}>${s.confirm.confirmLabel}</button></div>` : null}</div>`;
  }
}
// The page's style sheets and fonts, and the icons the screens name, when the
// page has not brought them.
for (const href of ['/tokens.css', '/styles.css', '/vendor/onest/onest.css', '/vendor/unbounded/unbounded.css', '/vendor/golos/golos.css']) {
  if (document.querySelector(`link[href="${href}"]`)) continue;
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = href;
  document.head.appendChild(link);
  await new Promise((done) => { link.onload = done; link.onerror = done; });
}
if (!document.getElementById('i-gear')) {
  const { LUCIDE } = await import('/src/icons-lucide.js');
  const names = {
    'i-gear': 'settings', 'i-keyboard': 'keyboard', 'i-mic': 'mic', 'i-videocam': 'video', 'i-monitor': 'monitor',
    'i-audio-lines': 'audio-lines', 'i-text': 'file-text', 'i-users': 'users', 'i-sparkle': 'sparkles', 'i-chat-text': 'message-square-text',
    'i-chip': 'cpu', 'i-cloud': 'cloud', 'i-film': 'film', 'i-upload': 'upload', 'i-folder-watch': 'folder-search', 'i-drive': 'hard-drive',
    'i-gauge': 'gauge', 'i-sliders': 'sliders-horizontal', 'i-search': 'search', 'i-x': 'x', 'i-chevd': 'chevron-down', 'i-check': 'check',
    'i-rotate': 'rotate-cw', 'i-trash': 'trash-2', 'i-folder': 'folder-open', 'i-arrowleft': 'arrow-left', 'i-download': 'download',
    'i-spinner': 'loader-circle', 'i-plus': 'plus',
  };
  const ns = 'http://www.w3.org/2000/svg';
  const sprite = document.createElementNS(ns, 'svg');
  sprite.setAttribute('style', 'display:none');
  for (const [id, name] of Object.entries(names)) {
    const symbol = document.createElementNS(ns, 'symbol');
    symbol.id = id;
    symbol.setAttribute('viewBox', '0 0 24 24');
    for (const [tag, attrs] of LUCIDE[name] || []) {
      const el = document.createElementNS(ns, tag);
      for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
      symbol.appendChild(el);
    }
    sprite.appendChild(symbol);
  }
  document.body.appendChild(sprite);
}
// The page's own main component goes away first: a dialog it opens later would
// make everything beside it inert, this mount included.
const own = document.getElementById('app');
if (own) {
  render(null, own);
  own.remove();
}
for (const el of document.body.children) {
  el.inert = false;
  if (el.tagName !== 'svg' && el.tagName !== 'SCRIPT') el.style.display = 'none';
}
const mount = document.createElement('div');
mount.id = 'app';
document.body.appendChild(mount);
await document.fonts.ready;
render(html`<${Stand} />`, mount);
return true;
