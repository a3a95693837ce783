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
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "diar/cluster.h"
#include "fbank/fbank.h"
#include "fbank/fbank_reference.h"
#include "store/speakers_db.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Crops {
    std::vector<diar::Vector> cl;
    std::vector<diar::Vector> xv;
    std::vector<float> weights;
};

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
    std::normal_distribution<float> g(0.0f, noise / std::sqrt(static_cast<float>(base.size())));
    diar::Vector v = base;
    for (float& x : v) x += g(rng);
    return diar::normalise(std::move(v));
}

Crops make_crops(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const auto cl_voices = voices(rng, 6, 256);
    const auto xv_voices = voices(rng, 6, 192);
    std::uniform_int_distribution<std::size_t> who(0, 5);
    std::uniform_real_distribution<float> speech(0.5f, 9.5f);
    Crops c;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t s = who(rng);
        c.cl.push_back(near(rng, cl_voices[s], 0.6f));
        c.xv.push_back(near(rng, xv_voices[s], 0.6f));
        c.weights.push_back(speech(rng));
    }
    return c;
}

void clustering_table() {
    std::printf("Clustering (cluster_anchors + centroids) and matching (speakers::best_match)\n");
    std::printf("%6s %7s %8s %12s %12s %10s %14s %14s\n", "hours", "crops", "speakers", "auto, s", "count=4, s",
                "centroids", "match spk, us", "match all, ms");
    std::mt19937 rng(7);
    // 200 saved voices, six of them the recording's voices.
    std::vector<speakers::SpeakerRec> saved;
    for (const auto& v : voices(rng, 200, 192)) saved.push_back({"voice", v, 1});
    for (std::size_t hours : {1, 2, 4, 8}) {
        const std::size_t count = hours * 1440;
        const Crops crops = make_crops(count, static_cast<std::uint32_t>(hours));
        diar::ClusterParams params;

        auto t0 = Clock::now();
        const auto labels = diar::cluster_anchors(crops.cl, crops.weights, params);
        const double automatic = seconds_since(t0);
        diar::Label top = -1;
        for (auto l : labels) top = std::max(top, l);
        const auto k = static_cast<std::size_t>(top + 1);

        params.num_speakers = 4;
        t0 = Clock::now();
        (void)diar::cluster_anchors(crops.cl, crops.weights, params);
        const double counted = seconds_since(t0);

        t0 = Clock::now();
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
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / 16000.0;
        audio[i] = static_cast<float>(0.3 * std::sin(2 * 3.141592653589793 * 440 * t) +
                                      0.05 * (static_cast<double>(state >> 8) / 16777216.0 - 0.5));
    }
    const std::size_t crop = 80000;
    fbank::FbankComputer computer;

    auto t0 = Clock::now();
    double worst = 0;
    std::size_t frames = 0;
    std::vector<std::vector<float>> ours;
    for (std::size_t s = 0; s + crop <= n; s += crop) {
        const auto f = fbank::compute(computer, std::span<const float>(audio).subspan(s, crop));
        frames += f.count();
        ours.push_back(f.values);
    }
    const double fast = seconds_since(t0);

    t0 = Clock::now();
    std::size_t i = 0;
    for (std::size_t s = 0; s + crop <= n; s += crop, ++i) {
        const std::vector<float> part(audio.begin() + static_cast<std::ptrdiff_t>(s),
                                      audio.begin() + static_cast<std::ptrdiff_t>(s + crop));
        const auto ref = fbankref::compute(part);
        for (std::size_t j = 0; j < ref.size(); ++j) worst = std::max(worst, std::abs(ref[j] - ours[i][j]));
    }
    const double slow = seconds_since(t0);

    std::printf("\nFilter bank on 60 s of audio in 5-s crops (%zu frames)\n", frames);
    std::printf("  program (float, KISS FFT):        %8.4f s  %8.0f x real time\n", fast, 60.0 / fast);
    std::printf("  reference (double, own radix-2):  %8.4f s  %8.0f x real time\n", slow, 60.0 / slow);
    std::printf("  ratio reference / program:        %8.2f\n", slow / fast);
    std::printf("  largest difference (log energy):  %8.2e\n", worst);
}

}  // namespace

int main() {
    // Log lines of the clustering go to a throw-away data folder.
    char folder[] = "/tmp/velmora-diar-bench-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    ::setenv("XDG_DATA_HOME", folder, 1);
    clustering_table();
    fbank_table();
    std::filesystem::remove_all(folder);
    return 0;
}
