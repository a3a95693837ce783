// The vendored page assets are exactly what the vendoring script makes of the
// pinned packages: run it again into a temporary folder and compare.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const vendorDir = path.join(root, 'scripts', 'vendor-web');

function files(dir, base = dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    return statSync(full).isDirectory() ? files(full, base) : [path.relative(base, full)];
  });
}

test('vendored assets match a fresh run of the vendoring script', { timeout: 280000 }, () => {
  if (!existsSync(path.join(vendorDir, 'node_modules', 'preact'))) {
    execFileSync('npm', ['ci', '--ignore-scripts', '--no-audit', '--no-fund', '--prefer-offline'], { cwd: vendorDir, stdio: 'ignore' });
  }
  const fresh = mkdtempSync(path.join(tmpdir(), 'velmora-vendor-'));
  try {
    // The sprite of the main page is written into a copy of the page.
    copyFileSync(path.join(root, 'web', 'index.html'), path.join(fresh, 'index.html'));
    execFileSync('node', [path.join(vendorDir, 'vendor.mjs'), path.join(vendorDir, 'node_modules'), fresh], { stdio: 'inherit' });
    const made = files(fresh).sort();
    const web = path.join(root, 'web');
    for (const dir of ['vendor', 'wallpapers', 'logos']) {
      const prefix = dir + path.sep;
      assert.deepEqual(
        files(path.join(web, dir)).map((f) => prefix + f).sort(),
        made.filter((f) => f.startsWith(prefix)),
        `${dir}: the same files`,
      );
    }
    assert.ok(made.includes(path.join('wallpapers', 'thumb', 'deep-dusk-029.jpg')));
    for (const f of made) {
      assert.ok(readFileSync(path.join(fresh, f)).equals(readFileSync(path.join(web, f))), `${f} is current`);
    }
  } finally {
    rmSync(fresh, { recursive: true, force: true });
  }
});
