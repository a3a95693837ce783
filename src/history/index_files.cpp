#include "history/index_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/json_in.h"
#include "logs/log.h"
#include "storage/fsutil.h"

namespace history {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Lines may add up to this share of the rows file before both are written anew:
// each row is then written about eight times more than once, never the whole
// index for one row.
constexpr std::uint64_t kChangesShare = 8;

std::optional<HistoryIndexRow> stored_row(json& item) {
    if (!item.is_object()) return std::nullopt;
    const auto text = [&](const char* k) -> std::string* {
        auto it = item.find(k);
        return it != item.end() && it->is_string() ? it->get_ptr<std::string*>() : nullptr;
    };
    const auto number = [&](const char* k) -> std::optional<std::uint64_t> {
        auto it = item.find(k);
        if (it == item.end() ||
            !(it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)))
            return std::nullopt;
        return it->get<std::uint64_t>();
    };
    std::string* file = text("file");
    std::string* key = text("key");
    std::string* search = text("search");
    const auto size = number("size"), modified = number("modified_ns"), created = number("created_at");
    if (!file || !key || !search || !size || !modified || !created) return std::nullopt;
    return HistoryIndexRow{std::move(*file), *size, *modified, *created, std::move(*key), std::move(*search)};
}

std::string row_text(const HistoryIndexRow& r) {
    return "{\"file\":" + json(r.file).dump() + ",\"size\":" + std::to_string(r.size) +
           ",\"modified_ns\":" + std::to_string(r.modified_ns) + ",\"created_at\":" + std::to_string(r.created_at) +
           ",\"key\":" + json(r.key).dump() + ",\"search\":" + json(r.search).dump() + "}";
}

std::optional<IndexRows> read_rows_file(const fs::path& path, std::uint64_t& bytes_read) {
    auto bytes = fsutil::read_file(path);
    if (!bytes) return std::nullopt;
    bytes_read = bytes->size();
    auto read = lib::parse_json(*bytes);
    if (!read || !read->is_array()) return std::nullopt;
    IndexRows rows;
    rows.reserve(read->size());
    for (auto& item : *read) {
        auto row = stored_row(item);
        if (!row) return std::nullopt;
        std::string name = row->file;
        rows.insert_or_assign(std::move(name), std::move(*row));
    }
    return rows;
}

// Applies each whole line; false when one is cut short or unreadable.
bool apply_changes(std::string_view text, IndexRows& rows) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) return false;
        auto line = lib::parse_json(text.substr(0, end));
        text.remove_prefix(end + 1);
        if (!line || !line->is_object()) return false;
        if (const auto dropped = line->find("dropped"); dropped != line->end() && dropped->is_string()) {
            rows.erase(dropped->get<std::string>());
            continue;
        }
        auto row = stored_row(*line);
        if (!row) return false;
        std::string name = row->file;
        rows.insert_or_assign(std::move(name), std::move(*row));
    }
    return true;
}

std::string rows_text(const IndexRows& rows) {
    std::vector<const HistoryIndexRow*> sorted;
    sorted.reserve(rows.size());
    for (const auto& [name, row] : rows) sorted.push_back(&row);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->file < b->file; });
    std::string out = "[";
    for (const auto* r : sorted) {
        if (out.size() > 1) out += ',';
        out += row_text(*r);
    }
    out += "]";
    return out;
}

std::string change_lines(const IndexRows& rows, const std::set<std::string>& changed) {
    std::string out;
    for (const auto& name : changed) {
        const auto it = rows.find(name);
        out += (it != rows.end() ? row_text(it->second) : "{\"dropped\":" + json(name).dump() + "}") + '\n';
    }
    return out;
}

bool append_lines(const fs::path& path, std::string_view lines) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    while (ok && !lines.empty()) {
        const ssize_t n = ::write(fd, lines.data(), lines.size());
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) lines.remove_prefix(static_cast<std::size_t>(n));
    }
    return ::close(fd) == 0 && ok;
}

// The rows file is still the one the changes file extends: no one removed or
// replaced it since.
bool rows_file_unchanged(const fs::path& path, std::uint64_t bytes) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == bytes;
}

}  // namespace

fs::path changes_path(const fs::path& folder) {
    fs::path p = index_path(folder);
    p += ".changes";
    return p;
}

std::optional<IndexRows> read_index_files(const fs::path& folder, IndexOnDisk& disk) {
    disk = IndexOnDisk{};
    auto rows = read_rows_file(index_path(folder), disk.rows_bytes);
    if (!rows) return std::nullopt;
    auto changes = fsutil::read_file(changes_path(folder));
    if (!changes) {
        disk.rewrite = changes.error() != std::errc::no_such_file_or_directory;
        return rows;
    }
    disk.changes_bytes = changes->size();
    disk.rewrite = !apply_changes(*changes, *rows);
    return rows;
}

bool store_index(const fs::path& folder, const IndexRows& rows, const std::set<std::string>& changed,
                 IndexOnDisk& disk) {
    const fs::path rows_path = index_path(folder);
    try {
        if (!disk.rewrite && rows_file_unchanged(rows_path, disk.rows_bytes)) {
            const std::string lines = change_lines(rows, changed);
            if (disk.changes_bytes + lines.size() <= disk.rows_bytes / kChangesShare &&
                append_lines(changes_path(folder), lines)) {
                disk.changes_bytes += lines.size();
                return true;
            }
        }
    } catch (const std::exception& e) {
        logs::warn(std::string("индекс истории не сериализуется: ") + e.what());
        return false;
    }
    std::string bytes;
    try {
        bytes = rows_text(rows);
    } catch (const std::exception& e) {
        logs::warn(std::string("индекс истории не сериализуется: ") + e.what());
        return false;
    }
    disk.rewrite = true;
    // The changes file goes first: a crash between the two leaves the older
    // rows file alone, whose stale rows the next listing reads again.
    if (::unlink(changes_path(folder).c_str()) != 0 && errno != ENOENT) {
        logs::warn("индекс истории не сохранился: " + std::error_code(errno, std::generic_category()).message());
        return false;
    }
    if (auto written = fsutil::write_atomic(rows_path, bytes); !written) {
        logs::warn("индекс истории не сохранился: " + written.error().message());
        return false;
    }
    disk = IndexOnDisk{bytes.size(), 0, false};
    return true;
}

}  // namespace history
