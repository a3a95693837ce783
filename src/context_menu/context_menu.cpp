/*
 * Builds two desktop entries that hand a media file to the program, and writes, removes or
 * refreshes them in the user's applications folder. The texts are made anew from the executable
 * path on each install, so installing again is also how a moved program is picked up. refresh()
 * does that for entries already present and never adds the menu for a user who lacks it. Only the
 * transcription entry decides whether the menu counts as installed.
 */
#include "context_menu/context_menu.h"

#include <string_view>
#include <system_error>
#include <vector>

#include "lib/text.h"
#include "logs/log.h"
#include "platform/desktop_entry.h"
#include "platform/process.h"
#include "storage/fsutil.h"
#include "storage/write_failure.h"

namespace context_menu {
namespace fs = std::filesystem;

namespace {

// MIME types of the 19 video extensions (mp4 mov mkv avi webm m4v wmv flv mpg
// mpeg ts mts m2ts 3gp ogv vob mxf asf f4v)…
constexpr std::string_view kVideoTypes =
        "video/mp4;video/quicktime;video/x-matroska;video/x-msvideo;video/webm;video/x-m4v;video/x-ms-wmv;"
        "video/x-flv;video/mpeg;video/mp2t;video/3gpp;video/ogg;application/mxf;application/vnd.ms-asf;";
// …and of the 9 audio extensions (wav mp3 m4a aac flac ogg opus wma aiff).
constexpr std::string_view kAudioTypes =
        "audio/x-wav;audio/mpeg;audio/mp4;audio/aac;audio/flac;audio/ogg;audio/x-vorbis+ogg;audio/x-opus+ogg;"
        "audio/x-ms-wma;audio/x-aiff;";

fs::path applications_dir() { return platform::data_home() / "applications"; }

// "%f" is the desktop entry field code that the file manager replaces with the path of one chosen
// file.
std::string ctx_exec(const fs::path& exe, const std::string& action) {
    return platform::exec_line({exe.string(), "--ctx", action}, {"%f"});
}

// NoDisplay keeps the entry out of application menus while its MIME types still offer it for
// files. Each identifier in `actions` ends with ";" and needs a "Desktop Action" group of the same
// name.
platform::DesktopGroup main_group(const std::string& name, const std::string& comment, std::string_view types,
                                  const std::string& exec, const std::string& actions) {
    return {"Desktop Entry",
            {{"Type", "Application"},
             {"Name", name},
             {"Comment", comment},
             {"Exec", exec},
             {"MimeType", std::string(types)},
             {"Actions", actions},
             {"NoDisplay", "true"},
             {"Terminal", "false"}}};
}

std::string transcribe_text(const fs::path& exe) {
    const std::string exec = ctx_exec(exe, "transcribe");
    return platform::desktop_file_text(
            {main_group("Velmora: расшифровать", "Расшифровать файл в Velmora",
                        std::string(kVideoTypes) + std::string(kAudioTypes), exec, "transcribe;"),
             {"Desktop Action transcribe", {{"Name", "Расшифровать в Velmora"}, {"Exec", exec}}}});
}

// Opening a file with the entry itself compresses to 720, the same command as the middle action;
// the other heights are reached through their actions.
std::string compress_text(const fs::path& exe) {
    std::vector<platform::DesktopGroup> groups{main_group("Velmora: сжать видео", "Сжать видео в Velmora", kVideoTypes,
                                                          ctx_exec(exe, "compress_720"),
                                                          "compress-480;compress-720;compress-1080;")};
    // Action identifiers allow only letters, digits and "-".
    for (const char* height : {"480", "720", "1080"}) {
        // The group name takes a hyphen, as in "compress-480", but the program's argument takes an
        // underscore, "compress_480".
        groups.push_back({std::string("Desktop Action compress-") + height,
                          {{"Name", std::string("Сжать до ") + height + "p"},
                           {"Exec", ctx_exec(exe, std::string("compress_") + height)}}});
    }
    return platform::desktop_file_text(groups);
}

}  // namespace

fs::path transcribe_entry_path() { return applications_dir() / "velmora-transcribe.desktop"; }
fs::path compress_entry_path() { return applications_dir() / "velmora-compress.desktop"; }

lib::Result<int> install() {
    const auto exe = platform::executable_path();
    if (!exe) return lib::fail("не удалось определить путь к программе");
    return install(*exe);
}

// Stops at the first failed write. When the second one fails, the transcription entry is already
// in place and is not rolled back.
lib::Result<int> install(const fs::path& exe) {
    if (const auto written = fsutil::write_atomic(transcribe_entry_path(), transcribe_text(exe)); !written)
        return lib::fail(storage::write_reason(written.error()));
    if (const auto written = fsutil::write_atomic(compress_entry_path(), compress_text(exe)); !written)
        return lib::fail(storage::write_reason(written.error()));
    return kExtensionCount;
}

bool is_installed() {
    std::error_code ec;
    return fs::is_regular_file(transcribe_entry_path(), ec);
}

// Both removals are tried even if the first fails, since the error code is not looked at.
void remove() {
    std::error_code ec;
    fs::remove(transcribe_entry_path(), ec);
    fs::remove(compress_entry_path(), ec);
}

// The order of the components matters: "/work/target/x/Release/app" matches, "/release/target/app"
// does not. "target" need not be the direct parent.
bool is_build_output(const fs::path& exe) {
    bool after_target = false;
    for (const auto& part : exe) {
        const std::string name = text::lower_ascii(part.string());
        if (after_target && (name == "release" || name == "debug")) return true;
        if (name == "target") after_target = true;
    }
    return false;
}

void refresh() { refresh(platform::executable_path()); }

void refresh(const std::optional<fs::path>& exe) {
    // Without this check every refresh would install the menu.
    if (!is_installed()) return;
    if (exe && is_build_output(*exe)) {
        logs::info("контекст-меню: сборка из target — меню установленной копии не трогаю");
        return;
    }
    // With no known path, install() looks it up once more, and its error text then reaches the
    // log.
    const auto written = exe ? install(*exe) : install();
    if (written)
        logs::info("контекст-меню обновлено (" + std::to_string(*written) + " расширений)");
    else
        logs::warn("контекст-меню не обновилось: " + written.error());
}

}  // namespace context_menu
