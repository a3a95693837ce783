/*
 * Shared steps behind the model-set downloads, and the choice of download for an id's family. A
 * set download asks for each file whether an intact copy is on disk and fetches it through the hub
 * helper if not, with the address and digest resolved together. Errors come back as results, so
 * the caller can stop at the first one.
 */
#include "models/set_download.h"

#include "models/catalog.h"
#include "models/manifest.h"
#include "models/model_sets.h"
#include "storage/write_failure.h"

namespace models::detail {

lib::Result<std::filesystem::path> asr_folder_for(std::string_view repo) {
    if (auto ok = repo_path(repo); !ok) return lib::fail(ok.error());
    const std::filesystem::path folder = asr_model_dir(repo);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return lib::fail(storage::write_reason(ec));
    return folder;
}

lib::Result<bool> present_intact(const std::filesystem::path& target) {
    if (!path_present(target)) return false;
    const auto verified = verify_model_file(target);
    if (verified) return true;
    // A failed check may have moved the file aside. If the target is gone now, it simply has to be
    // fetched; if it is still there, fetching is not tried and the error goes up.
    if (!path_present(target)) return false;
    return lib::fail(verified.error());
}

lib::Result<void, DownloadError> fetch_hub_file(std::string_view repo, std::string_view file,
                                                const std::filesystem::path& target, ProgressFn progress) {
    const ResolvedUrl resolved = hf_resolve_url(repo, file);
    DownloadRequest request;
    request.url = resolved.url;
    request.target = target;
    request.sha256 = resolved.sha256;
    request.label = std::string(repo) + "/" + std::string(file);
    request.progress = std::move(progress);
    // The callback owns a copy of the name, because `file` is only a view.
    request.waiting = [name = std::string(file)](std::chrono::seconds pause) { emit_waiting("asr", name, pause); };
    return download_verified(request);
}

double fraction(std::uint64_t received, std::uint64_t announced) {
    if (announced == 0) return 0.0;
    const double f = static_cast<double>(received) / static_cast<double>(announced);
    // 50 of 200 gives 0.25; 250 of 200 is held at 1.
    return f < 1.0 ? f : 1.0;
}

std::uint64_t figure(double value) { return value > 0 ? static_cast<std::uint64_t>(value) : 0; }

}  // namespace models::detail

namespace models {

lib::Result<std::filesystem::path> download_asr_model(std::string_view id) {
    switch (family_of(id)) {
        case Family::Whisper:
            return download_whisper(id);
        case Family::GigaamV4:
        case Family::GigaamV3:
            return download_gigaam(id);
        case Family::Transducer:
            break;
    }
    return download_transducer(id);
}

}  // namespace models
