/*
 * Builds the file names of a recording and claims the main one on disk. A cleaned app name goes
 * into the main or video name, claim_main_file creates the file, and the work track paths are then
 * derived from that file's stem.
 */
#include "calls/recording_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "lib/text.h"
#include "storage/write_failure.h"

namespace calls {
namespace {

// The file name up to its last dot; a name whose last dot leads it is whole.
std::string stem_of(const std::string& name) {
    // "talk.v2.wav" gives "talk.v2", while ".wav" stays whole, so a stem is never empty unless the
    // name is.
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool create_new(const std::filesystem::path& path, int& err) {
    // O_EXCL makes the check and the creation one step, so two processes cannot both claim a name.
    // The empty file left behind holds it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        err = errno;
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace

std::string clean_app_name(std::string_view app) {
    const auto points = text::decode_utf8(text::make_valid(app));
    std::u32string kept;
    // Text that does not decode gives an empty name rather than an error.
    for (const char32_t c : points.value_or(std::vector<char32_t>{}))
        if (text::is_letter_or_number(c) || c == U' ' || c == U'-' || c == U'.') kept.push_back(c);
    return text::trim(text::encode_utf8(kept));
}

std::string main_file_name(const std::string& date, const std::string& cleaned) {
    return date + " \u00b7 " + cleaned + ".wav";
}

std::string video_file_name(const std::string& date, const std::string& cleaned) {
    return cleaned.empty() ? date + ".mp4" : date + " \u00b7 " + cleaned + ".mp4";
}

lib::Result<std::filesystem::path> claim_main_file(const std::filesystem::path& folder, const std::string& name) {
    const std::string stem = stem_of(name);
    int err = 0;
    for (int n = 1; n < 1000; ++n) {
        // The plain name is tried first, then "talk (2).wav", "talk (3).wav" and so on up to 999.
        const auto candidate = folder / (n == 1 ? name : stem + " (" + std::to_string(n) + ").wav");
        if (create_new(candidate, err)) return candidate;
        // Only a taken name is worth another number; other errors end the search with their
        // reason.
        if (err != EEXIST) return lib::fail(storage::write_reason(std::error_code(err, std::generic_category())));
    }
    return lib::fail("все имена записи от 1 до 999 заняты");
}

std::filesystem::path track_wav_path(const std::filesystem::path& recording, std::string_view suffix) {
    const std::string name = recording.filename().string();
    std::string stem = name.empty() ? std::string() : stem_of(name);
    // "talk.wav" with "mic" gives "talk.mic.wav". A missing or non-UTF-8 stem becomes "call", so
    // such recordings in one folder share their track paths.
    if (stem.empty() || !text::is_valid_utf8(stem)) stem = "call";
    return recording.parent_path() / (stem + "." + std::string(suffix) + ".wav");
}

void remove_work_tracks(const std::filesystem::path& recording) {
    std::error_code ec;
    // Failures are ignored, and a track that is already absent is no error.
    for (const char* track : {"mic", "sys"}) std::filesystem::remove(track_wav_path(recording, track), ec);
}

std::filesystem::path replace_extension(const std::filesystem::path& path, std::string_view extension) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    const std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return path.parent_path() / (base + "." + std::string(extension));
}

}  // namespace calls
