/*
 * Turns a transcript into the text of the chosen format and writes it to disk. export_transcript
 * drives the work: export_text builds the whole body in memory, export_path settles the file name,
 * and then the file is replaced in one atomic write. Plain text and subtitles are laid out here
 * from the utterances in start order, while Markdown comes from render_markdown.
 */
#include "transcript/export.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "storage/write_failure.h"
#include "lib/text.h"
#include "storage/fsutil.h"

namespace transcript {
namespace {

namespace fs = std::filesystem;

// An utterance with no speaker gets no prefix at all. A speaker number past the end of `names`
// falls back to the default label.
std::string speaker_prefix(const Utterance& u, const std::vector<std::string>& names) {
    if (!u.speaker) return {};
    const std::string label = *u.speaker < names.size() ? names[*u.speaker] : default_speaker_label(*u.speaker);
    return label + ": ";
}

std::string plain_text(const std::vector<Utterance>& lines, const std::vector<std::string>& names, bool timecodes) {
    std::string out;
    for (const Utterance* u : in_start_order(lines)) {
        if (timecodes) out += "[" + time_text(u->start) + "] ";
        out += speaker_prefix(*u, names);
        out += u->text;
        out += '\n';
    }
    return out;
}

// Whole milliseconds of a time in seconds; negative (and NaN) is 0, fractions dropped.
std::uint64_t whole_ms(float seconds) {
    // A float holds whole numbers exactly up to 16,777,216, so beyond about 4.6 hours the
    // milliseconds are rounded. The upper check is needed because converting a float of 2^64 or
    // more to this type is undefined.
    const float ms = seconds * 1000.0f;
    if (!(ms > 0.0f)) return 0;
    if (ms >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

// 3661.5 seconds is 3,661,500 ms and gives "01:01:01,500". Hours are not wrapped, so they may grow
// past two digits.
std::string srt_time(float seconds) {
    const std::uint64_t ms = whole_ms(seconds);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ",%03" PRIu64, ms / 3'600'000,
                  ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
    return buffer;
}

std::string subtitles(const std::vector<Utterance>& lines, const std::vector<std::string>& names) {
    const auto order = in_start_order(lines);
    std::string out;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Utterance& u = *order[i];
        // The last cue has no successor; infinity lets its own end time stand.
        const float next = i + 1 < order.size() ? order[i + 1]->start : std::numeric_limits<float>::infinity();
        // At least a second on screen, but never into the next cue; NaN loses every comparison.
        const float end = std::fmax(u.start, std::fmin(std::fmax(u.end, u.start + 1.0f), std::fmax(next, u.start)));
        // Cue numbers start at 1, and the blank line written after the text closes the cue. For
        // the end time above: a cue from 10.0 to 10.2 is stretched to 11.0, but is cut to 10.5 if
        // the next one starts then.
        out += std::to_string(i + 1) + "\n";
        out += srt_time(u.start) + " --> " + srt_time(end) + "\n";
        out += speaker_prefix(u, names);
        out += u.text;
        out += "\n\n";
    }
    return out;
}

}  // namespace

lib::Result<std::string> export_text(std::string_view fmt, const std::vector<Utterance>& lines,
                                     const std::vector<std::string>& names, const ExportOptions& options) {
    std::string body;
    if (fmt == "md")
        body = render_markdown(lines, names, options.title, options.duration_sec);
    else if (fmt == "txt")
        body = plain_text(lines, names, options.with_timecodes);
    else if (fmt == "srt")
        body = subtitles(lines, names);
    else if (fmt == "summary-md")
        body = options.summary.value_or("");
    else
        return lib::fail("формат " + std::string(fmt) + " не поддержан");

    // A summary of nothing but whitespace adds no heading. For "summary-md" the body already is
    // the summary, so neither branch below adds it again.
    const std::string summary = options.summary ? text::trim(*options.summary) : std::string();
    if (!summary.empty()) {
        // Subtitles never carry it: every cue needs a time.
        if (fmt == "md")
            body = "# Конспект\n\n" + summary + "\n\n---\n\n" + body;
        else if (fmt == "txt")
            body = "КОНСПЕКТ\n\n" + summary + "\n\n———\n\nРАСШИФРОВКА\n\n" + body;
    }
    // Tested after the summary is added, so a text export with no utterances still succeeds when
    // it has a summary.
    if (text::trim(body).empty()) return lib::fail(kNothingToExport);
    return body;
}

fs::path export_path(const fs::path& path, std::string_view fmt) {
    const std::string wanted = fmt == "summary-md" ? "md" : std::string(fmt);
    // The extension is what follows the last dot of the file name; a name that
    // only starts with a dot has none.
    const std::string name = path.filename().string();
    // For "txt", "talk.TXT" stays as it is, "talk.v2" becomes "talk.v2.txt" and ".txt" becomes
    // ".txt.txt".
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0 && name != "..") {
        const std::string ext = name.substr(dot + 1);
        if (text::is_valid_utf8(ext) && text::lower_ascii(ext) == text::lower_ascii(wanted)) return path;
    }
    return fs::path(path.native() + "." + wanted);
}

lib::Result<fs::path> export_transcript(std::string_view fmt, const fs::path& path, const std::vector<Utterance>& lines,
                                        const std::vector<std::string>& names, const ExportOptions& options) {
    auto body = export_text(fmt, lines, names, options);
    if (!body) return lib::fail(body.error());
    // The target may differ from the path asked for, so the caller should use the returned one.
    const fs::path target = export_path(path, fmt);
    if (auto written = fsutil::write_atomic(target, *body); !written)
        return lib::fail(storage::write_failure("расшифровку", target, written.error()));
    return target;
}

}  // namespace transcript
