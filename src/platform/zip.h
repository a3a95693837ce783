#pragma once
// Reading ZIP archives: entries in archive order, their stored names decoded
// to UTF-8, and CRC-checked extraction of one entry into a file.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "lib/result.h"

namespace platform {

class ZipArchive {
public:
    static lib::Result<std::unique_ptr<ZipArchive>> open(const std::filesystem::path& path);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    std::size_t entry_count() const;
    // The stored name as UTF-8 (names not flagged as UTF-8 are decoded as CP437).
    std::string entry_name(std::size_t index) const;

    // Writes the entry's decompressed bytes to `dest` through a temporary file
    // beside it, flushed and renamed over it; the CRC-32 is checked before the
    // rename, so a damaged entry leaves `dest` as it was. `mode` is given to
    // the file before it takes its place.
    lib::Status extract_to(std::size_t index, const std::filesystem::path& dest, unsigned mode) const;

    struct Impl;

private:
    explicit ZipArchive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
