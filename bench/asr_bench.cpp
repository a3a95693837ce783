// Speed of the four recognition engines on models of realistic size with
// random weights (tools/models/gen_test_asr_models.py OUT --bench): audio
// seconds recognised per wall-clock second, and the share of the run spent
// outside the runtime's Run calls (tensor set-up, decoding loops, text).
//
//   velmora_asr_bench [MODELS_DIR] [SECONDS] [ENGINE NAME PART]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "asr/load.h"
#include "asr/ort.h"
#include "asr/resources.h"
#include "platform/process.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

// A deterministic, speech-like signal: a few drifting tones under noise.
std::vector<float> test_signal(std::size_t samples) {
    std::vector<float> out(samples);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < samples; ++i) {
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / 16000.0;
        const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.05;
        const double f = 180.0 + 60.0 * std::sin(t * 2.1);
        out[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * f * t) * (0.6 + 0.4 * std::sin(t * 7.0)) +
                                    0.1 * std::sin(2 * M_PI * 3.1 * f * t) + noise);
    }
    return out;
}

fs::path resource(const char* name) {
    auto found = asr::resources_dir(name);
    if (!found) {
        std::fprintf(stderr, "%s не найден рядом с программой\n", name);
        std::exit(1);
    }
    return *found;
}

struct Family {
    const char* name;
    std::function<lib::Result<asr::EnginePtr>()> load;
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("ORT_DYLIB_PATH", VELMORA_ORT_LIBRARY, 0);
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("bench-models");
    const double seconds = argc > 2 ? std::atof(argv[2]) : 120.0;
    const std::string only = argc > 3 ? argv[3] : "";
    const auto samples = test_signal(static_cast<std::size_t>(seconds * 16000.0));
    const std::vector<float> warmup(samples.begin(), samples.begin() + std::min<std::size_t>(samples.size(), 32000));

    const std::vector<Family> families = {
        {"Whisper (base-shaped)",
         [&] {
             const fs::path w = dir / "whisper";
             return asr::load_whisper({resource(asr::whisper_preprocessor_name(w).c_str()), w / "onnx/encoder_model.onnx",
                                       w / "onnx/decoder_model.onnx", w / "onnx/decoder_with_past_model.onnx",
                                       w / "vocab.json", w / "added_tokens.json"},
                                      "ru", false);
         }},
        {"GigaAM v3 CTC",
         [&] {
             const fs::path g = dir / "gigaam" / "v3";
             return asr::load_gigaam_v3({resource("gigaam_v3.onnx"), g / "v3_e2e_ctc.onnx", g / "v3_e2e_ctc_vocab.txt"}, false);
         }},
        {"GigaAM v4 RNNT",
         [&] {
             const fs::path g = dir / "gigaam" / "v4";
             return asr::load_gigaam_v4({resource("gigaam_v4.onnx"), g / "v4_rnnt_encoder.int8.onnx", g / "v4_rnnt_decoder.onnx",
                                         g / "v4_rnnt_joint.onnx", g / "v4_rnnt_e2e_vocab.txt"},
                                        false);
         }},
        {"Parakeet TDT",
         [&] {
             const fs::path p = dir / "parakeet";
             return asr::load_transducer({resource("nemo128.onnx"), p, p / "encoder-model.onnx", p / "decoder_joint-model.onnx"}, false);
         }},
    };

    std::printf("audio %.0f s, %d intra-op threads, %u logical processors\n", seconds,
                asr::intra_op_threads(platform::logical_processors()), platform::logical_processors());
    std::printf("%-22s %10s %12s %8s %8s %10s\n", "engine", "wall, s", "audio s/s", "words", "runs", "outside");
    int failures = 0;
    for (const Family& family : families) {
        if (std::string(family.name).find(only) == std::string::npos) continue;
        auto engine = family.load();
        if (!engine) {
            std::printf("%-22s не загрузился: %s\n", family.name, engine.error().c_str());
            ++failures;
            continue;
        }
        if (auto warm = (*engine)->transcribe(warmup); !warm) {
            std::printf("%-22s прогрев не удался: %s\n", family.name, warm.error().c_str());
            ++failures;
            continue;
        }
        const asr::RunClock before = asr::run_clock();
        const auto t0 = std::chrono::steady_clock::now();
        const auto words = (*engine)->transcribe(samples);
        const auto t1 = std::chrono::steady_clock::now();
        const asr::RunClock after = asr::run_clock();
        if (!words) {
            std::printf("%-22s ошибка: %s\n", family.name, words.error().c_str());
            ++failures;
            continue;
        }
        const double wall = std::chrono::duration<double>(t1 - t0).count();
        const double inside = static_cast<double>(after.nanoseconds - before.nanoseconds) / 1e9;
        std::printf("%-22s %10.2f %12.1f %8zu %8llu %9.2f%%\n", family.name, wall, seconds / wall, words->size(),
                    static_cast<unsigned long long>(after.runs - before.runs), 100.0 * (wall - inside) / wall);
    }
    return failures == 0 ? 0 : 1;
}
