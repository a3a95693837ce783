// Pure modules of the main page: labels, plurals, clocks, lines, matching,
// batches, search, markdown time links, geometry, the rows of a long
// transcript and the guessed heights of rows not drawn. Tables of the edge cases.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageModule } from './pagemods.mjs';

const util = await pageModule('util.js');
const ds = await pageModule('ds.js');
const styles = await pageModule('styles.js');
const vals = await pageModule('vals.js');
const job = await pageModule('vals-job.js');
const backend = await pageModule('backend.js');
const md = await pageModule('md.js');
const editing = await pageModule('editing.js');
const playback = await pageModule('playback.js');
const app = await pageModule('app.js');
const { INITIAL_STATE } = await pageModule('state.js');
const pieces = await pageModule('line-pieces.js');
const { HeightGuess } = await pageModule('row-heights.js');

describe('labels and plurals', () => {
  test('plural of файл', () => {
    const cases = [[1, '1 файл'], [2, '2 файла'], [5, '5 файлов'], [11, '11 файлов'], [12, '12 файлов'], [21, '21 файл'], [22, '22 файла'], [111, '111 файлов']];
    for (const [n, want] of cases) assert.equal(vals.plural(n, 'файл', 'файла', 'файлов'), want);
  });

  test('one plural helper for every count: nouns, prepositional forms, fractions', () => {
    assert.equal(app.plural, util.plural, 'the main component counts with the shared helper');
    assert.equal(vals.plural, util.plural);
    const forms = {
      запись: ['запись', 'записи', 'записей'],
      'в записи': ['записи', 'записях', 'записях'],
      раз: ['раз', 'раза', 'раз'],
    };
    const cases = [
      [1, 'запись', '1 запись'], [2, 'запись', '2 записи'], [5, 'запись', '5 записей'], [11, 'запись', '11 записей'],
      [21, 'запись', '21 запись'], [1, 'в записи', '1 записи'], [2, 'в записи', '2 записях'], [5, 'в записи', '5 записях'],
      [11, 'в записи', '11 записях'], [21, 'в записи', '21 записи'], ['2,5', 'раз', '2,5 раза'], ['1,5', 'раз', '1,5 раза'],
      [21, 'раз', '21 раз'], [3, 'раз', '3 раза'], [14, 'раз', '14 раз'],
    ];
    for (const [n, noun, want] of cases) assert.equal(util.plural(n, ...forms[noun]), want, `${n} ${noun}`);
  });

  test('durations as clocks and words', () => {
    assert.equal(vals.fmtDuration(0, '218:12'), '3:38:12');
    assert.equal(vals.fmtDuration(0, '1:02:03'), '1:02:03');
    assert.equal(vals.fmtDuration(0), '');
    assert.equal(vals.fmtDuration(59.6), '1:00');
    const words = [[59, '< 1 мин'], [3590, '1 ч'], [7170, '2 ч'], [4500, '1 ч 15 мин'], [2100, '35 мин']];
    for (const [s, want] of words) assert.equal(vals.fmtDurationWords(s), want, String(s));
  });

  test('short dates, sizes and ages', () => {
    const now = new Date(2026, 11, 17).getTime();
    assert.equal(vals.fmtShortDate(new Date(2026, 7, 25).getTime(), now), '25 авг');
    assert.equal(vals.fmtShortDate(new Date(2025, 7, 25).getTime(), now), '25 авг 2025');
    assert.equal(vals.fmtShortDate(0, now), '—');
    assert.equal(vals.fmtSizeBytes(999999), '1000 КБ');
    assert.equal(vals.fmtSizeBytes(1500000000), '1,5 ГБ');
    assert.equal(vals.fmtAgo(1000, 1030), 'только что');
    assert.equal(vals.fmtAgo(1000, 1000 + 7200), '2 ч назад');
  });

  test('row labels of the job list', () => {
    assert.equal(backend.durationLabel(3725), '1:02:05');
    assert.equal(backend.durationLabel(-3), '0:00');
    assert.equal(backend.lineTimeLabel(3725.9), '62:05');
    assert.equal(backend.sizeLabel(1.5e9), '1.5 ГБ');
    assert.equal(backend.speedLabel(120, 30), '4x');
    assert.equal(backend.speedLabel(123, 30), '4.1x');
  });

  test('record screen clocks and time left', () => {
    assert.equal(job.fmtClock(3725), '1:02:05');
    assert.equal(job.fmtClock(65), '1:05');
    assert.equal(job.etaLabel(75), 'Осталось ~1 мин 15 с');
    assert.equal(job.etaLabel(9), 'Осталось ~9 с');
    assert.equal(job.etaLabel(0), 'Завершаем…');
    assert.equal(job.etaLabel(null), '');
  });

  test('clock and span labels of the utilities', () => {
    assert.equal(util.clockLabel(3725000), '1:02:05');
    assert.equal(util.spanLabel(200), '1 с');
    assert.equal(util.spanLabel(125000), '2 мин 5 с');
    assert.equal(util.spanLabel(3600000), '1 ч');
  });
});

describe('key combinations', () => {
  test('labels and sameness', () => {
    assert.equal(util.comboLabel('ctrl+shift+space'), 'Ctrl + Shift + Space');
    assert.equal(util.comboLabel('shift+PrintScreen'), 'Shift + Print Screen');
    assert.equal(util.comboLabel('alt+KeyK+Numpad3'), 'Alt + K + Num 3');
    assert.ok(util.sameCombo('ctrl+shift+Space', 'ctrl+shift+space'));
    assert.ok(util.sameCombo('shift+ctrl+space', 'ctrl+shift+space'));
    assert.ok(!util.sameCombo('', ''));
    assert.equal(util.hotkeyFailureText('Сочетание «ctrl+shift+space» занято'), 'Сочетание «Ctrl + Shift + Space» занято');
  });
});

describe('design system', () => {
  test('meter, ring and slider', () => {
    assert.equal(ds.meterPct(1), 100);
    assert.equal(ds.meterPct(0.001), 0);
    assert.equal(Math.round(ds.meterPct(0.1) * 10) / 10, 66.7);
    assert.equal(ds.ringDash(50), '29.8 59.69');
    assert.equal(ds.sliderPct(5, 0, 10), 50);
    assert.equal(ds.sliderPct(5, 10, 10), 0);
  });

  test('a disabled button takes no pointer events; hover variables per kind', () => {
    assert.equal(ds.btn('primary', { disabled: true }).pointerEvents, 'none');
    assert.match(ds.btn('primary').background, /--hb-primary/);
    assert.match(ds.btn('ghost').background, /--hb-ghost/);
  });

  test('non-breaking spaces', () => {
    assert.equal(ds.nbsp('и в тексте'), 'и\u00a0в\u00a0тексте');
    assert.equal(ds.nbsp('слово — другое'), 'слово\u00a0— другое');
    assert.equal(ds.nbsp(42), 42);
  });

  test('service colours', () => {
    assert.equal(styles.serviceColor('ZOOM.EXE'), '#2D8CFF');
    assert.equal(styles.serviceColor('mytalk.exe'), styles.serviceColor('mytalk.exe'));
    assert.match(styles.serviceColor('mytalk.exe'), /^hsl\(\d+, 55%, 52%\)$/);
    assert.equal(styles.speakerColor(7), styles.SPEAKER_COLORS[1]);
  });
});

describe('job list', () => {
  test('keys match by source; Windows paths loosely, others exactly', () => {
    const row = { id: 'C:\\Users\\Анна\\Video.MP4#17', baseKey: 'C:\\Users\\Анна\\Video.MP4' };
    assert.ok(backend.matchesJobKey(row, 'c:/users/анна/video.mp4'));
    assert.ok(!backend.matchesJobKey({ id: 'https://Example.com/A' }, 'https://example.com/a'));
    assert.ok(backend.matchesJobKey({ id: 'https://example.com/a' }, 'https://example.com/a'));
    assert.ok(!backend.matchesJobKey({ id: '/home/u/a.mp3' }, ''));
    assert.ok(!backend.matchesJobKey(null, 'x'));
  });

  test('lines from streamed words', () => {
    const two = backend.linesFromWords([{ text: 'а', start: 0 }, { text: 'б', start: 1 }, { text: 'в', start: 2.5 }]);
    assert.deepEqual(two.map((l) => l.text), ['а б', 'в']);
    const long = backend.linesFromWords(Array.from({ length: 15 }, (_, i) => ({ text: String(i), start: i })));
    assert.equal(long.length, 2);
    assert.equal(long[1].start, 13);
    // The next batch keeps the lines that stand as they were, and only those.
    const more = backend.linesFromWords([{ text: 'а', start: 0 }, { text: 'б', start: 1 }, { text: 'в', start: 2.5 }, { text: 'г', start: 3 }, { text: 'д', start: 9 }], two);
    assert.deepEqual(more.map((l) => l.text), ['а б', 'в г', 'д']);
    assert.equal(more[0], two[0]);
    assert.notEqual(more[1], two[1]);
    assert.equal(two[1].text, 'в');
  });

  test('a batch of streamed words reads only the last line and the new words of the batch before', () => {
    const words = Array.from({ length: 400 }, (_, i) => ({ text: `с${i}`, start: i * 0.5 }));
    const whole = backend.linesFromWords(words);
    let lines = [];
    for (const n of [1, 7, 24, 25, 26, 130, 400]) lines = backend.linesFromWords(words.slice(0, n), lines);
    assert.deepEqual(lines, whole);
    // Words read from the batch before on: one read of each word of the last line and after.
    const counted = words.slice(0, 300);
    const before = backend.linesFromWords(counted);
    let reads = 0;
    const watched = counted.concat(words.slice(300)).map((w) => ({ get text() { reads += 1; return w.text; }, start: w.start }));
    const next = backend.linesFromWords(watched, before);
    assert.deepEqual(next, whole);
    assert.equal(next[0], before[0]);
    assert.ok(reads <= 100 + 2 * 25, `${reads} words read`);
    // Other words than those the lines were made of are all read anew.
    const other = words.map((w) => ({ ...w, text: 'другое' }));
    assert.ok(backend.linesFromWords(other, whole).every((l) => l.text.startsWith('другое')));
  });

  test('utterances are sorted by start, equal starts keep their order', () => {
    const lines = backend.linesFrom([
      { start: 5, end: 6, speaker: 1, text: 'c' },
      { start: 1, end: 2, speaker: null, text: 'a' },
      { start: 5, end: 7, speaker: 0, text: 'd' },
      { end: 1, text: 'z' },
    ]);
    assert.deepEqual(lines.map((l) => l.text), ['z', 'a', 'c', 'd']);
    assert.equal(lines[1].speakerIdx, -1);
    assert.equal(lines[1].time, '00:01');
  });

  test('history rows and their made-up names', () => {
    const row = backend.historyRow({ key: '/v/a.mp4', created_at: 100, kind: 'call', call_app: 'Экран', video_mode: 'region', video: '/v/a.mp4', utterances: [] });
    assert.equal(row.name, 'Запись области');
    assert.equal(row.id, '/v/a.mp4#100');
    assert.equal(backend.historyRow({ key: 'k', created_at: 1, kind: 'call', call_app: 'Zoom' }).name, 'Созвон в Zoom');
    assert.equal(backend.historyRow({ key: '/x/Встреча.mp3', created_at: 1, title: '  Планёрка ' }).name, 'Планёрка');
    const d = backend.historyRow({ key: 'd1', created_at: 5, kind: 'dictation', text: 'привет', target_app: 'Заметки', inserted: false });
    assert.equal(d.kind, 'dictation');
    assert.equal(d.inserted, false);
    assert.equal(d.name, 'Заметки');
  });

  test('utterances written back fill a missing end from the next line or the duration', () => {
    const u = backend.utterancesOf({ durationSec: 30, transcript: [{ start: 1, text: 'a', speakerIdx: 0 }, { start: 4, text: 'b', speakerIdx: -1 }] });
    assert.deepEqual(u, [{ start: 1, end: 4, speaker: 0, text: 'a' }, { start: 4, end: 30, speaker: null, text: 'b' }]);
  });

  test('settings fill the state with their defaults', () => {
    const st = backend.stateFromConfig({ output: { kb_enabled: 1 }, compression: { height: 2160 }, mixer: { mic: 250 } }, { clarity: 60, match_threshold: 80 }, {});
    assert.equal(st.destMode, 'folder');
    assert.equal(st.qualityMode, '4k');
    assert.equal(st.mixerMic, 200);
    assert.equal(st.transcribeOn, true);
    assert.equal(backend.stateFromConfig({ switches: { transcription: '0' } }).transcribeOn, false);
    assert.equal(backend.stateFromConfig({}).destMode, 'app');
  });

  test('the saved webhook address is only known to exist', () => {
    const st = backend.stateFromConfig({ integrations: { webhook: { enabled: true, url_present: true, url: 'https://old/x' } } });
    assert.equal(st.webhookOn, true);
    assert.equal(st.webhookUrlSaved, true);
    assert.equal(st.webhookUrl, '');
    assert.equal(backend.stateFromConfig({}).webhookUrlSaved, false);
  });

  test('every state field exists before the first render', () => {
    for (const k of ['jobs', 'historySearch', 'speakerSort', 'openBatches', 'toasts', 'frameWidth', 'savedSpeakers']) assert.ok(k in INITIAL_STATE, k);
  });
});

describe('history grouping', () => {
  const file = (i, extra) => ({ id: 'f' + i, kind: 'file', status: 'done', createdAt: 1000 + i, updatedAt: 5000 - i, ...extra });

  test('five files of one batch fold into one row', () => {
    const rows = [0, 1, 2, 3, 4].map((i) => file(i, { batchId: 7, status: i === 0 ? 'processing' : 'queued', updatedAt: null }));
    const packed = vals.packBatches(vals.historyOrder(rows));
    assert.equal(packed.length, 1);
    assert.equal(packed[0].title, '5 файлов');
    assert.equal(packed[0].note, 'Обработано 0 из 5');
    assert.equal(packed[0].rows[0].id, 'f0');
    const done = [0, 1, 2, 3, 4].map((i) => file(i, { batchId: 7, status: i === 2 ? 'error' : 'done' }));
    assert.equal(vals.packBatches(done)[0].note, '4 готово, 1 с ошибкой');
  });

  test('batches need three rows; unmarked rows within 3 s', () => {
    assert.equal(vals.packBatches([file(0, { batchId: 1 }), file(1, { batchId: 1 })]).length, 2);
    const near = [0, 1, 2].map((i) => ({ ...file(i), createdAt: i * 2000 }));
    assert.equal(vals.packBatches(near).length, 1);
    const far = [0, 1, 2].map((i) => ({ ...file(i), createdAt: i * 4000 }));
    assert.equal(vals.packBatches(far).length, 3);
    const mixed = [file(0, { batchId: 1 }), file(1), file(2)];
    assert.equal(vals.packBatches(mixed).length, 3);
  });

  test('filters and order', () => {
    const rows = [
      { id: 'a', kind: 'file', mode: 'compress', name: 'Отчёт', createdAt: 1, updatedAt: 10 },
      { id: 'b', kind: 'dictation', name: 'Заметки', dictationText: 'купить молоко', createdAt: 2, updatedAt: 20 },
      { id: 'c', kind: 'call', name: 'Созвон', videoPath: '/v.mp4', createdAt: 3, updatedAt: 30 },
      { id: 'd', kind: 'file', name: 'Идёт', createdAt: 4, updatedAt: null },
    ];
    assert.deepEqual(vals.filterHistory(rows, 'compress', '').map((r) => r.id), ['a']);
    assert.deepEqual(vals.filterHistory(rows, 'video', '').map((r) => r.id), ['c']);
    assert.deepEqual(vals.filterHistory(rows, 'dictation', 'молоко').map((r) => r.id), ['b']);
    // What the native search found for this very query is shown, whatever the title; an answer to another query is not.
    const found = { query: 'анна', sources: ['c'] };
    assert.deepEqual(vals.filterHistory(rows, 'all', ' Анна ', found).map((r) => r.id), ['c']);
    assert.deepEqual(vals.filterHistory(rows, 'file', 'Анна', found).map((r) => r.id), []);
    assert.deepEqual(vals.filterHistory(rows, 'all', 'Ан', found).map((r) => r.id), []);
    assert.deepEqual(vals.historyOrder(rows).map((r) => r.id), ['d', 'c', 'b', 'a']);
  });

  test('day labels', () => {
    const now = new Date(2026, 11, 17, 12).getTime();
    assert.equal(vals.historyDayLabel(now - 3600000, now), 'Сегодня');
    assert.equal(vals.historyDayLabel(new Date(2026, 11, 16, 23).getTime(), now), 'Вчера');
    assert.equal(vals.historyDayLabel(new Date(2026, 2, 8).getTime(), now), '8 марта');
    assert.equal(vals.historyDayLabel(new Date(2025, 2, 8).getTime(), now), '8 марта 2025');
  });
});

describe('speakers screen', () => {
  const jobs = [
    { id: '1', baseKey: '/v/a.mp4', speakers: [{ name: 'Анна' }], updatedAt: 30 },
    { id: '2', baseKey: '/v/a_compressed.mp4', speakers: [{ name: 'Анна' }], updatedAt: 20 },
    { id: '3', baseKey: '/v/b.mp4', speakers: [{ name: 'Иван' }, { name: 'Анна' }], updatedAt: 10 },
    { id: '4', baseKey: '/v/c.mp4', speakers: [{ name: 'Борис' }], updatedAt: 40 },
  ];
  const saved = [{ name: 'Анна' }, { name: 'Иван' }, { name: 'Борис' }, { name: 'Яна' }];

  test('a transcribed and compressed source counts once', () => {
    assert.equal(vals.speakerRecords(jobs, 'Анна').length, 2);
  });

  test('sorting by count, name and date', () => {
    const byCountAsc = vals.speakerRows(saved, jobs, 'count', false).map((r) => r.name);
    assert.deepEqual(byCountAsc, ['Яна', 'Борис', 'Иван', 'Анна']);
    const byCountDesc = vals.speakerRows(saved, jobs, 'count', true).map((r) => r.name);
    assert.deepEqual(byCountDesc, ['Анна', 'Борис', 'Иван', 'Яна']);
    assert.equal(vals.speakerRows(saved, jobs, 'date', true)[0].name, 'Борис');
    assert.equal(vals.speakerRows(saved, jobs, 'date', true).at(-1).name, 'Яна');
    assert.deepEqual(vals.speakerRows(saved, jobs, 'name', false).map((r) => r.name), ['Анна', 'Борис', 'Иван', 'Яна']);
  });
});

describe('record screen', () => {
  test('search matches do not overlap and are counted over all lines', () => {
    const lines = [{ text: 'Ан банан' }, { text: 'нет' }, { text: 'АНАНАС' }];
    const found = job.searchLines(lines, 'ан');
    assert.equal(found.total, 5);
    assert.deepEqual(found.inLine(0).map((h) => h.start), [0, 4, 6]);
    assert.deepEqual(found.inLine(1), []);
    assert.deepEqual([0, 2, 3, 4].map((k) => [found.nth(k).line, found.nth(k).start]), [[0, 0], [0, 6], [2, 0], [2, 2]]);
    assert.equal(found.nth(5), null);
    assert.equal(job.searchLines([{ text: 'abc' }], '  ').total, 0);
  });

  test('words are counted as splitting at white space counts them', () => {
    for (const text of ['', '   ', 'одно', ' два  слова ', 'a\tb\nc\u00a0d\u2003e\u3000f\ufeffg', 'x\u200by']) {
      assert.equal(job.wordCount(text), text.split(/\s+/).filter(Boolean).length, JSON.stringify(text));
    }
    const lines = [{ text: 'раз два', speakerIdx: 0 }, { text: ' три ', speakerIdx: -1 }, { text: 'четыре', speakerIdx: 0 }];
    assert.equal(job.transcriptWords(lines), 4);
    assert.deepEqual(job.transcriptFacts(lines), { chars: 7 + 5 + 6 + 2, bySpeaker: [2], orphans: 1 });
    const rows = job.infoRows({ status: 'done', transcript: lines }, 'transcribe');
    assert.deepEqual(['Символов', 'Слов'].map((label) => rows.find((r) => r.label === label).value), ['20', '4']);
  });

  test('name suggestions skip the exact match and stop at six', () => {
    assert.deepEqual(job.suggestNames([{ name: 'Анна' }, { name: 'Иван' }, { name: 'ан' }], 'ан'), ['Анна', 'Иван']);
    const many = Array.from({ length: 9 }, (_, i) => ({ name: 'Имя ' + i }));
    assert.equal(job.suggestNames(many, '').length, 6);
  });

  test('the created and updated times read as the locale writes them, a missing or broken one as a dash', () => {
    const at = Date.UTC(2027, 0, 1, 21, 5, 7);
    const rows = job.infoRows({ createdAt: at, updatedAt: Number.NaN }, 'transcribe');
    assert.equal(rows.find((r) => r.label === 'Создано').value, new Date(at).toLocaleString('ru-RU'));
    assert.equal(rows.find((r) => r.label === 'Обновлено').value, '—');
    assert.equal(job.infoRows({}, 'transcribe').find((r) => r.label === 'Создано').value, '—');
  });

  test('the compression saving is shown when it is one, and a copy bigger than its source is said to be', () => {
    const rows = job.infoRows({ compressedInfo: '40 МБ', compressedBytes: 40e6, compressSourceBytes: 100e6, status: 'done' }, 'compress');
    assert.equal(rows.find((r) => r.label === 'Результат').value, '40 МБ (−60%)');
    const bigger = job.infoRows({ compressedInfo: '120 МБ', compressedBytes: 120e6, compressSourceBytes: 100e6 }, 'compress');
    assert.equal(bigger.find((r) => r.label === 'Результат').value, '120 МБ (+20% — больше исходника)');
    const same = job.infoRows({ compressedInfo: '100 МБ', compressedBytes: 100e6, compressSourceBytes: 100e6 }, 'compress');
    assert.equal(same.find((r) => r.label === 'Результат').value, '100 МБ');
  });

  test('tabs follow the finished state', () => {
    assert.deepEqual(job.jobTabs({ status: 'processing', aiMode: 'summary' }, false), { canAi: false, canVideo: false, mode: 'transcript' });
    assert.equal(job.jobTabs({ status: 'done', transcript: [{}], aiMode: 'summary' }, false).mode, 'summary');
  });

  test('splitting a line cuts its time by the text length', () => {
    assert.deepEqual(editing.splitTimes({ start: 10, end: 20 }, null, null, 3, 7), { start: 10, end: 20, cut: 13 });
    assert.equal(editing.splitTimes({ start: 10 }, { start: 14 }, 60, 1, 1).cut, 12);
  });

  test('number of participants', () => {
    assert.equal(editing.stepCount(0, 1), 1);
    assert.equal(editing.stepCount(1, -1), 0);
    assert.equal(editing.stepCount(3, -1), 2);
    assert.equal(editing.clampSpeakers(-4), 1);
    assert.equal(editing.clampSpeakers(0), 0);
    assert.equal(editing.clampSpeakers(40), 16);
  });

  test('jumping between lines', () => {
    const starts = [0, 10, 20];
    assert.equal(playback.jumpTarget(starts, 12, -1), 0);
    assert.equal(playback.jumpTarget(starts, 15, -1), 10);
    assert.equal(playback.jumpTarget(starts, 12, 1), 20);
    assert.equal(playback.jumpTarget(starts, 25, 1), null);
  });

  test('files tried for playback', () => {
    const h265 = playback.videoCandidates({ file: '/a.mov', compressedPath: '/a_c.mp4', compressTech: 'HEVC' });
    assert.deepEqual(h265.map((c) => [c.path, c.fallback]), [['/a.mov', true], ['/a_c.mp4', false]]);
    const screen = playback.videoCandidates({ file: '/s.wav', videoPath: '/s.mp4', videoOffsetSec: 1.5 });
    assert.deepEqual(screen.map((c) => [c.path, c.offset]), [['/s.mp4', 1.5], ['/s.wav', 0]]);
  });
});

describe('markdown time links', () => {
  test('times become links, ratios stay text', () => {
    assert.equal(md.matchTimecode('16:9'), null);
    assert.equal(md.matchTimecode('[04:17]').seconds, 257);
    assert.equal(md.matchTimecode('[04:17]').label, '04:17');
    assert.equal(md.matchTimecode('1:02:03').seconds, 3723);
    assert.equal(md.matchTimecode('1:72'), null);
  });

  test('rendered elements carry the link only while a handler is set', () => {
    const find = (nodes, pred) => {
      for (const n of [].concat(nodes)) {
        if (!n || typeof n !== 'object') continue;
        if (pred(n)) return n;
        const inner = find(n.props && n.props.children, pred);
        if (inner) return inner;
      }
      return null;
    };
    md.setTimecodeHandler(null);
    assert.equal(find(md.renderMarkdown('В [04:17] важное'), (n) => n.type === 'button'), null);
    let sought = null;
    md.setTimecodeHandler((s) => (sought = s));
    const link = find(md.renderMarkdown('В [04:17] важное'), (n) => n.type === 'button');
    link.props.onClick({ stopPropagation() {} });
    assert.equal(sought, 257);
    const open = md.renderMarkdown('```\nкод');
    assert.equal(open.at(-1).type, 'pre');
    md.setTimecodeHandler(null);
  });
});

describe('anchored list geometry', () => {
  const frame = { left: 0, top: 0, right: 1000, bottom: 800 };
  test('opens upwards only with clearly more room above; never wider than the frame less 24', () => {
    const low = app.anchoredGeometry({ left: 100, right: 200, top: 700, bottom: 730, width: 100 }, frame, { minWidth: 250 });
    assert.ok(low.bottom != null && low.top == null);
    assert.equal(low.width, 250);
    const high = app.anchoredGeometry({ left: 900, right: 990, top: 40, bottom: 70, width: 90 }, frame, { minWidth: 2000 });
    assert.equal(high.width, 976);
    assert.equal(high.left, 12);
    assert.ok(high.top != null);
  });
});

describe('rows of a long transcript', () => {
  const words = (n, from = 0) => Array.from({ length: n }, (_, k) => `слово${from + k}`).join(' ');
  const cover = (text, starts) => starts.map((s, k) => text.slice(s, k + 1 < starts.length ? starts[k + 1] : text.length));

  test('a line of ordinary length is one piece; a long one is cut after spaces and nothing is lost', () => {
    assert.deepEqual(pieces.pieceStarts(words(10)), [0]);
    assert.deepEqual(pieces.pieceStarts('x'.repeat(pieces.LONG_LINE)), [0]);
    const text = words(5000);
    const starts = pieces.pieceStarts(text);
    const parts = cover(text, starts);
    assert.equal(parts.join(''), text);
    assert.ok(parts.length > 20);
    for (const part of parts.slice(0, -1)) {
      assert.ok(part.endsWith(' '), 'a piece ends after a space');
      assert.ok(part.length >= pieces.PIECE && part.length < pieces.PIECE + 20);
    }
    assert.ok(parts.at(-1).length >= pieces.PIECE / 4, 'no scrap of a tail');
  });

  test('text without spaces is cut at the piece length, never inside a character of two code units', () => {
    const plain = 'ж'.repeat(3 * pieces.PIECE + 10);
    assert.deepEqual(pieces.pieceStarts(plain), [0, pieces.PIECE, 2 * pieces.PIECE]);
    const emoji = '😀'.repeat(2 * pieces.PIECE);
    for (const s of pieces.pieceStarts(emoji)) assert.equal(s % 2, 0, `cut at ${s}`);
  });

  test('rows name their line, piece and first row; a row is found by a character of its line', () => {
    const long = { text: words(1000) };
    const lines = [{ text: 'раз' }, long, { text: 'два' }];
    const rows = pieces.transcriptRows(lines);
    assert.equal(rows, pieces.transcriptRows(lines), 'made once per list');
    const n = pieces.pieceStarts(long.text).length;
    assert.equal(rows.count, n + 2);
    assert.deepEqual([...rows.firstRow], [0, 1, n + 1, n + 2]);
    assert.deepEqual([...rows.joined.slice(0, 3)], [0, 0, 1]);
    assert.equal(rows.joined[n + 1], 0);
    let sum = 0;
    for (let r = 1; r <= n; r++) sum += rows.size[r];
    assert.equal(sum, long.text.length);
    const last = pieces.rowPiece(rows, lines, n);
    assert.deepEqual([last.line, last.to, last.first, last.last], [1, long.text.length, false, true]);
    assert.deepEqual(pieces.rowPiece(rows, lines, 0), { line: 0, from: 0, to: 3, first: true, last: true });
    const at = long.text.indexOf('слово700');
    const row = pieces.rowAt(rows, 1, at);
    const piece = pieces.rowPiece(rows, lines, row);
    assert.ok(piece.from <= at && at < piece.to);
    assert.equal(pieces.rowAt(rows, 2), n + 1);
    assert.equal(pieces.rowAt(rows, 3), -1);
  });

  test('an edit inside a piece keeps the pieces, the later ones moved; a whole line stays whole', () => {
    const line = { text: words(1000) };
    const starts = pieces.pieceStarts(line.text);
    const from = starts[2];
    const piece = line.text.slice(from, starts[3]);
    const next = { text: line.text.slice(0, from) + piece + 'добавка ' + line.text.slice(starts[3]) };
    pieces.keepPieces(line, next, from, piece.length, piece.length + 8);
    const rows = pieces.transcriptRows([next]);
    assert.deepEqual([...rows.start], starts.map((s) => (s > from ? s + 8 : s)));
    const short = { text: 'коротко' };
    const grown = { text: 'коротко ' + words(1000) };
    pieces.keepPieces(short, grown, 0, short.text.length, grown.text.length);
    assert.equal(pieces.transcriptRows([grown]).count, 1);
  });

  test("a line's matches are cut to the piece and shifted to it", () => {
    const hits = [{ start: 2, end: 5 }, { start: 8, end: 12 }, { start: 20, end: 22 }];
    assert.deepEqual(pieces.pieceMatches(hits, 10, 21).map(({ start, end }) => [start, end]), [[0, 2], [10, 11]]);
    assert.equal(pieces.pieceMatches(hits, 10, 21)[0].match, hits[1]);
  });
});

describe('guessed heights of rows not drawn', () => {
  test('the fallback before any row is measured; the mean for a row without a size', () => {
    const g = new HeightGuess(44);
    assert.equal(g.guess(100), 44);
    g.add(100, 40);
    g.add(100, 60);
    assert.equal(g.guess(), 50);
  });

  test('rows of one size make the height grow with the characters through zero', () => {
    const g = new HeightGuess(44);
    for (let i = 0; i < 5; i++) g.add(1200, 240);
    assert.equal(g.guess(120), 24);
  });

  test('rows of several sizes give the straight line through them; a row taken back out no longer counts', () => {
    const g = new HeightGuess(44);
    g.add(100, 50);
    g.add(1100, 250);
    assert.equal(g.guess(600), 150);
    g.add(600, 1000);
    g.add(600, 1000, -1);
    assert.equal(g.guess(600), 150);
  });

  test('longer rows measured lower than shorter ones give the mean', () => {
    const g = new HeightGuess(44);
    g.add(100, 90);
    g.add(1000, 30);
    assert.equal(g.guess(5000), 60);
  });
});
