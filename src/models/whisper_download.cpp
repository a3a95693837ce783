/*
 * Fetches a fixed list of Whisper files from the hub into the model's folder, one after another.
 * Intact files are skipped, and the first failure ends the run unless it is the optional token
 * file missing from the repository. The id is mapped to a repository, which is checked before any
 * file is touched, while the id itself selects the folder and the final presence check.
 */
#include "models/download.h"
#include "models/model_sets.h"
#include "models/set_download.h"

namespace models {
namespace fs = std::filesystem;

lib::Result<fs::path> download_whisper(std::string_view id) {
    static constexpr const char* kFiles[] = {
            "onnx/encoder_model_int8.onnx",
            "onnx/decoder_model_int8.onnx",
            "onnx/decoder_with_past_model_int8.onnx",
            "vocab.json",
            "added_tokens.json",
            "config.json",
    };
    // Must equal the number of entries in kFiles, or progress would not end at 10000. It is a
    // double so that the divisions below keep their fraction.
    constexpr double kSetSize = 6;
    constexpr std::string_view kOptional = "added_tokens.json";

    const std::string repo = whisper_repo_id(id);
    if (auto ok = repo_path(repo); !ok) return lib::fail(ok.error());
    const fs::path folder = whisper_model_dir(id);

    for (std::size_t i = 0; i < std::size(kFiles); ++i) {
        const std::string file = kFiles[i];
        const fs::path target = folder / file;
        const auto present = detail::present_intact(target);
        if (!present) return lib::fail(present.error());
        if (*present) {
            emit_progress("asr", file, detail::figure((i + 1) / kSetSize * 10000), 10000);
            continue;
        }
        // `file` is captured by reference and lives for one turn of the loop, so the callback must
        // not run after fetch_hub_file returns.
        const auto fetched =
                detail::fetch_hub_file(repo, file, target, [&file, i](std::uint64_t received, std::uint64_t announced) {
                    // Files weigh the same whatever their size: half of the second one gives (0.5
                    // + 1) / 6, shown as 2500.
                    const double done = (detail::fraction(received, announced) + static_cast<double>(i)) / kSetSize;
                    emit_progress("asr", file, detail::figure(done * 10000), 10000);
                });
        if (fetched) continue;
        // Only a file the repository does not have may be left out; any other
        // failure would leave a model without its special tokens.
        if (file == kOptional && is_not_found_error(fetched.error())) continue;
        return lib::fail(fetched.error().message());
    }

    if (whisper_files_present(id)) return folder;
    return lib::fail("в " + repo +
                     " нет ожидаемой ONNX-раскладки whisper (onnx/encoder_model*.onnx и decoder_model_merged*.onnx)");
}

}  // namespace models
