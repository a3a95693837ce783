#pragma once
// The three models of file diarisation (speech segmentation and two speaker
// embedders), opened together with a filter-bank computer and the clustering
// parameters of the next run into one record that lives in the engines' slot
// until the engines are dropped.
#include <filesystem>
#include <memory>

#include "asr/ort.h"
#include "diar/cluster.h"
#include "diar/embed.h"
#include "fbank/fbank.h"
#include "lib/result.h"

namespace diar {

// Identifier of the embedder whose vectors leave diarisation (speaker
// centroids, saved voices).
inline constexpr const char* kEmbedderId = "3dspeaker_speech_eres2netv2_sv_zh-cn_16k-common";

inline constexpr const char* kModelsMissing = "Модели спикеров не найдены — скачайте их в настройках";

struct Diarizer {
    ClusterParams params;  // callers set threshold, mic_spans and num_speakers before each run
    fbank::FbankComputer fbank;
    asr::Session segmentation;
    Embedder wespeaker;  // vectors for clustering and the duplicate check
    Embedder speaker3d;  // vectors that leave diarisation
};

// The engines' diarisation slot: empty or one record.
using DiarizerSlot = std::unique_ptr<Diarizer>;

// Opens segmentation, 3D-Speaker and WeSpeaker in this order (each GPU first
// when asked, falling back to the CPU per model); the first failure is
// returned and whatever was opened before it is released.
lib::Result<Diarizer> open_models(const std::filesystem::path& segmentation, const std::filesystem::path& speaker3d,
                                  const std::filesystem::path& wespeaker, bool use_gpu);

// The record in the slot, loading it when the slot is empty: the installed
// files from the models subsystem, each verified before it is opened, GPU
// first when use_gpu (the engines' switch, which a fallback does not change).
// The caller holds the engines lock.
lib::Result<Diarizer*> load_models(DiarizerSlot& slot, bool use_gpu);

// Releases the record held in the slot, if any.
void drop_models(DiarizerSlot& slot);

}  // namespace diar
