#pragma once
// Upkeep of the preview-copy cache: stale part files, copies and stream
// folders not used for 60 days, and the oldest entries while it holds more
// than 10 GiB.
#include <cstdint>
#include <filesystem>

namespace preview {

inline constexpr std::uint64_t kCacheLimitBytes = 10737418240ull;

// Tidies one cache folder; links and foreign folders are never touched.
void tidy_cache(const std::filesystem::path& dir, std::uint64_t limit_bytes = kCacheLimitBytes);

// Tidies the program's cache folder, once per start on a thread of its own.
void cache_housekeeping();

}  // namespace preview
