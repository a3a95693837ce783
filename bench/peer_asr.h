#pragma once
// The peer toolkit the engine benchmark holds ours against: npm
// sherpa-onnx-node, pinned in bench/asr_peer/package.json, installed into the
// benchmark's cache folder and run by bench/asr_peer/peer.js in a node process
// of its own, on the same weights written in its layout.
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

}  // namespace peer
