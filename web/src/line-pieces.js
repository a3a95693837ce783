// A transcript's lines as the rows its list draws. A line of ordinary length
// is one row. A longer one (a recogniser that heard thousands of words without
// a pause) is cut into pieces after a space about every PIECE characters, each
// its own row: the list then draws only the pieces near the view, and no
// render, search mark or key has to lay out a whole book at once.
// Pure logic: no page access.

export const LONG_LINE = 2400;
export const PIECE = 1200;
// A piece is cut inside a word only when no space comes within this much more.
const SPACE_REACH = PIECE;
// A tail shorter than this stays with the piece before it.
const SHORT_TAIL = PIECE / 4;

const WHOLE = Object.freeze([0]);
const piecesOfLine = new WeakMap();
const rowsOfLines = new WeakMap();

const isSpace = (code) => code === 32 || (code >= 9 && code <= 13) || code === 160 || code === 0x2028 || code === 0x2029;

function cutAfter(text, from) {
  const aim = from + PIECE;
  const reach = Math.min(text.length, aim + SPACE_REACH);
  for (let i = aim; i < reach; i++) if (isSpace(text.charCodeAt(i))) return i + 1;
  // A character of two code units stays whole.
  const low = text.charCodeAt(aim);
  return low >= 0xdc00 && low <= 0xdfff ? aim + 1 : aim;
}

// Where each piece of a text begins (the first at 0); the last runs to the end.
export function pieceStarts(text) {
  const s = String(text || '');
  if (s.length <= LONG_LINE) return WHOLE;
  const starts = [0];
  for (let at = cutAfter(s, 0); s.length - at >= SHORT_TAIL; at = cutAfter(s, at)) starts.push(at);
  return starts;
}

function startsOf(line) {
  if (!line || typeof line !== 'object') return WHOLE;
  let starts = piecesOfLine.get(line);
  if (!starts) {
    if (line.text == null || line.text.length <= LONG_LINE) return WHOLE;
    starts = pieceStarts(line.text);
    piecesOfLine.set(line, starts);
  }
  return starts;
}

// An edit inside one piece of `line` made `next`: the text from `from` on
// that was `was` characters long is `now` long. `next` keeps the pieces of
// `line` (a line drawn whole stays whole), the later ones moved by the
// difference, so the piece being edited keeps its text and the ones after it
// do not change under the user.
export function keepPieces(line, next, from, was, now) {
  const starts = startsOf(line);
  piecesOfLine.set(next, starts === WHOLE ? WHOLE : starts.map((s) => (s > from ? s + now - was : s)));
}

// The rows of a list of lines: `count`; for each row its line, where its
// text begins, its characters and whether it continues the line of the row
// before; for each line its first row (and one entry past the last line: the
// count).
export function transcriptRows(lines) {
  const list = lines || [];
  let rows = rowsOfLines.get(list);
  if (rows) return rows;
  let count = 0;
  const all = list.map((line) => {
    const starts = startsOf(line);
    count += starts.length;
    return starts;
  });
  const lineOf = new Int32Array(count), start = new Int32Array(count), size = new Int32Array(count);
  const joined = new Uint8Array(count);
  const firstRow = new Int32Array(list.length + 1);
  let r = 0;
  all.forEach((starts, i) => {
    firstRow[i] = r;
    const length = String((list[i] && list[i].text) || '').length;
    starts.forEach((s, k) => {
      lineOf[r] = i;
      start[r] = s;
      size[r] = (k + 1 < starts.length ? starts[k + 1] : length) - s;
      joined[r] = k > 0 ? 1 : 0;
      r += 1;
    });
  });
  firstRow[list.length] = count;
  rows = { count, lineOf, start, size, joined, firstRow };
  rowsOfLines.set(list, rows);
  return rows;
}

// What row `r` shows of its line: the line's index, the part [from, to) of
// its text, and whether it is the line's first and last piece.
export function rowPiece(rows, lines, r) {
  const line = rows.lineOf[r];
  const from = rows.start[r];
  const last = r + 1 >= rows.firstRow[line + 1];
  const text = String((lines[line] && lines[line].text) || '');
  return { line, from, to: last ? text.length : rows.start[r + 1], first: !rows.joined[r], last };
}

// The row that shows character `offset` of line `line`.
export function rowAt(rows, line, offset = 0) {
  if (line < 0 || line >= rows.firstRow.length - 1) return -1;
  let lo = rows.firstRow[line], hi = rows.firstRow[line + 1] - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (rows.start[mid] <= offset) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// The matches of one line that fall in [from, to), shifted to the piece and
// cut at its edges; each keeps the match it came from.
export function pieceMatches(hits, from, to) {
  const out = [];
  for (const m of hits || []) {
    if (m.end <= from || m.start >= to) continue;
    out.push({ start: Math.max(m.start, from) - from, end: Math.min(m.end, to) - from, match: m });
  }
  return out;
}
