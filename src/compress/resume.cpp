/*
 * Independent helpers for a leftover work file: deleting it, comparing its length with the
 * source's, and deriving its finished name.
 */
#include "compress/resume.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "lib/text.h"
#include "logs/log.h"

namespace compress {
namespace fs = std::filesystem;

void remove_partial(const fs::path& work) {
    std::error_code ec;
    if (fs::remove(work, ec)) {
        logs::info("недожатый файл удалён: " + work.string());
        return;
    }
    // A missing file makes remove return false with no error set, so nothing is logged.
    if (ec && ec != std::errc::no_such_file_or_directory)
        logs::warn("недожатый файл не удалён: " + work.string() + " — " + ec.message());
}

bool is_complete(double work_sec, double source_sec) {
    // A 100 s source may lack 2 s, a 1000 s one 10 s.
    return work_sec + std::max(0.01 * source_sec, 2.0) >= source_sec;
}

std::optional<fs::path> finished_name(const fs::path& work) {
    static constexpr std::string_view kEnding = ".part.mp4";
    const std::string name = work.filename().string();
    if (!text::is_valid_utf8(name) || !name.ends_with(kEnding) || work.parent_path().empty()) return std::nullopt;
    // A bare name without the folder: "/v/a.part.mp4" gives "a.mp4".
    return fs::path(name.substr(0, name.size() - kEnding.size()) + ".mp4");
}

}  // namespace compress
