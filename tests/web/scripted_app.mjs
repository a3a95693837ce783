// A main component reduced to its state, toasts and confirmation, with the
// real bridge object whose command calls are answered by a script. `answers`
// maps a command to its answer (a function of the arguments, or a value); an
// Error value rejects with its message.
import { pageModule } from './pagemods.mjs';

const { Backend } = await pageModule('backend.js');
const { initialState } = await pageModule('state.js');

export function scriptedApp(answers = {}, patch = {}) {
  const app = {
    state: { ...initialState(), ...patch },
    toasts: [],
    calls: [],
    setState(p) {
      const next = typeof p === 'function' ? p(this.state) : p;
      this.state = { ...this.state, ...next };
    },
    addToast(text, kind = 'ok') { this.toasts.push([kind, text]); },
    addError(text) { this.addToast(text, 'err'); },
    addInfo(text) { this.addToast(text, 'info'); },
    addWarn(text) { this.addToast(text, 'warn'); },
    askConfirm(c) { this.confirm = c; },
  };
  app.backend = new Backend(app);
  app.backend.invoke = (cmd, args) => {
    app.calls.push([cmd, args]);
    let a = answers[cmd];
    if (typeof a === 'function') a = a(args);
    if (a instanceof Error) return Promise.reject(a.message);
    return Promise.resolve(a === undefined ? null : a);
  };
  return app;
}

export const settle = () => new Promise((r) => setTimeout(r, 0));
export const sent = (app, cmd) => app.calls.filter((c) => c[0] === cmd).map((c) => c[1]);
