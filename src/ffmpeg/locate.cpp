/*
 * Finds the tools by trying fixed places in order and taking the first file that exists. ffmpeg
 * goes through the full search, while ffprobe is then taken only from the folder where ffmpeg was
 * found, so locate_ffprobe fails when ffmpeg itself is absent. Nothing is remembered between
 * calls, so a tool installed while the program runs is found by the next search.
 */
#include "ffmpeg/locate.h"

#include <cstdlib>

#include "platform/process.h"
#include "storage/paths.h"

namespace ffmpeg {
namespace fs = std::filesystem;
namespace {

bool present(const fs::path& p) {
    // With the error code given, a folder that may not be read counts as absent instead of
    // throwing.
    std::error_code ec;
    const auto st = fs::status(p, ec);
    return !ec && fs::exists(st);
}

}  // namespace

std::string tool_file_name(std::string_view base) { return std::string(base) + std::string(kExeSuffix); }

fs::path tools_dir() { return paths::data_dir() / "bin"; }

lib::Result<fs::path> find_in_path(std::string_view base) {
    const std::string name = tool_file_name(base);
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        for (;;) {
            // On the last entry colon is npos and substr takes all that remains. In
            // "/usr/bin::/bin" the middle entry is an empty path, which is not absolute and is
            // passed over.
            const std::size_t colon = rest.find(':');
            const fs::path dir(std::string(rest.substr(0, colon)));
            if (dir.is_absolute() && present(dir / name)) return dir / name;
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return lib::fail(std::string(base) + " не найден в PATH");
}

std::optional<fs::path> find_tool(std::string_view base) {
    const std::string name = tool_file_name(base);
    if (const fs::path own = tools_dir() / name; present(own)) return own;
    if (const auto exe = platform::executable_path()) {
        const fs::path bundled = exe->parent_path() / "tools" / "ffmpeg" / "bin" / name;
        if (present(bundled)) return bundled;
    }
    if (auto found = find_in_path(base)) return *found;
    return std::nullopt;
}

lib::Result<fs::path> locate() {
    if (auto p = find_tool("ffmpeg")) return *p;
    return lib::fail("ffmpeg не найден (ни data_dir/bin, ни tools/ffmpeg/bin, ни PATH)");
}

std::optional<fs::path> ffprobe_path() {
    const auto ffmpeg = locate();
    if (!ffmpeg) return std::nullopt;
    fs::path probe = ffmpeg->parent_path() / tool_file_name("ffprobe");
    if (!present(probe)) return std::nullopt;
    return probe;
}

lib::Result<fs::path> locate_ffprobe() {
    if (auto probe = ffprobe_path()) return *probe;
    return lib::fail("ffprobe не найден");
}

std::string file_arg(const fs::path& path) {
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    // Without a current folder to resolve against, the path is passed on as given.
    if (ec) full = path;
    return "file:" + full.string();
}

}  // namespace ffmpeg
