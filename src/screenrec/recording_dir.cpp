/*
 * Resolves the recording folder from the settings, checks that it can be used and opens it in the
 * file manager. The unchecked lookup only picks a path; the checked one builds on it and may
 * create the default folder, so even opening the folder can create it.
 */
#include "screenrec/recording_dir.h"

#include <system_error>

#include "lib/text.h"
#include "platform/folders.h"
#include "platform/opener.h"
#include "storage/fsutil.h"

namespace screenrec {
namespace fs = std::filesystem;

fs::path recording_dir_from(const std::optional<fs::path>& videos, const std::optional<fs::path>& home) {
    // An empty path counts as unknown, otherwise the result would be a relative folder.
    if (videos && !videos->empty()) return *videos / "Velmora";
    if (home && !home->empty()) return *home / "Videos" / "Velmora";
    return fs::path("/") / "Velmora";
}

fs::path default_recording_dir() {
    return recording_dir_from(platform::user_dir(platform::UserDir::Videos), platform::home_dir());
}

namespace {

// "/a//b/./" and "/a/b" both give "/", "a", "b". The comparison is textual: ".." stays a step and
// links are not followed.
std::vector<std::string> steps(const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) {
        const std::string s = part.string();
        if (s.empty() || s == ".") continue;
        out.push_back(s);
    }
    return out;
}

}  // namespace

bool same_folder_path(const fs::path& a, const fs::path& b) { return steps(a) == steps(b); }

fs::path configured_recording_dir(const config::Config& settings) {
    const auto chosen = config::get_str(settings, "recording.dir");
    if (chosen) {
        const std::string trimmed = text::trim(*chosen);
        // A setting of blanks only counts as not chosen.
        if (!trimmed.empty()) return trimmed;
    }
    return default_recording_dir();
}

lib::Result<fs::path> recording_dir(const config::Config& settings) {
    const fs::path folder = configured_recording_dir(settings);
    // The form is checked first, so a malformed path never reaches the disk.
    if (!fsutil::is_plain_folder_path(folder))
        return lib::fail("Папка для записей задана неверно. Выберите её заново в настройках «Запись экрана».");
    // A chosen folder that is missing may sit on a disconnected disk, and creating it would put
    // recordings on the wrong volume. The test goes by path, so choosing the default folder by
    // hand still lets it be created.
    if (same_folder_path(folder, default_recording_dir())) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            return lib::fail("Не удалось создать папку для записей: " + ec.message() + " (os error " +
                             std::to_string(ec.value()) + ")");
    }
    std::error_code ec;
    // With the error code passed, a failed lookup reads as "no folder" instead of throwing.
    if (!fs::is_directory(folder, ec))
        return lib::fail(
                "Папки для записей нет — её переименовали или отключили диск. Выберите папку в настройках «Запись "
                "экрана».");
    if (!fsutil::probe_writable(folder))
        return lib::fail("В папку для записей нельзя писать. Выберите другую в настройках «Запись экрана».");
    return folder;
}

}  // namespace screenrec

namespace screenrec {

lib::Status open_recording_dir() {
    const auto folder = recording_dir(config::load());
    if (!folder) return lib::fail(folder.error());
    return platform::open_path(*folder);
}

}  // namespace screenrec
