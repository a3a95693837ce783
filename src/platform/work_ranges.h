#pragma once
// Work over many items shared by a few threads.
#include <cstddef>
#include <functional>

namespace platform {

// Runs body(from, to) over [0, count) in up to `max_threads` contiguous
// ranges at once, the calling thread taking the first; returns when all are
// done. Below `parallel_from` items, or with no thread to spare, the caller
// does the rest itself.
void for_ranges(std::size_t count, std::size_t parallel_from, unsigned max_threads,
                const std::function<void(std::size_t from, std::size_t to)>& body);

}  // namespace platform
