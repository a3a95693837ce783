// What the recording window says for a view: pure functions of the view
// record, shared by the page and its tests.

const NBSP = '\u00a0';

// 2.5 → "2,5 ГБ" (decimal comma, no-break space).
export function gb(value) {
  const n = Number.isFinite(value) ? value : 0;
  return String(n).replace('.', ',') + NBSP + 'ГБ';
}

// "минуты" after 1, 21, 31… (not 11), else "минут": "около N минут(ы)" is genitive.
export function minutesWord(m) {
  return m % 10 === 1 && m % 100 !== 11 ? 'минуты' : 'минут';
}

// A button: its text, the command it sends (with its arguments) and whether it is the primary one.
const button = (text, cmd, args = undefined, primary = false) => ({ text, cmd, args, primary });

// {title, text, buttons} of every view but the window list.
export function describe(view) {
  const v = view && typeof view === 'object' ? view : {};
  if (v.view === 'low_disk') return lowDisk(v);
  if (v.view === 'error') return error(v);
  if (v.view === 'notice') {
    return { title: str(v.title), text: str(v.text), buttons: [button('Понятно', 'rec_close', undefined, true)] };
  }
  return { title: 'Запись', text: '', buttons: [button('Закрыть', 'rec_close', undefined, true)] };
}

const str = (s) => (typeof s === 'string' ? s : '');

function lowDisk(v) {
  const title = 'Мало места на диске';
  const disk = str(v.disk);
  const free = gb(v.free_gb);
  const need = gb(v.need_gb);
  if (v.phase === 'running') {
    const m = Number.isFinite(v.minutes) && v.minutes > 0 ? v.minutes : 1;
    return {
      title,
      text: 'На диске ' + disk + ' осталось ' + free + ' — запись продлится ещё около ' + m + NBSP + minutesWord(m) +
        '. Потом она остановится сама, видео сохранится.',
      buttons: [button('Остановить запись', 'rec_stop'), button('Продолжить', 'rec_close', undefined, true)],
    };
  }
  if (v.phase === 'call') {
    return {
      title,
      text: 'Видео не пишется: на диске ' + disk + ' свободно ' + free + ', нужно хотя бы ' + need + '. Созвон записывается звуком.',
      buttons: [button('Понятно', 'rec_close', undefined, true)],
    };
  }
  if (v.volume === 'app') {
    return {
      title,
      text: 'Запись сначала складывается в папку программы на диске ' + disk + ', там свободно ' + free +
        ', а нужно хотя бы ' + need + '. Освободите место на ' + disk + '.',
      buttons: [button('Закрыть', 'rec_close', undefined, true)],
    };
  }
  return {
    title,
    text: 'Для записи нужно хотя бы ' + need + ', на диске ' + disk + ' свободно ' + free +
      '. Освободите место или выберите другую папку.',
    buttons: [button('Сменить папку', 'rec_open_settings'), button('Закрыть', 'rec_close', undefined, true)],
  };
}

function error(v) {
  const text = str(v.text);
  let extra = null;
  if (v.retry_pick) extra = button('Выбрать другое окно', 'rec_show_pick');
  else if (typeof v.privacy === 'string' && v.privacy) extra = button('Открыть Системные настройки', 'rec_open_privacy', { id: v.privacy });
  else if (text.toLowerCase().includes('папк')) extra = button('Настройки записи', 'rec_open_settings');
  const buttons = extra ? [extra] : [];
  buttons.push(button('Закрыть', 'rec_close', undefined, true));
  return { title: 'Запись не началась', text, buttons };
}

// The row's badge when the program has no icon: the first letter of its name.
export function initial(app) {
  const first = [...str(app).trim()][0];
  return first ? first.toUpperCase() : '?';
}

// Esc closes the window except over a warning that must be read.
export const escCloses = (view) => !(view && (view.view === 'low_disk' || view.view === 'notice'));

// The chosen window when the new list still holds it (same hwnd and pid), else null.
export function keepChosen(chosen, windows) {
  if (!chosen || !Array.isArray(windows)) return null;
  return windows.find((w) => w.hwnd === chosen.hwnd && w.pid === chosen.pid) || null;
}

// The microphone box: the system default first (value ""), then the others.
export function micOptions(answer) {
  const devices = Array.isArray(answer?.devices) ? answer.devices : [];
  const def = devices.find((d) => d.default);
  const options = [{ value: '', text: def ? def.name + ' · из системы' : 'Как в системе' }];
  for (const d of devices) if (!d.default) options.push({ value: d.id, text: d.name });
  return { options, picked: typeof answer?.picked === 'string' ? answer.picked : '' };
}
