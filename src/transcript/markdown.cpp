/*
 * Turns transcript lines into a Markdown document, derives names from the source path, and hands
 * the text to fsutil for writing. Both writers take the title from source_stem, with "transcript"
 * as fallback, and get the body from render_markdown, which sorts through in_start_order first.
 * The naming code fills the template, replaces reserved characters, trims and then cuts to the
 * length limits, in that order. A separate reader checks export options from JSON and stops at the
 * first error. No state is kept between calls.
 */
#include "transcript/markdown.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>

#include "lib/json_in.h"
#include "lib/text.h"
#include "storage/fsutil.h"

namespace transcript {
namespace {

using nlohmann::json;

std::string two(std::uint64_t v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

std::string label(std::size_t speaker, const std::vector<std::string>& names) {
    return speaker < names.size() ? names[speaker] : default_speaker_label(speaker);
}

}  // namespace

std::string time_text(float seconds) {
    std::uint64_t t = 0;
    // The bound is 2^64, the first float that no longer fits; casting it or anything larger would
    // be undefined, so the value saturates. NaN fails both comparisons and leaves 0.
    if (seconds >= 18446744073709551616.0f)
        t = std::numeric_limits<std::uint64_t>::max();
    else if (seconds > 0)
        t = static_cast<std::uint64_t>(seconds);
    // For example 3599.9 is cut to 3599 and gives "59:59", while 3725 gives "01:02:05". Hours may
    // grow past two digits.
    if (t < 3600) return two(t / 60) + ":" + two(t % 60);
    return two(t / 3600) + ":" + two(t / 60 % 60) + ":" + two(t % 60);
}

std::string render_markdown(const std::vector<Utterance>& lines, const std::vector<std::string>& names,
                            std::string_view title, float duration_sec) {
    std::string out;
    out += "# ";
    out += title;
    out += "\n\nДлительность: " + time_text(duration_sec) + "\n\n";

    const std::vector<const Utterance*> order = in_start_order(lines);

    std::optional<std::size_t> heading;
    // Minus infinity makes the first line without a speaker get a stamp at any finite start. Later
    // stamps count from the last stamp, not the last line: starts 0, 30, 59 and 61 are stamped at
    // 0 and 61.
    float last_stamp = -std::numeric_limits<float>::infinity();
    for (const Utterance* u : order) {
        if (u->speaker) {
            // A line without a speaker leaves `heading` alone, so speaker 0, none, speaker 0
            // yields one heading.
            if (!heading || *heading != *u->speaker) {
                out += "\n**" + label(*u->speaker, names) + "** [" + time_text(u->start) + "]\n";
                heading = u->speaker;
            }
        } else if (u->start - last_stamp >= 60.0f) {
            out += "\n**[" + time_text(u->start) + "]**\n";
            last_stamp = u->start;
        }
        out += u->text;
        out += "\n\n";
    }
    return out;
}

// Works on the text alone and never touches the disk. "/rec/talk.final.mp4/" loses its trailing
// slash, then the folders, then the last extension, and gives "talk.final".
std::optional<std::string> source_stem(std::string_view source) {
    while (!source.empty() && source.back() == '/') source.remove_suffix(1);
    const auto slash = source.rfind('/');
    std::string_view name = slash == std::string_view::npos ? source : source.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    // A dot at position 0 starts a hidden name, not an extension, so ".env" stays whole.
    if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
    if (name.empty() || !text::is_valid_utf8(name)) return std::nullopt;
    return std::string(name);
}

lib::Result<ExportOptions> read_export_options(const json& value) {
    // Pointers into `value`, in the order of kKeys, which is also the order of the array form.
    // Both forms fill the same slots, so the checks below are shared.
    const json* fields[4] = {nullptr, nullptr, nullptr, nullptr};
    static const char* const kKeys[4] = {"title", "durationSec", "withTimecodes", "summary"};
    if (value.is_array()) {
        if (value.size() < 4)
            return lib::fail("invalid length " + std::to_string(value.size()) +
                             ", expected struct ExportOptions with 4 elements");
        if (value.size() > 4)
            return lib::fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
        for (std::size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
    } else if (value.is_object()) {
        for (int i = 0; i < 4; ++i)
            if (auto it = value.find(kKeys[i]); it != value.end()) fields[i] = &*it;
    } else {
        return lib::fail(lib::invalid_json_type(value, "struct ExportOptions"));
    }
    ExportOptions o;
    // Only the first three are required. Presence is checked before any type, so a missing
    // "durationSec" is reported ahead of a "title" of the wrong type.
    for (int i = 0; i < 3; ++i)
        if (!fields[i]) return lib::fail(std::string("missing field `") + kKeys[i] + "`");
    if (!fields[0]->is_string()) return lib::fail(lib::invalid_json_type(*fields[0], "a string"));
    if (!fields[1]->is_number()) return lib::fail(lib::invalid_json_type(*fields[1], "f32"));
    if (!fields[2]->is_boolean()) return lib::fail(lib::invalid_json_type(*fields[2], "a boolean"));
    o.title = fields[0]->get<std::string>();
    o.duration_sec = static_cast<float>(fields[1]->get<double>());
    o.with_timecodes = fields[2]->get<bool>();
    // An absent summary and an explicit null both leave the option empty; in the array form null
    // is the only way to leave it out.
    if (fields[3] && !fields[3]->is_null()) {
        if (!fields[3]->is_string()) return lib::fail(lib::invalid_json_type(*fields[3], "a string"));
        o.summary = fields[3]->get<std::string>();
    }
    return o;
}

}  // namespace transcript

namespace sinks {
namespace {

// `from` must not be empty, since an empty match would be found at every step and the loop would
// not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // Skips the inserted text, so a replacement that itself contains `from` is not expanded
        // again.
        pos += to.size();
    }
}

std::string local_time(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    // strftime returns 0 when the result does not fit the buffer, which gives an empty string.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// Cuts a valid UTF-8 text to at most `chars` code points and `bytes` bytes,
// never inside a character.
std::string cap(std::string s, std::size_t chars, std::size_t bytes) {
    std::size_t count = 0, i = 0;
    while (i < s.size()) {
        std::size_t len = 1;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        // Whichever limit comes first ends the cut. With 180 characters and 200 bytes, ASCII text
        // stops at 180 characters, but two-byte Cyrillic stops at 100, because the next letter
        // would need byte 202.
        if (count == chars || i + len > bytes) break;
        i += len;
        ++count;
    }
    // In invalid text a lead byte near the end can claim more bytes than are left; the min keeps
    // resize from padding the string.
    s.resize(std::min(i, s.size()));
    return s;
}

// Trims Unicode white space, then every "." and space at the end.
std::string trim_name(std::string_view s) {
    std::string out = text::trim(s);
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

lib::Result<std::filesystem::path, std::error_code> write_markdown(const std::filesystem::path& target,
                                                                   std::string_view source,
                                                                   const std::vector<transcript::Utterance>& lines,
                                                                   const std::vector<std::string>& names,
                                                                   float duration_sec) {
    const std::string title = transcript::source_stem(source).value_or("transcript");
    const std::string md = transcript::render_markdown(lines, names, title, duration_sec);
    // On failure the error code is passed on unchanged, and the path is returned only after the
    // write has succeeded.
    if (auto written = fsutil::write_atomic(target, md); !written) return lib::fail(written.error());
    return target;
}

std::string render_file_name(std::string_view source, std::string_view naming) {
    const std::string name = transcript::source_stem(source).value_or("transcript");
    std::string out(naming);
    replace_all(out, "{date}", local_time("%Y-%m-%d"));
    replace_all(out, "{time}", local_time("%H-%M-%S"));
    // The stem goes in last, so a source called "{date}.mp4" keeps "{date}" as plain text in the
    // name.
    replace_all(out, "{name}", name);
    // Runs after the substitutions so that characters from the stem are covered too. All the
    // listed characters are ASCII, so no byte of a multi-byte UTF-8 character can match.
    for (char& c : out)
        if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
    // Invalid UTF-8 cannot come in through a stem; the template is the
    // settings' text. Whatever is not valid is left to the byte-wise cut.
    std::string base = text::is_valid_utf8(out) ? trim_name(out) : out;
    // A template of only dots and spaces trims to nothing; the stem takes its place.
    if (base.empty()) base = name;
    // Long titles stay within the file system's name limit.
    base = cap(std::move(base), kMaxNameChars, kMaxNameBytes);
    // The cut can leave a space or dot at the new end, so the name is trimmed a second time.
    std::string trimmed = trim_name(base);
    if (trimmed.empty()) trimmed = cap(name, kMaxNameChars, kMaxNameBytes);
    // A name is one path component: the fallback stem holds no slash, and
    // nothing that reaches here can be "." or "..".
    return trimmed + ".md";
}

lib::Result<std::filesystem::path, std::error_code> write_new_markdown(const std::filesystem::path& folder,
                                                                       std::string_view name, std::string_view source,
                                                                       const std::vector<transcript::Utterance>& lines,
                                                                       const std::vector<std::string>& names,
                                                                       float duration_sec) {
    // The heading comes from `source`, not from `name`, so a copy saved under a numbered name
    // still carries the plain title.
    const std::string title = transcript::source_stem(source).value_or("transcript");
    return fsutil::write_new(folder, name, transcript::render_markdown(lines, names, title, duration_sec));
}

}  // namespace sinks
