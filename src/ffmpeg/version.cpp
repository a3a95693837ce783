/*
 * Asks the binary for its version, parses the major number and picks the filter graph option by
 * it. Answers are kept in a map under a mutex, failed ones too, so a failure is not retried.
 */
#include "ffmpeg/version.h"

#include <map>
#include <mutex>

#include "ffmpeg/pipe.h"

namespace ffmpeg {

std::optional<int> parse_major_version(std::string_view out) {
    constexpr std::string_view kLead = "version ";
    const auto at = out.find(kLead);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view v = out.substr(at + kLead.size());
    if (v.starts_with('n')) v.remove_prefix(1);
    int major = 0;
    std::size_t digits = 0;
    while (digits < v.size() && digits < 4 && v[digits] >= '0' && v[digits] <= '9')
        major = major * 10 + (v[digits++] - '0');
    // The dot is required: "7.1" gives 7, while a date like "2024-05-01" stops at "-" after four
    // digits and gives nothing.
    if (digits == 0 || digits == v.size() || v[digits] != '.') return std::nullopt;
    return major;
}

std::optional<int> major_version(const std::filesystem::path& ffmpeg) {
    static std::mutex lock;
    static std::map<std::filesystem::path, std::optional<int>> known;
    {
        std::lock_guard guard(lock);
        if (const auto it = known.find(ffmpeg); it != known.end()) return it->second;
    }
    // Run without the lock, so a slow binary does not block other lookups; two first callers may
    // both run it.
    const auto run = run_to_end(ffmpeg, {"-hide_banner", "-version"}, false, false);
    const std::optional<int> major = run ? parse_major_version(run->out) : std::nullopt;
    std::lock_guard guard(lock);
    known[ffmpeg] = major;
    return major;
}

std::vector<std::string> filter_script_args(const std::filesystem::path& ffmpeg, const std::filesystem::path& script) {
    const auto major = major_version(ffmpeg);
    if (major && *major < 7) return {"-filter_complex_script", script.string()};
    return {"-/filter_complex", script.string()};
}

}  // namespace ffmpeg
