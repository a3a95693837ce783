// What the prompt pages and the icon picker derive: the prompts of a page, the
// default one, the card preview, and the Lucide icons found by a Russian or
// English word, grouped by theme and shown in portions.

export const PROMPT_COLORS = [
  ['#63c9f5', 'Голубой'], ['#6ee7b7', 'Зелёный'], ['#f5c261', 'Жёлтый'], ['#b98af0', 'Фиолетовый'], ['#ff8a75', 'Коралловый'], ['#f472b6', 'Розовый'],
];
export const ICON_PORTION = 240;

const WORDS = {
  дом: 'house', список: 'list', люди: 'users', человек: 'user', настройки: 'settings', поиск: 'search', звезда: 'star', сердце: 'heart',
  галочка: 'check', крест: 'x', папка: 'folder', файл: 'file', скрепка: 'paperclip', ссылка: 'link', замок: 'lock', ключ: 'key', глаз: 'eye',
  часы: 'clock', календарь: 'calendar', почта: 'mail', телефон: 'phone', микрофон: 'mic', видео: 'video', камера: 'camera', музыка: 'music',
  книга: 'book', карандаш: 'pencil', ручка: 'pen', корзина: 'trash', копия: 'copy', скачать: 'download', загрузить: 'upload', молния: 'zap',
  огонь: 'flame', лампочка: 'lightbulb', мозг: 'brain', робот: 'bot', чат: 'message-circle', сообщение: 'message-square',
  вопрос: 'circle-question-mark', восклицание: 'circle-alert', информация: 'info', график: 'chart-line', диаграмма: 'chart-pie',
  таблица: 'table', деньги: 'banknote', цель: 'target', флаг: 'flag', закладка: 'bookmark', тег: 'tag', метка: 'tag', самолёт: 'plane',
  ракета: 'rocket', подарок: 'gift', кофе: 'coffee', солнце: 'sun', луна: 'moon', облако: 'cloud', щит: 'shield', колокол: 'bell',
  кнопка: 'circle', стрелка: 'arrow-right', плюс: 'plus', минус: 'minus', обновить: 'refresh-cw', сохранить: 'save', печать: 'printer',
  дерево: 'tree-pine', кубик: 'box', блокнот: 'notebook', заметка: 'sticky-note', мысли: 'brain', идея: 'lightbulb', время: 'clock',
  задача: 'square-check', дело: 'square-check', галка: 'check',
};

const GROUPS = [
  ['Время', 'clock calendar timer alarm watch hourglass history'],
  ['Погода и природа', 'sun moon cloud-rain cloud-snow cloud-sun cloud-moon cloud-drizzle cloud-fog cloud-hail cloud-lightning snow wind thermometer umbrella tree leaf flower sprout mountain droplet flame rainbow tornado haze fish bird bug paw shell cherry grape apple carrot wheat'],
  ['Люди и общение', 'user contact person baby smile frown meh annoyed laugh angry message mail send phone at-sign speech megaphone bell hand thumbs heart inbox reply forward'],
  ['Файлы и папки', 'file folder archive save clipboard book notebook newspaper sheet paperclip binder paper sticky'],
  ['Текст и правка', 'text type font align list heading bold italic underline strikethrough indent quote pencil pen eraser highlighter case- spell script table columns rows wrap letter'],
  ['Медиа', 'play pause video camera image music audio film mic volume speaker headphones disc radio tv podcast subtitles captions clapperboard gallery'],
  ['Устройства и сеть', 'monitor laptop smartphone tablet server database hard-drive cpu wifi bluetooth cast router cable usb plug battery signal cloud globe network ethernet memory mouse keyboard printer antenna satellite'],
  ['Деньги и покупки', 'dollar euro pound yen rupee bitcoin coin banknote credit-card wallet receipt shopping store percent currency gift ticket package truck tag'],
  ['Графики и данные', 'chart graph trending activity gauge sigma calculator binary hash function variable scale ruler divide equal infinity'],
  ['Замки и предупреждения', 'lock key shield fingerprint eye ban alert radiation biohazard skull siren help question info scan'],
  ['Стрелки и переходы', 'arrow chevron corner move redo undo refresh rotate navigation compass expand shrink maximize minimize fold import export download upload share external log-in log-out step- skip repeat shuffle merge split git- link route milestone'],
  ['Фигуры и знаки', 'circle square triangle hexagon octagon diamond plus minus check dot ellipsis grip asterisk slash star sparkle flag bookmark badge award crown target zap'],
].map(([label, words]) => [label, words.split(' ')]);

export const iconSearchTerm = (query) => {
  const q = String(query || '').trim().toLowerCase();
  return WORDS[q] || q;
};

// Groups in the themes' order, "Прочее" last, empty ones dropped.
export function iconGroups(names) {
  const buckets = GROUPS.map(([label]) => ({ label, names: [] }));
  const rest = { label: 'Прочее', names: [] };
  for (const name of names || []) {
    const i = GROUPS.findIndex(([, words]) => words.some((w) => name.includes(w)));
    (i < 0 ? rest : buckets[i]).names.push(name);
  }
  return [...buckets, rest].filter((g) => g.names.length);
}

export function iconPickerVals(names, groups, query, portion) {
  const term = iconSearchTerm(query);
  const all = names || [];
  const found = term ? all.filter((n) => n.includes(term)) : all;
  const shownGroups = (groups || []).map((g) => {
    const items = term ? g.names.filter((n) => n.includes(term)) : g.names;
    const take = term ? items.length : Math.max(6, Math.round((portion * g.names.length) / Math.max(1, all.length)));
    return { label: g.label, names: items.slice(0, take), cut: take < items.length };
  }).filter((g) => g.names.length);
  return { total: all.length, found: found.length, results: found.slice(0, portion), groups: shownGroups, hasMore: found.length > portion,
    cut: shownGroups.some((g) => g.cut) };
}

export const promptKindOf = (p) => (p && p.kind) || 'both';

export function pagePrompts(ai, page) {
  const list = (ai && ai.prompts) || [];
  return page === 'chatprompts' ? list.filter((p) => promptKindOf(p) !== 'summary') : list.filter((p) => ['summary', 'both'].includes(promptKindOf(p)));
}

export function shownDefault(ai) {
  const list = (ai && ai.prompts) || [];
  const id = ai && ai.default_prompt;
  return list.some((p) => p.id === id) ? id : list[0] ? list[0].id : '';
}

export const promptPreview = (body) => String(body || '').split('\n')[0].slice(0, 120);

export function iconTint(color) {
  return /^#[0-9a-f]{6}$/i.test(String(color || '')) ? color + '24' : 'rgba(99,201,245,0.14)';
}
