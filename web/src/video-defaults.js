// The look new recordings open with in the video editor, and the default
// filter chains of the microphone and the computer sound with a five-second
// test take. One shared store on the native side.
import { normalizeFilters, chainJob } from './audio-filters.js';
import { ClipSound } from './program-sound.js';
import { FilterChains, SAMPLE_UNREAD } from './filter-chains.js';
import { errText } from './util.js';

export const SAVE_DELAY_MS = 600;
export const TEST_SECS = 5;
const TEST_LABELS = { recording: 'Записываю 5 секунд…', loading: 'Считаю…', playing: 'Стоп', ready: 'Сыграть ещё' };

const copy = (v) => JSON.parse(JSON.stringify(v));

export function adoptLook(look) {
  const out = look && typeof look === 'object' && !Array.isArray(look) ? copy(look) : {};
  out.sound = { ...(out.sound && typeof out.sound === 'object' ? out.sound : {}), filters: normalizeFilters(out.sound && out.sound.filters) };
  return out;
}

export class VideoDefaults {
  constructor(app) {
    this.app = app;
    this.timer = null;
    this.take = null;
    this.clips = null;
    this.filters = new FilterChains(app, {
      name: 'fltDef',
      key: () => ':defaults',
      chains: () => (this.look() ? this.look().sound.filters : null),
      edit: (track, fn) => this.editChain(track, fn),
      title: 'Фильтры звука записи',
      lead: 'Новые записи открываются в редакторе с этой цепочкой; дорожки пишутся чистыми, так что её можно поменять и потом. «Прослушать» — запись «Проверить».',
      onPluginSaved: () => {},
    });
  }

  look() {
    return this.app.state.videoDefaults || null;
  }

  testState() {
    return this.app.state.defTest || { state: 'idle', which: 'on' };
  }

  setTest(patch) {
    this.app.setState((s) => ({ defTest: { state: 'idle', which: 'on', ...(s.defTest || {}), ...patch } }));
  }

  adopt(look) {
    this.app.setState({ videoDefaults: adoptLook(look) });
  }

  async load(bridge = this.app.backend) {
    try {
      this.adopt(await bridge.videoDefaultsGet());
    } catch {
      if (!this.look()) this.adopt({});
    }
  }

  editChain(track, fn) {
    const look = copy(this.look() || adoptLook({}));
    look.sound.filters[track] = fn(copy(look.sound.filters[track] || []));
    look.sound.filters = normalizeFilters(look.sound.filters);
    this.app.setState({ videoDefaults: look });
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.save(), SAVE_DELAY_MS);
  }

  async save() {
    this.timer = null;
    try {
      await this.app.backend.videoDefaultsSave(null, this.look());
    } catch (err) {
      this.app.addError(errText(err, 200));
    }
  }

  stopPlayers() {
    if (this.take) this.take.stop();
    this.take = null;
  }

  stopTest() {
    this.stopPlayers();
    const t = this.testState();
    if (t.state === 'playing') this.setTest({ state: this.clips ? 'ready' : 'idle' });
  }

  // "Проверить": a five-second take of both tracks, listened to with and without the chains.
  async test() {
    const t = this.testState();
    if (t.state === 'recording' || t.state === 'loading') return;
    this.stopPlayers();
    this.setTest({ state: 'recording' });
    try {
      const rec = (await this.app.backend.invoke('filters_test_record', { secs: TEST_SECS })) || {};
      const tracks = ['mic', 'sys'].filter((k) => (Array.isArray(rec.tracks) ? rec.tracks.includes(k) : rec[k]));
      this.setTest({ state: 'loading' });
      const chains = this.look().sound.filters;
      const scanned = await this.filters.catalogueFor(chains);
      const clips = { on: {}, off: {} };
      for (const track of tracks) {
        const chain = chainJob(chains[track], scanned);
        for (const [which, filters] of [['on', chain], ['off', []]]) {
          const r = await this.app.backend.audioFiltersPreview(':defaults', track, filters, 0);
          if (r && r.error) {
            if (r.id) this.filters.error(r.id, r.error);
            throw new Error(r.error);
          }
          clips[which][track] = r.path;
        }
      }
      this.clips = clips;
      this.play(this.testState().which, 0);
    } catch (err) {
      this.dropClips();
      this.setTest({ state: 'idle' });
      this.app.addError(errText(err, 200));
    }
  }

  dropClips() {
    this.clips = null;
  }

  // The program plays the take's tracks together: "С" and "Без" switch
  // between its clips from the same moment.
  play(which, at) {
    this.stopPlayers();
    const tracks = Object.entries((this.clips || {})[which] || {}).map(([id, path]) => ({ id, path, gain: 1 }));
    if (!tracks.length) return;
    const take = new ClipSound(this.app.backend, tracks, at, {
      onEnded: () => {
        if (this.take !== take) return;
        this.stopPlayers();
        this.setTest({ state: 'ready' });
      },
      onRefused: () => {
        if (this.take !== take) return;
        this.stopPlayers();
        this.dropClips();
        this.setTest({ state: 'idle' });
        this.app.addError(SAMPLE_UNREAD);
      },
    });
    this.take = take;
    this.setTest({ state: 'playing', which });
  }

  switchTo(which) {
    const t = this.testState();
    if (t.state === 'playing' && t.which !== which) this.play(which, this.take ? this.take.at : 0);
    else this.setTest({ which });
  }

  press() {
    const t = this.testState();
    if (t.state === 'playing') this.stopTest();
    else if (t.state === 'ready') this.play(t.which, 0);
    else this.test();
  }

  // Nothing until the chains are read: a filter button pressed before then
  // would open no dialog.
  vals() {
    if (!this.look()) return null;
    const t = this.testState();
    return {
      lines: [
        { title: 'Микрофон', ...this.filters.lineVals('mic', 'Микрофон') },
        { title: 'Звук компьютера', ...this.filters.lineVals('sys', 'Звук компьютера') },
      ],
      testLabel: TEST_LABELS[t.state] || 'Проверить',
      onTest: () => this.press(),
      hint: t.state === 'recording' ? 'Скажите что-нибудь и включите звук на компьютере.' : '',
      modes: [['on', 'С фильтрами'], ['off', 'Без']].map(([k, label]) => ({ label, on: t.which === k, onClick: () => this.switchTo(k) })),
    };
  }
}
