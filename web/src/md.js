// Markdown of language-model answers, built as elements (never from HTML text:
// the answer is outside input), with time codes turned into seek links.
import { h } from '../vendor/preact.module.js';

let onTimecode = null;

export function setTimecodeHandler(fn) {
  onTimecode = typeof fn === 'function' ? fn : null;
}

const BREAK = { overflowWrap: 'anywhere' };
const TIME = /^\[?(\d{1,2}):(\d{2})(?::(\d{2}))?\]?/;

// Seconds of a time code at the start of the text, or null (16:9 is no time).
export function matchTimecode(text) {
  const m = TIME.exec(text);
  if (!m) return null;
  const a = Number(m[1]), b = Number(m[2]), c = m[3] != null ? Number(m[3]) : null;
  if (b > 59 || (c != null && c > 59)) return null;
  const seconds = c != null ? a * 3600 + b * 60 + c : a * 60 + b;
  return { length: m[0].length, seconds, label: m[0].replace(/^\[|\]$/g, '') };
}

function inline(text, keyBase) {
  const out = [];
  let buf = '';
  let k = 0;
  const flush = () => {
    if (buf) out.push(buf);
    buf = '';
  };
  let i = 0;
  while (i < text.length) {
    const ch = text[i];
    if (!'*_`['.includes(ch) && !/\d/.test(ch)) {
      buf += ch;
      i++;
      continue;
    }
    if (onTimecode && (ch === '[' || /\d/.test(ch)) && !(i > 0 && /\d/.test(text[i - 1]))) {
      const t = matchTimecode(text.slice(i));
      if (t) {
        flush();
        const fn = onTimecode;
        out.push(h('button', {
          key: keyBase + ':t' + k++, class: 'ui-button', title: 'Перейти к этому месту записи', 'data-seconds': t.seconds,
          onClick: (e) => { e.stopPropagation(); fn(t.seconds); },
          style: { color: 'rgba(var(--cyan), 0.95)', padding: '0 4px', borderRadius: 6, background: 'rgba(var(--cyan), 0.10)' },
        }, t.label));
        i += t.length;
        continue;
      }
    }
    const pair = text.slice(i, i + 2);
    if (pair === '**' || pair === '__') {
      const end = text.indexOf(pair, i + 2);
      const inner = end > i + 2 ? text.slice(i + 2, end) : '';
      if (inner && !inner.includes(pair[0])) {
        flush();
        out.push(h('strong', { key: keyBase + ':b' + k++ }, inner));
        i = end + 2;
        continue;
      }
    }
    if (ch === '`') {
      const end = text.indexOf('`', i + 1);
      if (end > i + 1) {
        flush();
        out.push(h('code', { key: keyBase + ':c' + k++, style: { fontFamily: 'monospace', background: 'rgba(255,255,255,0.08)', padding: '0 4px', borderRadius: 4 } }, text.slice(i + 1, end)));
        i = end + 1;
        continue;
      }
    }
    if (ch === '*') {
      const end = text.indexOf('*', i + 1);
      const inner = end > i + 1 ? text.slice(i + 1, end) : '';
      if (inner && !inner.includes('\n')) {
        flush();
        out.push(h('em', { key: keyBase + ':i' + k++ }, inner));
        i = end + 1;
        continue;
      }
    }
    buf += ch;
    i++;
  }
  flush();
  return out;
}

export function renderMarkdown(text) {
  const lines = String(text || '').replace(/\r/g, '').split('\n').map((l) => l.replace(/\s+$/, ''));
  const out = [];
  let para = null;
  let code = null;
  let key = 0;
  const endPara = () => {
    if (para) out.push(h('p', { key: 'p' + key++, style: { margin: '0 0 10px', ...BREAK } }, inline(para, 'p' + key)));
    para = null;
  };
  for (const line of lines) {
    if (/^\s*```/.test(line)) {
      if (code) {
        out.push(h('pre', { key: 'c' + key++, style: { fontFamily: 'monospace', whiteSpace: 'pre-wrap', background: 'rgba(255,255,255,0.05)', padding: 10, borderRadius: 8 } }, code.join('\n')));
        code = null;
      } else {
        endPara();
        code = [];
      }
      continue;
    }
    if (code) {
      code.push(line);
      continue;
    }
    if (!line.trim()) {
      endPara();
      continue;
    }
    let m = /^(#{1,6})\s+(.*)$/.exec(line);
    if (m) {
      endPara();
      const level = m[1].length;
      out.push(h(level <= 2 ? 'h3' : 'h4', { key: 'h' + key++, style: { fontSize: level <= 2 ? 16 : 14, margin: '12px 0 6px', fontFamily: 'inherit', letterSpacing: 'inherit' } }, inline(m[2], 'h' + key)));
      continue;
    }
    if (/^\s*([-*_])(\s*\1){2,}\s*$/.test(line) && /^\s*(-{3,}|\*{3,}|_{3,})\s*$/.test(line)) {
      endPara();
      out.push(h('hr', { key: 'r' + key++, style: { border: 'none', height: 1, background: 'rgba(255,255,255,0.08)' } }));
      continue;
    }
    m = /^\s*[-*•]\s+(.*)$/.exec(line);
    if (m) {
      endPara();
      out.push(h('div', { key: 'l' + key++, style: { display: 'flex', gap: 8, ...BREAK } }, h('span', null, '•'), h('span', null, inline(m[1], 'l' + key))));
      continue;
    }
    m = /^\s*(\d{1,3})[.)]\s+(.*)$/.exec(line);
    if (m) {
      endPara();
      out.push(h('div', { key: 'n' + key++, style: { display: 'flex', gap: 8, ...BREAK } }, h('span', null, m[1] + '.'), h('span', null, inline(m[2], 'n' + key))));
      continue;
    }
    if (/^\|.*\|$/.test(line.trim())) {
      endPara();
      if (/^[|:\-\s]+$/.test(line)) continue;
      out.push(h('div', { key: 't' + key++, style: { fontFamily: 'monospace', whiteSpace: 'pre-wrap' } }, line.trim()));
      continue;
    }
    m = /^>\s?(.*)$/.exec(line);
    if (m) {
      endPara();
      out.push(h('blockquote', { key: 'q' + key++, style: { margin: '0 0 8px', paddingLeft: 10, borderLeft: '2px solid rgba(255,255,255,0.2)', ...BREAK } }, inline(m[1], 'q' + key)));
      continue;
    }
    para = para ? para + ' ' + line.trim() : line.trim();
  }
  endPara();
  if (code && code.length) out.push(h('pre', { key: 'c' + key++, style: { fontFamily: 'monospace', whiteSpace: 'pre-wrap' } }, code.join('\n')));
  return out;
}
