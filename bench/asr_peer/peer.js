// The peer toolkit on the benchmark's audio, as the benchmark drives it: each
// line on stdin asks for one recognition of the whole audio in 28-second
// chunks; the answer is one line, "SECONDS TOKENS".
//
//   node peer.js ctc|tdt MODEL_DIR THREADS AUDIO_F32LE
'use strict';
const fs = require('fs');
const readline = require('readline');
const sherpa = require('sherpa-onnx-node');

const [kind, dir, threads, audioFile] = process.argv.slice(2);
const model = kind === 'ctc'
  ? { nemoCtc: { model: `${dir}/model.onnx` } }
  : { transducer: { encoder: `${dir}/encoder.onnx`, decoder: `${dir}/decoder.onnx`, joiner: `${dir}/joiner.onnx` },
      modelType: 'nemo_transducer' };
const recognizer = new sherpa.OfflineRecognizer({
  featConfig: { sampleRate: 16000, featureDim: kind === 'ctc' ? 64 : 128 },
  modelConfig: { ...model, tokens: `${dir}/tokens.txt`, numThreads: Number(threads), provider: 'cpu', debug: 0 },
  decodingMethod: 'greedy_search',
});
const bytes = fs.readFileSync(audioFile);
const samples = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
const chunk = 448000;

readline.createInterface({ input: process.stdin }).on('line', () => {
  const start = process.hrtime.bigint();
  let tokens = 0;
  for (let at = 0; at < samples.length; at += chunk) {
    const stream = recognizer.createStream();
    stream.acceptWaveform({ samples: samples.subarray(at, Math.min(at + chunk, samples.length)), sampleRate: 16000 });
    recognizer.decode(stream);
    tokens += recognizer.getResult(stream).tokens.length;
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  process.stdout.write(`${seconds} ${tokens}\n`);
});
process.stdout.write('ready\n');
