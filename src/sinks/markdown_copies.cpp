/*
 * Turns a finished transcript into Markdown files on disk. Both savers create their folder first,
 * write a new file into it and return the path really written, or an error worded by
 * storage::write_failure. They differ in the name: one renders it from a naming setting and the
 * source path, the other makes it from the title, which must first be reduced to something a file
 * system accepts.
 */
#include "sinks/markdown_copies.h"

#include <string_view>

#include "lib/text.h"
#include "storage/fsutil.h"
#include "storage/paths.h"
#include "storage/write_failure.h"
#include "transcript/markdown.h"

namespace sinks {
namespace fs = std::filesystem;
namespace {

constexpr const char* kWhat = "расшифровку";
constexpr std::size_t kKbNameChars = 180;
// A Linux file name holds at most 255 bytes; room stays for " (n).md" and
// the temporary name the atomic write goes through.
constexpr std::size_t kKbNameBytes = 200;

// Covers the C0 and C1 control ranges and DEL besides the listed marks; refusing "/" also keeps a
// title from naming a subfolder.
bool refused_in_names(char32_t c) {
    return std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos || c < 0x20 ||
           (c >= 0x7f && c <= 0x9f);
}

// Characters file managers refuse elsewhere and control characters become
// blanks; white space runs shrink to one blank, the ends are trimmed, and
// at most 180 characters (and 200 bytes) stay.
std::string kb_file_stem(const std::string& title) {
    std::u32string out;
    bool blank = false;
    for (const char32_t c : text::decode_utf8(text::make_valid(title)).value_or(std::vector<char32_t>{})) {
        if (refused_in_names(c) || text::is_unicode_space(c)) {
            // A blank is only remembered here and written before the next kept character, so
            // leading and trailing runs vanish: " Call: Bob " becomes "Call Bob".
            blank = !out.empty();
            continue;
        }
        if (blank) out += U' ';
        blank = false;
        out += c;
    }
    // Cutting whole code points never splits a UTF-8 sequence: 180 two-byte letters take 360 bytes
    // and shrink to 100 letters. The cut can expose a blank at the end, hence the trim after it.
    if (out.size() > kKbNameChars) out.resize(kKbNameChars);
    while (text::encode_utf8(out).size() > kKbNameBytes) out.pop_back();
    while (!out.empty() && out.back() == U' ') out.pop_back();
    // A title made up only of refused characters still needs a name.
    return out.empty() ? "transcript" : text::encode_utf8(out);
}

}  // namespace

fs::path transcripts_folder() { return paths::data_dir() / "Расшифровки"; }

lib::Result<fs::path> save_app_md(const fs::path& source, const std::vector<transcript::Utterance>& lines,
                                  const std::vector<std::string>& names, double duration_sec,
                                  const std::string& naming) {
    const fs::path folder = transcripts_folder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return lib::fail(storage::write_failure(kWhat, folder, ec));
    auto written = write_new_markdown(folder, render_file_name(source.native(), naming), source.native(), lines, names,
                                      static_cast<float>(duration_sec));
    if (!written) return lib::fail(storage::write_failure(kWhat, folder, written.error()));
    return *written;
}

lib::Result<fs::path> save_kb_copy(const fs::path& folder, const std::string& title,
                                   const std::vector<transcript::Utterance>& lines,
                                   const std::vector<std::string>& names, double duration_sec) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return lib::fail(storage::write_failure(kWhat, folder, ec));
    const std::string text = transcript::render_markdown(lines, names, title, static_cast<float>(duration_sec));
    // The name is only a proposal; the caller must use the returned path.
    auto written = fsutil::write_new(folder, kb_file_stem(title) + ".md", text);
    if (!written) return lib::fail(storage::write_failure(kWhat, folder, written.error()));
    return *written;
}

}  // namespace sinks
