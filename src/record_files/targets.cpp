#include "record_files/targets.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

#include "lib/json_in.h"
#include "lib/text.h"
#include "logs/log.h"
#include "platform/desktop_opener.h"
#include "platform/opener.h"
#include "record_files/lookup.h"
#include "storage/fsutil.h"

namespace record_files {
namespace {

namespace fs = std::filesystem;

bool is_file(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

std::optional<std::uint64_t> export_index(std::string_view what) {
    if (!what.starts_with("export:")) return std::nullopt;
    what.remove_prefix(7);
    if (what.starts_with('+')) what.remove_prefix(1);
    if (what.empty() || !std::all_of(what.begin(), what.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(what.data(), what.data() + what.size(), n);
    if (ec != std::errc() || end != what.data() + what.size()) return std::nullopt;
    return n;
}

std::string name_text(const fs::path& path) {
    const std::string name = path.filename().string();
    return text::is_valid_utf8(name) ? name : std::string();
}

}  // namespace

std::optional<fs::path> record_video_path(std::string_view key) {
    const auto entry = load_record(key);
    if (!entry || !entry->is_object()) return std::nullopt;
    const auto video = entry->find("video");
    if (video == entry->end() || !video->is_string()) return std::nullopt;
    const fs::path path(video->get<std::string>());
    if (!path.is_absolute() || !is_file(path)) return std::nullopt;
    return path;
}

fs::path export_list_path(const fs::path& wav) {
    std::string stem = wav.stem().string();
    if (stem.empty() || !text::is_valid_utf8(stem)) stem = "rec";
    return wav.parent_path() / (stem + ".exports.json");
}

std::vector<fs::path> list_exports(std::string_view key) {
    std::vector<fs::path> out;
    const auto wav = is_in_calls_folder(key);
    if (!wav) return out;
    const fs::path list_file = export_list_path(*wav);
    const auto bytes = fsutil::read_work_file(list_file, kExportListFileLimit);
    if (!bytes) {
        // What is no list of ours is moved out of the way once, with a line.
        if (fsutil::is_refused_work_file(bytes.error()))
            fsutil::set_aside(list_file, "список выгрузок записи", bytes.error());
        return out;
    }
    const auto list = lib::parse_json(*bytes);
    if (!list || !list->is_array() ||
        !std::all_of(list->begin(), list->end(), [](const auto& v) { return v.is_string(); }))
        return out;
    for (const auto& item : *list)
        if (const fs::path p(item.get<std::string>()); p.is_absolute() && is_file(p)) out.push_back(p);
    return out;
}

nlohmann::json file_names(std::string_view key) {
    const auto video = record_video_path(key);
    nlohmann::json exports = nlohmann::json::array();
    for (const auto& path : list_exports(key)) exports.push_back(name_text(path));
    return {{"video", video ? nlohmann::json(name_text(*video)) : nlohmann::json(nullptr)},
            {"exports", std::move(exports)}};
}

std::optional<fs::path> open_target(std::string_view key, std::string_view what) {
    if (what == "video") return record_video_path(key);
    const auto n = export_index(what);
    if (!n) return std::nullopt;
    const auto exports = list_exports(key);
    if (*n >= exports.size()) return std::nullopt;
    return exports[*n];
}

lib::Status reveal_target(std::string_view key, std::string_view what) {
    const auto target = open_target(key, what);
    if (!target) return lib::fail(kFileGone);
    if (auto shown = platform::reveal_item(target->string()); !shown)
        return lib::fail("Не открылось: " + shown.error());
    logs::info("история: показываю в папке " + name_text(*target));
    return {};
}

lib::Status open_record_file(std::string_view key, std::string_view what) {
    static constexpr std::array<std::string_view, 8> kOpenable = {"mp4", "mkv", "mov",  "avi",
                                                                  "m4v", "gif", "webm", "webp"};
    const auto target = open_target(key, what);
    if (!target) return lib::fail(kFileGone);
    const std::string ext = target->filename().extension().string();
    const std::string lower = ext.size() > 1 ? text::lower_ascii(ext.substr(1)) : "";
    if (lower.empty() || std::find(kOpenable.begin(), kOpenable.end(), lower) == kOpenable.end())
        return lib::fail("Этот файл отсюда не открыть.");
    logs::info("история: открываю " + name_text(*target));
    if (auto opened = platform::open_path(*target); !opened) return lib::fail("Не открылось: " + opened.error());
    return {};
}

}  // namespace record_files
