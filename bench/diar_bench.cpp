// Speaker clustering and matching cost by recording length, and filter-bank
// speed against a plain double-precision implementation of the same recipe.
// A program to run by hand, not a test:
//
//     build/release-or-asan/velmora_diar_bench
//
// Synthetic crops: file diarisation cuts a recording into windows every 5 s
// with up to three local speakers; two crops per window are assumed (1440 an
// hour), each a 256-value clustering vector and a 192-value voice vector of
// one of six voices with noise, and 0.5 ... 9.5 s of speech.
//
// A whole recording against the peer toolkit's diarisation (bench/asr_peer/
// diar.js in a node process of its own), both on the same generated models of
// the real models' size (tools/models/gen_bench_diar_models.py, made into the
// cache folder $XDG_CACHE_HOME/velmora-bench when missing), the same audio (a
// conversation of two tone voices in turns of 2 to 8 s), the same thread count
// and the same clustering threshold; runs take turns, the first side
// alternating by round:
//
//     velmora_diar_bench peer [SECONDS=3600] [ROUNDS=2]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "asr/ort.h"
#include "bench_support.h"
#include "diar/cluster.h"
#include "diar/diarize.h"
#include "diar/models.h"
#include "fbank/fbank.h"
#include "fbank/fbank_reference.h"
#include "peer_asr.h"
#include "platform/process.h"
#include "store/speakers_db.h"
#include "support/diar_models.h"
#include "test_paths.h"

namespace {
using bench::cache_folder;
using bench::status_kib;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The three vectors run in parallel: index i is the same crop in each, so they must be filled
// together. `cl` is what gets clustered, `xv` is what gets matched against saved voices, and
// `weights` holds the crop's seconds of speech.
struct Crops {
    std::vector<diar::Vector> cl;
    std::vector<diar::Vector> xv;
    std::vector<float> weights;
};

// Each voice is a random direction: independent Gaussian values, then normalised. In this many
// dimensions two such directions are close to perpendicular (their cosine strays from 0 by about
// 1/sqrt(256) = 0.06), so the voices are well apart before any noise is added.
std::vector<diar::Vector> voices(std::mt19937& rng, std::size_t count, std::size_t dim) {
    std::normal_distribution<float> g;
    std::vector<diar::Vector> out(count, diar::Vector(dim));
    for (auto& v : out) {
        for (float& x : v) x = g(rng);
        v = diar::normalise(std::move(v));
    }
    return out;
}

diar::Vector near(std::mt19937& rng, const diar::Vector& base, float noise) {
    // Dividing by the square root of the dimension gives the whole noise vector a length of about
    // `noise`, whatever the size of `base`. With 0.6 and 256 values each value gets a deviation of
    // 0.6 / 16 = 0.0375. Without it, longer vectors would be noisier and the 256- and 192-value
    // sets would not be equally hard.
    std::normal_distribution<float> g(0.0f, noise / std::sqrt(static_cast<float>(base.size())));
    diar::Vector v = base;
    for (float& x : v) x += g(rng);
    return diar::normalise(std::move(v));
}

// Everything random comes from one generator in a fixed order, so a seed gives the same crops on
// every run with the same standard library. Adding, removing or moving a draw changes all the data
// after it, and timings are then no longer comparable with earlier ones.
Crops make_crops(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const auto cl_voices = voices(rng, 6, 256);
    const auto xv_voices = voices(rng, 6, 192);
    std::uniform_int_distribution<std::size_t> who(0, 5);
    std::uniform_real_distribution<float> speech(0.5f, 9.5f);
    Crops c;
    for (std::size_t i = 0; i < count; ++i) {
        // One speaker index serves both vectors of the crop. That is why labels found on `cl` can
        // later be used to average `xv`.
        const std::size_t s = who(rng);
        c.cl.push_back(near(rng, cl_voices[s], 0.6f));
        c.xv.push_back(near(rng, xv_voices[s], 0.6f));
        c.weights.push_back(speech(rng));
    }
    return c;
}

// Each row doubles the length of the one before, so growth can be read down a column: a linear
// step doubles its time from row to row, a quadratic one takes four times as long.
void clustering_table() {
    std::printf("Clustering (cluster_anchors + centroids) and matching (speakers::best_match)\n");
    std::printf("%6s %7s %8s %12s %12s %10s %14s %14s\n", "hours", "crops", "speakers", "auto, s", "count=4, s",
                "centroids", "match spk, us", "match all, ms");
    std::mt19937 rng(7);
    // 200 saved voices, six of them the recording's voices.
    std::vector<speakers::SpeakerRec> saved;
    for (const auto& v : voices(rng, 200, 192)) saved.push_back({"voice", v, 1});
    for (std::size_t hours : {1, 2, 4, 8}) {
        // From 1440 crops for one hour to 11520 for eight.
        const std::size_t count = hours * 1440;
        const Crops crops = make_crops(count, static_cast<std::uint32_t>(hours));
        // Made afresh for each length, because the speaker count set further down would otherwise
        // carry over and turn the next row's automatic run into a counted one.
        diar::ClusterParams params;

        auto t0 = Clock::now();
        const auto labels = diar::cluster_anchors(crops.cl, crops.weights, params);
        const double automatic = seconds_since(t0);
        // Labels count from 0, so the number of speakers is the highest label plus one: labels 0,
        // 2, 1 give a top of 2 and k = 3. Starting at -1 makes k zero when there are no labels.
        diar::Label top = -1;
        for (auto l : labels) top = std::max(top, l);
        const auto k = static_cast<std::size_t>(top + 1);

        // The same crops once more with the number of speakers given. Only the time is kept; the
        // centroids below use the labels of the automatic run, which `k` belongs to.
        params.num_speakers = 4;
        t0 = Clock::now();
        (void)diar::cluster_anchors(crops.cl, crops.weights, params);
        const double counted = seconds_since(t0);

        t0 = Clock::now();
        // The labels come from the clustering vectors alone and are applied to both sets, which
        // gives each speaker a voice centroid that can be compared with the saved 192-value
        // voices.
        const auto cl_centroids = diar::centroids(crops.cl, labels, k);
        const auto xv_centroids = diar::centroids(crops.xv, labels, k);
        const double cents = seconds_since(t0);

        // Naming: every speaker's voice against the saved voices (what a job
        // does), and, as a scaling probe, every crop's voice.
        t0 = Clock::now();
        std::size_t named = 0;
        for (const auto& c : xv_centroids) named += speakers::best_match(saved, c, 0.6f).has_value();
        const double match_speakers = seconds_since(t0);
        t0 = Clock::now();
        for (const auto& v : crops.xv) named += speakers::best_match(saved, v, 0.6f).has_value();
        const double match_all = seconds_since(t0);

        // Both matching columns are totals for the row, not the cost of one lookup: the first
        // covers all k speakers in microseconds, the second all `count` crops in milliseconds.
        std::printf("%6zu %7zu %8zu %12.3f %12.3f %10.4f %14.1f %14.2f\n", hours, count, k, automatic, counted, cents,
                    match_speakers * 1e6, match_all * 1e3);
        (void)cl_centroids;
        (void)named;
    }
}

void fbank_table() {
    // One minute of tones and pseudo-noise, in 5-second crops as diarisation
    // feeds it, through both implementations.
    const std::size_t n = 16000 * 60;
    std::vector<float> audio(n);
    // The noise comes from integer arithmetic that wraps at 32 bits, so the signal does not depend
    // on a library's distribution. The upper 24 bits divided by 2^24 lie in [0, 1); less 0.5 and
    // times 0.05 they give noise within ±0.025 beside a tone of amplitude 0.3.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / 16000.0;
        audio[i] = static_cast<float>(0.3 * std::sin(2 * 3.141592653589793 * 440 * t) +
                                      0.05 * (static_cast<double>(state >> 8) / 16777216.0 - 0.5));
    }
    const std::size_t crop = 80000;
    // Built before the clock starts and used for every crop, so its set-up is not part of the
    // measured time.
    fbank::FbankComputer computer;

    auto t0 = Clock::now();
    double worst = 0;
    std::size_t frames = 0;
    // The program's values are kept for the second loop, which compares them with the reference.
    // Comparing here would add to the program's own time.
    std::vector<std::vector<float>> ours;
    // Only whole crops are taken: 960000 samples make exactly 12 crops of 80000. A length that is
    // not a multiple would lose its tail, here and in the loop below alike.
    for (std::size_t s = 0; s + crop <= n; s += crop) {
        const auto f = fbank::compute(computer, std::span<const float>(audio).subspan(s, crop));
        frames += f.count();
        ours.push_back(f.values);
    }
    const double fast = seconds_since(t0);

    t0 = Clock::now();
    std::size_t i = 0;
    // The same cuts in the same order as above, with `i` counting crops, so `ours[i]` is this very
    // crop. The two loops have to change together.
    for (std::size_t s = 0; s + crop <= n; s += crop, ++i) {
        const std::vector<float> part(audio.begin() + static_cast<std::ptrdiff_t>(s),
                                      audio.begin() + static_cast<std::ptrdiff_t>(s + crop));
        const auto ref = fbankref::compute(part);
        for (std::size_t j = 0; j < ref.size(); ++j) worst = std::max(worst, std::abs(ref[j] - ours[i][j]));
    }
    const double slow = seconds_since(t0);

    std::printf("\nFilter bank on 60 s of audio in 5-s crops (%zu frames)\n", frames);
    // Speed is audio length over time taken: 0.02 s for the 60 s would print as 3000 x real time.
    std::printf("  program (float, KISS FFT):        %8.4f s  %8.0f x real time\n", fast, 60.0 / fast);
    std::printf("  reference (double, own radix-2):  %8.4f s  %8.0f x real time\n", slow, 60.0 / slow);
    std::printf("  ratio reference / program:        %8.2f\n", slow / fast);
    std::printf("  largest difference (log energy):  %8.2e\n", worst);
}

namespace fs = std::filesystem;

// The clustering threshold of both sides: our default cosine distance.
constexpr float kThreshold = 0.3f;

// The generated models, made again when the generator changed since.
fs::path models_folder() {
    return bench::generated_models("diar-models", fs::path(VELMORA_SOURCE_DIR) / "tools" / "models",
                                   {"gen_bench_diar_models.py", "gen_test_diar_models.py", "gen_test_asr_models.py"});
}

// Two voices in turns of 2 to 8 s with pauses of 0.3 to 1 s between them.
std::vector<float> conversation(double seconds) {
    // The fixed seed gives the same conversation for the same length on every run.
    std::mt19937 rng(20261229);
    std::uniform_real_distribution<double> turn(2.0, 8.0), pause(0.3, 1.0);
    std::vector<testsupport::Turn> turns;
    bool first = true;
    for (double t = 0.5; t < seconds; first = !first) {
        // The last turn is cut at the end of the recording, and the pause added after it takes `t`
        // past the end and stops the loop. For 10 s: a turn from 0.5 to 5.5, a pause to 6.0, then
        // a turn of 7 s cut to 6.0 ... 10.0.
        const double end = std::min(seconds, t + turn(rng));
        turns.push_back({first ? testsupport::kVoiceA : testsupport::kVoiceB, t, end});
        t = end + pause(rng);
    }
    return testsupport::recording(turns, seconds);
}

// Returns 0 only when both sides found the same number of speakers in their last runs; a failed
// set-up, a failed run or differing counts give 1. Speed and memory are printed but do not affect
// the result.
int against_peer(double seconds, int rounds) {
    // Asked first, so that a missing runtime ends the run before models are generated or the peer
    // is installed.
    if (auto api = asr::ort_api(); !api) {
        std::fprintf(stderr, "%s\n", api.error().c_str());
        return 1;
    }
    const fs::path models = models_folder();
    if (auto installed = peer::install(cache_folder()); !installed) {
        std::fprintf(stderr, "сосед не установлен: %s\n", installed.error().c_str());
        return 1;
    }
    const std::vector<float> samples = conversation(seconds);
    const fs::path audio = cache_folder() / ("diar-audio-" + std::to_string(samples.size()) + ".f32");
    // The stream is a temporary that closes at the end of this statement, so the samples are all
    // handed to the system before the peer is given the path. The file is bare floats in the
    // machine's byte order, with no header.
    std::ofstream(audio, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()),
                   static_cast<std::streamsize>(samples.size() * sizeof(float)));

    auto ours = diar::open_models(models / "segmentation-3.0.onnx",
                                  models / "3dspeaker_speech_eres2netv2_sv_zh-cn_16k-common.onnx",
                                  models / "wespeaker_en_voxceleb_resnet34_LM.onnx", false);
    if (!ours) {
        std::fprintf(stderr, "наши модели не открылись: %s\n", ours.error().c_str());
        return 1;
    }
    ours->params.threshold = kThreshold;
    // The thread count is taken from the program's own session rule and passed to the peer, as is
    // the threshold, so neither side is set up differently.
    const int threads = asr::session_threads(asr::SessionRole::Shared);
    auto other = peer::Diarizer::start(cache_folder(), models, threads, kThreshold, audio);
    if (!other) {
        std::fprintf(stderr, "сосед не запустился: %s\n", other.error().c_str());
        return 1;
    }

    std::printf(
            "diarisation of %.0f s of two voices, %d rounds taking turns, %d threads a session each side, "
            "threshold %.2f\n",
            seconds, rounds, threads, static_cast<double>(kThreshold));
    std::printf("%5s %6s %9s %9s %10s %9s %9s %9s %9s\n", "round", "first", "ours, s", "peer, s", "peer/ours",
                "spk ours", "spk peer", "seg ours", "seg peer");
    const std::atomic<bool> cancel{false};
    std::vector<double> ratios, our_walls, peer_walls;
    std::size_t our_speakers = 0, peer_speakers = 0;
    unsigned long long peer_peak = 0, peer_rest = 0;
    // Read with the models open and the samples in memory but before the first run, so that the
    // peak less this figure shows what diarising adds.
    const unsigned long long our_rest = status_kib("VmRSS:");
    for (int round = 0; round < rounds; ++round) {
        double mine = 0;
        std::size_t segments = 0;
        peer::Diarization theirs;
        for (int turn = 0; turn < 2; ++turn) {
            // Even rounds run ours then the peer, odd rounds the peer then ours. Either way both
            // branches run once in a round, so `mine` and `theirs` are both filled when the ratio
            // is taken.
            if ((round + turn) % 2 == 0) {
                const auto t0 = Clock::now();
                auto result = diar::diarize(*ours, samples, cancel, {});
                mine = seconds_since(t0);
                if (!result) {
                    std::fprintf(stderr, "наша диаризация: %s\n", result.error().message.c_str());
                    return 1;
                }
                // A speaker usually has many segments, so distinct numbers are counted: segments
                // of speakers 0, 1, 0, 1 give two speakers.
                std::set<std::size_t> found;
                for (const auto& s : result->segments) found.insert(s.speaker);
                our_speakers = found.size();
                segments = result->segments.size();
            } else {
                auto run = other->run();
                if (!run) {
                    std::fprintf(stderr, "сосед: %s\n", run.error().c_str());
                    return 1;
                }
                theirs = *run;
                peer_speakers = run->speakers;
                peer_peak = run->peak_kib;
                peer_rest = run->rest_kib;
            }
        }
        our_walls.push_back(mine);
        // The peer's time is the one it reports for its run, so talking to its process is not
        // measured by our clock.
        peer_walls.push_back(theirs.seconds);
        ratios.push_back(theirs.seconds / mine);
        std::printf("%5d %6s %9.2f %9.2f %10.3f %9zu %9zu %9zu %9zu\n", round + 1, round % 2 == 0 ? "ours" : "peer",
                    mine, theirs.seconds, ratios.back(), our_speakers, theirs.speakers, segments, theirs.segments);
        std::fflush(stdout);
    }
    // Needs at least one ratio, since both iterators are dereferenced; `main` sees to that by
    // raising the round count to 1 or more.
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("peer/ours wall: min %.3f, max %.3f over %d rounds (above 1: ours faster)\n", *low, *high, rounds);
    const auto mib = [](unsigned long long kib) { return static_cast<double>(kib) / 1024.0; };
    // The kernel's high-water mark for the whole life of the process, so it can be read once after
    // all rounds.
    const unsigned long long our_peak = status_kib("VmHWM:");
    std::printf("resident memory, MiB (each process holds the audio once, %.0f MiB)\n",
                static_cast<double>(samples.size() * sizeof(float)) / 1048576.0);
    std::printf("  before the first run (models loaded): ours %.0f, peer %.0f\n", mib(our_rest), mib(peer_rest));
    std::printf("  peak: ours %.0f, peer %.0f, ours/peer %.2f; above the first: ours %.0f, peer %.0f\n", mib(our_peak),
                mib(peer_peak), mib(our_peak) / mib(peer_peak), mib(our_peak) - mib(our_rest),
                mib(peer_peak) - mib(peer_rest));
    std::printf("speakers found: ours %zu, peer %zu%s\n", our_speakers, peer_speakers,
                our_speakers == peer_speakers ? "" : "  (DIFFERENT)");
    std::filesystem::remove(audio);
    return our_speakers == peer_speakers ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Log lines of the clustering go to a throw-away data folder.
    char folder[] = "/tmp/velmora-diar-bench-XXXXXX";
    // mkdtemp writes the final name over the X's, so the template has to be a writable array.
    if (!::mkdtemp(folder)) return 1;
    ::setenv("XDG_DATA_HOME", folder, 1);
    int status = 0;
    // `peer 600 3` compares 600 s of audio over three rounds. Any other first argument, or none,
    // prints the two tables, which leave the exit status at 0.
    if (argc > 1 && std::string(argv[1]) == "peer") {
        ::setenv("ORT_DYLIB_PATH", VELMORA_ORT_LIBRARY, 0);
        status = against_peer(argc > 2 ? std::atof(argv[2]) : 3600.0, std::max(1, argc > 3 ? std::atoi(argv[3]) : 2));
    } else {
        clustering_table();
        fbank_table();
    }
    std::filesystem::remove_all(folder);
    return status;
}
