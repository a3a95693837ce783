// Switches for parts that stay in the code but are hidden.
export const PLANS_TAB = false;

// Sign-up pages of the key-issuing language-model services, opened in the browser.
export const KEY_SIGN_UP = { polza: 'https://polza.ai', proxyapi: 'https://proxyapi.ru' };
