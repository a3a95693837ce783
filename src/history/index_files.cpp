#include "history/index_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "history/text_scan.h"
#include "lib/text.h"
#include "logs/log.h"
#include "storage/fsutil.h"
#include "storage/write_failure.h"

namespace history {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Lines may add up to this share of the rows file before both are written anew:
// each row is then written about eight times more than once, never the whole
// index for one row.
constexpr std::uint64_t kChangesShare = 8;

}  // namespace

// Without building a value first: the search texts of a long history run to
// hundreds of megabytes. Text that is not UTF-8 goes to the library, which
// refuses it.
void append_json_string(std::string& out, std::string_view text) {
    if (!text::is_valid_utf8(text)) {
        out += json(std::string(text)).dump();
        return;
    }
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            }
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

std::size_t json_string_end(std::string_view bytes, std::size_t from) {
    for (std::size_t at = from;; ++at) {
        at = bytes.find('"', at);
        if (at == std::string_view::npos) return at;
        std::size_t slashes = 0;
        while (at - slashes > from && bytes[at - slashes - 1] == '\\') ++slashes;
        if (slashes % 2 == 0) return at;
    }
}

std::optional<std::string> json_string_text(std::string_view inside) {
    if (inside.find('\\') == std::string_view::npos) return std::string(inside);
    auto value = json::parse("\"" + std::string(inside) + "\"", nullptr, false);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

namespace {

void append_row_text(std::string& out, const HistoryIndexRow& r) {
    out += "{\"file\":";
    append_json_string(out, r.file);
    out += ",\"size\":" + std::to_string(r.size) + ",\"modified_ns\":" + std::to_string(r.modified_ns) +
           ",\"created_at\":" + std::to_string(r.created_at) + ",\"key\":";
    append_json_string(out, r.key);
    out += ",\"search\":";
    append_json_string(out, r.search ? plain_text(*r.search) : std::string());
    out += '}';
}

std::string row_text(const HistoryIndexRow& r) {
    std::string out;
    append_row_text(out, r);
    return out;
}

// A row as the index files hold it; nothing when a field is missing or of
// another type.
std::optional<HistoryIndexRow> stored_row(simdjson::dom::object object) {
    std::string_view file, key, search;
    std::uint64_t size = 0, modified = 0, created = 0;
    if (object["file"].get_string().get(file) || object["key"].get_string().get(key) ||
        object["search"].get_string().get(search) || object["size"].get_uint64().get(size) ||
        object["modified_ns"].get_uint64().get(modified) || object["created_at"].get_uint64().get(created))
        return std::nullopt;
    return HistoryIndexRow{std::string(file), size,
                           modified,          created,
                           std::string(key),  std::make_shared<const std::string>(scan_text(search))};
}

// The rows file holds every entry's search text, hundreds of megabytes for a
// long history (50,000 quarter-hour calls write some 340 MB), and is read
// whole where a start finds no head, and parsed at about its size again:
// past this a start would swell by gigabytes. A larger one is refused, and
// the entries' own files give the rows.
constexpr std::uint64_t kRowsFileLimit = 512ull << 20;

// Whether an index file begins as a JSON text of its kind does, with one of
// `openings` (their characters apart by white space or not): one that does
// not is no index, and is passed over on its first bytes rather than read
// whole.
bool begins_as_index(int fd, std::uint64_t size, std::initializer_list<std::string_view> openings) {
    char head[64] = {};
    const ssize_t got = ::pread(fd, head, std::min<std::uint64_t>(size, sizeof head), 0);
    if (got < 0) return false;
    const std::string_view begun(head, static_cast<std::size_t>(got));
    return std::any_of(openings.begin(), openings.end(), [&](std::string_view opening) {
        std::size_t at = 0;
        for (const char wanted : opening) {
            while (at < begun.size() && std::string_view(" \t\r\n").find(begun[at]) != std::string_view::npos) ++at;
            if (at == begun.size()) return got < static_cast<ssize_t>(sizeof head);  // the parse tells
            if (begun[at++] != wanted) return false;
        }
        return true;
    });
}

// An index file's bytes, read as the program's own files are, straight into
// the padded buffer simdjson parses (no second copy of hundreds of
// megabytes). One that is there but refused (its kind, its size, its
// rights) is named in the log with why; one damaged is passed over without
// a line, as a parse that fails is. Either way the entries are read anew and
// it is written again.
std::optional<simdjson::padded_string> read_index_bytes(const fs::path& path, std::uint64_t limit,
                                                        std::initializer_list<std::string_view> openings) {
    auto opened = fsutil::open_bounded_work_file(path, limit);
    std::optional<simdjson::padded_string> bytes;
    std::error_code failed;
    if (!opened) {
        failed = opened.error();
    } else if (!begins_as_index(opened->fd(), opened->size(), openings)) {
        return bytes;  // damaged, as a parse would find it: no line
    } else {
        bytes.emplace(static_cast<std::size_t>(opened->size()));
        const auto got = fsutil::read_opened(*opened, bytes->data());
        if (!got || *got != opened->size()) {
            failed = got ? fsutil::damaged_work_file() : got.error();
            bytes.reset();
        }
    }
    if (failed && failed != std::errc::no_such_file_or_directory)
        logs::warn("индекс истории " + path.filename().string() + " не читается (" + storage::read_reason(failed) +
                   ") — читаю записи истории заново");
    return bytes;
}

std::optional<IndexRows> read_rows_file(const fs::path& path, std::uint64_t& bytes_read) {
    auto read = read_index_bytes(path, kRowsFileLimit, {"[{", "[]"});
    if (!read) return std::nullopt;
    simdjson::padded_string& bytes = *read;
    bytes_read = bytes.size();
    simdjson::dom::parser parser;
    simdjson::dom::array items;
    if (parser.parse(bytes).get_array().get(items)) return std::nullopt;
    IndexRows rows;
    rows.reserve(items.size());
    for (const auto item : items) {
        simdjson::dom::object object;
        if (item.get_object().get(object)) return std::nullopt;
        auto row = stored_row(object);
        if (!row) return std::nullopt;
        std::string name = row->file;
        rows.insert_or_assign(std::move(name), std::move(*row));
    }
    return rows;
}

std::optional<std::int64_t> modified_ns_of(const fs::path& path, std::uint64_t& size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    size = static_cast<std::uint64_t>(st.st_size);
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// {"rows_bytes":n,"rows_modified_ns":t,"rows":[[file,size,modified_ns,created_at,key],...]}
std::string head_text(const std::vector<const HistoryIndexRow*>& sorted, std::uint64_t rows_bytes,
                      std::int64_t rows_modified) {
    std::string out = "{\"rows_bytes\":" + std::to_string(rows_bytes) +
                      ",\"rows_modified_ns\":" + std::to_string(rows_modified) + ",\"rows\":[";
    bool first = true;
    for (const auto* row : sorted) {
        const HistoryIndexRow& r = *row;
        if (!first) out += ',';
        first = false;
        out += "[" + json(r.file).dump() + "," + std::to_string(r.size) + "," + std::to_string(r.modified_ns) + "," +
               std::to_string(r.created_at) + "," + json(r.key).dump() + "]";
    }
    return out + "]}";
}

std::vector<const HistoryIndexRow*> sorted_by_file(const IndexRows& rows) {
    std::vector<const HistoryIndexRow*> sorted;
    sorted.reserve(rows.size());
    for (const auto& [name, row] : rows) sorted.push_back(&row);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->file < b->file; });
    return sorted;
}

// The head of the rows file just written; a head that cannot be written only
// costs the next start a read of the rows file.
void write_head(const fs::path& folder, const std::vector<const HistoryIndexRow*>& sorted) {
    std::uint64_t size = 0;
    const auto modified = modified_ns_of(index_path(folder), size);
    std::error_code ec;
    fs::remove(head_path(folder), ec);
    if (!modified) return;
    try {
        (void)fsutil::write_atomic(head_path(folder), head_text(sorted, size, *modified));
    } catch (const std::exception&) {
        // Rows that cannot be serialised were not stored either.
    }
}

std::optional<IndexRows> read_head_file(const fs::path& folder, IndexOnDisk& disk) {
    std::uint64_t size = 0;
    const auto modified = modified_ns_of(index_path(folder), size);
    if (!modified) return std::nullopt;
    // Each row of the head holds less than its row in the rows file; only
    // its frame may be more.
    constexpr std::uint64_t kHeadFrame = 4096;
    auto read = read_index_bytes(head_path(folder), size + kHeadFrame, {"{"});
    if (!read) return std::nullopt;
    simdjson::padded_string& bytes = *read;
    simdjson::dom::parser parser;
    simdjson::dom::object head;
    std::uint64_t stamped_size = 0;
    std::int64_t stamped_time = 0;
    simdjson::dom::array items;
    if (parser.parse(bytes).get_object().get(head) || head["rows_bytes"].get_uint64().get(stamped_size) ||
        head["rows_modified_ns"].get_int64().get(stamped_time) || head["rows"].get_array().get(items))
        return std::nullopt;
    // Only the head of the rows file as it stands: one written by another
    // version, or left by a crash between the two writes, is passed over.
    if (stamped_size != size || stamped_time != *modified) return std::nullopt;
    IndexRows rows;
    rows.reserve(items.size());
    for (const auto item : items) {
        simdjson::dom::array fields;
        if (item.get_array().get(fields) || fields.size() != 5) return std::nullopt;
        std::string_view file, key;
        std::uint64_t file_size = 0, file_modified = 0, created = 0;
        if (fields.at(0).get_string().get(file) || fields.at(1).get_uint64().get(file_size) ||
            fields.at(2).get_uint64().get(file_modified) || fields.at(3).get_uint64().get(created) ||
            fields.at(4).get_string().get(key))
            return std::nullopt;
        HistoryIndexRow row{std::string(file), file_size, file_modified, created, std::string(key), nullptr};
        std::string name = row.file;
        rows.insert_or_assign(std::move(name), std::move(row));
    }
    disk.rows_bytes = size;
    disk.rows_modified_ns = *modified;
    return rows;
}

constexpr std::string_view kListedKey = "listed_folder_ns";

// Applies each whole line; false when one is cut short or unreadable.
// `listed` is the folder's time of a last line that names it.
bool apply_changes(std::string_view text, IndexRows& rows, std::optional<std::int64_t>& listed) {
    simdjson::dom::parser parser;
    listed.reset();
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) return false;
        simdjson::dom::object line;
        if (parser.parse(text.data(), end, true).get_object().get(line)) return false;
        text.remove_prefix(end + 1);
        if (std::int64_t at = 0; !line[kListedKey].get_int64().get(at)) {
            listed = at;
            continue;
        }
        listed.reset();
        if (std::string_view dropped; !line["dropped"].get_string().get(dropped)) {
            rows.erase(std::string(dropped));
            continue;
        }
        auto row = stored_row(line);
        if (!row) return false;
        std::string name = row->file;
        rows.insert_or_assign(std::move(name), std::move(*row));
    }
    return true;
}

// The rows with the changes file's lines applied in order.
IndexRows with_changes(const fs::path& folder, IndexRows rows, IndexOnDisk& disk) {
    fs::path changes_file = index_path(folder);
    changes_file += ".changes";
    auto changes = fsutil::read_work_file(changes_file);
    if (!changes) {
        disk.rewrite = changes.error() != std::errc::no_such_file_or_directory;
        return rows;
    }
    disk.changes_bytes = changes->size();
    disk.rewrite = !apply_changes(*changes, rows, disk.listed_folder_ns);
    if (disk.rewrite) disk.listed_folder_ns.reset();
    return rows;
}

// The rows given in ascending order of their file names.
std::string rows_text(const std::vector<const HistoryIndexRow*>& sorted) {
    std::string out = "[";
    for (const auto* r : sorted) {
        if (out.size() > 1) out += ',';
        append_row_text(out, *r);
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

fs::path head_path(const fs::path& folder) {
    fs::path p = index_path(folder);
    p += ".head";
    return p;
}

std::optional<IndexRows> read_rows_texts(const fs::path& folder) {
    std::uint64_t bytes = 0;
    return read_rows_file(index_path(folder), bytes);
}

std::optional<IndexRows> read_index_head(const fs::path& folder, IndexOnDisk& disk) {
    disk = IndexOnDisk{};
    auto rows = read_head_file(folder, disk);
    if (!rows) return std::nullopt;
    return with_changes(folder, std::move(*rows), disk);
}

std::optional<IndexRows> read_index_files(const fs::path& folder, IndexOnDisk& disk) {
    disk = IndexOnDisk{};
    auto rows = read_rows_file(index_path(folder), disk.rows_bytes);
    if (!rows) return std::nullopt;
    // A start after an older version, or after the head was lost, reads the
    // rows file; the next one reads the head.
    write_head(folder, sorted_by_file(*rows));
    return with_changes(folder, std::move(*rows), disk);
}

bool append_changed(const fs::path& folder, const IndexRows& rows, const std::set<std::string>& changed,
                    IndexOnDisk& disk, bool& failed) {
    failed = false;
    try {
        if (disk.rewrite || !rows_file_unchanged(index_path(folder), disk.rows_bytes)) return false;
        const std::string lines = change_lines(rows, changed);
        disk.listed_folder_ns.reset();
        if (disk.changes_bytes + lines.size() > disk.rows_bytes / kChangesShare ||
            !fsutil::append_work_file(changes_path(folder), lines))
            return false;
        disk.changes_bytes += lines.size();
        return true;
    } catch (const std::exception& e) {
        logs::warn(std::string("индекс истории не сериализуется: ") + e.what());
        failed = true;
        return false;
    }
}

bool append_listed(const fs::path& folder, std::int64_t folder_ns, IndexOnDisk& disk) {
    if (disk.rewrite || disk.writing || !rows_file_unchanged(index_path(folder), disk.rows_bytes)) return false;
    const std::string line = "{\"" + std::string(kListedKey) + "\":" + std::to_string(folder_ns) + "}\n";
    // A line cut short by a crash only ends the changes read there.
    if (!fsutil::append_work_file(changes_path(folder), line)) {
        disk.rewrite = true;
        return false;
    }
    disk.changes_bytes += line.size();
    disk.listed_folder_ns = folder_ns;
    return true;
}

std::optional<std::int64_t> peek_listed(const fs::path& folder) {
    const auto opened = platform::open_own_file(changes_path(folder));
    if (!opened || opened->size() == 0) return std::nullopt;
    char tail[96];
    const auto size = static_cast<off_t>(opened->size());
    const off_t from = std::max<off_t>(0, size - static_cast<off_t>(sizeof tail));
    const ssize_t got = ::pread(opened->fd(), tail, static_cast<std::size_t>(size - from), from);
    if (got <= 0 || tail[got - 1] != '\n') return std::nullopt;
    std::string_view text(tail, static_cast<std::size_t>(got) - 1);
    const auto start = text.rfind('\n');
    if (start != std::string_view::npos) text.remove_prefix(start + 1);
    const std::string prefix = "{\"" + std::string(kListedKey) + "\":";
    if (!text.starts_with(prefix) || !text.ends_with('}')) return std::nullopt;
    text.remove_prefix(prefix.size());
    text.remove_suffix(1);
    std::int64_t at = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), at);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return at;
}

bool write_index(const fs::path& folder, const std::vector<HistoryIndexRow>& rows, IndexOnDisk& disk) {
    std::vector<const HistoryIndexRow*> sorted;
    sorted.reserve(rows.size());
    for (const auto& row : rows) sorted.push_back(&row);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->file < b->file; });
    std::string bytes;
    try {
        bytes = rows_text(sorted);
    } catch (const std::exception& e) {
        logs::warn(std::string("индекс истории не сериализуется: ") + e.what());
        return false;
    }
    disk.rewrite = true;
    // The changes file goes first: a crash between the two leaves the older
    // rows file alone, whose stale rows the next listing reads again. The
    // rows file is replaced whole by a renamed temporary file: a crash
    // leaves the old one or the new one, never a part.
    if (::unlink(changes_path(folder).c_str()) != 0 && errno != ENOENT) {
        logs::warn("индекс истории не сохранился: " +
                   storage::write_reason(std::error_code(errno, std::generic_category())));
        return false;
    }
    if (auto written = fsutil::write_atomic(index_path(folder), bytes); !written) {
        logs::warn("индекс истории не сохранился: " + storage::write_reason(written.error()));
        return false;
    }
    disk = IndexOnDisk{bytes.size(), 0, false, false, std::nullopt};
    write_head(folder, sorted);
    return true;
}

bool store_index(const fs::path& folder, const IndexRows& rows, const std::set<std::string>& changed, IndexOnDisk& disk,
                 const std::function<void()>& complete) {
    const auto lacks_text = [&](const std::string& name) {
        const auto it = rows.find(name);
        return it != rows.end() && !it->second.search;
    };
    if (complete && std::any_of(changed.begin(), changed.end(), lacks_text)) complete();
    bool failed = false;
    if (append_changed(folder, rows, changed, disk, failed)) return true;
    if (failed) return false;
    if (complete) complete();
    std::vector<HistoryIndexRow> all;
    all.reserve(rows.size());
    for (const auto& [name, row] : rows) all.push_back(row);
    return write_index(folder, all, disk);
}

}  // namespace history
