/*
 * Brings the three diarisation files into one folder, skipping those already present and intact.
 * Each missing file gets its own request, with address, expected digest and progress callbacks,
 * and goes through download_verified. The first failure ends the run, but files finished before it
 * stay, so a later call continues from there.
 */
#include "models/download.h"
#include "models/manifest.h"
#include "models/model_sets.h"
#include "models/set_download.h"

namespace models {
namespace fs = std::filesystem;

lib::Result<DiarFiles> download_diarization() {
    static constexpr const char* kSegmentationRepo = "brenhaul/sherpa-onnx-pyannote-segmentation-3-0";
    static constexpr const char* kSegmentationRemote = "model.onnx";
    struct Row {
        const char* local;
        const char* label;  // shown on the progress bar
    };
    // Row 0 must stay the segmentation model: the loop picks the download source by index.
    static constexpr Row kRows[] = {
            {kSegmentationFile, "segmentation-3.0.onnx"},
            {kEmbedderAFile, "eres2netv2.onnx"},
            {kEmbedderBFile, "wespeaker.onnx"},
    };

    const fs::path folder = diarization_dir();
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const fs::path target = folder / kRows[i].local;
        // Three outcomes: an error stops the run, true skips the file, false leads to a download.
        const auto present = detail::present_intact(target);
        if (!present) return lib::fail(present.error());
        if (*present) continue;

        DownloadRequest request;
        if (i == 0) {
            // The remote file is called model.onnx; it is stored under the local name from the
            // table.
            const ResolvedUrl resolved = hf_resolve_url(kSegmentationRepo, kSegmentationRemote);
            request.url = resolved.url;
            request.sha256 = resolved.sha256;
            request.label = std::string(kSegmentationRepo) + "/" + kSegmentationRemote;
        } else {
            // The embedders come from a full address instead of a repository, so their digest is
            // looked up by that address with an empty repository name.
            request.url = embedder_address(kRows[i].local);
            request.sha256 = manifest_digest("", request.url);
            request.label = request.url;
        }
        request.target = target;
        // The label is captured as a string of its own, so the callback does not depend on the
        // loop variable.
        request.progress = [label = std::string(kRows[i].label)](std::uint64_t received, std::uint64_t announced) {
            emit_progress("diar", label, received, announced);
        };
        request.waiting = [label = std::string(kRows[i].label)](std::chrono::seconds pause) {
            emit_waiting("diar", label, pause);
        };
        // Passes on only the first text of the error chain; the lower-level causes are left out.
        if (auto fetched = download_verified(request); !fetched) return lib::fail(fetched.error().message());
    }
    return DiarFiles{folder / kSegmentationFile, folder / kEmbedderAFile, folder / kEmbedderBFile};
}

}  // namespace models
