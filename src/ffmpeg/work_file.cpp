/*
 * Reduces failures to fixed user texts, from phrases in ffmpeg's output or from the errno of a
 * failed write.
 */
#include "ffmpeg/work_file.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "lib/text.h"
#include "logs/log.h"

namespace ffmpeg {

const char* ffmpeg_error_text(std::string_view output) {
    // Full lower-casing matters only for ASCII words searched here.
    const std::string lower = text::lower_ascii(output);
    // Searched first, so output that also mentions denied permission counts as a full disk.
    for (const char* full : {"no space left", "not enough space", "disk full"})
        if (lower.find(full) != std::string::npos) return kDiskFull;
    if (lower.find("permission denied") != std::string::npos) return kVideoFolderReadOnly;
    return kFfmpegFailed;
}

lib::Status write_work_file(const std::filesystem::path& work, const std::string& name, std::string_view bytes) {
    // Cleared so that an older error is not taken for this write's.
    errno = 0;
    std::ofstream out(work / name, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Buffered bytes may fail only on reaching the file, so they are pushed out before success is
    // reported.
    if (out) out.flush();
    if (out) return lib::Ok{};
    const int error = errno;
    logs::warn("выгрузка: " + name + " не записался: " + std::generic_category().message(error));
    return lib::fail(error == ENOSPC ? kDiskFull : kVideoFolderReadOnly);
}

}  // namespace ffmpeg
