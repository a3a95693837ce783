#pragma once
// The ".sha256" sidecar beside a model file: remembers the file's size and
// modification time together with its verified digest, so an unchanged file
// need not be hashed again. Two lines, each ended by "\n":
//   <size in bytes>:<modification time in nanoseconds since 1970>
//   <64 lower-case hexadecimal digits>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/result.h"

namespace models {

// The file's name followed by ".sha256" in the same folder (".sha256" for a
// path without a file name).
std::filesystem::path sha256_sidecar_path(const std::filesystem::path& file);

// The first sidecar line for the file as it is now ("size:nanoseconds"; a
// time before 1970 gives 0), or the error reading its metadata.
lib::Result<std::string, std::error_code> sidecar_stamp(const std::filesystem::path& file);

// Writes the sidecar for `file` with `hex_digest` lower-cased (plain
// create-and-truncate write). Callers may ignore the result: a missing
// sidecar only means the next check hashes the file.
lib::Result<void, std::error_code> write_sha256_sidecar(const std::filesystem::path& file, std::string_view hex_digest);

}  // namespace models
