// The generated test models laid out as the program finds them: the
// preprocessor and the diarisation models beside the "program" (a folder the
// host is pointed at), the recogniser in the data folder. Page tests that run
// real jobs share this.
import { copyFileSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const testData = path.join(here, '..', 'data');

export const GENERATED_MODEL = 'e2e/gigaam-tiny';

// This version's release notes count as read, so no dialog covers the page.
export const APP_VERSION = /project\(velmora VERSION (\d+\.\d+)/.exec(readFileSync(path.join(here, '..', '..', 'CMakeLists.txt'), 'utf8'))[1];

function copyInto(from, to) {
  mkdirSync(path.dirname(to), { recursive: true });
  copyFileSync(from, to);
}

// The preprocessor and the diarisation models beside the "program"; returns
// what the host's environment needs to find them and ONNX Runtime.
export function placeProgramModels(programDir) {
  copyInto(path.join(testData, 'asr', 'e2e', 'gigaam_v3.onnx'), path.join(programDir, 'resources', 'gigaam_v3.onnx'));
  for (const f of readdirSync(path.join(testData, 'diar')).filter((f) => !/_(wide|flat)\./.test(f))) {
    copyInto(path.join(testData, 'diar', f), path.join(programDir, 'models', 'diarization', f));
  }
  return { VELMORA_TEST_MODELS: programDir, ORT_DYLIB_PATH: path.join(path.dirname(process.env.VELMORA_TEST_HOST), 'libonnxruntime.so') };
}

// The recogniser GENERATED_MODEL in the data folder; its token table starts with " речь".
export function placeRecogniser(dataDir) {
  const model = path.join(dataDir, 'models', 'asr', GENERATED_MODEL.replace('/', '_'));
  copyInto(path.join(testData, 'asr', 'ctc', 'v3_e2e_ctc.onnx'), path.join(model, 'v3_e2e_ctc.onnx'));
  const vocab = [' речь', ' a', ' b', ' c', ' d', ' e', '<unk>', '<blk>'].map((t, i) => `${t} ${i}`).join('\n') + '\n';
  writeFileSync(path.join(model, 'v3_e2e_ctc_vocab.txt'), vocab);
}
