// The keyboard boundary of modal windows: the rest of the page is inert while
// the dialog is open, Tab stays inside, Escape closes, focus comes back after.
import { Component, html } from './util.js';

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), a[href], [tabindex="0"], [contenteditable="true"], [contenteditable="plaintext-only"]';

export class Dialog extends Component {
  constructor(props) {
    super(props);
    this.root = null;
    this.inerted = [];
    this.prev = null;
    this.onKey = this.onKey.bind(this);
  }

  focusables() {
    if (!this.root) return [];
    return [...this.root.querySelectorAll(FOCUSABLE)].filter((el) => el.offsetParent !== null && !el.closest('[inert]'));
  }

  focusIn() {
    if (!this.root) return;
    if (this.props.initialFocus === 'root') {
      this.root.focus();
      return;
    }
    const first = this.focusables()[0];
    (first || this.root).focus();
  }

  componentDidMount() {
    this.prev = document.activeElement;
    let node = this.root;
    while (node && node.parentElement && node !== document.body) {
      for (const sib of node.parentElement.children) {
        if (sib !== node && !sib.inert && sib.tagName !== 'SCRIPT') {
          sib.inert = true;
          this.inerted.push(sib);
        }
      }
      node = node.parentElement;
    }
    this.focusIn();
  }

  componentDidUpdate() {
    const a = document.activeElement;
    if (!this.root || !this.root.contains(a) || (a && a.disabled)) this.focusIn();
  }

  componentWillUnmount() {
    for (const el of this.inerted) el.inert = false;
    this.inerted = [];
    if (this.prev && document.contains(this.prev) && this.prev.focus) this.prev.focus();
  }

  onKey(e) {
    if (e.isComposing) return;
    if (e.key === 'Escape') {
      e.stopPropagation();
      if (this.props.onClose) this.props.onClose();
      return;
    }
    if (e.key !== 'Tab') return;
    const list = this.focusables();
    if (!list.length) {
      e.preventDefault();
      this.root.focus();
      return;
    }
    const i = list.indexOf(document.activeElement);
    e.preventDefault();
    const next = e.shiftKey ? (i <= 0 ? list.length - 1 : i - 1) : i < 0 || i === list.length - 1 ? 0 : i + 1;
    list[next].focus();
  }

  render({ label, style, onClick, children }) {
    return html`<div role="dialog" aria-modal="true" aria-label=${label} tabIndex="-1" class="no-focus-ring"
      ref=${(el) => (this.root = el)} style=${style} onClick=${onClick} onKeyDown=${this.onKey}>${children}</div>`;
  }
}
