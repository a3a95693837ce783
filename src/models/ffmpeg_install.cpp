/*
 * Installs ffmpeg and ffprobe when either is missing: the pinned archive is downloaded into a
 * private temporary folder, the two tools are unpacked from it, and their presence is checked at
 * the end. One mutex covers the whole run, so a caller that waited for a successful install finds
 * both files and returns without a download.
 */
#include "models/ffmpeg_install.h"

#include <unistd.h>

#include <filesystem>

#include "ffmpeg/locate.h"
#include "models/catalog.h"
#include "models/download.h"
#include "models/manifest.h"
#include "platform/private_temp.h"
#include "platform/zip.h"

namespace models {
namespace fs = std::filesystem;
namespace {

constexpr unsigned kToolMode = 0755;

// The text after the last "/" of an entry name, "\" counting as "/".
std::string last_component(std::string name) {
    // "bin\ffmpeg" becomes "bin/ffmpeg" and yields "ffmpeg"; a folder entry such as "bin/" yields
    // an empty text, which matches neither tool.
    for (char& c : name)
        if (c == '\\') c = '/';
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Succeeds even when the archive holds neither tool; ensure_ffmpeg finds that out by its last
// check.
lib::Result<void, std::string> unpack(const fs::path& archive_path, const fs::path& tools) {
    auto archive = platform::ZipArchive::open(archive_path);
    if (!archive) return lib::fail(archive.error());
    const std::string wanted[] = {ffmpeg::tool_file_name("ffmpeg"), ffmpeg::tool_file_name("ffprobe")};
    for (std::size_t i = 0; i < (*archive)->entry_count(); ++i) {
        // Only the last component names the file, so no entry can point
        // outside the tools folder.
        const std::string name = last_component((*archive)->entry_name(i));
        if (name != wanted[0] && name != wanted[1]) continue;
        if (auto done = (*archive)->extract_to(i, tools / name, kToolMode); !done) return lib::fail(done.error());
    }
    return {};
}

}  // namespace

std::mutex& ffmpeg_lock() {
    static std::mutex m;
    return m;
}

lib::Result<void, std::string> ensure_ffmpeg(bool report_progress) {
    std::lock_guard lock(ffmpeg_lock());
    const fs::path tools = ffmpeg::tools_dir();
    const std::string names[] = {ffmpeg::tool_file_name("ffmpeg"), ffmpeg::tool_file_name("ffprobe")};
    if (path_present(tools / names[0]) && path_present(tools / names[1])) return {};

    std::error_code ec;
    fs::create_directories(tools, ec);
    if (ec) return lib::fail(ec.message());

    const auto temp = platform::private_temp_dir();
    if (!temp) return lib::fail(temp.error().message());
    // The process id keeps two running copies of the program apart, as the mutex works within one
    // process.
    const fs::path archive = *temp / ("velmora-ffmpeg-" + std::to_string(::getpid()) + ".zip");
    fs::remove(archive, ec);
    fs::path part = archive;
    // replace_extension changes part itself: velmora-ffmpeg-42.zip gives velmora-ffmpeg-42.part. A
    // missing file is no error for remove, and other failures are ignored here.
    fs::remove(part.replace_extension(".part"), ec);

    // The shared pointer keeps these pins alive even if the active ones are replaced during the
    // download.
    const auto pins = pinned_data();
    DownloadRequest request;
    request.url = pins->ffmpeg_archive.url;
    request.target = archive;
    request.sha256 = pins->ffmpeg_archive.sha256;
    request.label = pins->ffmpeg_archive.url;
    if (report_progress)
        request.progress = [](std::uint64_t received, std::uint64_t announced) {
            emit_progress("ffmpeg", "ffmpeg", received, announced);
        };
    if (auto fetched = download_verified(request); !fetched) return lib::fail(fetched.error().message());

    // On a failure the archive stays; the next call deletes it before fetching.
    if (auto unpacked = unpack(archive, tools); !unpacked) return unpacked;
    fs::remove(archive, ec);

    for (const auto& name : names)
        if (!path_present(tools / name)) return lib::fail(name + " не найден в скачанном архиве");
    return {};
}

}  // namespace models
