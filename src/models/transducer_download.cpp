/*
 * Fetches a transducer set in two passes over one folder: first the quantised encoder and decoder,
 * then the full-precision files and the vocabulary. If the repository lacks a quantised file, the
 * second pass fetches the full-precision models too; otherwise it fetches the vocabulary and
 * leaves absent full-precision models alone. Intact files are kept, and success depends on the
 * folder holding a usable variant at the end.
 */
#include "models/download.h"
#include "models/model_sets.h"
#include "models/set_download.h"

namespace models {
namespace fs = std::filesystem;
namespace {

constexpr const char* kQuantised[] = {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx"};
constexpr const char* kFull[] = {"encoder-model.onnx", "decoder_joint-model.onnx", "vocab.txt"};
constexpr const char* kFullEncoder = "encoder-model.onnx";
constexpr const char* kCompanion = "encoder-model.onnx.data";

// Progress runs in thirds of 10000: slot 1 half done gives (0.5 + 1) / 3 * 10000 = 5000. The
// quantised pair fills slots 0 and 1, the vocabulary slot 2.
std::uint64_t slot_figure(double slot, double fraction) { return detail::figure((fraction + slot) / 3 * 10000); }

ProgressFn slot_progress(std::string file, double slot) {
    return [file = std::move(file), slot](std::uint64_t received, std::uint64_t announced) {
        emit_progress("asr", file, slot_figure(slot, detail::fraction(received, announced)), 10000);
    };
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The external weights of the full-precision encoder. Fetched whenever the
// encoder is on disk without them, so an encoder can never stay without its
// weights; a repository that has none answers 404, which is fine.
lib::Status ensure_companion(std::string_view repo, const fs::path& folder) {
    const fs::path target = folder / kCompanion;
    const auto present = detail::present_intact(target);
    if (!present) return lib::fail(present.error());
    if (*present) return {};
    // Reports in slot 0, the same third as the encoder it belongs to.
    const auto fetched = detail::fetch_hub_file(repo, kCompanion, target, slot_progress(kCompanion, 0));
    if (fetched || is_not_found_error(fetched.error())) return {};
    return lib::fail(fetched.error().message());
}

}  // namespace

lib::Result<fs::path> download_transducer(std::string_view id) {
    const std::string repo(id);
    auto made = detail::asr_folder_for(repo);
    if (!made) return lib::fail(made.error());
    const fs::path folder = *made;

    bool pair_complete = true;
    for (std::size_t i = 0; i < std::size(kQuantised); ++i) {
        const std::string file = kQuantised[i];
        const auto present = detail::present_intact(folder / file);
        if (!present) return lib::fail(present.error());
        if (*present) {
            // A file already present counts as a finished slot: 3333 for the first, 6666 for the
            // second.
            emit_progress("asr", file, slot_figure(static_cast<double>(i) + 1, 0), 10000);
            continue;
        }
        const auto fetched =
                detail::fetch_hub_file(repo, file, folder / file, slot_progress(file, static_cast<double>(i)));
        if (fetched) continue;
        // Only a 404 leads on to the full-precision set. Any other failure ends the download, so a
        // broken connection does not start a fetch of different files.
        if (!is_not_found_error(fetched.error())) return lib::fail(fetched.error().message());
        pair_complete = false;
        break;
    }

    for (std::size_t j = 0; j < std::size(kFull); ++j) {
        const std::string file = kFull[j];
        const auto present = detail::present_intact(folder / file);
        if (!present) return lib::fail(present.error());
        if (*present) {
            emit_progress("asr", file, slot_figure(static_cast<double>(j) + 1, 0), 10000);
        } else {
            // A complete quantised pair makes these models unnecessary. The skip comes after the
            // presence check, so full-precision files already on disk are still verified, and it
            // also passes over the weights step, which needs an encoder on disk.
            if (pair_complete && (starts_with(file, "encoder") || starts_with(file, "decoder"))) continue;
            const auto fetched =
                    detail::fetch_hub_file(repo, file, folder / file, slot_progress(file, static_cast<double>(j)));
            if (!fetched) return lib::fail(fetched.error().message());
        }
        // Reached both for an encoder found on disk and for one just fetched, so weights missing
        // from an earlier run are fetched now.
        if (file == kFullEncoder)
            if (auto ok = ensure_companion(repo, folder); !ok) return lib::fail(ok.error());
    }

    emit_progress("asr", "vocab.txt", 10000, 10000);
    if (pick_onnx_variant(folder)) return folder;
    return lib::fail("в репозитории " + repo +
                     " нет файлов onnx-asr (encoder-model.onnx / decoder_joint-model.onnx / vocab.txt) — Whisper и "
                     "не-ONNX модели пока не поддержаны");
}

}  // namespace models
