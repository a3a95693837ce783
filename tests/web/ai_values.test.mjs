// Values of the language-model settings in node: the newest model of a vendor,
// vendor groups and tags of a long list, the chat's limit, balance texts and
// which services count as configured.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageModule } from './pagemods.mjs';

const V = await pageModule('vals.js');
const A = await pageModule('ai-settings-vals.js');

describe('newest suitable model of a vendor', () => {
  const ids = [
    'openai/gpt-4o', 'openai/gpt-4o-mini', 'openai/gpt-5', 'openai/gpt-5-mini', 'openai/gpt-5-pro', 'openai/gpt-5-nano',
    'openai/o3-2025-04-16', 'openai/gpt-5-chat', 'OpenAI/gpt-4.1-mini', 'deepseek/deepseek-r1', 'deepseek/deepseek-chat-v3.1',
    'deepseek/deepseek-v3.2-exp', 'qwen/qwen3-235b-a22b-2507', 'qwen/qwen3-30b-a3b', 'qwen/qwen3-coder', 'google/gemini-2.5-flash',
    'google/gemini-2.5-pro', 'google/gemini-2.5-flash-lite', 'anthropic/claude-opus-4.1', 'anthropic/claude-3.5-haiku',
    'anthropic/claude-haiku-4.5', 'x-ai/grok-4', 'x-ai/grok-4-fast', 'x-ai/grok-code-fast-1',
  ];
  const cases = [
    ['openai', /chat|mini/i, 'openai/gpt-5-mini'],
    ['openai', undefined, 'openai/gpt-5'],
    ['deepseek', /flash|chat/i, 'deepseek/deepseek-chat-v3.1'],
    ['qwen', undefined, 'qwen/qwen3-30b-a3b'],
    ['google', /flash/i, 'google/gemini-2.5-flash'],
    ['anthropic', /haiku/i, 'anthropic/claude-haiku-4.5'],
    ['x-ai', undefined, 'x-ai/grok-4'],
    ['mistralai', undefined, ''],
  ];
  for (const [vendor, prefer, expected] of cases) {
    test(`${vendor} ${prefer || ''}`, () => assert.equal(V.pickLatest(ids, vendor, prefer), expected));
  }
});

describe('vendor groups', () => {
  test('known vendors first, then by size and name; names without a vendor are "Прочие"', () => {
    const groups = V.byVendor(['b/y', 'zeta/1', 'b/z', 'qwen/q', 'plain', 'OpenAI/o', 'meta-llama/l']);
    assert.deepEqual(groups.map((g) => [g.vendor, g.label, g.items.length]), [
      ['openai', 'OpenAI', 1], ['qwen', 'Qwen', 1], ['meta-llama', 'Llama', 1], ['b', 'B', 2], ['', 'Прочие', 1], ['zeta', 'Zeta', 1],
    ]);
  });

  test('a long list gets the filter and the tags; filtering down to 12 removes the tags', () => {
    const names = [];
    for (let i = 0; i < 400; i += 1) names.push(['openai', 'google', 'qwen', 'mistralai'][i % 4] + '/m' + i);
    const list = A.cloudModelList(names, '', '', []);
    assert.equal(list.showFilter, true);
    assert.equal(list.filterLabel, 'Поиск среди 400');
    assert.deepEqual(list.tags.map((t) => t.label + ' ' + t.count), ['Все 400', 'OpenAI 100', 'Google 100', 'Qwen 100', 'Mistral 100']);
    assert.equal(list.cut, true);
    assert.equal(list.groups.reduce((n, g) => n + g.items.length, 0), 200);
    const narrow = A.cloudModelList(names, 'm1', 'google', []);
    assert.ok(narrow.tags.length > 0);
    assert.ok(narrow.groups.every((g) => g.vendor === 'google'));
    const twelve = A.cloudModelList(names, 'openai/m3', '', []);
    assert.equal(twelve.tags.length, 0);
  });

  test('with ten picked the others are locked and the picked stay free', () => {
    const names = Array.from({ length: 14 }, (_, i) => 'openai/m' + i);
    const list = A.cloudModelList(names, '', '', names.slice(0, 10));
    const rows = list.groups.flatMap((g) => g.items);
    assert.deepEqual(rows.filter((r) => r.locked).map((r) => r.name), names.slice(10));
    assert.ok(rows.slice(0, 10).every((r) => r.picked && !r.locked));
  });
});

describe('balance and services', () => {
  test('numbers get two decimals and roubles, texts stay as they came', () => {
    const s = { aiBalanceFor: 'polza', aiBalanceOk: true, aiBalance: '12.5', aiBalanceSpent: '3' };
    assert.equal(A.balanceLine(s, 'polza'), 'На счету 12,50 ₽ · всего потрачено 3,00 ₽. Лимит ключа сервис не отдаёт — он может закончиться раньше.');
    assert.equal(A.balanceLine({ ...s, aiBalance: 'около 5 $', aiBalanceSpent: '' }, 'polza'),
      'На счету около 5 $. Лимит ключа сервис не отдаёт — он может закончиться раньше.');
    assert.equal(A.balanceLine(s, 'proxyapi'), '');
  });

  test('configured services', () => {
    const presets = [
      { id: 'polza', needs_key: true }, { id: 'custom', custom: true }, { id: 'ollama', local: true },
      { id: 'lmstudio', local: true, default_base: 'http://127.0.0.1:1234/v1' },
    ];
    const ai = { presets, provider: 'ollama', keys: [{ provider: 'polza', present: true }], ollama: { reachable: false } };
    assert.deepEqual(A.serviceTags(ai, false, 'polza').map((t) => [t.id, t.open, t.configured, t.working]),
      [['polza', true, true, false], ['custom', false, false, false]]);
    assert.deepEqual(A.serviceTags({ ...ai, base_url: 'http://x/v1' }, true, 'ollama').map((t) => [t.id, t.configured, t.working]),
      [['ollama', false, true], ['lmstudio', true, false]]);
  });
});

describe('job screen values', async () => {
  const J = await pageModule('vals-ai.js');
  test('a summary goes stale past 15 % of its source', () => {
    const lines = (n) => [{ text: '  ' + 'ж'.repeat(n) + ' ' }];
    const summary = { source_chars: 1000 };
    assert.equal(J.summaryStale(summary, lines(1150)), false);
    assert.equal(J.summaryStale(summary, lines(1151)), true);
    assert.equal(J.summaryStale(summary, lines(850)), false);
    assert.equal(J.summaryStale(summary, lines(849)), true);
    assert.equal(J.summaryStale({}, lines(1)), false);
  });

  test('edit results and readiness', () => {
    assert.equal(J.editSummary({ changed: 1, total: 20, skipped: 0 }), 'Изменено 1 реплика из 20');
    assert.equal(J.editSummary({ changed: 3, total: 20, skipped: 0 }), 'Изменено 3 реплики из 20');
    assert.equal(J.editSummary({ changed: 11, total: 20, skipped: 2 }), 'Изменено 11 реплик из 20. Часть текста не далась — 2 кусок оставлен как был');
    const presets = [{ id: 'polza', needs_key: true }, { id: 'custom', needs_key: false }];
    assert.equal(J.aiReady({ provider: 'custom', model: 'm', presets }), true);
    assert.equal(J.aiReady({ provider: 'polza', model: 'm', presets, keys: [] }), false);
    assert.equal(J.aiReady({ provider: 'polza', model: 'm', presets, keys: [{ provider: 'polza', present: true }] }), true);
    assert.equal(J.aiReady({ provider: 'ollama', ollama: { model: '' }, presets }), false);
    assert.equal(J.summaryText({ ai: { summary: { text: ' \n ' } } }), '');
  });
});

describe('setup dialog and the panels\' model list', async () => {
  const J = await pageModule('vals-ai.js');
  const presets = [{ id: 'polza', label: 'Polza', needs_key: true }, { id: 'proxy', label: 'Proxy', needs_key: true },
    { id: 'custom', label: 'Свой адрес', needs_key: false }, { id: 'ollama', label: 'Ollama', local: true }];

  test('the dialog opens on the side the hardware suits and closes only when ready and not downloading', () => {
    const fit = { onbHw: { local_ok: true, gpu: 'RTX 4060', vram_label: '8 ГБ' }, ai: { provider: 'ollama', ollama: { model: 'q' }, presets } };
    const v = J.aiSetupVals(fit);
    assert.deepEqual([v.step, v.where, v.hint, v.canFinish], ['where', 'local', 'Железо потянет локальную модель: RTX 4060, 8 ГБ. Ключ и оплата не нужны.', true]);
    assert.equal(J.aiSetupVals({ ...fit, ollamaPull: { model: 'q', pct: 40 } }).canFinish, false);
    const weak = J.aiSetupVals({ onbHw: { ram_label: '16 ГБ' }, aiSetupStep: 'how', ai: { provider: 'custom', model: 'm', presets } });
    assert.deepEqual([weak.where, weak.steps.map((x) => [x.label, x.done]), weak.canFinish],
      ['cloud', [['Где считать', true], ['Ключ и модель', false]], true]);
    assert.equal(weak.hint, 'Подходящей видеокарты не нашли, 16 ГБ памяти. Локальная модель будет думать долго — проще подключить ключ.');
  });

  test('groups: catalogue, own local models without the catalogued ones, keyed or working cloud services', () => {
    const s = {
      ai: { provider: 'polza', model: 'deepseek/v3', presets, picked: ['qwen/q3'], picked_by: { proxy: [] },
        keys: [{ provider: 'polza', present: true }, { provider: 'proxy', present: true }, { provider: 'custom', present: false }] },
      ollamaCatalog: { items: [{ id: 'qwen3:8b', label: 'Qwen3 8B', installed: true }, { id: 'gemma3:12b', label: 'Gemma', download_label: '8,1 ГБ' }] },
      aiModels: ['qwen3:8b:latest', 'llama3:latest', ...Array.from({ length: 45 }, (_, i) => 'own' + i)], aiModelsFor: 'ollama',
    };
    const groups = J.aiPanelModelGroups(s);
    assert.deepEqual(groups.map((g) => [g.title, g.entries.length]), [['Рекомендуемые модели', 2], ['Ollama', 40], ['Polza', 2], ['Proxy', 0]]);
    assert.deepEqual(groups[0].entries.map((e) => [e.name, e.installed, e.size]), [['qwen3:8b', true, ''], ['gemma3:12b', false, '8,1 ГБ']]);
    assert.equal(groups[1].entries[0].name, 'llama3:latest');
    assert.deepEqual(groups[2].entries.map((e) => [e.name, e.picked]), [['deepseek/v3', true], ['qwen/q3', false]]);
    const local = J.aiPanelModelGroups({ ...s, ai: { ...s.ai, provider: 'ollama', ollama: { model: 'qwen3:8b' } } });
    assert.deepEqual(local.map((g) => g.title), ['Рекомендуемые модели', 'Ollama', 'Polza', 'Proxy']);
    assert.equal(local[0].entries[0].picked, true);
    assert.deepEqual(J.aiPanelModelGroups({ ai: { provider: 'custom', presets } }).map((g) => g.title), ['Свой адрес']);
  });

  test('memory warning and the summary variant', () => {
    assert.equal(J.fitWarning({ checked: true, fits: true }), null);
    assert.equal(J.fitWarning({ checked: false }), null);
    assert.deepEqual(J.fitWarning({ checked: true, fits: false, known: false, need_label: '9,0 ГБ', free_label: '3,5 ГБ', total_label: '8,0 ГБ' }),
      { need: 'Модель просит 9,0 ГБ, свободно 3,5 ГБ из 8,0 ГБ.', estimated: true });
    const ai = { default_prompt: 'b', prompts: [{ id: 'c', title: 'Чат', kind: 'chat' }, { id: 'e', title: 'Правка', kind: 'edit' }, { id: 'a', title: 'А' }, { id: 'b', title: 'Б', kind: 'summary' }] };
    assert.deepEqual([J.summaryVariant(ai, '').title, J.summaryVariant(ai, 'a').title, J.summaryVariant(ai, '').list.map((p) => p.id)], ['Б', 'А', ['a', 'b']]);
    assert.equal(J.summaryVariant({}, '').title, 'Краткое содержание');
  });

  test('where the loaded model lies', () => {
    assert.equal(A.placementLine({ pct: 100, total: 5.2e9, vram: 5.2e9 }), 'Целиком в видеопамяти — 5,2 ГБ');
    assert.ok(A.placementLine({ pct: 62, total: 8e9, vram: 4.96e9 }).startsWith('В видеопамяти только 62% (5,0 ГБ из 8,0 ГБ). Остальное считает процессор'));
    assert.equal(A.placementLine(null), '');
  });
});

describe('prompt pages and the icon picker', async () => {
  const P = await pageModule('prompt-vals.js');
  const { LUCIDE_NAMES } = await pageModule('icons-lucide.js');
  const groups = P.iconGroups(LUCIDE_NAMES);

  test('a Russian word finds its English icons, an English one works directly', () => {
    const folder = P.iconPickerVals(LUCIDE_NAMES, groups, ' Папка ', 240);
    assert.ok(folder.found > 5);
    assert.ok(folder.results.every((n) => n.includes('folder')));
    assert.ok(P.iconPickerVals(LUCIDE_NAMES, groups, 'heart', 240).results.includes('heart'));
    assert.equal(P.iconPickerVals(LUCIDE_NAMES, groups, 'жжжж', 240).found, 0);
  });

  test('groups: narrow themes first, the rest last, every group on the first screen', () => {
    const labels = groups.map((g) => g.label);
    assert.equal(labels[0], 'Время');
    assert.equal(labels.at(-1), 'Прочее');
    assert.ok(groups.find((g) => g.label === 'Время').names.includes('clock'));
    // "cloud-sun" is weather before it is a device's cloud.
    assert.ok(groups.find((g) => g.label === 'Погода и природа').names.includes('cloud-sun'));
    const first = P.iconPickerVals(LUCIDE_NAMES, groups, '', 240);
    assert.ok(first.groups.find((g) => g.label === 'Медиа').names.length >= 6);
    assert.equal(first.results.length, 240);
    assert.equal(first.hasMore, true);
    const all = P.iconPickerVals(LUCIDE_NAMES, groups, '', LUCIDE_NAMES.length);
    assert.equal(all.hasMore, false);
  });

  test('the prompts of each page and the default star', () => {
    const ai = { default_prompt: 'gone', prompts: [{ id: 'a', kind: 'summary' }, { id: 'b' }, { id: 'c', kind: 'chat' }, { id: 'd', kind: 'edit' }] };
    assert.deepEqual(P.pagePrompts(ai, 'prompts').map((p) => p.id), ['a', 'b']);
    assert.deepEqual(P.pagePrompts(ai, 'chatprompts').map((p) => p.id), ['b', 'c', 'd']);
    assert.equal(P.shownDefault(ai), 'a');
    assert.equal(P.shownDefault({ ...ai, default_prompt: 'c' }), 'c');
    assert.equal(P.iconTint('#63c9f5'), '#63c9f524');
    assert.equal(P.iconTint('red'), 'rgba(99,201,245,0.14)');
  });
});
