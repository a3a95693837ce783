// Whether the processing components are there, and a failed download of them in
// the user's words: the first screen's notice needs these, not the settings pages.

export function componentsReady(status) {
  const st = status || {};
  return !!(st.asr && st.diar && st.ffmpeg);
}

const COMPONENT_NAMES = [['asr', 'модель распознавания речи'], ['diar', 'модель разделения по спикерам'], ['ffmpeg', 'FFmpeg']];

function joinAnd(items) {
  return items.length < 2 ? items.join('') : items.slice(0, -1).join(', ') + ' и ' + items[items.length - 1];
}

// A failed component download in the user's words: what could not be fetched
// (one sentence; the native text stays in the log) and where model files can
// be put by hand instead. Null while there is no failure.
export function componentFailure(s) {
  if (!s.componentError) return null;
  const st = s.componentsStatus || {};
  const missing = COMPONENT_NAMES.filter(([key]) => st[key] === false).map(([, name]) => name);
  const dir = (s.platform && s.platform.modelsDir) || '';
  const models = st.asr === false || st.diar === false || !missing.length;
  const lines = [];
  if (models && dir) lines.push('Файлы моделей можно положить вручную в папку ' + dir + ' и нажать «Попробовать снова».');
  if (st.ffmpeg === false) lines.push('FFmpeg ставится пакетом системы (ffmpeg).');
  return {
    sentence: 'Не удалось скачать ' + (missing.length ? joinAnd(missing) : 'компоненты обработки') + '.',
    byHand: lines.join(' '),
  };
}
