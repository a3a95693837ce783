// How to get a key for a cloud service and the way to its site: the settings
// page, the AI setup dialog and the first-run wizard show the same help.
import { html, Icon } from './util.js';
import { C, R, note, pickBtn } from './ds.js';
import { KEY_SIGN_UP } from './features.js';

const keySteps = (site) => [
  `Зарегистрируйтесь на сайте ${site}.`,
  'Откройте раздел с API-ключами и создайте новый ключ.',
  'Скопируйте ключ сразу: целиком его показывают только один раз. Вставьте его в поле ниже.',
  'Пополните баланс — запросы к моделям оплачиваются с него заранее.',
];
const KEY_HELP = {
  polza: keySteps('Polza AI'),
  proxyapi: keySteps('ProxyAPI'),
  custom: ['Любой сервис с OpenAI-совместимым API: облачный шлюз, корпоративный прокси, свой сервер. Впишите адрес ниже; ключ нужен не всем — локальному серверу его обычно не задают.'],
};

// The steps for the service, and "Открыть сайт" where it has a sign-up page; null for a service without help.
export function keyHelp(app, provider, extra = {}) {
  const lines = KEY_HELP[provider];
  if (!lines) return null;
  const site = KEY_SIGN_UP[provider];
  return html`<div data-cloud-help style=${{ ...note, display: 'flex', flexDirection: 'column', gap: 6, padding: 12, borderRadius: R.ctl, border: `1px solid ${C.lineSoft}`, ...extra }}>
    ${lines.length > 1 ? html`<ol style=${{ margin: 0, paddingLeft: 18, display: 'flex', flexDirection: 'column', gap: 4 }}>${lines.map((t) => html`<li key=${t}>${t}</li>`)}</ol>` : lines[0]}
    ${site ? html`<div>${pickBtn('Открыть сайт', () => app.backend.openExternal(site), { icon: 'i-globe' })}</div>` : null}</div>`;
}

// A turning mark beside something still loading.
export const spinner = (size = 14) => html`<span data-loading style=${{ display: 'inline-flex', color: C.muted, animation: 'ui-spin 1s linear infinite' }}><${Icon} id="i-spinner" size=${size} /></span>`;
