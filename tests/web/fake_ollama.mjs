#!/usr/bin/env node
// A stand-in `ollama` program for page tests: copied as "ollama" into a folder
// on PATH, `ollama serve` answers on OLLAMA_HOST with the models it holds and
// pulls a model in four visible steps. It records its pid beside itself and
// quits by itself after two minutes.
import { createServer } from 'node:http';
import { writeFileSync } from 'node:fs';
import path from 'node:path';

if (process.argv.slice(2).join(' ') !== 'serve') process.exit(2);
const here = path.dirname(process.argv[1]);
writeFileSync(path.join(here, 'pid'), String(process.pid));

const SIZE = 20e9;
const held = ['llama3.2:1b'];
const STEP_MS = 700;

const json = (res, status, body) => res.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify(body));

function pull(res, model) {
  res.writeHead(200, { 'content-type': 'application/x-ndjson' });
  const lines = [{ status: 'pulling manifest' }, ...[1, 2, 3, 4].map((i) => ({ status: 'pulling 5ee4f07cdb9b', total: SIZE, completed: (SIZE / 4) * i })),
    { status: 'verifying sha256 digest' }, { status: 'success' }];
  let i = 0;
  const next = () => {
    if (res.destroyed) return;
    if (i === lines.length) {
      held.push(model);
      res.end();
      return;
    }
    res.write(JSON.stringify(lines[i]) + '\n');
    i += 1;
    setTimeout(next, STEP_MS);
  };
  next();
}

const server = createServer((req, res) => {
  let body = '';
  req.on('data', (d) => { body += d; });
  req.on('end', () => {
    const route = new URL(req.url, 'http://x').pathname;
    if (route === '/api/tags') return json(res, 200, { models: held.map((name) => ({ name, model: name, size: 1.3e9 })) });
    if (route === '/api/version') return json(res, 200, { version: '0.9.0' });
    if (route === '/api/ps') return json(res, 200, { models: [] });
    if (route === '/api/pull') return pull(res, JSON.parse(body || '{}').model || '');
    return json(res, 404, { error: 'not found' });
  });
});
const [host, port] = String(process.env.OLLAMA_HOST || '127.0.0.1:11434').split(':');
server.listen(Number(port), host);
setTimeout(() => process.exit(0), 120000).unref();
