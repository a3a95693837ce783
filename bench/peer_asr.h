#pragma once
// The peer toolkit the engine and diarisation benchmarks hold ours against:
// npm sherpa-onnx-node, pinned in bench/asr_peer/package.json, installed into
// the benchmark's cache folder and run by bench/asr_peer/peer.js (recognition)
// or diar.js (diarisation) in a node process of its own, on the same weights
// written in its layout.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "lib/result.h"
#include "platform/process.h"

namespace peer {

// Installs the pinned packages under cache/peer-node unless they are there.
lib::Status install(const std::filesystem::path& cache);

struct Run {
    double seconds = 0;  // the peer's own clock around its recognition
    std::size_t tokens = 0;
};

class Recogniser {
public:
    // kind "ctc" or "tdt"; audio: the samples as raw float32, 16 kHz. Returns
    // once the models are loaded.
    static lib::Result<Recogniser> start(const std::filesystem::path& cache, const std::string& kind,
                                         const std::filesystem::path& models, int threads,
                                         const std::filesystem::path& audio);
    Recogniser(Recogniser&&) noexcept;
    Recogniser& operator=(Recogniser&&) = delete;
    ~Recogniser();

    // One recognition of the whole audio, in 28-second chunks.
    lib::Result<Run> run();

private:
    Recogniser() = default;
    lib::Result<std::string> line();

    platform::Child child_;
    std::string pending_;  // read past the last line
};

struct Diarization {
    double seconds = 0;  // the peer's own clock around its diarisation
    std::size_t speakers = 0;
    std::size_t segments = 0;
    unsigned long long rest_kib = 0;  // the peer process's resident memory before its first run
    unsigned long long peak_kib = 0;  // the peer process's peak resident memory so far
};

// The peer's speaker diarisation (bench/asr_peer/diar.js) on the models in
// dir (segmentation-3.0.onnx and the WeSpeaker file, with the metadata it
// reads), the same thread count for both of its sessions and the same
// cosine-distance threshold as ours.
class Diarizer {
public:
    static lib::Result<Diarizer> start(const std::filesystem::path& cache, const std::filesystem::path& models,
                                       int threads, float threshold, const std::filesystem::path& audio);
    Diarizer(Diarizer&&) noexcept;
    Diarizer& operator=(Diarizer&&) = delete;
    ~Diarizer();

    // One diarisation of the whole audio.
    lib::Result<Diarization> run();

private:
    Diarizer() = default;

    platform::Child child_;
    std::string pending_;
};

}  // namespace peer
