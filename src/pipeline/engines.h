#pragma once
// The loaded recognition pipeline the job worker keeps between jobs: one
// recognition engine for a model and language, on the GPU or the CPU, and the
// diarisation models once a job has needed them.
#include <span>
#include <string>
#include <vector>

#include "asr/engine.h"
#include "diar/models.h"

namespace pipeline {

struct Pipeline {
    diar::DiarizerSlot diariser;  // empty until a job separates speakers
    std::string model;            // id the engine was built for
    std::string language;         // the language setting it was built with
    asr::EnginePtr engine;
    bool on_gpu = false;
    bool calibration_pending = false;  // an automatic GPU choice still to be measured
};

// Holds the engine slot while the calibration measures other engines.
class UnloadedEngine final : public asr::Engine {
public:
    static constexpr const char* kText = "ASR временно выгружен";
    lib::Result<std::vector<asr::Word>> transcribe_with_progress(std::span<const float>,
                                                                 const asr::ProgressFn&) override {
        return lib::fail(kText);
    }
};

// Releases the recognition engine and the diarisation models.
void unload_engines(Pipeline& pipeline);

}  // namespace pipeline
