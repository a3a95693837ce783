// The recording pages of the settings screen: hot keys, microphone and sound,
// calls, screen recording and dictation. Values come from vals-rec.js, the
// actions from actions-rec.js and actions-settings.js.
import { html, Icon, AppMark, comboKeys, clockLabel } from '../util.js';
import { C, F, R, FONT, toggle, pillGroup, groupHead, label, desc, mainBtn, linkBtn, pickBtn, note, mixerChannel, micPicker, addPill, filtersButton } from '../ds.js';
import { SETTINGS_PAGE_DRAWERS } from './settings.js';
import {
  hotkeyRows, IN_WINDOW_KEYS, DICTATION_MODE_HINTS, micModel, callsWatchRows, callRuleOptions, recFreeLabel, recSwitch,
} from '../vals-rec.js';

const rowStyle = { display: 'flex', flexDirection: 'column', gap: 8, padding: '14px 0', borderBottom: `1px solid ${C.lineSoft}` };
const row = (children) => html`<div style=${rowStyle}>${children}</div>`;

const switchRow = (title, text, on, onClick) => html`<div data-row=${title} style=${{ ...rowStyle, flexDirection: 'row', alignItems: 'center', gap: 12 }}>
  <div style=${{ flex: 1, display: 'flex', flexDirection: 'column', gap: 2, minWidth: 0 }}>${label(title)}${text ? desc(text) : null}</div>
  ${toggle({ on, label: '', onClick })}</div>`;

const keyCap = (text) => html`<kbd style=${{ padding: '3px 8px', borderRadius: 6, background: C.control2, border: `1px solid ${C.white(0.14)}`,
  color: C.text, fontFamily: FONT.text, ...F.small }}>${text}</kbd>`;

const keyCaps = (combo) => html`<span style=${{ display: 'inline-flex', gap: 4, flexWrap: 'wrap' }}>${comboKeys(combo).map((k, i) => html`<span key=${i}>${keyCap(k)}</span>`)}</span>`;

// --- Горячие клавиши ----------------------------------------------------------------

function hotkeyButton(app, r) {
  return html`<button class="ui-button" data-combo=${r.which} onClick=${() => (r.catching ? app.cancelHotkeyCapture() : app.startHotkeyCapture(r.which))}
    style=${{ minWidth: 170, padding: '8px 12px', borderRadius: R.chip, background: C.control2, color: r.unset && !r.catching ? C.dim : C.text,
      border: r.catching ? `1px solid ${C.cyan(0.8)}` : `1px solid ${C.white(0.1)}`, ...F.small, fontVariantNumeric: FONT.nums }}>${r.button}</button>`;
}

function sideButton(app, r) {
  const slot = { width: 230, display: 'inline-flex', justifyContent: 'flex-end', whiteSpace: 'nowrap' };
  if (!r.side) return html`<span style=${slot}></span>`;
  const reset = r.side.kind === 'reset';
  return html`<span style=${slot}>${pickBtn(r.side.label, () => (reset ? app.resetHotkey(r.which) : app.unsetHotkey(r.which)),
    { icon: reset ? 'i-rotate' : 'i-x' })}</span>`;
}

function pageHotkeys(app, s) {
  return html`
    ${groupHead('ИЗ ЛЮБОЙ ПРОГРАММЫ')}
    ${desc('Сочетание с Ctrl, Alt или Super либо одна служебная клавиша — Pause, Insert, F-ряд. Работают, пока Вельмора запущен, — даже когда окно закрыто.')}
    ${hotkeyRows(s).map((r) => html`<div key=${r.which} data-hotkey=${r.which} style=${rowStyle}>
      <div style=${{ display: 'flex', alignItems: 'center', gap: 12 }}>
        <div style=${{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 2 }}>${label(r.title)}${desc(r.hint)}
          ${r.dictOff ? html`<span>${linkBtn('Открыть «Диктовку»', () => app.selectSettingsPage('dictation'))}</span>` : null}</div>
        ${hotkeyButton(app, r)}${sideButton(app, r)}</div>
      ${r.failure ? html`<div data-failure style=${{ color: C.badText, ...F.small }}>${r.failure}</div>` : null}</div>`)}
    ${groupHead('В ОКНЕ ВЕЛЬМОРЫ')}
    ${desc('Эти клавиши не меняются — они те же, что в большинстве редакторов.')}
    ${IN_WINDOW_KEYS.map((g) => html`<div key=${g.title} style=${{ padding: '10px 0' }}>
      <div style=${{ color: C.text3, ...F.small, fontWeight: 600, paddingBottom: 6 }}>${g.title}</div>
      ${g.rows.map(([keys, text], i) => html`<div key=${i} style=${{ display: 'flex', alignItems: 'center', gap: 12, padding: '4px 0' }}>
        <span style=${{ width: 230, display: 'inline-flex', gap: 6, alignItems: 'center' }}>${keys.map((k, j) => html`<span key=${j} style=${{ display: 'inline-flex', gap: 6 }}>
          ${j ? html`<span style=${{ color: C.dim }}>/</span>` : null}${keyCaps(k)}</span>`)}</span>
        <span style=${{ color: C.text2, ...F.small }}>${text}</span></div>`)}</div>`)}`;
}

// --- Микрофон и звук -------------------------------------------------------------------

function micChooserModel(app, s, extra = {}) {
  const m = micModel({ ...s, recording: s.callsRecording });
  return {
    ...m,
    open: !!s.onbMicPop,
    onToggle: (e) => { e.stopPropagation(); app.onbToggleMicPop(); },
    devices: m.devices.map((d) => ({ id: d.id, name: d.name, picked: d.id === m.picked || (!m.picked && d.default), isDefault: !!d.default, onClick: () => app.pickMic(d.id) })),
    defaultLabel: 'из системы',
    showLevel: m.showLevel && !extra.noLevel,
    stateText: m.text,
    stateBad: m.bad,
    onKeepSystem: m.action ? () => app.pickMic(m.action.pick) : null,
  };
}

// The test take of the default chains: five seconds of both tracks, heard with the filters or without.
function filtersTest(d) {
  return row(html`${label('Проверить фильтры')}
    <div style=${{ display: 'flex', alignItems: 'center', gap: 10, flexWrap: 'wrap' }}>
      ${pickBtn(d.testLabel, d.onTest)}${pillGroup(d.modes.map((m) => ({ ...m, dense: true })))}</div>
    ${desc(d.hint || 'Запишет 5 секунд микрофона и звука компьютера — послушать с фильтрами и без.')}`);
}

function pageAudio(app, s, v) {
  const oneFile = recSwitch(s.recInfo, 'one_file');
  const busy = !!s.callsRecording;
  // The filter chains' code and the chains themselves come in after the settings screen's: their buttons show once both are in.
  const [micLine, sysLine] = v.defaults ? v.defaults.lines : [];
  return html`
    ${groupHead('МИКРОФОН')}
    <div data-mic-chooser style=${{ padding: '6px 0 12px' }}>${micPicker(micChooserModel(app, s, { noLevel: true }))}</div>
    ${mixerChannel({ label: 'Громкость', value: s.mixerMic, level: busy ? 0 : ((s.onbMicLevel || 0) * s.mixerMic) / 100, meterKey: 'mic', filters: micLine && filtersButton(micLine),
      onInput: (x) => app.mixerInput('mic', x), onCommit: (x) => app.mixerCommit('mic', x) })}
    ${switchRow('Убирать шум', 'Гул кондиционера и вентилятора уходит, голос ровнее. В роликах звук остаётся как есть, для монтажа.', s.callsCleanMic !== false, app.toggleCleanMic)}
    ${switchRow('Применять фильтры при записи', oneFile ? 'В быстрой записи фильтры применяются всегда.' : 'В ролик идёт уже обработанный звук, чистая копия остаётся.', !!s.liveFilters, app.toggleLiveFilters)}
    ${groupHead('ЗВУК КОМПЬЮТЕРА')}
    ${mixerChannel({ label: 'Громкость', value: s.mixerSys, level: busy ? 0 : ((s.sysLevel || 0) * s.mixerSys) / 100, meterKey: 'sys', filters: sysLine && filtersButton(sysLine),
      onInput: (x) => app.mixerInput('sys', x), onCommit: (x) => app.mixerCommit('sys', x) })}
    ${v.defaults ? filtersTest(v.defaults) : null}
    ${groupHead('ВО ВРЕМЯ ЗАПИСИ')}
    ${row(html`${label('Индикатор записи')}${pillGroup([
      { key: 'float', label: 'Плашка на экране', on: s.callsIndicator !== 'tray', onClick: () => app.setIndicator('float') },
      { key: 'tray', label: 'Только значок в трее', on: s.callsIndicator === 'tray', onClick: () => app.setIndicator('tray') },
    ])}${s.callsIndicator === 'tray' ? desc('Пока пишется видео, плашка видна всё равно. В ролик она не попадает.') : null}`)}
    ${switchRow('Звуковые сигналы', 'Короткий сигнал в начале и в конце записи и диктовки и ещё один, когда готова расшифровка.', s.soundsOn !== false, app.toggleSounds)}`;
}

// --- Созвоны -----------------------------------------------------------------------------

function callStatus(app, s) {
  if (s.callsRecording) {
    return html`<div data-call-status style=${{ display: 'flex', alignItems: 'center', gap: 10, padding: '8px 0 14px' }}>
      <span style=${{ width: 8, height: 8, borderRadius: '50%', background: C.bad }}></span>
      <span style=${{ flex: 1, display: 'flex', flexDirection: 'column', gap: 2 }}>
        <span style=${{ color: C.text2, ...F.body }}>Записываю${s.callsApp ? ' · ' + s.callsApp : ''} · <span style=${{ display: 'inline-block', minWidth: 56, fontVariantNumeric: FONT.nums }}>${clockLabel((s.callsElapsed || 0) * 1000)}</span></span>
        ${s.callsNote ? html`<span data-call-note role="status" style=${{ color: C.warn, ...F.small }}>${s.callsNote}</span>` : null}</span>
      <button class="ui-button" onClick=${() => app.backend.callsStop()} style=${{ padding: '8px 14px', borderRadius: 10, background: C.bad, color: '#fff', ...F.small }}>Остановить</button></div>`;
  }
  const text = s.callsDetected ? 'Созвон идёт' + (s.callsApp ? ' в ' + s.callsApp : '') + ' — запись не ведётся' : 'Созвон не обнаружен';
  return html`<div data-call-status style=${{ display: 'flex', alignItems: 'center', gap: 10, padding: '8px 0 14px' }}>
    <span style=${{ flex: 1, color: C.text3, ...F.body }}>${text}</span>${mainBtn('Записать сейчас', () => app.backend.callsStart())}</div>`;
}

function callRow(app, s, r, options) {
  const icons = s.appIcons || {};
  const exe = r.exes[0];
  return html`<div key=${r.title} data-call-app=${r.title} style=${{ display: 'flex', flexDirection: (s.frameWidth || 1360) < 900 ? 'column' : 'row',
    alignItems: (s.frameWidth || 1360) < 900 ? 'stretch' : 'center', gap: 10, padding: '10px 0', borderBottom: `1px solid ${C.lineSoft}` }}>
    <div style=${{ flex: 1, minWidth: 0, display: 'flex', alignItems: 'center', gap: 10 }}>
      <${AppMark} icon=${r.icon || icons[exe]} exe=${exe} letter=${r.title[0]} size=${24} />
      <div style=${{ display: 'flex', flexDirection: 'column', minWidth: 0 }}>
        <span style=${{ color: r.rule === 'off' ? C.dim : C.text2, ...F.body }}>${r.title}</span>
        ${r.pause ? html`<span style=${{ color: C.dim, ...F.tiny }}>${r.pause} ${linkBtn('отменить', () => app.setRowRule(r, r.rule))}</span>` : null}</div></div>
    <div style=${{ display: 'flex', alignItems: 'center', gap: 8 }}>
      ${pillGroup(options.map(([k, t]) => ({ key: k, label: t, dense: true, on: r.rule === k, onClick: () => app.setRowRule(r, k) })))}
      <button class="ui-button" aria-label=${'Убрать ' + r.title + ' из списка'} title="Убрать из списка" onClick=${() => app.removeCallRow(r)}
        style=${{ color: C.dim, display: 'inline-flex' }}><${Icon} id="i-x" size=${16} /></button></div></div>`;
}

function pageCalls(app, s) {
  const options = callRuleOptions(s.callsVideoRules);
  return html`
    ${callStatus(app, s)}
    ${switchRow('Записывать звонки', 'Предупредить собеседников о записи — ваша задача.', !!s.callsOn, app.toggleCalls)}
    ${s.callsOn ? switchRow('Только звук программы созвона', 'Музыка и уведомления в запись не попадут. Если созвон в браузере и собеседника не слышно, выключите.', !!s.callsAppAudioOnly, app.toggleAppAudioOnly) : null}
    ${s.callsOn ? html`${groupHead('Программы для встреч')}
      ${callsWatchRows(s.callsKnownApps).map((r) => callRow(app, s, r, options))}
      <div style=${{ padding: '12px 0' }}><button class="ui-button" onClick=${() => app.openCallPicker(false)} style=${addPill}>Добавить свою</button></div>
      ${s.callsVideoRules !== false ? html`<div style=${note}>При «Звук и видео» в кадре окно программы, а у созвона в браузере весь экран.</div>` : null}` : null}`;
}

// --- Запись экрана -------------------------------------------------------------------------

function folderLine(title, text, folder, actions, extra) {
  return row(html`${label(title)}${desc(text)}
    <div style=${{ display: 'flex', alignItems: 'center', gap: 8, flexWrap: 'wrap' }}>
      <span title=${folder} style=${{ flex: 1, minWidth: 0, color: C.text2, ...F.small, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>${folder}</span>
      ${actions}</div>${extra}`);
}

function pageRecording(app, s) {
  const info = s.recInfo;
  if (!info && s.recInfoError) {
    return html`<div data-rec-info-error style=${{ display: 'flex', flexDirection: 'column', alignItems: 'flex-start', gap: 10, padding: '20px 0' }}>
      <span style=${{ color: C.badText, ...F.body }}>Настройки записи не загрузились: ${s.recInfoError}</span>
      ${mainBtn('Повторить', () => app.backend.loadRecording())}</div>`;
  }
  if (!info) {
    return html`<div style=${{ display: 'flex', alignItems: 'center', gap: 10, color: C.muted, ...F.body, padding: '20px 0' }}>
      <span style=${{ display: 'inline-flex', animation: 'ui-spin 1s linear infinite' }}><${Icon} id="i-spinner" size=${16} /></span>Загружаю настройки…</div>`;
  }
  const videoRuns = !!s.callsRecording && !!s.callsVideo;
  const presets = Array.isArray(info.presets) ? info.presets : [];
  const free = recFreeLabel(info);
  const oneFile = recSwitch(info, 'one_file');
  return html`
    ${s.callsRecording ? callStatus(app, s) : html`<div style=${{ display: 'flex', gap: 8, flexWrap: 'wrap', padding: '8px 0 12px' }}>
      ${mainBtn('Записать экран', () => app.backend.recStartScreen())}
      ${pickBtn('Записать приложение…', () => app.backend.recShowPick(), { icon: 'i-app-window' })}
      ${pickBtn('Записать область…', () => app.backend.recShowRegion(), { icon: 'i-region' })}</div>`}
    <div style=${note}>Предупредить собеседников о записи — ваша задача.</div>
    ${row(html`${label('Качество')}
      <div data-quality style=${{ display: 'flex', gap: 4, padding: 4, borderRadius: R.pill, background: C.control, opacity: videoRuns ? 0.5 : 1, pointerEvents: videoRuns ? 'none' : 'auto' }}>
        ${presets.map((p) => html`<button class="ui-button" key=${p.key} disabled=${videoRuns} aria-pressed=${p.key === info.quality ? 'true' : 'false'}
          onClick=${() => app.setRecQuality(p.key)} style=${{ flex: 1, padding: '6px 10px', borderRadius: R.pill, display: 'flex', flexDirection: 'column', alignItems: 'center',
            background: p.key === info.quality ? C.accent : 'transparent', color: p.key === info.quality ? C.onDeep : C.text3 }}>
          <span style=${{ ...F.small, fontWeight: 600 }}>${p.short}</span><span style=${{ ...F.tiny }}>${p.weight}</span></button>`)}</div>`)}
    ${switchRow('Отсчёт 3 секунды перед записью', 'Отсчёт идёт на плашке записи. Esc или «Отмена» — записи не будет.', recSwitch(info, 'countdown'), () => app.toggleRecSwitch('countdown', !recSwitch(info, 'countdown')))}
    ${switchRow('Быстрая запись', 'Сразу после «Стоп» — один готовый файл: курсор в кадре, звук с фильтрами, камера вшита. Редактор не открывается, курсор и звук потом не поменять.', oneFile, () => app.toggleRecSwitch('one_file', !oneFile))}
    ${switchRow('Открывать редактор после записи', oneFile ? 'В быстрой записи редактор не открывается.' : 'Ролик готов — сразу вкладка «Видео» с ним. Записи созвонов только со звуком не касается.',
      recSwitch(info, 'open_editor'), () => app.toggleRecSwitch('open_editor', !recSwitch(info, 'open_editor')))}
    ${folderLine('Папка для роликов', 'Звуковые записи хранятся в программе.', info.dir, html`${pickBtn('Изменить', app.pickRecDir, { icon: 'i-folder' })}${pickBtn('Открыть', app.openRecDir)}`,
      html`${free ? html`<div data-free style=${{ color: info.exists === false ? C.badText : C.muted, ...F.small }}>${free}</div>` : null}
        ${info.is_default ? null : html`<span>${linkBtn('Вернуть папку по умолчанию', app.resetRecDir)}</span>`}`)}
    ${folderLine('Папка для выгрузки', 'Куда редактор «Видео» кладёт готовые ролики. По умолчанию — Рабочий стол.', info.export_dir, pickBtn('Изменить', app.pickExportDir, { icon: 'i-folder' }),
      info.export_is_default ? null : html`<span>${linkBtn('Вернуть Рабочий стол', app.resetExportDir)}</span>`)}`;
}

// --- Диктовка -------------------------------------------------------------------------------

const DEMO = { toggle: 'tap', hold: 'hold', hybrid: 'both' };

function keyDemo(mode, combo) {
  const kind = DEMO[mode];
  return html`<div aria-hidden="true" style=${{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 10, padding: 16, borderRadius: R.card, background: C.sunken, minWidth: 180 }}>
    <span style=${{ color: C.dim, ...F.tiny }}>Пример — сейчас ничего не пишется</span>
    <span style=${{ color: C.badText, ...F.tiny, animation: `rec-${kind} 3.2s infinite` }}>● идёт запись</span>
    <span style=${{ width: 64, height: 40, borderRadius: 8, background: C.control2, boxShadow: `0 4px 0 ${C.white(0.12)}`, animation: `key-${kind} 3.2s infinite` }}></span>
    ${keyCaps(combo)}</div>`;
}

function pageDictation(app, s) {
  const on = !!s.dictationOn;
  const mode = ['toggle', 'hold', 'hybrid'].includes(s.dictationMode) ? s.dictationMode : 'hybrid';
  const key = hotkeyRows(s)[0];
  return html`
    ${switchRow('Голосовой ввод', '', on, app.toggleDictation)}
    ${on && s.dictationModelReady === false ? html`<div style=${{ color: C.badText, ...F.small, padding: '8px 0' }}>Модель распознавания не скачана — загрузите её в разделе «Локальные модели».</div>` : null}
    ${on && !s.autostart ? html`<div style=${{ ...note, padding: '8px 0' }}>Клавиша работает, только когда приложение запущено. Включите автозапуск в разделе
      ${' '}${linkBtn('Общее', app.highlightAutostart)}, чтобы после перезагрузки не открывать его руками.</div>` : null}
    ${on ? html`<div style=${{ display: 'flex', gap: 20, alignItems: 'center', flexWrap: 'wrap', ...rowStyle, flexDirection: 'row' }}>
      <div style=${{ flex: '1 1 320px', display: 'flex', flexDirection: 'column', gap: 10 }}>
        ${label('Клавиша диктовки')}${desc('Комбинация или одна клавиша — хоть Pause, хоть Insert.')}
        <span>${hotkeyButton(app, key)}</span>
        ${key.failure ? html`<div data-failure style=${{ color: C.badText, ...F.small }}>${key.failure}</div>` : null}
        ${label('Клавиша работает')}
        ${pillGroup([['toggle', 'Нажатием'], ['hold', 'Удержанием'], ['hybrid', 'Оба способа']].map(([k, t]) => ({ key: k, label: t, on: mode === k, onClick: () => app.setDictationMode(k) })))}
        ${desc(DICTATION_MODE_HINTS[mode])}</div>
      ${keyDemo(mode, s.dictationHotkey)}</div>
      ${switchRow('Копировать в буфер обмена', 'Можно вставить ещё раз куда угодно.', s.dictationClipboard !== false, app.toggleDictationSwitch('dictationClipboard', 'dictation.clipboard', true))}
      ${switchRow('Печатать по ходу речи', 'Фразы появляются в поле по мере того, как вы их договариваете.', !!s.dictationLiveInsert, app.toggleDictationSwitch('dictationLiveInsert', 'dictation.live_insert', false))}
      ${switchRow('Знаки препинания голосом', 'Слова «запятая», «точка», «с новой строки» превращаются в знаки.', !!s.dictationCommands, app.toggleDictationSwitch('dictationCommands', 'dictation.commands', false))}` : null}`;
}

SETTINGS_PAGE_DRAWERS.hotkeys = pageHotkeys;
SETTINGS_PAGE_DRAWERS.audio = pageAudio;
SETTINGS_PAGE_DRAWERS.calls = pageCalls;
SETTINGS_PAGE_DRAWERS.recording = pageRecording;
SETTINGS_PAGE_DRAWERS.dictation = pageDictation;
