// Speed of the four recognition engines on models of realistic size with
// random weights (tools/models/gen_test_asr_models.py OUT --bench): audio
// seconds recognised per wall-clock second, and the share of the run spent
// outside the runtime's Run calls (tensor set-up, decoding loops, text).
//
//   velmora_asr_bench [MODELS_DIR] [SECONDS] [ENGINE NAME PART] [ROUNDS]
//
// Each engine takes turns with the shortest loop over the runtime's C++ API
// on the same files and settings (bare_asr.h): ours/bare is what the engine's
// own layers cost.
//
// Peak resident memory of a transcription (10 minutes unless told), ours and
// the bare loop's, each in a child process:
//
//   velmora_asr_bench memory MODELS_DIR [SECONDS]
//
// Feature extraction alone, two sets of preprocessor files taking turns in
// one process (time of the first set over the second, min and median of the
// rounds):
//
//   velmora_asr_bench features DIR_A DIR_B [SECONDS] [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "asr/chunked.h"
#include "asr/load.h"
#include "asr/ort.h"
#include "asr/ort_runtime.h"
#include "asr/resources.h"
#include "bare_asr.h"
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
    std::function<std::unique_ptr<bare::Recogniser>()> bare;
    bool bare_decodes;  // else only features and encoder, for memory alone
};

std::vector<Family> families_in(const fs::path& dir) {
    const fs::path w = dir / "whisper", v3 = dir / "gigaam" / "v3", v4 = dir / "gigaam" / "v4", p = dir / "parakeet";
    return {
            {"Whisper (base-shaped)",
             [=] {
                 return asr::load_whisper(
                         {resource(asr::whisper_preprocessor_name(w).c_str()), w / "onnx/encoder_model.onnx",
                          w / "onnx/decoder_model.onnx", w / "onnx/decoder_with_past_model.onnx", w / "vocab.json",
                          w / "added_tokens.json"},
                         "ru", false);
             },
             [=] {
                 return bare::whisper_encoder(resource(asr::whisper_preprocessor_name(w).c_str()),
                                              w / "onnx/encoder_model.onnx");
             },
             false},
            {"GigaAM v3 CTC",
             [=] {
                 return asr::load_gigaam_v3(
                         {resource("gigaam_v3.onnx"), v3 / "v3_e2e_ctc.onnx", v3 / "v3_e2e_ctc_vocab.txt"}, false);
             },
             [=] { return bare::ctc(resource("gigaam_v3.onnx"), v3 / "v3_e2e_ctc.onnx"); }, true},
            {"GigaAM v4 RNNT",
             [=] {
                 return asr::load_gigaam_v4(
                         {resource("gigaam_v4.onnx"), v4 / "v4_rnnt_encoder.int8.onnx", v4 / "v4_rnnt_decoder.onnx",
                          v4 / "v4_rnnt_joint.onnx", v4 / "v4_rnnt_e2e_vocab.txt"},
                         false);
             },
             [=] {
                 return bare::rnnt(resource("gigaam_v4.onnx"), v4 / "v4_rnnt_encoder.int8.onnx",
                                   v4 / "v4_rnnt_decoder.onnx", v4 / "v4_rnnt_joint.onnx");
             },
             true},
            {"Parakeet TDT",
             [=] {
                 return asr::load_transducer(
                         {resource("nemo128.onnx"), p, p / "encoder-model.onnx", p / "decoder_joint-model.onnx"},
                         false);
             },
             [=] {
                 return bare::tdt(resource("nemo128.onnx"), p / "encoder-model.onnx", p / "decoder_joint-model.onnx");
             },
             true},
    };
}

// Peak resident memory of this process (VmHWM), in KiB; 0 when unreadable.
unsigned long long peak_resident_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
    }
    return 0;
}

// The child's side of the memory table: one transcription, then the peak.
int report_peak(const fs::path& dir, double seconds, const std::string& name, bool ours) {
    for (const Family& family : families_in(dir)) {
        if (name != family.name) continue;
        const auto samples = test_signal(static_cast<std::size_t>(seconds * 16000.0));
        if (ours) {
            auto engine = family.load();
            if (!engine || !(*engine)->transcribe(samples)) return 1;
        } else {
            bare::init();
            family.bare()->run(samples);
        }
        std::printf("%llu\n", peak_resident_kib());
        return 0;
    }
    return 2;
}

// Peak resident memory of a transcription per family, each in a process of
// its own, against the bare loop's process on the same files.
int compare_memory(const fs::path& dir, double seconds) {
    const auto self = platform::executable_path();
    if (!self) return 1;
    const auto peak_of = [&](const char* name, const char* side) -> unsigned long long {
        platform::ChildSpec launch;
        launch.program = *self;
        launch.args = {"peak", dir.string(), std::to_string(seconds), name, side};
        launch.out = platform::ChildOutput::Pipe;
        auto child = platform::spawn_child(launch);
        if (!child || !child->out) return 0;
        std::string text;
        char buffer[64];
        for (;;) {
            const auto got = platform::read_some(child->out, buffer, sizeof buffer);
            if (!got || *got == 0) break;
            text.append(buffer, *got);
        }
        const auto status = platform::wait_child(child->pid);
        return status && status->success() && !text.empty() ? std::stoull(text) : 0;
    };
    std::printf("peak resident memory of %.0f s, MiB\n%-22s %10s %10s %8s\n", seconds, "engine", "ours", "bare",
                "ratio");
    for (const Family& family : families_in(dir)) {
        const double ours = double(peak_of(family.name, "ours")) / 1024,
                     bare = double(peak_of(family.name, "bare")) / 1024;
        std::printf("%-22s %10.0f %10.0f %8.2f%s\n", family.name, ours, bare, ours / bare,
                    family.bare_decodes ? "" : "  (bare: features and encoder only)");
    }
    return 0;
}

// Seconds to compute the features of all samples with one preprocessor file,
// in the windows its recogniser uses.
double feature_seconds(const asr::Session& session, std::span<const float> samples, std::size_t window) {
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < samples.size(); at += window) {
        auto features = asr::preprocess_chunk(session, samples.subspan(at, std::min(window, samples.size() - at)));
        if (!features) {
            std::fprintf(stderr, "%s: %s\n", session.file().c_str(), features.error().c_str());
            std::exit(1);
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int compare_features(const fs::path& a, const fs::path& b, double seconds, int rounds) {
    const auto samples = test_signal(static_cast<std::size_t>(seconds * 16000.0));
    std::printf("features of %.0f s, %d rounds, A = %s, B = %s\n", seconds, rounds, a.c_str(), b.c_str());
    std::printf("%-16s %10s %10s %10s %10s\n", "file", "A med, s", "B med, s", "A/B min", "A/B med");
    for (const char* name : {"gigaam_v3.onnx", "gigaam_v4.onnx", "nemo128.onnx", "whisper80.onnx", "whisper128.onnx"}) {
        const std::size_t window = std::string(name).starts_with("whisper") ? 480000 : asr::kChunkSamples;
        auto first = asr::build_session(a / name, asr::Device::Cpu, asr::SessionRole::Frames);
        auto second = asr::build_session(b / name, asr::Device::Cpu, asr::SessionRole::Frames);
        if (!first || !second) {
            std::fprintf(stderr, "%s\n", (!first ? first.error() : second.error()).c_str());
            return 1;
        }
        feature_seconds(*first, std::span(samples).first(window), window);
        feature_seconds(*second, std::span(samples).first(window), window);
        std::vector<double> times_a, times_b, ratios;
        for (int round = 0; round < rounds; ++round) {
            times_a.push_back(feature_seconds(*first, samples, window));
            times_b.push_back(feature_seconds(*second, samples, window));
            ratios.push_back(times_a.back() / times_b.back());
        }
        std::printf("%-16s %10.3f %10.3f %10.2f %10.2f\n", name, median(times_a), median(times_b),
                    *std::min_element(ratios.begin(), ratios.end()), median(ratios));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("ORT_DYLIB_PATH", VELMORA_ORT_LIBRARY, 0);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc > 3 && mode == "features")
        return compare_features(argv[2], argv[3], argc > 4 ? std::atof(argv[4]) : 120.0,
                                argc > 5 ? std::atoi(argv[5]) : 5);
    if (argc > 2 && mode == "memory") return compare_memory(argv[2], argc > 3 ? std::atof(argv[3]) : 600.0);
    if (argc == 6 && mode == "peak")
        return report_peak(argv[2], std::atof(argv[3]), argv[4], std::string(argv[5]) == "ours");
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("bench-models");
    const double seconds = argc > 2 ? std::atof(argv[2]) : 120.0;
    const std::string only = argc > 3 ? argv[3] : "";
    const int rounds = std::max(1, argc > 4 ? std::atoi(argv[4]) : 3);
    const auto samples = test_signal(static_cast<std::size_t>(seconds * 16000.0));
    const std::vector<float> warmup(samples.begin(), samples.begin() + std::min<std::size_t>(samples.size(), 32000));
    if (auto api = asr::ort_api(); !api) {
        std::fprintf(stderr, "%s\n", api.error().c_str());
        return 1;
    }
    bare::init();

    const std::vector<Family> families = families_in(dir);

    const unsigned logical = platform::logical_processors(), cores = platform::physical_cores();
    std::printf("audio %.0f s, %d rounds; %u logical processors, %u cores: %d threads for frames, %d for steps\n",
                seconds, rounds, logical, cores, asr::role_threads(asr::SessionRole::Frames, logical, cores),
                asr::role_threads(asr::SessionRole::Step, logical, cores));
    std::printf("%-22s %9s %10s %7s %8s %8s %9s %8s %8s\n", "engine", "wall, s", "audio s/s", "words", "runs",
                "outside", "bare, s", "/bare", "/bare");
    std::printf("%-22s %9s %10s %7s %8s %8s %9s %8s %8s\n", "", "median", "", "", "", "", "median", "min", "median");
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
        auto reference = family.bare_decodes ? family.bare() : nullptr;
        if (reference) reference->run(warmup);
        std::vector<double> walls, outside, bares, ratios;
        std::size_t words = 0;
        std::uint64_t runs = 0;
        for (int round = 0; round < rounds; ++round) {
            double bare_wall = 0;
            const auto time_bare = [&] {
                const auto t0 = std::chrono::steady_clock::now();
                reference->run(samples);
                bare_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            };
            if (reference && round % 2) time_bare();
            const asr::RunClock before = asr::run_clock();
            const auto t0 = std::chrono::steady_clock::now();
            const auto recognised = (*engine)->transcribe(samples);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const asr::RunClock after = asr::run_clock();
            if (!recognised) {
                std::printf("%-22s ошибка: %s\n", family.name, recognised.error().c_str());
                ++failures;
                break;
            }
            if (reference && round % 2 == 0) time_bare();
            words = recognised->size();
            runs = after.runs - before.runs;
            walls.push_back(wall);
            outside.push_back(100.0 * (wall - static_cast<double>(after.nanoseconds - before.nanoseconds) / 1e9) /
                              wall);
            if (reference) {
                bares.push_back(bare_wall);
                ratios.push_back(wall / bare_wall);
            }
        }
        if (walls.empty()) continue;
        std::printf("%-22s %9.2f %10.1f %7zu %8llu %7.2f%%", family.name, median(walls), seconds / median(walls), words,
                    static_cast<unsigned long long>(runs), median(outside));
        if (reference) {
            std::printf(" %9.2f %8.3f %8.3f\n", median(bares), *std::min_element(ratios.begin(), ratios.end()),
                        median(ratios));
        } else {
            std::printf(" %9s\n", "—");
        }
    }
    return failures == 0 ? 0 : 1;
}
