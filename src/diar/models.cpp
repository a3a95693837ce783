/*
 * Fills the diarizer slot on first use: load_models verifies the files, has open_models build a
 * complete record, and stores it only after all three sessions opened. Later calls return the same
 * record whatever use_gpu says, until drop_models empties the slot and invalidates the pointers
 * handed out.
 */
#include "diar/models.h"

#include "logs/log.h"
#include "models/catalog.h"
#include "models/manifest.h"

namespace diar {

lib::Result<Diarizer> open_models(const std::filesystem::path& segmentation, const std::filesystem::path& speaker3d,
                                  const std::filesystem::path& wespeaker, bool use_gpu) {
    auto seg = asr::open_session(segmentation, use_gpu);
    if (!seg) return lib::fail(seg.error());
    auto sp3d = open_embedder(speaker3d, use_gpu);
    if (!sp3d) return lib::fail(sp3d.error());
    auto wes = open_embedder(wespeaker, use_gpu);
    if (!wes) return lib::fail(wes.error());
    // Both embedders have the same type, so the compiler would not notice a swap: WeSpeaker comes
    // first here, although it was opened last.
    return Diarizer{ClusterParams{}, fbank::FbankComputer{}, std::move(seg).value(), std::move(wes).value(),
                    std::move(sp3d).value()};
}

lib::Result<Diarizer*> load_models(DiarizerSlot& slot, bool use_gpu) {
    if (slot) return slot.get();
    const auto files = models::diar_model_files();
    if (!files) return lib::fail(kModelsMissing);
    for (const auto* file : {&files->segmentation, &files->embedder_a, &files->embedder_b}) {
        std::error_code ec;
        // A file that is not there skips verification, leaving open_models to report it.
        if (!std::filesystem::exists(*file, ec)) continue;
        if (auto ok = models::verify_model_file(*file); !ok) return lib::fail(ok.error());
    }
    auto opened = open_models(files->segmentation, files->embedder_a, files->embedder_b, use_gpu);
    if (!opened && use_gpu) {
        logs::warn("DirectML не поднял диаризацию, используем CPU: " + opened.error());
        // The retry reopens all three models on the CPU, not just the one that failed.
        opened = open_models(files->segmentation, files->embedder_a, files->embedder_b, false);
    }
    if (!opened) return lib::fail(opened.error());
    drop_models(slot);
    slot = std::make_unique<Diarizer>(std::move(opened).value());
    return slot.get();
}

void drop_models(DiarizerSlot& slot) { slot.reset(); }

}  // namespace diar
