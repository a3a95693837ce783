/*
 * Deletes temporary files that earlier atomic writes abandoned, judging by name form, kind of
 * entry and write time. clear_stale_temps sweeps the data folder, then the folders directly inside
 * it; clear_in tests the name first, since that needs no disk access. An error ends a listing or
 * skips an entry without a report.
 */
#include "storage/stale_temps.h"

#include <string_view>
#include <system_error>

namespace storage {
namespace fs = std::filesystem;
namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::size_t clear_in(const fs::path& folder, fs::file_time_type run_started) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_atomic_temp_name(it->path().filename().string())) continue;
        std::error_code fec;
        if (!it->is_regular_file(fec) || fec) continue;
        const auto written = it->last_write_time(fec);
        // A file stamped at or after the start may belong to a write still under way in this run.
        if (fec || written >= run_started) continue;
        if (fs::remove(it->path(), fec)) ++removed;
    }
    return removed;
}

}  // namespace

bool is_atomic_temp_name(std::string_view name) {
    constexpr std::string_view kEnding = ".tmp";
    if (!name.ends_with(kEnding)) return false;
    name.remove_suffix(kEnding.size());
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    // For "a.json.12-3.tmp" this is "12-3"; "1-2-3" would fail, as "2-3" is not all digits.
    const std::string_view numbers = name.substr(dot + 1);
    const auto dash = numbers.find('-');
    return dash != std::string_view::npos && all_digits(numbers.substr(0, dash)) &&
           all_digits(numbers.substr(dash + 1));
}

std::size_t clear_stale_temps(const fs::path& data_dir, fs::file_time_type run_started) {
    std::size_t removed = clear_in(data_dir, run_started);
    std::error_code ec;
    for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code dec;
        // is_directory follows links, so the second test keeps the sweep from leaving the data
        // folder through one.
        if (it->is_directory(dec) && !it->is_symlink(dec)) removed += clear_in(it->path(), run_started);
    }
    return removed;
}

}  // namespace storage
