// The peer toolkit's speaker diarisation on the benchmark's audio: each line
// on stdin asks for one diarisation of the whole audio; the answer is one
// line, "SECONDS SPEAKERS SEGMENTS REST_KIB PEAK_KIB": REST_KIB this process's
// resident memory before its first diarisation (models loaded, audio read),
// PEAK_KIB its peak resident memory so far.
//
//   node diar.js MODEL_DIR THREADS THRESHOLD AUDIO_F32LE
'use strict';
const fs = require('fs');
const readline = require('readline');
const sherpa = require('sherpa-onnx-node');

const [dir, threads, threshold, audioFile] = process.argv.slice(2);
const diarizer = new sherpa.OfflineSpeakerDiarization({
  segmentation: {
    pyannote: { model: `${dir}/segmentation-3.0.onnx` }, numThreads: Number(threads), provider: 'cpu', debug: 0,
  },
  embedding: {
    model: `${dir}/wespeaker_en_voxceleb_resnet34_LM.onnx`, numThreads: Number(threads), provider: 'cpu', debug: 0,
  },
  clustering: { numClusters: -1, threshold: Number(threshold) },
  // Our turns: shorter than 0.3 s dropped, gaps under 0.5 s joined.
  minDurationOn: 0.3,
  minDurationOff: 0.5,
});
const bytes = fs.readFileSync(audioFile);
const samples = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);

function statusKib(field) {
  const line = fs.readFileSync('/proc/self/status', 'utf8').split('\n').find((l) => l.startsWith(field));
  return line ? parseInt(line.slice(field.length), 10) : 0;
}
let restKib = 0;

readline.createInterface({ input: process.stdin }).on('line', () => {
  if (!restKib) restKib = statusKib('VmRSS:');
  const start = process.hrtime.bigint();
  const segments = diarizer.process(samples);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const speakers = new Set(segments.map((s) => s.speaker)).size;
  process.stdout.write(`${seconds} ${speakers} ${segments.length} ${restKib} ${statusKib('VmHWM:')}\n`);
});
process.stdout.write('ready\n');
