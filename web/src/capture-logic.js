// The capture panel's arithmetic and lists, without the page: microphone and
// camera rows, where a device list goes, and the meter's height.

// The first row stands for the system's default microphone (value ""), then
// every other device by id.
export function micRows(mics) {
  const devices = (mics && Array.isArray(mics.devices)) ? mics.devices : [];
  const def = devices.find((d) => d && d.default);
  const rows = [def
    ? { value: '', name: String(def.name || ''), note: 'из системы' }
    : { value: '', name: 'Как в системе', note: '' }];
  for (const d of devices) if (d && !d.default) rows.push({ value: String(d.id || ''), name: String(d.name || ''), note: '' });
  return rows;
}

// The chosen microphone row's value: a pinned default device counts as "".
export function pickedMic(mics) {
  const picked = String((mics && mics.picked) || '');
  const def = ((mics && mics.devices) || []).find((d) => d && d.default);
  return def && picked === def.id ? '' : picked;
}

export function cameraRows(cameras) {
  return (cameras || []).map((name) => ({ value: name, name, note: '' }));
}

// Left edge of a list `width` wide opened from a group at [left, right) in a
// window `winWidth` wide: at the group's left when it fits 8 px inside the
// window, else ending at the group's right; always 8 px inside.
export function listLeft(left, right, width, winWidth) {
  const x = left + width <= winWidth - 8 ? left : right - width;
  return Math.max(8, Math.min(x, winWidth - 8 - width));
}

// The meter's fill, 0..1 in two decimals, from a level of 0..1.
export function meterFill(level) {
  const v = Math.min(1, Math.sqrt(Math.max(0, Number(level) || 0)) * 1.25);
  return Math.round(v * 100) / 100;
}

// Merges a switches answer into the page's switches; anything else keeps them.
export function mergePrefs(prefs, answer) {
  if (!answer || typeof answer !== 'object') return prefs;
  const next = { ...prefs };
  for (const k of ['system_audio', 'mic', 'camera']) if (typeof answer[k] === 'boolean') next[k] = answer[k];
  return next;
}
