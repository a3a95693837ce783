// The settings screen: page menu with search, the panel, and the pages of the
// general, transcription, speaker, compression, integration, folder-watch,
// advanced, storage and speed settings. Pages built elsewhere register a drawer
// in SETTINGS_PAGE_DRAWERS; a page without one shows only its heading.
import { html, Icon, hov, AppMark } from '../util.js';
import {
  C, F, R, H, FONT, HOVER_ROW, btn, btnHover, toggle, pillGroup, groupHead, label, desc, mainBtn, linkBtn, pickBtn, input,
  selectField, rangeRow, note, progressTrack, ringDash, RING_LEN,
} from '../ds.js';
import {
  settingsPagesHere, settingsMenuGroups, currentSettingsPage, settingsFound, NO_RESULT_TEXT, AI_PAGES, storageVals, benchVals,
  shortModelName, notionSaveDisabled, webhookTestDisabled,
} from '../vals-settings.js';

export const SETTINGS_PAGE_DRAWERS = {};

const row = (children, extra = {}) => html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 8, padding: '14px 0',
  borderBottom: `1px solid ${C.lineSoft}`, ...extra }}>${children}</div>`;

const switchRow = ({ title, text, on, onClick, id, highlight, icon }) => html`<div id=${id} data-row=${title} style=${{ display: 'flex', alignItems: 'center', gap: 12,
  padding: '14px 0', borderRadius: R.chip, borderBottom: `1px solid ${C.lineSoft}`,
  outline: highlight ? `2px solid ${C.cyan(0.85)}` : 'none', outlineOffset: 6 }}>
  ${icon || null}
  <div style=${{ flex: 1, display: 'flex', flexDirection: 'column', gap: 2, minWidth: 0 }}>${label(title)}${text ? desc(text) : null}</div>
  ${toggle({ on, label: '', onClick })}</div>`;

// `extra.onCommit` runs when the typed value is done: on leaving the field or on Enter.
const fieldRow = (value, placeholder, onInput, extra = {}) => html`<input class="ui-input" type="text" value=${value}
  placeholder=${placeholder} onInput=${onInput} aria-label=${extra.aria || placeholder}
  onBlur=${extra.onCommit} onKeyDown=${extra.onCommit && ((e) => { if (e.key === 'Enter') extra.onCommit(e); })}
  style=${input({ flex: 1, minWidth: 0, height: H.field, boxSizing: 'border-box', ...extra.style })} />`;

const folderField = (value, placeholder, onInput, onPick, onCommit) => html`<div style=${{ display: 'flex', gap: 8, alignItems: 'center' }}>
  ${fieldRow(value, placeholder, onInput, { onCommit })}${pickBtn('Выбрать', onPick, { icon: 'i-folder' })}</div>`;

function Spinner({ size = 16 }) {
  return html`<span class="ui-spin" style=${{ display: 'inline-flex', animation: 'ui-spin 1s linear infinite' }}><${Icon} id="i-spinner" size=${size} /></span>`;
}

function ring(pct, size = 20) {
  return html`<svg width=${size} height=${size} viewBox="0 0 22 22" aria-hidden="true" style=${{ flex: 'none', transform: 'rotate(-90deg)' }}>
    <circle cx="11" cy="11" r="9.5" fill="none" stroke=${C.white(0.12)} stroke-width="2.5" />
    <circle cx="11" cy="11" r="9.5" fill="none" stroke=${C.cyan(0.9)} stroke-width="2.5" stroke-linecap="round"
      stroke-dasharray=${ringDash(pct)} style=${{ strokeDashoffset: 0, transition: 'stroke-dasharray .2s' }} /></svg>`;
}
void RING_LEN;

// --- pages ---------------------------------------------------------------------------

function pageGeneral(app, s) {
  const mode = s.destMode;
  const updateLabel = {
    idle: 'Проверить обновления', checking: 'Проверяю…', available: 'Скачать v' + (s.updateVersion || ''),
    downloading: 'Скачивается…', ready: 'Перезапустить и установить',
  }[s.updateStage] || 'Проверить обновления';
  const updateBusy = s.updateStage === 'checking' || s.updateStage === 'downloading';
  const newer = (s.updateStage === 'available' || s.updateStage === 'downloading') && s.updateVersion;
  const platform = s.platform || {};
  return html`
    ${row(html`${label('Куда класть файл расшифровки')}
      ${desc('Копия всегда хранится в приложении — её правки в окне сохраняются сами. Здесь выбирается, класть ли рядом ещё одну.')}
      ${pillGroup([
        { key: 'app', label: 'Только в приложении', on: mode === 'app', onClick: app.selectDestApp },
        { key: 'near', label: 'Рядом с исходником', on: mode === 'near', onClick: app.selectDestNear },
        { key: 'folder', label: 'В свою папку', on: mode === 'folder', onClick: app.selectDestFolder },
      ])}
      ${mode === 'folder' ? folderField(s.destFolder, 'Папка не выбрана', app.onDestFolderChange, app.pickDestFolder) : null}
      ${mode !== 'app' ? html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 6, marginTop: 6 }}>
        ${label('Имя файла')}${fieldRow(s.namingTemplate, '{date} · {name}', app.onNamingChange, { aria: 'Имя файла' })}
        ${desc('Шаблон: {date} дата, {time} время, {name} имя исходника.')}</div>` : null}`)}
    ${switchRow({ title: 'Перемещать исходник в корзину после обработки', on: s.deleteSourceAfterSuccess, onClick: app.toggleDeleteSource })}
    ${switchRow({ id: 'settings-row-autostart', title: 'Автозапуск при входе в систему', on: s.autostart, onClick: app.toggleAutostart, highlight: s.highlight === 'autostart' })}
    ${s.autostart ? switchRow({ title: 'Запускать свёрнутым', on: s.autostartMinimized, onClick: app.toggleAutostartMinimized }) : null}
    ${platform.contextMenu ? switchRow({ title: 'Быстрые действия в файловом менеджере', text: 'ПКМ по видео/аудио → «Вельмора»: транскрибировать или сжать в 480/720/1080p.', on: s.explorerMenu, onClick: app.toggleExplorer }) : null}
    ${switchRow({ title: 'Анимация фона', text: 'Живое северное сияние за окном. Выключите — останется спокойный неподвижный градиент.', on: s.bgAnimated !== false, onClick: app.toggleBgAnimated })}
    ${row(html`<div style=${{ display: 'flex', alignItems: 'center', gap: 12, flexWrap: 'wrap' }}>
      <div style=${{ flex: 1, display: 'flex', flexDirection: 'column', gap: 2 }}>${label('Версия приложения')}
        <button class="ui-button" onClick=${app.togglePatchnotes} style=${{ color: C.muted, ...F.small, textAlign: 'left' }}>
          ${s.appVersion ? 'v' + s.appVersion : ''}${newer ? ' → v' + s.updateVersion : ''}</button></div>
      <button class="ui-button" disabled=${updateBusy} onClick=${app.checkUpdate} ...${hov(btnHover('ghost'))}
        style=${btn('ghost', { size: 'sm', disabled: updateBusy })}>${updateLabel}</button></div>`)}
    ${switchRow({ title: 'Обновляться автоматически', on: s.autoInstall, onClick: app.toggleAutoInstall })}`;
}

function modelBlock(app, s, m) {
  const text = String(m.label || m.repo || '');
  const i = text.indexOf(' — ');
  const caption = i >= 0 ? text.slice(i + 3) : '';
  const downloading = s.modelDownloading === m.repo;
  const anyDownloading = !!s.modelDownloading;
  const active = m.active && m.downloaded;
  return html`<div key=${m.repo} title=${m.repo} style=${{ display: 'flex', alignItems: 'center', gap: 12, padding: '12px 14px', borderRadius: R.ctl,
    background: active ? C.selSoft : C.card }}>
    <div style=${{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 2 }}>
      <div style=${{ display: 'flex', alignItems: 'center', gap: 8 }}>${label(shortModelName(m))}
        ${active ? html`<span style=${{ fontSize: 11, padding: '2px 8px', borderRadius: R.chip, background: C.sel, color: C.accentText }}>активна</span>` : null}</div>
      ${caption ? desc(caption.charAt(0).toUpperCase() + caption.slice(1)) : null}</div>
    ${downloading ? html`<span style=${{ display: 'inline-flex', alignItems: 'center', gap: 6, color: C.text3, ...F.small }}>${ring(s.modelDownloadProgress)}${Math.round(s.modelDownloadProgress || 0)}%</span>` : null}
    ${m.downloaded && !m.active && !anyDownloading ? html`${pickBtn('Сделать активной', () => app.activateModel(m.repo))}${pickBtn('Удалить', () => app.deleteModel(m.repo))}` : null}
    ${!m.downloaded && !anyDownloading ? pickBtn('Скачать', () => app.downloadModel(m.repo), { icon: 'i-download' }) : null}
  </div>`;
}

function pageTranscription(app, s) {
  const models = Array.isArray(s.backendModels) ? s.backendModels : [];
  const platform = s.platform || {};
  const langs = [['auto', 'Авто'], ['ru', 'Русский'], ['en', 'English']];
  const lang = langs.find((l) => l[0] === s.settingsLang) || langs[0];
  return html`
    ${row(html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 8 }}>${models.map((m) => modelBlock(app, s, m))}</div>`)}
    ${row(html`${label('Устройство')}
      ${desc('Авто замерит скорость на первом файле и выберет само. Чтобы замерить заново, выберите «Авто» ещё раз.')}
      ${pillGroup([
        { key: 'auto', label: 'Авто', on: !['gpu', 'cpu'].includes(s.device), onClick: () => app.setDevice('auto') },
        ...(platform.gpuChoice ? [{ key: 'gpu', label: 'GPU', on: s.device === 'gpu', onClick: () => app.setDevice('gpu') }] : []),
        { key: 'cpu', label: 'CPU', on: s.device === 'cpu', onClick: () => app.setDevice('cpu') },
      ])}`)}
    ${row(html`${label('Язык распознавания')}<div style=${{ maxWidth: 260 }}>${selectField({
      value: lang[1], open: !!s.settingsLangOpen, onToggle: (e) => { e.stopPropagation(); app.toggleSettingsLangPop(); },
      options: langs.map(([k, t]) => ({ key: k, label: t, on: k === lang[0], onClick: () => app.setLanguage(k) })),
    })}</div>`)}`;
}

function slider({ title, text, value, min, max, step, ticks, hover, onEnter, onLeave, onInput, onChange }) {
  const pos = `calc(8px + (100% - 16px) * ${(Number(value) - min) / (max - min)})`;
  return row(html`${label(title)}${desc(text)}
    <div style=${{ position: 'relative', paddingTop: 26 }} onMouseEnter=${onEnter} onMouseLeave=${onLeave}>
      ${hover ? html`<span style=${{ position: 'absolute', top: 0, left: pos, transform: 'translateX(-50%)', fontSize: 12, padding: '2px 6px',
        borderRadius: R.chip, background: C.pop, color: C.text2 }}>${value}%</span>` : null}
      ${rangeRow({ value, min, max, step, onInput, onChange, left: String(min), right: String(max) })}
      <div aria-hidden="true" style=${{ position: 'absolute', left: 8, right: 8, top: 26, height: 4, pointerEvents: 'none' }}>
        ${ticks.map((t) => html`<span key=${t} style=${{ position: 'absolute', left: t + '%', top: 10, width: 1, height: 6, background: C.white(0.25) }}></span>`)}</div>
    </div>`);
}

function pageSpeakers(app, s) {
  return html`
    ${switchRow({ title: 'Разделять по спикерам', on: s.diarizeOn, onClick: app.toggleDiarize })}
    ${s.diarizeOn ? slider({ title: 'Чёткость разделения', text: 'Выше — жёстче делит (спикеров больше), ниже — склеивает похожие.',
      value: s.clusterThreshold ?? 70, min: 60, max: 90, step: 10, ticks: [33.333, 66.667], hover: s.hoverCluster,
      onEnter: app.onClusterHoverEnter, onLeave: app.onClusterHoverLeave, onInput: app.clusterInput, onChange: app.commitClusterThreshold }) : null}
    ${groupHead('Узнавание голосов')}
    ${switchRow({ title: 'Узнавать знакомые голоса', text: 'Имена из списка ниже будут подставляться в новых записях автоматически.', on: s.savedOn, onClick: app.toggleSaved })}
    ${s.savedOn ? slider({ title: 'Порог узнавания голоса', text: 'Путает людей — поднимите, заводит новые имена вместо знакомых — опустите.',
      value: s.voiceThreshold ?? 90, min: 50, max: 100, step: 10, ticks: [20, 40, 60, 80], hover: s.hoverVoice,
      onEnter: app.onVoiceHoverEnter, onLeave: app.onVoiceHoverLeave, onInput: app.voiceInput, onChange: app.commitVoiceThreshold }) : null}
    <div style=${{ ...note, paddingTop: 14 }}>Список узнанных голосов живёт в разделе «Спикеры».</div>`;
}

function pageCompression(app, s) {
  const heights = [[480, '480p', '~150 МБ на час видео'], [720, '720p', '~350 МБ на час видео'], [1080, '1080p', '~700 МБ на час видео'], [2160, '4K', '~2.5 ГБ на час видео']];
  const h = Number(s.qualityDef) || 720;
  const cur = heights.find((x) => x[0] === h) || heights[1];
  const codec = ['h264', 'h265', 'av1'].includes(s.codec) ? s.codec : 'h265';
  const codecText = codec === 'av1'
    ? 'Самый маленький файл при том же качестве. Нужен аппаратный кодировщик: NVIDIA RTX 40, AMD RDNA3 или Intel Arc и новее. Нет такого — сожмём в H.265. Проиграется не везде: старые телефоны и телевизоры AV1 не знают.'
    : codec === 'h264' ? 'Универсальный, максимальная совместимость.'
      : s.nvenc ? 'Меньше размер при том же качестве. Для просмотра внутри приложения может понадобиться системный декодер HEVC; при его отсутствии покажем исходник.'
        : 'H.265 требует аппаратного энкодера; в режиме CPU будет безопасный H.264.';
  return html`
    ${row(html`${label('Суффикс имени сжатого файла')}${fieldRow(s.suffixTemplate, '_compressed', app.onSuffixChange, { aria: 'Суффикс имени сжатого файла' })}`)}
    ${row(html`${label('Качество на выходе')}
      ${pillGroup(heights.map(([v, t]) => ({ key: String(v), label: t, on: v === cur[0], onClick: () => app.setCompressionHeight(v) })))}${desc(cur[2])}`)}
    ${row(html`${label('Кодек')}
      ${pillGroup([['h264', 'H.264'], ['h265', 'H.265'], ['av1', 'AV1']].map(([k, t]) => ({ key: k, label: t, on: k === codec, onClick: () => app.setCodec(k) })))}
      ${desc(codecText)}`)}
    ${switchRow({ title: 'Аппаратное ускорение', text: 'Пробуем NVIDIA, AMD или Intel; если не выйдет — посчитаем на процессоре.', on: s.nvenc, onClick: app.toggleNvenc })}`;
}

function pageIntegrations(app, s) {
  const icons = s.appIcons || {};
  const mark = (exe, letter) => html`<${AppMark} icon=${icons[exe]} exe=${exe} letter=${letter} size=${24} />`;
  const status = s.notionKeyError || (s.notionKeyPresent ? 'Ключ защищён системой' : 'Ключ не сохранён');
  return html`
    ${switchRow({ title: 'Obsidian', text: 'Класть .md в папку хранилища.', on: s.obsidianOn, onClick: app.toggleObsidian, icon: mark('obsidian.exe', 'O') })}
    ${s.obsidianOn ? row(folderField(s.obsidianPath, 'Папка хранилища не выбрана', app.onObsidianPathChange, app.pickObsidianFolder), { borderBottom: 'none' }) : null}
    ${switchRow({ title: 'Notion', text: 'Создавать страницу с расшифровкой.', on: s.notionOn, onClick: app.toggleNotion, icon: mark('notion.exe', 'N') })}
    ${s.notionOn ? row(html`
      <input class="ui-input" type="password" value=${s.notionSecret} aria-label="Новый ключ интеграции Notion" onInput=${app.onNotionSecretInput}
        placeholder=${s.notionKeyPresent ? 'Ключ сохранён. Введите новый для замены' : 'Вставьте ключ интеграции: ntn_… или secret_…'}
        style=${input({ height: H.field, boxSizing: 'border-box' })} />
      <div style=${{ display: 'flex', gap: 8, alignItems: 'center', flexWrap: 'wrap' }}>
        ${mainBtn(s.notionSaving ? 'Сохраняем…' : 'Сохранить ключ', () => app.saveNotionKey(false), { disabled: notionSaveDisabled(s) })}
        ${s.notionKeyPresent ? pickBtn('Удалить ключ', () => app.saveNotionKey(true)) : null}
        <span style=${{ color: s.notionKeyError ? C.badText : C.dim, ...F.small }}>${status}</span></div>
      ${fieldRow(s.notionUrl, 'URL родительской страницы', app.onNotionUrlChange)}
      <div style=${{ display: 'flex', gap: 10, alignItems: 'center', flexWrap: 'wrap' }}>${pickBtn('Проверить доступ', app.notionTest)}
        <span style=${{ ...note, flex: 1 }}>Ключ выдаётся в разделе интеграций Notion; страницу нужно открыть интеграции через меню страницы → «Подключения».</span></div>`,
    { borderBottom: 'none' }) : null}
    ${switchRow({ title: 'n8n', text: 'Отдавать расшифровку в сценарий.', on: s.webhookOn, onClick: app.toggleWebhook, icon: mark('n8n', 'n') })}
    ${s.webhookOn ? row(html`<div style=${{ display: 'flex', gap: 8 }}>${fieldRow(s.webhookUrl,
        s.webhookUrlSaved ? 'Адрес сохранён. Введите новый для замены' : 'Адрес вебхука из n8n', app.onWebhookUrlChange,
        { aria: 'Адрес вебхука из n8n' })}
        ${pickBtn(s.webhookTesting ? 'Стучусь…' : 'Проверить', app.webhookTest, { disabled: webhookTestDisabled(s) })}
        ${s.webhookUrlSaved ? pickBtn('Удалить адрес', app.removeWebhookUrl) : null}</div>
      ${s.webhookTestResult ? html`<div style=${{ color: C.okText, ...F.small }}>${s.webhookTestResult}</div>` : null}`, { borderBottom: 'none' }) : null}`;
}

function pageWatch(app, s) {
  return html`
    ${switchRow({ title: 'Следить за папкой', text: 'Новые видео и аудио в папке будут обрабатываться автоматически.', on: s.watchOn, onClick: app.toggleWatch })}
    ${s.watchOn ? row(folderField(s.watchFolder, 'Папка не выбрана', app.onWatchFolderChange, app.pickWatchFolder, app.commitWatchFolder)) : null}
    ${s.watchOn ? row(html`${label('Что делать с файлами')}${pillGroup([['transcribe', 'Только текст'], ['both', 'Текст + сжатие'], ['compress', 'Только сжатие']]
      .map(([k, t]) => ({ key: k, label: t, on: s.watchAction === k, onClick: () => app.setWatchAction(k) })))}`) : null}`;
}

function actionRow(title, text, button) {
  return row(html`<div style=${{ display: 'flex', alignItems: 'center', gap: 12 }}>
    <div style=${{ flex: 1, display: 'flex', flexDirection: 'column', gap: 2 }}>${label(title)}${desc(text)}</div>${button}</div>`);
}

function pageAdvanced(app, s) {
  return html`
    ${actionRow('Папка данных', 'Здесь лежат config.json, speakers.json, история и файлы журнала.', pickBtn('Открыть папку', app.openDataDir, { icon: 'i-folder' }))}
    ${switchRow({ title: 'Отправлять анонимную статистику', on: s.telemetry, onClick: app.toggleTelemetry })}
    ${actionRow('Пройти настройку заново', 'Мастер первого запуска с нынешними значениями. Всё, что в нём поменяется, сразу уйдёт в настройки.', pickBtn('Открыть', app.restartOnboarding))}
    ${actionRow('Сбросить все настройки', 'Вернёт значения по умолчанию. Файлы и история не затрагиваются.',
      html`<button class="ui-button" onClick=${app.resetSettings} style=${{ ...btn('ghost', { size: 'sm' }), color: C.bad }}>Сбросить</button>`)}`;
}

function pageStorage(app, s) {
  const v = storageVals(s);
  const iconBtn = (icon, title, onClick, shown, busy) => html`<span style=${{ width: 32, display: 'inline-flex', justifyContent: 'center' }}>
    ${busy ? html`<span style=${{ color: C.dim }}>…</span>` : shown ? html`<button class="ui-button" title=${title} aria-label=${title} onClick=${onClick}
      ...${hov(HOVER_ROW)} style=${{ width: 30, height: 30, borderRadius: R.chip, background: 'var(--hb, transparent)', color: C.muted,
        display: 'inline-flex', alignItems: 'center', justifyContent: 'center' }}><${Icon} id=${icon} size=${15} /></button>` : null}</span>`;
  return html`
    <div style=${{ display: 'flex', alignItems: 'baseline', gap: 12, padding: '6px 0 12px' }}>
      <span style=${{ flex: 1, color: C.text, ...F.lead, fontWeight: 500 }} data-total>${v.totalLabel}</span>
      <span style=${{ color: C.dim, ...F.small }}>${v.statusLabel}</span></div>
    ${v.rows.length ? html`
      <div style=${{ display: 'flex', height: 12, borderRadius: R.pill, overflow: 'hidden', background: C.white(0.06) }}>
        ${v.bar.map((seg) => html`<span key=${seg.id} style=${{ width: seg.width, background: seg.color, flex: 'none' }}></span>`)}</div>
      <div style=${{ display: 'flex', flexDirection: 'column', marginTop: 10 }}>
        ${v.rows.map((r) => html`<div key=${r.id} data-area=${r.id} style=${{ display: 'flex', alignItems: 'center', gap: 12, padding: '10px 0',
          borderBottom: `1px solid ${C.lineSoft}`, opacity: r.off ? 0.5 : 1 }}>
          <button class="ui-button" title=${r.dotTitle} aria-label=${r.dotTitle} onClick=${() => app.toggleStorageArea(r.id)}
            style=${{ width: 14, height: 14, borderRadius: '50%', flex: 'none', background: r.off ? 'transparent' : r.color,
              boxShadow: `inset 0 0 0 2px ${r.color}` }}></button>
          <div style=${{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column' }}>
            <span style=${{ color: C.text2, ...F.body }}>${r.label}</span>${r.note ? html`<span style=${{ color: C.dim, ...F.tiny }}>${r.note}</span>` : null}</div>
          <span style=${{ color: C.dim, ...F.small, minWidth: 80, textAlign: 'right' }}>${r.filesLabel}</span>
          <span data-size style=${{ color: C.text2, ...F.small, minWidth: 120, textAlign: 'right', fontVariantNumeric: FONT.nums }}>${r.sizeLabel}</span>
          <span style=${{ color: C.muted, ...F.small, width: 44, textAlign: 'right' }}>${r.shareLabel}</span>
          ${iconBtn('i-trash', 'Очистить', () => app.clearStorage(r.id, r.label), r.canClear, r.clearing)}
          ${iconBtn('i-folder', 'Открыть папку', () => app.openStorageArea(r.id), r.canOpen, false)}
        </div>`)}</div>
      <div style=${{ ...note, paddingTop: 12 }}>Клик по кружку убирает пункт из полосы — так видно остальные, когда одна папка занимает почти всё.</div>`
    : html`<div style=${{ ...note, padding: '12px 0' }}>${v.empty}</div>`}`;
}

function benchBar(width, slow, ref) {
  return html`<div style=${{ position: 'relative', flex: 1, height: 8, borderRadius: R.pill, background: C.white(0.06) }}>
    <div style=${{ width: width + '%', height: '100%', borderRadius: R.pill, background: slow ? C.bad : C.cyan(0.8) }}></div>
    ${ref != null ? html`<span style=${{ position: 'absolute', left: ref + '%', top: -3, width: 2, height: 14, background: C.white(0.35) }}></span>` : null}</div>`;
}

export function benchTable(app, v, rows) {
  return html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 2 }}>
    <div style=${{ display: 'flex', justifyContent: 'flex-end', color: C.dim, ...F.tiny, paddingBottom: 4 }}>Час записи — за</div>
    <div style=${{ display: 'flex', alignItems: 'center', gap: 12, padding: '8px 0' }}>
      <span style=${{ width: 170, color: C.text3, ...F.small }}>${v.reference.name}</span>${benchBar(v.reference.width, false, null)}
      <span title=${v.reference.tip} style=${{ width: 130, textAlign: 'right', color: C.text3, ...F.small }}>${v.reference.value}</span></div>
    ${rows.map((r) => html`<div key=${r.repo} data-bench=${r.repo} style=${{ display: 'flex', alignItems: 'center', gap: 12, padding: '8px 0' }}>
      <span style=${{ width: 170, color: C.text2, ...F.small, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>${r.name}</span>
      ${benchBar(r.width, r.slow, r.refMark)}
      <span title=${r.tip} style=${{ width: 130, textAlign: 'right', color: r.slow ? C.badText : C.text2, ...F.small }}>
        ${r.action && r.action.kind === 'progress' ? r.action.label
          : r.action && r.action.kind === 'download' ? linkBtn(r.action.label, () => app.downloadModel(r.action.repo)) : r.value}</span></div>`)}</div>`;
}

function pageBench(app, s) {
  const v = benchVals(s);
  const toneColor = { ok: C.okText, plain: C.text2, bad: C.badText };
  return html`
    <div style=${{ ...note, paddingBottom: 12 }}>${v.note}</div>
    ${v.hasTable ? benchTable(app, v, v.rows) : null}
    ${v.verdict ? html`<div data-verdict style=${{ color: toneColor[v.verdict.tone], ...F.body, paddingTop: 12 }}>${v.verdict.text}</div>` : null}
    ${v.error ? html`<div style=${{ color: C.badText, ...F.small, paddingTop: 8 }}>${v.error}</div>` : null}
    <div style=${{ display: 'flex', alignItems: 'center', gap: 12, paddingTop: 14 }}>
      ${v.running ? html`<span style=${{ color: C.text3, ...F.small }}>${v.progressLabel}</span>${linkBtn('Остановить', app.benchCancel)}`
        : v.unavailable ? html`<span style=${{ ...note }}>${v.unavailable}</span>`
          : mainBtn(v.startLabel, () => app.benchStart(v.repos))}</div>`;
}

function pageLoadingAi() {
  return html`<div style=${{ display: 'flex', alignItems: 'center', gap: 10, color: C.muted, ...F.body, padding: '20px 0' }}>
    <${Spinner} />Загружаю настройки…</div>`;
}

const OWN_PAGES = {
  general: pageGeneral, transcription: pageTranscription, speakers: pageSpeakers, compression: pageCompression,
  integrations: pageIntegrations, watch: pageWatch, advanced: pageAdvanced, storage: pageStorage, bench: pageBench,
};

function drawPage(app, s, key, v) {
  if (AI_PAGES.includes(key) && !s.ai) return pageLoadingAi();
  const own = OWN_PAGES[key];
  if (own) return own(app, s);
  const other = SETTINGS_PAGE_DRAWERS[key];
  return other ? other(app, s, v) : null;
}

// --- frame ---------------------------------------------------------------------------

function menuItem(app, pg, current, hint) {
  const on = pg.key === current;
  return html`<button key=${pg.key} id=${'settings-nav-' + pg.key} class="ui-button" onClick=${() => app.selectSettingsPage(pg.key)}
    ...${hov(HOVER_ROW)} aria-current=${on ? 'page' : undefined}
    style=${{ display: 'flex', alignItems: 'center', gap: 8, width: '100%', padding: '7px 8px', borderRadius: R.chip, textAlign: 'left',
      background: on ? C.sel : 'var(--hb, transparent)', color: on ? C.text : C.text3 }}>
    <span style=${{ width: 24, display: 'inline-flex', justifyContent: 'center', flex: 'none' }}><${Icon} id=${pg.icon} size=${16} /></span>
    <span style=${{ display: 'flex', flexDirection: 'column', minWidth: 0 }}>
      <span style=${{ ...F.small, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>${pg.label}</span>
      ${hint ? html`<span style=${{ ...F.micro, color: C.dim }}>${hint}</span>` : null}</span></button>`;
}

function menu(app, s, pages, current) {
  const q = String(s.settingsQuery || '');
  const found = q.trim() ? settingsFound(q, pages) : null;
  return html`<div style=${{ display: 'flex', flexDirection: 'column', gap: 2 }}>
    <div style=${{ position: 'relative', marginBottom: 6 }}>
      <span style=${{ position: 'absolute', left: 10, top: 12, color: C.dim }}><${Icon} id="i-search" size=${15} /></span>
      <input class="ui-input" type="text" value=${q} placeholder="Поиск" aria-label="Поиск по настройкам" onInput=${app.onSettingsQuery}
        style=${input({ width: '100%', boxSizing: 'border-box', paddingLeft: 32, paddingRight: 30, height: H.field })} />
      ${q ? html`<button class="ui-button" title="Очистить" aria-label="Очистить" onClick=${app.clearSettingsQuery}
        style=${{ position: 'absolute', right: 8, top: 12, color: C.dim }}><${Icon} id="i-x" size=${15} /></button>` : null}</div>
    ${found ? (found.length ? found.map((pg) => menuItem(app, pg, current, pg.hint))
      : html`<div style=${{ ...note, padding: '6px 8px' }}>${NO_RESULT_TEXT}</div>`)
      : settingsMenuGroups(pages).map((g) => html`<div key=${g.key}>
        ${g.label ? html`<div style=${{ fontSize: 11, fontWeight: 600, letterSpacing: '.06em', color: C.dim, margin: '12px 8px 4px' }}>${g.label}</div>` : null}
        ${g.pages.map((pg) => menuItem(app, pg, current))}</div>`)}</div>`;
}

export function renderSettings(app, v) {
  const s = app.state;
  const pages = settingsPagesHere(s.platform);
  const page = currentSettingsPage(s.settingsPage, pages);
  const wide = v && v.wideSettings != null ? v.wideSettings : (s.frameWidth || 1360) >= 1080;
  const head = html`<div style=${{ display: 'flex', alignItems: 'center', gap: 10, paddingBottom: 8 }}>
    ${s.settingsBackTo ? html`<button class="ui-button" title="Вернуться к записи" aria-label="Вернуться к записи" onClick=${app.goBackFromSettings || app.settingsBack}
      style=${{ color: C.muted }}><${Icon} id="i-arrowleft" size=${18} /></button>` : null}
    <h2 style=${{ margin: 0, flex: 1, fontFamily: FONT.display, fontWeight: 700, letterSpacing: FONT.displayTracking, color: C.text, ...F.title }}>${page.label}</h2>
    ${page.key === 'storage' ? html`<button class="ui-button" title="Посчитать заново" aria-label="Посчитать заново" onClick=${app.rescanStorage}
      style=${{ color: C.muted, display: 'inline-flex', animation: s.storageScanning ? 'ui-spin 1s linear infinite' : 'none' }}><${Icon} id="i-rotate" size=${18} /></button>` : null}</div>`;
  const panel = html`<section data-settings-page=${page.key} style=${{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column',
    position: 'relative', padding: '22px 26px', borderRadius: R.panel, background: C.glass, border: `1px solid ${C.hoverUp}`,
    maxHeight: '100%', boxSizing: 'border-box' }}>
    ${head}<div style=${{ overflowY: 'auto', overflowX: 'hidden', scrollbarGutter: 'stable', minHeight: 0, margin: '0 -10px', padding: '0 10px' }}>${drawPage(app, s, page.key, v)}</div></section>`;
  if (wide) {
    return html`<div data-screen="settings" style=${{ display: 'flex', gap: 16, width: '100%', maxWidth: 1072, height: '100%', margin: '0 auto',
      padding: '16px 0', boxSizing: 'border-box', alignItems: 'flex-start' }}>
      <nav aria-label="Разделы настроек" style=${{ width: 210, flex: 'none', maxHeight: '100%', overflowY: 'auto' }}>${menu(app, s, pages, page.key)}</nav>
      ${panel}</div>`;
  }
  return html`<div data-screen="settings" style=${{ display: 'flex', flexDirection: 'column', gap: 10, width: '100%', height: '100%', padding: '12px 0', boxSizing: 'border-box' }}>
    <div style=${{ position: 'relative' }}>
      <button class="ui-button" aria-label="Раздел настроек" onClick=${(e) => { e.stopPropagation(); app.toggleNavDropdown(e); }}
        style=${{ ...btn('ghost', { size: 'sm' }), gap: 8 }}><${Icon} id=${page.icon} size=${16} />${page.label}<${Icon} id="i-chevd" size=${14} /></button>
      ${s.navDropdownOpen ? html`<div onClick=${(e) => e.stopPropagation()} style=${{ position: 'absolute', top: 'calc(100% + 6px)', left: 0, zIndex: 20,
        width: 'min(280px, calc(100vw - 64px))', maxHeight: 'min(60vh, 420px)', overflowY: 'auto', padding: 8, borderRadius: R.ctl,
        background: C.pop, boxShadow: C.popShadow }}>${menu(app, s, pages, page.key)}</div>` : null}</div>
    ${panel}</div>`;
}
