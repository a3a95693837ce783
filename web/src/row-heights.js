// The height of a list row not drawn yet, guessed from the rows that were:
// a row of text grows with its characters, so the guess is the straight line
// through the measured (characters, height) pairs that fits them best. A
// mean alone is far off where pieces of a long line, a screen high each,
// stand among short lines: a jump to a far line would land well away from it.
// While the rows measured are all of about one size, the line goes through
// zero: twice the characters, twice the height. Rows without a size are
// guessed at the mean. Pure logic: no page access.

export class HeightGuess {
  constructor(fallback) {
    this.fallback = fallback;
    this.forget();
  }

  forget() {
    this.n = 0;
    this.sx = 0;
    this.sy = 0;
    this.sxx = 0;
    this.sxy = 0;
    this.line = null;
  }

  // Counts one measured row in (`weight` 1) or takes it back out (-1).
  add(size, height, weight = 1) {
    const x = Number(size) || 0;
    this.n += weight;
    this.sx += weight * x;
    this.sy += weight * height;
    this.sxx += weight * x * x;
    this.sxy += weight * x * height;
    this.line = null;
  }

  guess(size) {
    if (this.n <= 0) return this.fallback;
    if (!this.line) {
      const mean = this.sy / this.n;
      const spread = this.n * this.sxx - this.sx * this.sx;
      const fitted = spread > 0.01 * this.n * this.sxx ? (this.n * this.sxy - this.sx * this.sy) / spread : null;
      if (fitted != null && fitted > 0) this.line = { slope: fitted, base: (this.sy - fitted * this.sx) / this.n };
      // Longer rows are never lower: a falling line is noise.
      else if (fitted == null && this.sx > 0) this.line = { slope: this.sy / this.sx, base: 0 };
      else this.line = { slope: 0, base: mean };
      this.line.mean = mean;
    }
    if (size == null) return this.line.mean;
    return Math.max(1, this.line.base + this.line.slope * size);
  }
}
