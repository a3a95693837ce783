// The controller of the audio filter chain dialog and its values. Two exist:
// the editor's (chains of the edited video) and the defaults' (chains of new
// recordings). Chain changes go through the owner's `edit` with a group, so a
// slider drag is one undo step.
import {
  TRACK_KEYS, MAX_FILTERS, PLUGIN, EXPANDER_PRESETS, kindOf, KINDS, newFilter, newPlugin, newFilterId,
  filterTitle, kindTitle, chainSummary, paramText, cleanLabel, pluginKnown, trackOfText, trackTitle, pluginFormat,
} from './audio-filters.js';
import { ClipSound } from './program-sound.js';
import { errText } from './util.js';

// Callers of the controller find the track of a failure text here too.
export { trackOfText };

export const SAMPLE_UNREAD = 'Проба звука не прочиталась';
const MISSING_PLUGIN = 'Плагин не найден в папке плагинов — его удалили или перенесли.';

export class FilterChains {
  // opts: {name, key(), chains(), edit(track, fn, group), previewAt?, title, lead, onPluginSaved}
  constructor(app, opts) {
    this.app = app;
    this.o = { title: 'Фильтры звука', ...opts };
    this.name = opts.name;
    this.sample = null;
    this.playSeq = 0;
  }

  st() {
    return this.app.state[this.name] || {};
  }

  set(patch) {
    this.app.setState((s) => ({ [this.name]: { flt: null, fltErrors: {}, vstOpen: {}, fltPlay: null, ...(s[this.name] || {}), ...patch } }));
  }

  chain(track) {
    const c = this.o.chains();
    return (c && c[track]) || [];
  }

  edit(track, fn, group) {
    this.o.edit(track, fn, group);
  }

  toast(text) {
    this.app.addInfo(text);
  }

  open(track, sel) {
    if (!TRACK_KEYS.includes(track) || !this.o.chains()) return;
    const list = this.chain(track);
    this.set({ flt: { track, sel: sel || (list[0] && list[0].id) || null, menu: false, replace: null, ctx: null, renaming: null, over: null, howTo: false } });
    this.loadPlugins(false);
  }

  close() {
    this.stopPreview();
    this.set({ flt: null });
  }

  // Patches the open dialog as the state will be after updates not yet
  // rendered (an `open` just before leaves `this.st()` a render behind).
  patchFlt(patch) {
    this.app.setState((s) => {
      const cur = s[this.name];
      return cur && cur.flt ? { [this.name]: { ...cur, flt: { ...cur.flt, ...patch } } } : null;
    });
  }

  // The scanned plug-in list, once per page load (the app holds it) unless forced.
  loadPlugins(force) {
    if (!force && this.app._vstLoad) return this.app._vstLoad;
    const cur = this.app.state.vstList;
    this.app.setState({ vstList: { ...(cur || {}), loading: true } });
    this.app._vstLoad = this.app.backend.vstList(force).then((r) => {
      const got = r || {};
      this.app.setState({ vstList: { list: got.plugins || [], failed: got.failed || [], dirs: got.dirs || [], userDir: got.user_dir || '', loading: false, error: '' } });
    }, (err) => {
      this.app.setState({ vstList: { list: [], failed: [], dirs: [], userDir: '', loading: false, error: errText(err, 200) } });
    });
    return this.app._vstLoad;
  }

  // The scanned list for sending `chains` out (asked for only when they hold a
  // plug-in); plug-ins not on it are marked, and the caller leaves them out.
  async catalogueFor(chains) {
    const plugins = TRACK_KEYS.flatMap((t) => ((chains && chains[t]) || []).filter((f) => f.type === PLUGIN));
    if (!plugins.length) return [];
    await this.loadPlugins(false);
    const list = (this.app.state.vstList || {}).list || [];
    for (const f of plugins) if (!pluginKnown(f, list)) this.error(f.id, MISSING_PLUGIN);
    return list;
  }

  full(track) {
    if (this.chain(track).length < MAX_FILTERS) return false;
    this.toast('Больше 32 фильтров на дорожку не поставить');
    return true;
  }

  addFilter(track, type) {
    if (this.full(track)) return;
    const f = newFilter(type);
    this.edit(track, (list) => [...list, f], 'flt-add');
    this.patchFlt({ sel: f.id, menu: false });
  }

  addPlugin(track, plugin) {
    const replace = (this.st().flt || {}).replace;
    const f = newPlugin(plugin);
    if (replace) {
      this.edit(track, (list) => list.map((x) => (x.id === replace ? f : x)), 'flt-add');
      this.clearError(replace);
    } else {
      if (this.full(track)) return;
      this.edit(track, (list) => [...list, f], 'flt-add');
    }
    this.patchFlt({ sel: f.id, menu: false, replace: null });
  }

  remove(track, id) {
    if (!id) {
      this.toast('Сначала выберите фильтр в списке');
      return;
    }
    const list = this.chain(track);
    const at = list.findIndex((f) => f.id === id);
    if (at < 0) return;
    this.edit(track, (l) => l.filter((f) => f.id !== id), 'flt-remove');
    this.clearError(id);
    const rest = list.filter((f) => f.id !== id);
    this.patchFlt({ sel: rest.length ? rest[Math.min(at, rest.length - 1)].id : null });
  }

  toggle(track, id, on) {
    this.edit(track, (list) => list.map((f) => (f.id === id ? { ...f, on: on === undefined ? f.on === false : on } : f)), 'flt-eye');
    if (on === false) this.clearError(id);
  }

  move(track, from, to) {
    const list = this.chain(track);
    if (to < 0) return this.toast('Фильтр уже первый в цепочке');
    if (to >= list.length) return this.toast('Фильтр уже последний в цепочке');
    if (from === to || from < 0 || from >= list.length) return undefined;
    this.edit(track, (l) => {
      const out = [...l];
      const [f] = out.splice(from, 1);
      out.splice(to, 0, f);
      return out;
    }, 'flt-move');
    return undefined;
  }

  openContext(id, x, y) { this.patchFlt({ ctx: { id, x, y }, sel: id || (this.st().flt || {}).sel }); }
  closeContext() { this.patchFlt({ ctx: null }); }
  startRename(id) { this.patchFlt({ renaming: id, sel: id }); }
  cancelRename() { this.patchFlt({ renaming: null }); }

  rename(track, id, text) {
    const label = cleanLabel(text);
    this.edit(track, (list) => list.map((f) => {
      if (f.id !== id) return f;
      const out = { ...f };
      if (!label || label === kindTitle(f)) delete out.label;
      else out.label = label;
      return out;
    }), 'flt-rename');
    this.cancelRename();
  }

  async copyState(fromKey, from, to) {
    if (from.type !== PLUGIN) return;
    try {
      await this.app.backend.vstStateCopy(fromKey, from.id, this.o.key(), to.id);
    } catch (err) {
      this.error(to.id, errText(err, 200));
    }
  }

  insertCopy(track, f, afterId, fromKey) {
    if (this.full(track)) return;
    const copy = { ...JSON.parse(JSON.stringify(f)), id: newFilterId() };
    this.edit(track, (list) => {
      const at = list.findIndex((x) => x.id === afterId);
      const out = [...list];
      out.splice(at < 0 ? out.length : at + 1, 0, copy);
      return out;
    }, 'flt-add');
    this.patchFlt({ sel: copy.id });
    this.copyState(fromKey, f, copy);
  }

  duplicate(track, id) {
    const f = this.chain(track).find((x) => x.id === id);
    if (f) this.insertCopy(track, f, id, this.o.key());
  }

  copy(track, id) {
    const f = this.chain(track).find((x) => x.id === id);
    if (!f) return;
    this.app.setState({ fltClip: { f: JSON.parse(JSON.stringify(f)), key: this.o.key() } });
    this.app.addToast(`Фильтр «${filterTitle(f)}» скопирован`, 'info');
  }

  paste(track) {
    const clip = this.app.state.fltClip;
    if (!clip) return this.toast('Сначала скопируйте фильтр');
    this.insertCopy(track, clip.f, (this.st().flt || {}).sel, clip.key);
    return undefined;
  }

  openPluginFolder() {
    this.app.backend.vstOpenFolder().catch((err) => this.app.addError(errText(err, 200)));
  }

  setParam(track, id, key, value) {
    this.edit(track, (list) => list.map((f) => {
      if (f.id !== id) return f;
      const out = { ...f, [key]: value };
      if (f.type === 'expander' && key === 'presets' && EXPANDER_PRESETS[value]) Object.assign(out, EXPANDER_PRESETS[value]);
      return out;
    }), `flt-${id}-${key}`);
  }

  error(id, text) { this.set({ fltErrors: { ...(this.st().fltErrors || {}), [id]: text } }); }

  clearError(id) {
    const errs = { ...(this.st().fltErrors || {}) };
    if (!(id in errs)) return;
    delete errs[id];
    this.set({ fltErrors: errs });
  }

  setOpen(id, mark) {
    const open = { ...(this.st().vstOpen || {}) };
    if (mark) open[id] = mark;
    else delete open[id];
    this.set({ vstOpen: open });
  }

  // Only a (path, cid) pair of the scanned list reaches the plug-in host.
  async openPlugin(track, f) {
    this.clearError(f.id);
    await this.loadPlugins(false);
    const list = (this.app.state.vstList || {}).list;
    if (!pluginKnown(f, list)) {
      this.toast('Плагина нет в папке плагинов — выберите другой');
      return;
    }
    this.setOpen(f.id, 'opening');
    try {
      await this.app.backend.vstEdit(this.o.key(), track, f);
    } catch (err) {
      this.setOpen(f.id, null);
      this.error(f.id, errText(err, 200));
    }
  }

  onVstEdit(ev) {
    if (!ev || ev.key !== this.o.key()) return;
    this.setOpen(ev.id, ev.state === 'open' || ev.state === 'saved' ? 'open' : null);
    if ((ev.state === 'saved' || ev.state === 'closed') && this.o.onPluginSaved) this.o.onPluginSaved();
    if (ev.state === 'error') {
      this.error(ev.id, ev.error || 'Плагин упал.');
      if (!this.st().flt) this.app.addError('Окно плагина закрылось с ошибкой — откройте фильтры дорожки');
    }
  }

  showFailure(x) {
    const f = (x && x.filter) || {};
    const id = f.id;
    const track = TRACK_KEYS.includes(f.track) ? f.track : trackOfText(x && x.reason);
    if (id) this.error(id, (x && x.reason) || 'Фильтр не сработал.');
    this.open(track, id);
  }

  // Listening: a clip of the track at the preview moment, with or without the chain.
  async preview(withFilters) {
    const play = this.st().fltPlay;
    const which = withFilters ? 'on' : 'off';
    if (play && play.which === which) return this.stopPreview();
    this.stopPreview();
    const flt = this.st().flt;
    if (!flt) return undefined;
    const seq = ++this.playSeq;
    this.set({ fltPlay: { which, state: 'loading' } });
    await this.loadPlugins(false);
    if (seq !== this.playSeq) return undefined;
    const list = (this.app.state.vstList || {}).list;
    const chain = withFilters ? this.chain(flt.track).filter((f) => f.type !== PLUGIN || pluginKnown(f, list)) : [];
    try {
      const r = await this.app.backend.audioFiltersPreview(this.o.key(), flt.track, chain, this.o.previewAt ? this.o.previewAt() : 0);
      if (seq !== this.playSeq || !r || r.cancelled) return undefined;
      if (r.error) {
        this.set({ fltPlay: null });
        if (r.id) {
          this.error(r.id, r.error);
          this.patchFlt({ sel: r.id });
        } else this.app.addError(r.error);
        return undefined;
      }
      // The program plays the clip: a sound output of the page's own, open
      // across a restart of the sound server, froze the window.
      this.sample = new ClipSound(this.app.backend, [{ id: 'sample', path: r.path, gain: 1 }], 0, {
        onEnded: () => { if (seq === this.playSeq) this.stopPreview(); },
        onRefused: () => {
          if (seq !== this.playSeq) return;
          this.stopPreview();
          this.app.addError(SAMPLE_UNREAD);
        },
      });
      this.set({ fltPlay: { which, state: 'playing' } });
    } catch (err) {
      if (seq === this.playSeq) {
        this.set({ fltPlay: null });
        this.app.addError(errText(err, 200));
      }
    }
    return undefined;
  }

  stopPreview() {
    this.playSeq++;
    if (this.sample) {
      this.sample.stop();
      this.sample = null;
    }
    if (this.st().fltPlay) this.set({ fltPlay: null });
  }

  lineVals(track, label) {
    const list = this.chain(track);
    const errs = this.st().fltErrors || {};
    return {
      summary: 'Фильтры: ' + chainSummary(list),
      active: list.some((f) => f.on !== false),
      bad: list.some((f) => errs[f.id]),
      button: 'Фильтры звука: ' + label,
      open: () => this.open(track),
    };
  }
}

const PLAY_LABELS = { loading: 'Считаю…', playing: 'Стоп' };

// Values of the chain dialog, only while it is open and editable.
export function filtersVals(ctl, vstList) {
  const st = ctl.st();
  const flt = st.flt;
  const chains = ctl.o.chains();
  if (!flt || !chains) return null;
  const track = flt.track;
  const list = chains[track] || [];
  const errs = st.fltErrors || {};
  const scanned = vstList && !vstList.loading && Array.isArray(vstList.list) ? vstList.list : null;
  const badOf = (f) => errs[f.id] || (f.type === PLUGIN && scanned && !pluginKnown(f, scanned) ? MISSING_PLUGIN : '');
  const rows = list.map((f, i) => {
    const t = filterTitle(f);
    return {
      id: f.id, title: t, on: f.on !== false, sel: flt.sel === f.id, bad: !!badOf(f), over: flt.over === f.id,
      eyeLabel: (f.on !== false ? 'Выключить: ' : 'Включить: ') + t, removeLabel: 'Удалить: ' + t,
      rename: flt.renaming === f.id ? { value: f.label || t, onCommit: (text) => ctl.rename(track, f.id, text), onCancel: () => ctl.cancelRename() } : null,
      onSelect: () => ctl.patchFlt({ sel: f.id, ctx: null }),
      onEye: () => ctl.toggle(track, f.id),
      onRemove: () => ctl.remove(track, f.id),
      onRename: () => ctl.startRename(f.id),
      onMove: (d) => ctl.move(track, i, i + d),
      onContext: (x, y) => ctl.openContext(f.id, x, y),
      drag: {
        draggable: true,
        onDragStart: (e) => { e.dataTransfer.setData('text/plain', String(i)); },
        onDragOver: (e) => { e.preventDefault(); if (flt.over !== f.id) ctl.patchFlt({ over: f.id }); },
        onDragLeave: () => ctl.patchFlt({ over: null }),
        onDrop: (e) => { e.preventDefault(); ctl.patchFlt({ over: null }); ctl.move(track, Number(e.dataTransfer.getData('text/plain')), i); },
      },
    };
  });
  const sel = list.find((f) => f.id === flt.sel) || null;
  const clip = ctl.app.state.fltClip;
  const ctxItems = flt.ctx ? (flt.ctx.id ? [
    { label: 'Переименовать', hint: 'F2', icon: 'i-pencil', onClick: () => ctl.startRename(flt.ctx.id) },
    { label: 'Дублировать', icon: 'i-copy', onClick: () => ctl.duplicate(track, flt.ctx.id) },
    { label: 'Копировать', icon: 'i-copy', onClick: () => ctl.copy(track, flt.ctx.id) },
    ...(clip ? [{ label: `Вставить «${filterTitle(clip.f)}»`, icon: 'i-clip', onClick: () => ctl.paste(track) }] : []),
    { label: 'Удалить', hint: 'Del', icon: 'i-trash', danger: true, separator: true, onClick: () => ctl.remove(track, flt.ctx.id) },
  ] : [
    { label: 'Добавить фильтр', icon: 'i-plus', onClick: () => ctl.patchFlt({ menu: true }) },
    ...(clip ? [{ label: `Вставить «${filterTitle(clip.f)}»`, icon: 'i-clip', onClick: () => ctl.paste(track) }] : []),
  ]) : [];
  const vl = vstList || {};
  const userDir = vl.userDir || (vl.dirs || [])[(vl.dirs || []).length - 1] || '';
  const play = st.fltPlay;
  const playBtn = (which, label, title) => ({
    label: play && play.which === which ? PLAY_LABELS[play.state] : label, title, playing: !!(play && play.which === which && play.state === 'playing'),
    onClick: () => ctl.preview(which === 'on'),
  });
  return {
    title: `${ctl.o.title} · ${trackTitle(track)}`,
    lead: ctl.o.lead || '',
    rows,
    empty: list.length ? '' : 'Фильтров пока нет.',
    pickHint: list.length && !sel ? 'Выберите фильтр в списке.' : '',
    pane: sel ? paneVals(ctl, track, sel, badOf(sel), st.vstOpen || {}) : null,
    menu: flt.menu ? {
      title: flt.replace ? 'Выбрать другой плагин' : 'Добавить фильтр',
      builtIn: flt.replace ? [] : KINDS.map((k) => ({ label: k.title, onClick: () => ctl.addFilter(track, k.type) })),
      plugins: (vl.list || []).map((p) => ({ label: p.name || 'Плагин', sub: [p.vendor, pluginFormat(p.path)].filter(Boolean).join(' · '), onClick: () => ctl.addPlugin(track, p) })),
      loading: !!vl.loading,
      none: !vl.loading && !(vl.list || []).length ? 'Плагинов VST пока нет.' : '',
      failed: (vl.failed || []).length ? 'Не открылись: ' + vl.failed.map((f) => f.name || f.path || f).join(', ') : '',
      howTo: flt.howTo || (!vl.loading && !(vl.list || []).length) ? 'Положите плагин (.vst3 или .dll для VST2) в папку, которую открывает значок справа, и нажмите «Обновить».' : '',
      folderTitle: userDir ? 'Открыть папку плагинов: ' + userDir : 'Открыть папку плагинов',
      onFolder: () => ctl.openPluginFolder(),
      onRefresh: () => ctl.loadPlugins(true),
      onHowTo: () => ctl.patchFlt({ howTo: !flt.howTo }),
      onClose: () => ctl.patchFlt({ menu: false, replace: null }),
    } : null,
    onMenu: () => ctl.patchFlt({ menu: !flt.menu, replace: null, ctx: null }),
    ctx: flt.ctx ? { x: flt.ctx.x, y: flt.ctx.y, items: ctxItems, onClose: () => ctl.closeContext() } : null,
    onListContext: (x, y) => ctl.openContext(null, x, y),
    onInside: () => { if (flt.menu || flt.ctx) ctl.patchFlt({ menu: false, ctx: null }); },
    listen: [playBtn('on', 'Прослушать', 'Кусок дорожки с фильтрами'), playBtn('off', 'Как было', 'Тот же кусок без фильтров')],
    onClose: () => ctl.close(),
  };
}

function paneVals(ctl, track, f, bad, vstOpen) {
  const errorActions = [
    ...(f.on !== false ? [['Выключить', () => ctl.toggle(track, f.id, false)]] : []),
    ['Убрать', () => ctl.remove(track, f.id)],
  ];
  if (f.type === PLUGIN) {
    return {
      plugin: true, title: f.name || 'Плагин', sub: [f.vendor, pluginFormat(f.path)].filter(Boolean).join(' · '),
      openLabel: 'Открыть окно плагина', opening: vstOpen[f.id] === 'opening', onOpen: () => ctl.openPlugin(track, f),
      error: bad ? { text: bad, actions: [...errorActions, ['Выбрать другой', () => ctl.patchFlt({ menu: true, replace: f.id })]] } : null,
    };
  }
  const kind = kindOf(f.type);
  return {
    plugin: false, title: kindTitle(f), note: kind.note || '',
    error: bad ? { text: bad, actions: errorActions } : null,
    params: kind.params.filter((p) => !p.when || p.when(f)).map((p) => (p.options ? {
      key: p.key, label: p.label, pills: p.options.map(([v, text]) => ({ label: text, on: f[p.key] === v, onClick: () => ctl.setParam(track, f.id, p.key, v) })),
    } : {
      key: p.key, label: p.label, value: f[p.key], min: p.min, max: p.max, step: p.step, text: paramText(p, f[p.key]),
      onInput: (v) => ctl.setParam(track, f.id, p.key, v),
    })),
  };
}
