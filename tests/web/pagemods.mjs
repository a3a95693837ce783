// Imports the page modules in node: a copy of web/ whose package.json makes
// its .js files ES modules (the served folder itself needs no such file).
import { cpSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
let copy = null;

export function pageModule(name) {
  if (!copy) {
    copy = mkdtempSync(path.join(tmpdir(), 'velmora-pages-'));
    for (const dir of ['src', 'vendor']) cpSync(path.join(web, dir), path.join(copy, dir), { recursive: true });
    writeFileSync(path.join(copy, 'package.json'), '{"type":"module"}');
    const made = copy;
    process.on('exit', () => rmSync(made, { recursive: true, force: true }));
  }
  return import(pathToFileURL(path.join(copy, 'src', name)).href);
}
