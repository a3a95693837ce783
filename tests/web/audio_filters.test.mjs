// Audio filter chains in node: normalisation into the native ranges, texts,
// and which plug-in filters may reach the native side.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageModule } from './pagemods.mjs';

const A = await pageModule('audio-filters.js');
const one = (f) => A.normalizeFilters({ mic: [f] }).mic[0];
const CID = '0123456789abcdef0123456789ABCDEF';

describe('normalising a filter', () => {
  const cases = [
    ['a gain of 45 dB becomes 30', { id: 'a', type: 'gain', db: 45 }, { id: 'a', type: 'gain', on: true, db: 30 }],
    ['a ratio of 2.04 on a 0.5 step becomes 2', { id: 'a', type: 'compressor', ratio: 2.04 }, { id: 'a', type: 'compressor', on: true, ratio: 2, threshold: -18, attack_time: 6, release_time: 60, output_gain: 0 }],
    ['a missing method becomes rnnoise', { id: 'a', type: 'noise', on: false }, { id: 'a', type: 'noise', on: false, method: 'rnnoise', suppress_level: -30 }],
    ['steps keep their decimals', { id: 'a', type: 'eq', high: '1.26', mid: true, low: -25 }, { id: 'a', type: 'eq', on: true, high: 1.3, mid: 0, low: -20 }],
    ['unknown keys are not carried', { id: 'a', type: 'invert', evil: 1 }, { id: 'a', type: 'invert', on: true }],
    ['a label equal to the title goes', { id: 'a', type: 'limiter', label: ' Лимитер ' }, { id: 'a', type: 'limiter', on: true, threshold: -6, release_time: 60 }],
    ['an own label is cleaned and cut', { id: 'a', type: 'invert', label: 'x\ty'.padEnd(80, 'z') }, { id: 'a', type: 'invert', on: true, label: 'x y'.padEnd(60, 'z') }],
    ['a lower-case cid is stored upper-case', { id: 'p', type: 'vst3', path: '/p/a.vst3', cid: CID }, { id: 'p', type: 'vst3', on: true, path: '/p/a.vst3', cid: CID.toUpperCase(), name: 'Плагин', vendor: '' }],
    ['a plug-in without cid is dropped', { id: 'p', type: 'vst3', path: '/p/a.vst3' }, undefined],
    ['an unknown type is dropped', { id: 'a', type: 'reverb' }, undefined],
    ['an id with capitals is dropped', { id: 'A1', type: 'gain' }, undefined],
  ];
  for (const [name, raw, want] of cases) test(name, () => assert.deepEqual(one(raw), want));

  test('a repeated id in one track is dropped, at most 32 stay', () => {
    const many = Array.from({ length: 40 }, (_, i) => ({ id: 'f' + i, type: 'invert' }));
    const got = A.normalizeFilters({ mic: [{ id: 'f0', type: 'gain' }, ...many], sys: 'x' });
    assert.equal(got.mic.length, 32);
    assert.equal(got.mic[1].id, 'f1');
    assert.deepEqual(got.sys, []);
  });
});

describe('texts', () => {
  const f = (type, on = true, label) => ({ id: 'x', type, on, ...(label ? { label } : {}) });
  const summaries = [
    [[], 'Нет'],
    [[f('gain', false)], 'Все выключены'],
    [[f('gain'), f('eq', true, 'Голос')], 'Усиление, Голос'],
    [[f('gain'), f('eq'), f('invert', false), f('limiter')], 'Усиление, 3-полосный эквалайзер и ещё 1'],
  ];
  for (const [list, want] of summaries) test('summary ' + want, () => assert.equal(A.chainSummary(list), want));
  test('parameter texts use a comma, a real minus and ratios as n:1', () => {
    const gain = A.kindOf('gain').params[0];
    const ratio = A.kindOf('expander').params[1];
    assert.deepEqual([A.paramText(gain, -3.5), A.paramText(ratio, 2), A.paramText(A.kindOf('gate').params[2], 25)], ['−3,5 дБ', '2,0:1', '25 мс']);
  });
  test('the track of a failure text is the one in «»', () => {
    assert.equal(A.trackOfText('Фильтр на дорожке «Звук компьютера» не сработал'), 'sys');
    assert.equal(A.trackOfText('что-то'), 'mic');
  });
});

describe('plug-ins reach the native side only from the scanned list', () => {
  const catalogue = [{ path: '/home/u/.vst3/Good.vst3', cid: CID.toUpperCase(), name: 'Good' }];
  const good = { id: 'g', type: 'vst3', path: '/home/u/.vst3/Good.vst3', cid: CID };
  const stale = { id: 's', type: 'vst3', path: '/home/u/.vst3/Removed.vst3', cid: CID };
  const crafted = { id: 'c', type: 'vst3', path: '/tmp/evil.so', cid: CID };
  const otherClass = { id: 'o', type: 'vst3', path: good.path, cid: 'F'.repeat(32) };
  const chains = { mic: [good, stale, { id: 'n', type: 'gain', on: false }], sys: [crafted], mix: [otherClass] };
  test('the job keeps known plug-ins and switched-off built-ins and leaves the others out', () => {
    const job = A.filtersJob(chains, catalogue);
    assert.deepEqual(job.mic.map((f) => f.id), ['g', 'n']);
    assert.deepEqual([job.sys, job.mix], [[], []]);
    assert.deepEqual(A.strayPlugins(chains, catalogue), ['s', 'c', 'o']);
  });
  test('before the list is scanned no plug-in is sent', () => {
    assert.deepEqual(A.filtersJob(chains, null).mic.map((f) => f.id), ['n']);
    assert.equal(A.pluginKnown(good, undefined), false);
  });
});
