// Speed of the recognition engines on models of the real models' size with
// random weights (tools/models/gen_bench_asr_models.py, run into the cache
// folder when they are missing): audio seconds recognised per wall-clock
// second, the share of the run spent outside the runtime's Run calls, and two
// ratios from runs taking turns on the same audio:
//   ours/bare  our time over the shortest loop over the runtime's C++ API on
//              the same files and settings (bare_asr.h), in this process;
//              its TDT loop runs decoder_joint whole on one frame a run,
//              where ours cuts it and scores runs of frames, so below 1;
//   ours/peer  the peer toolkit's time over ours (peer_asr.h), for the CTC and
//              TDT families, in a node process beside this one.
//
//   velmora_asr_bench [SECONDS] [ROUNDS] [THREADS,...] [ENGINE NAME PART] [bare,peer]
//
// THREADS are the frame sessions' intra-op threads (the peer gets the same
// number for all of its sessions); 0 is the program's own choice.
//
// Peak resident memory of a transcription (10 minutes unless told), ours and
// the bare loop's, each in a child process:
//
//   velmora_asr_bench memory [SECONDS] [ENGINE NAME PART]
//
// Feature extraction alone, two sets of preprocessor files taking turns in
// one process (time of the first set over the second, min and median of the
// rounds):
//
//   velmora_asr_bench features DIR_A DIR_B [SECONDS] [ROUNDS]
//
// The cache folder is $XDG_CACHE_HOME/velmora-bench (~/.cache/velmora-bench).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "asr/chunked.h"
#include "asr/load.h"
#include "asr/ort.h"
#include "asr/ort_runtime.h"
#include "asr/resources.h"
#include "bare_asr.h"
#include "peer_asr.h"
#include "platform/process.h"
#include "test_paths.h"

namespace {
using bench::cache_folder;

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
    const char* peer_kind;  // the peer's layout under peer/, or nullptr
};

lib::Result<asr::EnginePtr> load_whisper(const fs::path& w) {
    return asr::load_whisper({resource(asr::whisper_preprocessor_name(w).c_str()), w / "onnx/encoder_model.onnx",
                              w / "onnx/decoder_model.onnx", w / "onnx/decoder_with_past_model.onnx", w / "vocab.json",
                              w / "added_tokens.json"},
                             "ru", false);
}

std::vector<Family> families_in(const fs::path& dir) {
    const fs::path wb = dir / "whisper-base", wt = dir / "whisper-turbo", v3 = dir / "gigaam" / "v3",
                   v4 = dir / "gigaam" / "v4", p = dir / "parakeet";
    return {
            {"Whisper base", [=] { return load_whisper(wb); },
             [=] { return bare::whisper(resource(asr::whisper_preprocessor_name(wb).c_str()), wb); }, nullptr},
            {"Whisper v3 turbo", [=] { return load_whisper(wt); },
             [=] { return bare::whisper(resource(asr::whisper_preprocessor_name(wt).c_str()), wt); }, nullptr},
            {"GigaAM v3 CTC",
             [=] {
                 return asr::load_gigaam_v3(
                         {resource("gigaam_v3.onnx"), v3 / "v3_e2e_ctc.onnx", v3 / "v3_e2e_ctc_vocab.txt"}, false);
             },
             [=] { return bare::ctc(resource("gigaam_v3.onnx"), v3 / "v3_e2e_ctc.onnx"); }, "ctc"},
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
             nullptr},
            {"Parakeet TDT",
             [=] {
                 return asr::load_transducer(
                         {resource("nemo128.onnx"), p, p / "encoder-model.onnx", p / "decoder_joint-model.onnx"},
                         false);
             },
             [=] {
                 return bare::tdt(resource("nemo128.onnx"), p / "encoder-model.onnx", p / "decoder_joint-model.onnx");
             },
             "tdt"},
    };
}

// The generated models, made again when the generator changed since.
fs::path models_folder() {
    return bench::generated_models("asr-models", fs::path(VELMORA_SOURCE_DIR) / "tools" / "models",
                                   {"gen_bench_asr_models.py", "gen_test_asr_models.py"});
}

// Peak resident memory of this process, in KiB; 0 when unreadable.
unsigned long long peak_resident_kib() { return bench::status_kib("VmHWM:"); }

// The child's side of the memory table: one transcription, then the peak.
int report_peak(const fs::path& dir, double seconds, const std::string& name, bool ours) {
    for (const Family& family : families_in(dir)) {
        if (name != family.name) continue;
        const auto samples = test_signal(static_cast<std::size_t>(seconds * 16000.0));
        std::chrono::steady_clock::time_point t0;
        if (ours) {
            auto engine = family.load();
            t0 = std::chrono::steady_clock::now();
            if (!engine || !(*engine)->transcribe(samples)) return 1;
        } else {
            bare::init();
            auto reference = family.bare();
            t0 = std::chrono::steady_clock::now();
            reference->run(samples);
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%llu %.3f\n", peak_resident_kib(), wall);
        return 0;
    }
    return 2;
}

// Peak resident memory of a transcription per family, each in a process of
// its own, against the bare loop's process on the same files.
int compare_memory(const fs::path& dir, double seconds, const std::string& only) {
    const auto self = platform::executable_path();
    if (!self) return 1;
    // Peak KiB and seconds of the transcription; zeros when the child failed.
    const auto peak_of = [&](const char* name, const char* side) -> std::pair<double, double> {
        platform::ChildSpec launch;
        launch.program = *self;
        launch.args = {"peak", dir.string(), std::to_string(seconds), name, side};
        launch.out = platform::ChildOutput::Pipe;
        auto child = platform::spawn_child(launch);
        if (!child || !child->out) return {0, 0};
        std::string text;
        char buffer[64];
        for (;;) {
            const auto got = platform::read_some(child->out, buffer, sizeof buffer);
            if (!got || *got == 0) break;
            text.append(buffer, *got);
        }
        const auto status = platform::wait_child(child->pid);
        if (!status || !status->success() || text.empty()) return {0, 0};
        std::istringstream fields(text);
        std::pair<double, double> out;
        fields >> out.first >> out.second;
        return out;
    };
    std::printf("peak resident memory of %.0f s, MiB, and the time of each run (one after the other, not in turns)\n",
                seconds);
    std::printf("%-22s %10s %10s %8s %8s %8s %8s\n", "engine", "ours", "bare", "ratio", "ours, s", "bare, s", "ratio");
    for (const Family& family : families_in(dir)) {
        if (std::string(family.name).find(only) == std::string::npos) continue;
        const auto ours = peak_of(family.name, "ours"), bare = peak_of(family.name, "bare");
        std::printf("%-22s %10.0f %10.0f %8.2f %8.2f %8.2f %8.2f\n", family.name, ours.first / 1024, bare.first / 1024,
                    ours.first / bare.first, ours.second, bare.second, ours.second / bare.second);
        std::fflush(stdout);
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

// The same audio for the peer: raw float32 in the cache folder.
fs::path audio_file(std::span<const float> samples) {
    const fs::path file = cache_folder() / ("audio-" + std::to_string(samples.size()) + ".f32");
    std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size_bytes()));
    return file;
}

struct Times {
    std::vector<double> walls, outside, bare_ratios, peer_ratios, bare_walls, peer_walls;
    std::size_t words = 0, bare_tokens = 0, peer_tokens = 0;
};

double minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// Rounds of ours, bare and peer in turn (each round starting with the next of
// the three), after one warm-up run of each.
// The sides beside ours are "bare" and "peer"; a machine short of memory for
// three copies of a large model can take them one at a time.
struct Sides {
    bool bare = true, peer = true;
};

lib::Result<Times> time_family(const Family& family, std::span<const float> samples, int rounds, int threads,
                               const fs::path& models, const fs::path& audio, Sides sides) {
    asr::frame_threads = threads;
    auto engine = family.load();
    if (!engine) return lib::fail("не загрузился: " + engine.error());
    auto reference = sides.bare ? family.bare() : nullptr;
    std::optional<peer::Recogniser> other;
    if (family.peer_kind && sides.peer) {
        auto started =
                peer::Recogniser::start(cache_folder(), family.peer_kind, models / "peer" / family.peer_kind,
                                        threads > 0 ? threads : asr::session_threads(asr::SessionRole::Frames), audio);
        if (!started) return lib::fail("сосед не запустился: " + started.error());
        other.emplace(std::move(*started));
    }
    const std::vector<float> warmup(samples.begin(), samples.begin() + std::min<std::size_t>(samples.size(), 32000));
    if (auto warm = (*engine)->transcribe(warmup); !warm) return lib::fail("прогрев: " + warm.error());
    if (reference) reference->run(warmup);
    if (other && !other->run()) return lib::fail("прогрев соседа не удался");

    Times times;
    for (int round = 0; round < rounds; ++round) {
        double ours = 0, bare = 0, theirs = 0;
        for (int turn = 0; turn < 3; ++turn) {
            switch ((round + turn) % 3) {
                case 0: {
                    const asr::RunClock before = asr::run_clock();
                    const auto t0 = std::chrono::steady_clock::now();
                    const auto recognised = (*engine)->transcribe(samples);
                    ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                    const asr::RunClock after = asr::run_clock();
                    if (!recognised) return lib::fail(recognised.error());
                    times.words = recognised->size();
                    times.outside.push_back(
                            100.0 * (ours - static_cast<double>(after.nanoseconds - before.nanoseconds) / 1e9) / ours);
                    break;
                }
                case 1: {
                    if (!reference) break;
                    const auto t0 = std::chrono::steady_clock::now();
                    times.bare_tokens = reference->run(samples);
                    bare = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                    break;
                }
                default: {
                    if (!other) break;
                    auto run = other->run();
                    if (!run) return lib::fail("сосед: " + run.error());
                    theirs = run->seconds;
                    times.peer_tokens = run->tokens;
                }
            }
        }
        times.walls.push_back(ours);
        if (reference) {
            times.bare_walls.push_back(bare);
            times.bare_ratios.push_back(ours / bare);
        }
        if (other) {
            times.peer_walls.push_back(theirs);
            times.peer_ratios.push_back(theirs / ours);
        }
    }
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("ORT_DYLIB_PATH", VELMORA_ORT_LIBRARY, 0);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc > 3 && mode == "features")
        return compare_features(argv[2], argv[3], argc > 4 ? std::atof(argv[4]) : 120.0,
                                argc > 5 ? std::atoi(argv[5]) : 5);
    if (mode == "memory")
        return compare_memory(models_folder(), argc > 2 ? std::atof(argv[2]) : 600.0, argc > 3 ? argv[3] : "");
    if (argc == 6 && mode == "peak")
        return report_peak(argv[2], std::atof(argv[3]), argv[4], std::string(argv[5]) == "ours");
    const double seconds = argc > 1 ? std::atof(argv[1]) : 56.0;
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
    std::vector<int> thread_counts;
    for (std::stringstream list(argc > 3 ? argv[3] : "1,4"); list.good();) {
        std::string item;
        std::getline(list, item, ',');
        thread_counts.push_back(std::atoi(item.c_str()));
    }
    const std::string only = argc > 4 ? argv[4] : "";
    const std::string sides_text = argc > 5 ? argv[5] : "bare,peer";
    const Sides sides{sides_text.find("bare") != std::string::npos, sides_text.find("peer") != std::string::npos};
    if (auto api = asr::ort_api(); !api) {
        std::fprintf(stderr, "%s\n", api.error().c_str());
        return 1;
    }
    bare::init();
    const fs::path models = models_folder();
    if (auto installed = peer::install(cache_folder()); !installed) {
        std::fprintf(stderr, "сосед не установлен: %s\n", installed.error().c_str());
        return 1;
    }
    const auto samples = test_signal(static_cast<std::size_t>(seconds * 16000.0));
    const fs::path audio = audio_file(samples);

    std::printf(
            "audio %.0f s, %d rounds; %u logical processors, %u cores this process may use; threads (thr) of the "
            "frame sessions and of every peer session, our step sessions 1; the program's own choice (thr 0) is %d\n",
            seconds, rounds, platform::logical_processors(), platform::physical_cores(),
            asr::session_threads(asr::SessionRole::Frames));
    std::printf("%-17s %3s %7s %7s %8s %7s %7s %7s %7s %7s %7s %7s %7s\n", "engine", "thr", "ours,s", "audio",
                "outside", "bare,s", "o/b", "o/b", "peer,s", "o/p", "o/p", "tokens", "tokens");
    std::printf("%-17s %3s %7s %7s %8s %7s %7s %7s %7s %7s %7s %7s %7s\n", "", "", "median", "s/s", "of Run", "median",
                "min", "median", "median", "max", "median", "ours", "bare/peer");
    int failures = 0;
    for (const int threads : thread_counts) {
        for (const Family& family : families_in(models)) {
            if (std::string(family.name).find(only) == std::string::npos) continue;
            const auto times = time_family(family, samples, rounds, threads, models, audio, sides);
            if (!times) {
                std::printf("%-17s %3d %s\n", family.name, threads, times.error().c_str());
                ++failures;
                continue;
            }
            const Times& t = *times;
            std::printf("%-17s %3d %7.2f %7.1f %7.2f%%", family.name, threads, median(t.walls),
                        seconds / median(t.walls), median(t.outside));
            if (t.bare_ratios.empty()) {
                std::printf(" %7s %7s %7s", "—", "—", "—");
            } else {
                std::printf(" %7.2f %7.3f %7.3f", median(t.bare_walls), minimum(t.bare_ratios), median(t.bare_ratios));
            }
            if (t.peer_ratios.empty()) {
                std::printf(" %7s %7s %7s %7zu %7zu\n", "—", "—", "—", t.words, t.bare_tokens);
            } else {
                std::printf(" %7.2f %7.3f %7.3f %7zu %3zu/%zu\n", median(t.peer_walls),
                            *std::max_element(t.peer_ratios.begin(), t.peer_ratios.end()), median(t.peer_ratios),
                            t.words, t.bare_tokens, t.peer_tokens);
            }
            std::fflush(stdout);
        }
    }
    return failures == 0 ? 0 : 1;
}
