/*
 * Brings a GigaAM repository's files into its model folder, as the v4 set of four files or the v3
 * set of a vocabulary and a graph. Both ways ask present_intact first, so a repeated call fetches
 * what is still missing, and both end with a full progress bar and a completeness test that
 * decides between the folder and an error.
 */
#include "models/download.h"
#include "models/model_sets.h"
#include "models/set_download.h"

namespace models {
namespace fs = std::filesystem;
namespace {

struct V4File {
    const char* name;
    std::uint64_t size;  // weight for progress only, never compared with what arrives
};
constexpr V4File kV4Files[] = {
        {"v4_rnnt_e2e_vocab.txt", 9'982},
        {"v4_rnnt_decoder.onnx", 5'011'560},
        {"v4_rnnt_joint.onnx", 1'316'640},
        {"v4_rnnt_encoder.int8.onnx", 270'409'097},
};
// Sum of the four sizes above; change them together, or the files' shares no longer fill the bar.
constexpr std::uint64_t kV4Total = 276'747'279;

constexpr const char* kV3Vocab = "v3_e2e_ctc_vocab.txt";
constexpr const char* kV3Quantised = "v3_e2e_ctc.int8.onnx";
constexpr const char* kV3Full = "v3_e2e_ctc.onnx";

lib::Result<fs::path> download_v4(const std::string& repo, const fs::path& folder) {
    std::uint64_t credited = 0;
    for (const auto& row : kV4Files) {
        const fs::path target = folder / row.name;
        const auto present = detail::present_intact(target);
        if (!present) return lib::fail(present.error());
        if (!*present) {
            const std::string file = row.name;
            const std::uint64_t base = credited, size = row.size;
            const auto fetched = detail::fetch_hub_file(
                    repo, file, target, [&file, base, size](std::uint64_t received, std::uint64_t) {
                        // Capping at the listed size keeps a longer file out of the next one's
                        // share: for the decoder base is 9982, so 6000000 received bytes show as
                        // 9982 + 5011560 = 5021542.
                        emit_progress("asr", file, std::min(kV4Total, base + std::min(size, received)), kV4Total);
                    });
            if (!fetched) return lib::fail(fetched.error().message());
        }
        // Files already present are credited too: with the first three in place the encoder starts
        // at 6338182.
        credited += row.size;
    }
    emit_progress("asr", "v4_rnnt_encoder.int8.onnx", kV4Total, kV4Total);
    if (gigaam_v4_files(folder)) return folder;
    std::string names;
    for (const auto& row : kV4Files) names += (names.empty() ? "" : ", ") + std::string(row.name);
    return lib::fail("в " + repo + " нет ожидаемых файлов GigaAM v4 (" + names + ")");
}

lib::Result<void, DownloadError> fetch_v3(const std::string& repo, const fs::path& folder, const std::string& file,
                                          double start) {
    return detail::fetch_hub_file(repo, file, folder / file,
                                  [&file, start](std::uint64_t received, std::uint64_t announced) {
                                      // The vocabulary has start 0 and fills the first half, a
                                      // graph has start 1 and fills the second: at a fraction of
                                      // 0.5 a graph gives (1 + 0.5) * 0.5 = 0.75, or 7500 of
                                      // 10000.
                                      const double done = (start + detail::fraction(received, announced)) * 0.5;
                                      emit_progress("asr", file, detail::figure(done * 10000), 10000);
                                  });
}

lib::Result<fs::path> download_v3(const std::string& repo, const fs::path& folder) {
    const auto vocab = detail::present_intact(folder / kV3Vocab);
    if (!vocab) return lib::fail(vocab.error());
    if (!*vocab)
        if (auto fetched = fetch_v3(repo, folder, kV3Vocab, 0); !fetched) return lib::fail(fetched.error().message());

    // A damaged graph is moved aside here, so the completeness test below
    // does not count it.
    for (const char* graph : {kV3Quantised, kV3Full})
        if (auto present = detail::present_intact(folder / graph); !present) return lib::fail(present.error());

    if (!gigaam_v3_files(folder)) {
        // Any failure of the quantised graph leads to the full one, which reports over the same
        // half of the bar; when both fail, the caller sees the second error.
        if (auto quantised = fetch_v3(repo, folder, kV3Quantised, 1); !quantised) {
            if (auto full = fetch_v3(repo, folder, kV3Full, 1); !full) return lib::fail(full.error().message());
        }
    }
    emit_progress("asr", kV3Vocab, 10000, 10000);
    if (gigaam_v3_files(folder)) return folder;
    return lib::fail("в " + repo + " нет ожидаемых файлов GigaAM (v3_e2e_ctc*.onnx + " + kV3Vocab + ")");
}

}  // namespace

lib::Result<fs::path> download_gigaam(std::string_view id) {
    const std::string repo(id);
    auto made = detail::asr_folder_for(repo);
    if (!made) return lib::fail(made.error());
    const fs::path folder = *made;
    return is_gigaam_rnnt(repo) ? download_v4(repo, folder) : download_v3(repo, folder);
}

}  // namespace models
