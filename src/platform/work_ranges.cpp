/*
 * Cuts the items into chunks, gives all but the first to helper threads and joins them before
 * returning.
 */
#include "platform/work_ranges.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace platform {

void for_ranges(std::size_t count, std::size_t parallel_from, unsigned max_threads,
                const std::function<void(std::size_t, std::size_t)>& body) {
    const unsigned threads = count < parallel_from ? 1 : std::clamp(logical_processors(), 1u, max_threads);
    // Rounded up so nothing is left over: 10 items on 4 threads make chunks of 3, the last range
    // being 9 to 10.
    const std::size_t chunk = (count + threads - 1) / threads;
    std::vector<std::jthread> helpers;
    std::size_t from = chunk;
    for (unsigned t = 1; t < threads && from < count; ++t, from += chunk) {
        try {
            helpers.emplace_back(body, from, std::min(count, from + chunk));
        } catch (const std::system_error&) {
            break;  // no thread to spare: this one does the rest
        }
    }
    body(0, std::min(count, chunk));
    helpers.clear();  // joins
    // Items remain here only if a helper could not be started.
    if (from < count) body(from, count);
}

}  // namespace platform
