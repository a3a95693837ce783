// The first-run wizard: the first screen with the functions and the speech
// model, one step per chosen function, and the closing step with a speed test.
// Navigation and writes are the main component's actions.
import { html, Icon, hov, comboKeys, AppMark, plural } from '../util.js';
import { C, F, R, FONT, Z, HOVER_ROW, btn, btnHover, checkbox, stepDot, pop, opt, segmentBar, segment, micPicker, ringDash, meterPct } from '../ds.js';
import {
  onbPath, onbCurrent, ONB_STEPS, onbModelEntry, asrPitch, SPEED_TIPS, isRecommendedModel, shortModelName, onbMissingMb, mbLabel,
  onbBadge, DICT_MODE_HINTS, aiHint, wizardCallRule, benchVals, benchTime, benchTimes,
} from '../vals-settings.js';
import { componentsReady, componentFailure } from '../vals-components.js';
import { benchTable } from './settings.js';

const FEATURES = [
  { key: 'transcribe', title: 'Расшифровка', text: 'файлы, ссылки и записи в текст', icon: 'i-text', locked: true },
  { key: 'dict', title: 'Диктовка', text: 'текст по горячей клавише', icon: 'i-keyboard' },
  { key: 'calls', title: 'Ассистент звонков', text: 'пишет и расшифровывает созвоны', icon: 'i-videocam' },
];

const h1 = (t) => html`<h2 style=${{ margin: 0, fontFamily: FONT.display, fontWeight: 700, letterSpacing: FONT.displayTracking, color: C.text, ...F.title }}>${t}</h2>`;
const leadLine = (t) => html`<div style=${{ color: C.muted, ...F.lead }}>${t}</div>`;
const caption = (t) => html`<div style=${{ color: C.dim, ...F.tiny, fontWeight: 600, letterSpacing: '.04em', textTransform: 'uppercase' }}>${t}</div>`;

function ring(pct, size = 18) {
  return html`<svg width=${size} height=${size} viewBox="0 0 22 22" aria-hidden="true" style=${{ transform: 'rotate(-90deg)', flex: 'none' }}>
    <circle cx="11" cy="11" r="9.5" fill="none" stroke=${C.white(0.14)} stroke-width="2.5" />
    <circle cx="11" cy="11" r="9.5" fill="none" stroke=${C.cyan(0.9)} stroke-width="2.5" stroke-linecap="round" stroke-dasharray=${ringDash(pct)} /></svg>`;
}

function gauge(speed) {
  if (!speed) return null;
  return html`<span title=${SPEED_TIPS[speed]} style=${{ display: 'inline-flex', gap: 2, alignItems: 'flex-end' }}>
    ${[1, 2, 3].map((i) => html`<span key=${i} style=${{ width: 4, height: 4 + i * 3, borderRadius: 2, background: i <= speed ? C.cyan(0.85) : C.white(0.15) }}></span>`)}</span>`;
}

function vendorLogo(entry, size = 22) {
  if (!entry || !entry.vendor) return html`<span style=${{ width: size, height: size, flex: 'none' }}></span>`;
  return html`<img src=${'./logos/' + entry.vendor + '.svg'} alt="" width=${size} height=${size} style=${{ flex: 'none', borderRadius: 5 }} />`;
}

function primary(text, onClick, extra = {}) {
  return html`<button class="ui-button" onClick=${onClick} ...${hov(btnHover('primary'))} data-primary style=${{ ...btn('primary'), ...extra }}>${text}</button>`;
}

function quiet(text, onClick) {
  return html`<button class="ui-button" onClick=${onClick} ...${hov(btnHover('quiet'))} style=${btn('quiet')}>${text}</button>`;
}

function header(app, s, path, cur) {
  const idx = path.indexOf(cur);
  const badge = onbBadge(s);
  return html`<div style=${{ display: 'flex', alignItems: 'center', gap: 10, paddingBottom: 18 }}>
    ${path.map((step, i) => {
      const state = i < idx ? 'done' : i === idx ? 'active' : 'todo';
      return html`<button key=${step} class="ui-button" disabled=${state !== 'done'} onClick=${state === 'done' ? () => app.onbGo(step) : undefined}
        style=${{ display: 'inline-flex', alignItems: 'center', gap: 6, cursor: state === 'done' ? 'pointer' : 'default', color: state === 'todo' ? C.dim : C.text2, ...F.small }}>
        <span style=${stepDot(state)}>${state === 'done' ? html`<${Icon} id="i-check" size=${13} />` : i + 1}</span>${ONB_STEPS[step]}</button>`;
    })}
    <span style=${{ flex: 1 }}></span>
    ${badge ? html`<button class="ui-button" title=${badge.tip} data-badge=${badge.kind} onClick=${badge.kind === 'retry' ? app.onbRetry : undefined}
      style=${{ display: 'inline-flex', alignItems: 'center', gap: 6, padding: '6px 10px', borderRadius: R.pill, background: C.control,
        color: badge.kind === 'retry' ? C.badText : C.text3, ...F.tiny }}>
      ${badge.kind === 'retry' || badge.kind === 'waiting' ? html`<${Icon} id="i-rotate" size=${13} />` : ring(badge.pct, 14)}${badge.label}</button>` : null}</div>`;
}

function modelField(app, s) {
  const entry = onbModelEntry(s);
  const models = Array.isArray(s.backendModels) ? s.backendModels : [];
  const ordered = [...models.filter((m) => isRecommendedModel(m.repo)), ...models.filter((m) => !isRecommendedModel(m.repo))];
  const pitch = asrPitch(entry);
  return html`<div style=${{ position: 'relative' }}>
    <div class="ui-button" role="button" tabIndex="0" onClick=${(e) => { e.stopPropagation(); app.onbToggleAsrPop(); }}
      style=${{ display: 'flex', alignItems: 'center', gap: 10, padding: '10px 12px', borderRadius: R.ctl, background: C.control2, cursor: s.onbDlStarted ? 'default' : 'pointer' }}>
      ${vendorLogo(entry)}<span style=${{ flex: 1, color: C.text2, ...F.body }}>${entry ? shortModelName(entry) : 'Модель распознавания'}</span>
      ${gauge(pitch.speed)}<span style=${{ color: C.dim, ...F.small }}>${entry && entry.size_mb ? entry.size_mb + ' МБ' : ''}</span>
      ${s.onbDlStarted ? null : html`<${Icon} id="i-chevd" size=${14} />`}</div>
    <div style=${pop(!!s.onbAsrPop, { maxHeight: 260 })}>
      ${ordered.map((m) => {
        const p = asrPitch(m);
        return html`<div key=${m.repo} style=${opt(entry && m.repo === entry.repo)} ...${hov(HOVER_ROW)} onClick=${(e) => { e.stopPropagation(); app.onbPickModel(m.repo); }}>
          ${vendorLogo(m, 18)}<span style=${{ flex: 1, display: 'flex', flexDirection: 'column' }}>
            <span>${shortModelName(m)}${isRecommendedModel(m.repo) ? html` <span style=${{ color: C.accentText, fontSize: 11 }}>рекомендуем</span>` : null}</span>
            ${p.note ? html`<span style=${{ color: C.dim, fontSize: 12 }}>${p.note}</span>` : null}</span>
          ${gauge(p.speed)}<span style=${{ color: C.dim, fontSize: 12, minWidth: 60, textAlign: 'right' }}>${m.downloaded ? 'уже стоит' : (m.size_mb || 0) + ' МБ'}</span></div>`;
      })}</div></div>`;
}

function featureRow(app, s, f) {
  const on = f.locked ? true : !!(s.onbFeatures || {})[f.key];
  return html`<div key=${f.key} class="ui-button" role="checkbox" aria-checked=${on ? 'true' : 'false'} tabIndex="0" data-feature=${f.key}
    onClick=${() => app.onbToggleFeature(f.key)} ...${hov(HOVER_ROW)}
    style=${{ display: 'flex', alignItems: 'center', gap: 12, padding: '12px 14px', borderRadius: R.ctl, background: 'var(--hb, transparent)', cursor: 'pointer' }}>
    <span style=${{ color: on ? C.accentText : C.muted }}><${Icon} id=${f.icon} size=${20} /></span>
    <span style=${{ flex: 1, display: 'flex', flexDirection: 'column' }}><span style=${{ color: C.text, ...F.body, fontWeight: 500 }}>${f.title}</span>
      ${f.text ? html`<span style=${{ color: C.dim, ...F.small }}>${f.text}</span>` : null}</span>
    <span style=${{ ...checkbox(on), opacity: f.locked ? 0.6 : 1 }}>${on ? html`<${Icon} id="i-check" size=${13} />` : null}</span></div>`;
}

function stepFeatures(app, s) {
  const entry = onbModelEntry(s);
  const st = s.componentsStatus || {};
  const missing = !st.asr || !st.diar || !st.ffmpeg || !st.ytdlp;
  const mb = onbMissingMb(st, entry);
  const label = !s.onbDlStarted && missing ? (mb > 0 ? 'Скачать · ' + mbLabel(mb) : 'Скачать всё') : 'Дальше';
  const returning = !!(s.onboarding && s.onboarding.returning);
  return html`${h1('Что настроить')}
    ${leadLine(returning ? 'Отметьте нужное — настроенное останется как есть.' : 'Отметьте нужное — остальное можно включить позже.')}
    <div style=${{ display: 'flex', flexDirection: 'column', gap: 2, padding: 8, borderRadius: R.card, background: C.card }}>
      ${FEATURES.map((f) => featureRow(app, s, f))}
      <div style=${{ padding: '8px 14px 6px', display: 'flex', flexDirection: 'column', gap: 6 }}>${caption('Модель расшифровки')}${modelField(app, s)}</div></div>
    <div style=${{ padding: 8, borderRadius: R.card, background: C.card }}>
      ${featureRow(app, s, { key: 'ai', title: 'AI-обработка текста', icon: 'i-sparkle' })}
      <div style=${{ color: C.dim, ...F.small, padding: '0 14px 8px 46px' }}>Локальная или облачная нейросеть для встроенной саммаризации и обработки текста</div></div>
    <div style=${{ display: 'flex', justifyContent: 'flex-end', paddingTop: 4 }}>
      ${primary(label, () => {
        if (!s.onbDlStarted && missing) app.onbStartDownloads();
        app.onbNext();
      })}</div>`;
}

function micChooser(app, s) {
  const devices = s.onbMicDevices || [];
  const picked = devices.find((d) => d.id === s.onbMicPicked) || devices.find((d) => d.default) || null;
  return micPicker({
    state: s.onbMicDevices == null ? 'loading' : devices.length ? 'ready' : 'none',
    label: picked ? picked.name : devices.length ? 'Микрофон системы' : 'Микрофон не найден',
    open: !!s.onbMicPop,
    onToggle: (e) => { e.stopPropagation(); app.onbToggleMicPop(); },
    devices: devices.map((d) => ({ id: d.id, name: d.name, picked: picked && d.id === picked.id, isDefault: !!d.default, onClick: () => app.pickMic(d.id) })),
    defaultLabel: 'по умолчанию',
    showLevel: true,
    levelPct: meterPct(s.onbMicLevel),
    stateText: s.onbMicListError || s.onbMicError || (s.onbMicHeard ? 'Слышно — микрофон работает' : 'Скажите что-нибудь — полоска должна дёрнуться'),
    stateBad: !!(s.onbMicListError || s.onbMicError),
  });
}

function keyCaps(combo) {
  return html`<span style=${{ display: 'inline-flex', gap: 4, flexWrap: 'wrap' }}>${comboKeys(combo).map((k, i) => html`<kbd key=${i}
    style=${{ padding: '3px 8px', borderRadius: 6, background: C.control2, border: `1px solid ${C.white(0.14)}`, color: C.text, fontFamily: FONT.text, ...F.small }}>${k}</kbd>`)}</span>`;
}

function twoColumns(left, right) {
  return html`<div style=${{ display: 'flex', gap: 24, alignItems: 'stretch', flexWrap: 'wrap' }}>
    <div style=${{ flex: '1 1 320px', display: 'flex', flexDirection: 'column', gap: 16, minWidth: 0 }}>${left}</div>
    <div style=${{ flex: '1 1 260px', minWidth: 0, display: 'flex', alignItems: 'center', justifyContent: 'center', borderRadius: R.card, background: C.sunken, padding: 20 }}>${right}</div></div>`;
}

function stepButtons(app, nextLabel = 'Дальше') {
  return html`<div style=${{ display: 'flex', justifyContent: 'space-between', paddingTop: 4 }}>${quiet('Мне это не нужно', app.onbSkipStep)}${primary(nextLabel, app.onbNext)}</div>`;
}

function stepDict(app, s) {
  const mode = ['toggle', 'hold', 'hybrid'].includes(s.dictationMode) ? s.dictationMode : 'hybrid';
  const catching = s.dictationCapture === 'dictate';
  const failure = (s.dictationFailures || {}).dictate;
  const left = html`
    <div style=${{ display: 'flex', flexDirection: 'column', gap: 6 }}>${caption('Горячая клавиша')}
      <div style=${{ display: 'flex', alignItems: 'center', gap: 10 }}>
        ${catching ? html`<span style=${{ color: C.accentText, ...F.body }}>Клавиша или комбинация…</span>` : keyCaps(s.dictationHotkey)}
        <button class="ui-button" onClick=${() => (catching ? app.cancelHotkeyCapture() : app.startHotkeyCapture('dictate'))}
          style=${{ color: C.accentText, ...F.small, textDecoration: 'underline' }}>Изменить</button></div>
      ${failure ? html`<div style=${{ color: C.badText, ...F.small }}>${app.hotkeyFailureText(failure)}</div>` : null}</div>
    <div style=${{ display: 'flex', flexDirection: 'column', gap: 6 }}>${caption('Как держать')}
      <div style=${{ ...segmentBar, display: 'flex' }}>${[['toggle', 'Нажатием'], ['hold', 'Удержанием'], ['hybrid', 'Оба способа']].map(([k, t]) =>
        html`<button key=${k} class="ui-button" onClick=${() => app.setDictationMode(k)} ...${hov(HOVER_ROW)} style=${{ ...segment(mode === k), flex: 1, justifyContent: 'center' }}>${t}</button>`)}</div>
      <div style=${{ color: C.dim, ...F.small }}>${DICT_MODE_HINTS[mode]}</div></div>
    ${s.onbFeatures && s.onbFeatures.dict ? html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 6 }}>${caption('Микрофон')}${micChooser(app, s)}</div>` : null}`;
  const right = html`<div style=${{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 14 }}>
    <div class="onb-key" style=${{ padding: '18px 26px', borderRadius: 14, background: C.control2, border: `1px solid ${C.white(0.18)}`,
      boxShadow: `0 4px 0 ${C.white(0.1)}`, color: C.text, fontFamily: FONT.display, ...F.lead }}>${keyCaps(s.dictationHotkey)}</div>
    <span data-dict-preview style=${{ display: 'inline-flex', alignItems: 'center', gap: 6, color: C.muted, ...F.small }}>
      <span style=${{ width: 8, height: 8, borderRadius: '50%', background: C.white(0.3) }}></span>после настройки эта клавиша начнёт запись</span>
    <span style=${{ color: C.dim, ...F.tiny }}>${{ toggle: 'нажали — пишет', hold: 'держите — пишет', hybrid: 'держите или нажмите' }[mode]}</span></div>`;
  return html`${h1('Диктовка')}${leadLine('Текст встанет там, где стоит курсор — в любом приложении.')}${twoColumns(left, right)}${stepButtons(app)}`;
}

function callApps(s) {
  const groups = new Map();
  for (const a of s.callsKnownApps || []) {
    if (!a || !a.exe) continue;
    const title = a.title || a.exe;
    if (!groups.has(title)) groups.set(title, { title, exes: [], rules: [], on: false, icon: (s.appIcons || {})[a.exe], exe: a.exe });
    const g = groups.get(title);
    g.exes.push(a.exe);
    g.rules.push(a.rule || 'ask');
    if (a.on !== false && a.rule !== 'off') g.on = true;
  }
  return [...groups.values()];
}

function stepCalls(app, s) {
  const apps = callApps(s);
  const ticked = apps.filter((a) => a.on);
  const rule = wizardCallRule(s.onbCallRule, ticked.flatMap((a) => a.rules), s.callsTrigger);
  const rules = [['ask', 'Спрашивать'], ['audio', 'Только звук'], ...(s.callsVideoRules ? [['video', 'Звук и видео']] : [])];
  const noneTicked = s.onbCallAppsTried && ticked.length === 0;
  const left = html`
    <div style=${{ display: 'flex', flexDirection: 'column', gap: 6 }}>${caption('Когда начался созвон')}
      <div style=${{ ...segmentBar, display: 'flex' }}>${rules.map(([k, t]) => html`<button key=${k} class="ui-button" onClick=${() => app.onbSetCallRule(k)}
        ...${hov(HOVER_ROW)} style=${{ ...segment(rule === k), flex: 1, justifyContent: 'center' }}>${t}</button>`)}</div></div>
    ${s.onbFeatures && !s.onbFeatures.dict ? html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 6 }}>${caption('Микрофон')}${micChooser(app, s)}</div>` : null}
    <div style=${{ display: 'flex', flexDirection: 'column', gap: 6, position: 'relative' }}>${caption('Программы для звонков')}
      <div class="ui-button" role="button" tabIndex="0" onClick=${(e) => { e.stopPropagation(); app.onbToggleCallAppsPop(); }}
        style=${{ display: 'flex', alignItems: 'center', gap: 8, padding: '10px 12px', borderRadius: R.ctl, background: C.control2,
          boxShadow: noneTicked ? `inset 0 0 0 1px ${C.badLine}` : 'none', color: C.text2, ...F.body, cursor: 'pointer' }}>
        <span style=${{ flex: 1, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>${ticked.length ? ticked.map((a) => a.title).join(', ') : 'Ничего не выбрано'}</span>
        <${Icon} id="i-chevd" size=${14} /></div>
      <div style=${pop(!!s.onbCallAppsPop, { top: 'calc(100% + 4px)', maxHeight: 240 })}>
        ${apps.map((a) => html`<div key=${a.title} style=${opt(false)} ...${hov(HOVER_ROW)} onClick=${(e) => { e.stopPropagation(); app.onbToggleCallApp(a.exes, a.on, rule || 'ask'); }}>
          <${AppMark} icon=${a.icon} exe=${a.exe} letter=${a.title} size=${18} /><span style=${{ flex: 1 }}>${a.title}</span>
          <span style=${checkbox(a.on)}>${a.on ? html`<${Icon} id="i-check" size=${12} />` : null}</span></div>`)}
        ${app.openCallsPicker ? html`<div style=${opt(false)} ...${hov(HOVER_ROW)} onClick=${(e) => { e.stopPropagation(); app.openCallsPicker(); }}>
          <${Icon} id="i-plus" size=${15} />Добавить свою</div>` : null}</div>
      ${noneTicked ? html`<div style=${{ color: C.badText, ...F.small }}>Выберите хотя бы одну — иначе записывать нечего.</div>` : null}</div>`;
  const asking = !rule || rule === 'ask';
  const right = html`<div style=${{ width: '100%', maxWidth: 300, borderRadius: 12, background: C.window, border: `1px solid ${C.line}`, padding: 12, display: 'flex', flexDirection: 'column', gap: 10 }}>
    <div style=${{ display: 'flex', gap: 6 }}>${[0, 1, 2].map((i) => html`<span key=${i} style=${{ width: 8, height: 8, borderRadius: '50%', background: C.white(0.2) }}></span>`)}</div>
    <div style=${{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 6 }}>${[0, 1, 2, 3].map((i) => html`<span key=${i} style=${{ height: 46, borderRadius: 8, background: C.white(0.06) }}></span>`)}</div>
    <div style=${{ borderRadius: 12, background: C.pop, padding: '10px 12px', display: 'flex', flexDirection: 'column', gap: 8 }}>
      ${asking ? html`<div style=${{ color: C.text, ...F.small }}>Похоже, идёт созвон</div><div style=${{ color: C.muted, ...F.tiny }}>Записать?</div>
        <div style=${{ display: 'flex', gap: 4, flexWrap: 'wrap' }}>${[...(s.callsVideoRules ? ['Звук и видео'] : []), 'Только звук', 'Не писать'].map((t) => html`<span key=${t}
          style=${{ padding: '4px 8px', borderRadius: R.pill, background: C.control2, color: C.text3, ...F.micro }}>${t}</span>`)}</div>`
        : html`<div style=${{ display: 'flex', alignItems: 'center', gap: 6, color: C.text, ...F.small }}><span style=${{ width: 8, height: 8, borderRadius: '50%', background: C.bad }}></span>Идёт запись</div>`}</div></div>`;
  return html`${h1('Ассистент звонков')}${leadLine('Сам замечает созвон, записывает и расшифровывает его.')}${twoColumns(left, right)}${stepButtons(app)}`;
}

function stepAi(app, s) {
  const hw = s.onbHw || {};
  const where = s.onbAiWhere || (hw.local_ok ? 'local' : 'cloud');
  const cards = [['local', 'Локально', 'i-chip'], ['cloud', 'В облаке', 'i-cloud']];
  const block = where === 'local' ? app.renderAiLocalBlock : app.renderAiCloudBlock;
  return html`${h1('AI-обработка текста')}${leadLine('Где будет работать нейросеть — здесь или в облаке.')}
    <div style=${{ display: 'flex', gap: 10 }}>${cards.map(([k, t, icon]) => html`<button key=${k} class="ui-button" onClick=${() => app.onbPickAiWhere(k)}
      ...${hov(HOVER_ROW)} style=${{ flex: 1, display: 'flex', alignItems: 'center', gap: 10, padding: '16px 18px', borderRadius: R.card,
        background: where === k ? C.sel : `var(--hb, ${C.card})`, color: where === k ? C.text : C.text3, ...F.body, fontWeight: 500 }}>
      <${Icon} id=${icon} size=${20} />${t}</button>`)}</div>
    ${where === 'local' ? html`<div style=${{ color: hw.local_ok ? C.okText : C.warn, ...F.small }}>${aiHint(hw)}</div>` : null}
    ${block ? block(s) : null}
    ${stepButtons(app)}`;
}

function benchCard(app, s) {
  const v = benchVals(s);
  const started = !!s.onbBenchStarted;
  const measured = v.rows.filter((r) => r.measured);
  const shown = started && !v.running ? measured.find((r) => r.active) || measured[0] : null;
  const title = shown ? 'Час записи — за ' + benchTime(60 / shown.x) : 'Проверить железо?';
  const line = shown ? shown.name + ', в ' + plural(benchTimes(shown.x), 'раз', 'раза', 'раз') + ' быстрее, чем слушать.' : 'Замерим, за сколько этот компьютер расшифрует час записи.';
  const rows = v.rows.filter((r) => (s.backendModels || []).some((m) => m.repo === r.repo && m.downloaded));
  return html`<div data-bench-card style=${{ display: 'flex', flexDirection: 'column', gap: 10, padding: '16px 18px', borderRadius: R.card, background: C.card }}>
    <div style=${{ display: 'flex', alignItems: 'center', gap: 12 }}>
      <span style=${{ color: C.accentText }}><${Icon} id="i-gauge" size=${22} /></span>
      <div style=${{ flex: 1, display: 'flex', flexDirection: 'column' }}><span style=${{ color: C.text, ...F.body, fontWeight: 500 }}>${title}</span>
        <span style=${{ color: C.dim, ...F.small }}>${v.repos.length ? line : 'Замер станет доступен, когда скачается модель распознавания.'}</span></div>
      ${v.repos.length ? (v.running ? html`<button class="ui-button" onClick=${app.benchCancel} style=${btn('ghost', { size: 'sm' })}>Остановить</button>`
        : html`<button class="ui-button" onClick=${() => app.onbBenchStart(v.repos)} ...${hov(btnHover('ghost'))} style=${btn('ghost', { size: 'sm' })}>${shown ? 'Ещё раз' : 'Проверить'}</button>`) : null}</div>
    ${started && rows.length ? html`${benchTable(app, v, rows)}
      ${v.running ? html`<div style=${{ color: C.text3, ...F.small }}>${v.progressLabel}</div>` : null}
      ${v.error ? html`<div style=${{ color: C.badText, ...F.small }}>${v.error}</div>` : null}` : null}</div>`;
}

// The finish stands at the foot of the card: the failure box that comes and
// goes above it, or a bench's table, never moves it under the pointer.
function stepDone(app, s) {
  const ready = componentsReady(s.componentsStatus);
  const failure = ready ? null : componentFailure(s);
  const title = ready ? 'Всё готово' : failure ? 'Модели не скачались' : 'Почти готово';
  const text = ready ? 'Перетащите файл в окно — он станет текстом.' : failure ? failure.sentence : 'Модели докачиваются — работать можно уже сейчас.';
  return html`${h1(title)}${leadLine(text)}
    ${failure ? html`<div data-error style=${{ display: 'flex', alignItems: 'center', gap: 12, padding: '12px 14px', borderRadius: R.ctl,
      background: C.badSoft, color: C.text2, ...F.small }}><span style=${{ flex: 1, minWidth: 0, overflowWrap: 'anywhere' }}>${failure.byHand}</span>
      <button class="ui-button" onClick=${app.onbRetry} style=${{ ...btn('ghost', { size: 'sm' }), flexShrink: 0 }}>Попробовать снова</button></div>` : null}
    ${benchCard(app, s)}
    <div style=${{ display: 'flex', justifyContent: 'flex-end', paddingTop: 4, marginTop: 'auto' }}>${primary('Завершить настройку', app.onbFinish)}</div>`;
}

export function renderOnboarding(app, v) {
  const s = app.state;
  if (!s.onboardingOpen) return null;
  const path = onbPath(s.onbFeatures);
  const cur = onbCurrent(s.onbStep, path);
  const body = cur === 'features' ? stepFeatures(app, s)
    : cur === 'dict' ? stepDict(app, s)
      : cur === 'calls' ? stepCalls(app, s)
        : cur === 'ai' ? stepAi(app, s) : stepDone(app, s);
  void v;
  return html`<div data-onboarding style=${{ position: 'absolute', inset: 0, zIndex: Z.onboarding, display: 'flex', alignItems: 'center', justifyContent: 'center',
    background: C.shade(0.55), backdropFilter: 'blur(10px)', WebkitBackdropFilter: 'blur(10px)' }}>
    <div role="dialog" aria-modal="true" aria-label="Настройка приложения" data-step=${cur}
      style=${{ width: 'min(830px, 100%)', height: 'min(640px, 100%)', boxSizing: 'border-box', borderRadius: R.panel, background: C.modal,
        border: `1px solid ${C.hoverUp}`, boxShadow: C.popShadow, padding: '26px 30px', overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: 16 }}>
      ${cur === 'features' ? null : header(app, s, path, cur)}${body}</div></div>`;
}
