/*
 * Searches the index's rows file in place, without parsing it into rows. stored_rows_holding maps
 * the file if it is still the one described, splits its bytes among threads, and lets a shared
 * RowWalk step through the rows of each range. A row's text is tested in its escaped form first
 * and decoded only when that leaves doubt. Any row that departs from the expected layout voids the
 * whole answer, so a partial result is never returned.
 */
#include "history/stored_search.h"

#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <mutex>

#include "history/text_scan.h"
#include "lib/text.h"
#include "platform/own_file.h"
#include "platform/work_ranges.h"

namespace history {
namespace {

namespace fs = std::filesystem;

// A row as write_index lays it out, between its text fields.
constexpr std::string_view kRowStart = "{\"file\":\"";
// Compared byte for byte and in this order, so a change in the writer's spacing, names or field
// order makes walk fail rather than misread a row.
constexpr std::string_view kSize = ",\"size\":";
constexpr std::string_view kModified = ",\"modified_ns\":";
constexpr std::string_view kCreated = ",\"created_at\":";
constexpr std::string_view kKey = ",\"key\":\"";
constexpr std::string_view kSearch = ",\"search\":\"";

// The rows file's bytes, mapped read-only (the page cache's copy, read in
// place) when it is the file `disk` describes; none else, left unread.
class MappedRows {
public:
    MappedRows(const fs::path& path, const IndexOnDisk& disk) {
        auto opened = platform::open_own_file(path);
        if (!opened || opened->size() == 0) return;
        file_ = std::move(*opened);
        const std::uint64_t size = file_.size();
        // Size and time are those of the file just opened, and the same descriptor is mapped
        // below, so a file put at the path meanwhile cannot come between the check and the
        // mapping.
        if (size != disk.rows_bytes || file_.modified_ns() != disk.rows_modified_ns) return;
        void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file_.fd(), 0);
        if (at == MAP_FAILED) return;
        data_ = static_cast<const char*>(at);
        size_ = size;
    }
    ~MappedRows() {
        // Views from bytes(), and those cut from them, end with this object; a match that outlives
        // it needs its own copy of the name.
        if (data_) ::munmap(const_cast<char*>(data_), size_);
    }
    MappedRows(const MappedRows&) = delete;
    MappedRows& operator=(const MappedRows&) = delete;

    bool mapped() const { return data_ != nullptr; }
    std::string_view bytes() const { return {data_, size_}; }

private:
    platform::OwnFile file_;
    const char* data_ = nullptr;
    std::uint64_t size_ = 0;
};

// Reads the rows whose first byte lies in [from, to): each one's search text
// is tested, and the rows that hold the query are kept.
class RowWalk {
public:
    // Keeps views of `bytes` and `query`, so both must outlive the walk. It is not changed after
    // this, which lets several threads share one.
    RowWalk(std::string_view bytes, std::string_view query)
        : bytes_(bytes), query_(query), wanted_(utf8_query(stored_form(query))) {}

    // False means a row broke the layout; `found` may then hold rows from before it.
    bool walk(std::size_t from, std::size_t to, std::vector<StoredMatch>& found) const {
        // Quotes inside a JSON string are escaped, so this start cannot occur within a text, and a
        // range that begins mid-row finds the next row. The last row may run past `to`: it is read
        // to its end here, and the next range skips it. A find without result gives npos, which is
        // not below `to`.
        for (std::size_t at = bytes_.find(kRowStart, from); at < to; at = bytes_.find(kRowStart, at)) {
            std::size_t p = at + kRowStart.size();
            const std::size_t name_end = json_string_end(bytes_, p);
            if (name_end == std::string_view::npos) return false;
            const std::string_view name = bytes_.substr(p, name_end - p);
            p = name_end + 1;
            StoredMatch row;
            std::uint64_t created_at = 0;
            // created_at and the key are only stepped over, to reach the search text and to check
            // the layout on the way.
            if (!number(p, kSize, row.size) || !number(p, kModified, row.modified_ns) ||
                !number(p, kCreated, created_at) || !literal(p, kKey))
                return false;
            const std::size_t key_end = json_string_end(bytes_, p);
            if (key_end == std::string_view::npos) return false;
            p = key_end + 1;
            if (!literal(p, kSearch)) return false;
            const std::size_t text_end = json_string_end(bytes_, p);
            if (text_end == std::string_view::npos || bytes_.substr(text_end + 1, 1) != "}") return false;
            const std::string_view text = bytes_.substr(p, text_end - p);
            if (holds(text)) {
                auto file = json_string_text(name);
                if (!file) return false;
                row.file = std::move(*file);
                found.push_back(std::move(row));
            }
            // Past the text's closing quote and the row's brace.
            at = text_end + 2;
        }
        return true;
    }

private:
    // The query as the file writes it, without its quotes.
    static std::string stored_form(std::string_view query) {
        // Escaped as JSON so that it can be compared with the raw bytes: a"b is looked for as
        // a\"b.
        std::string out;
        append_json_string(out, query);
        return out.substr(1, out.size() - 2);
    }

    // The raw test comes first because it spares the decoding of rows that do not match. A text
    // without a backslash reads the same raw and decoded, so its match stands.
    bool holds(std::string_view text) const {
        if (!holds_query(text, wanted_)) return false;
        // A match may begin inside an escape: the text itself decides.
        if (text.find('\\') == std::string_view::npos) return true;
        // In a raw a\nb the query "n" matches the letter of the escape, though the text holds a
        // line break there; decoding it rejects the row.
        const auto plain = json_string_text(text);
        return plain && plain->find(query_) != std::string::npos;
    }

    bool literal(std::size_t& at, std::string_view expected) const {
        if (bytes_.substr(at, expected.size()) != expected) return false;
        at += expected.size();
        return true;
    }

    // Moves `at` past the name and the digits, leaving it on the byte after them. A missing
    // number, a minus sign or a value beyond 64 bits fails.
    bool number(std::size_t& at, std::string_view before, std::uint64_t& value) const {
        if (!literal(at, before)) return false;
        const char* begin = bytes_.data() + at;
        const auto [end, ec] = std::from_chars(begin, bytes_.data() + bytes_.size(), value);
        if (ec != std::errc() || end == begin) return false;
        at += static_cast<std::size_t>(end - begin);
        return true;
    }

    std::string_view bytes_;
    std::string_view query_;
    ScanQuery wanted_;
};

}  // namespace

// No value means the file could not be used: not opened, not the one `disk` describes, or not laid
// out as expected. An empty list means it was usable and no row matched.
std::optional<std::vector<StoredMatch>> stored_rows_holding(const fs::path& folder, const IndexOnDisk& disk,
                                                            std::string_view query) {
    const MappedRows rows(index_path(folder), disk);
    if (!rows.mapped()) return std::nullopt;
    const std::string_view bytes = rows.bytes();
    // A file cut short lacks its closing bracket and is turned away before any row is read.
    if (!bytes.starts_with('[') || !bytes.ends_with(']')) return std::nullopt;
    // The texts are UTF-8: a query that is not cannot be in them.
    if (query.empty() || !text::is_valid_utf8(query)) return std::vector<StoredMatch>{};
    const RowWalk walk(bytes, query);
    std::vector<StoredMatch> found;
    std::mutex found_lock;
    bool whole = true;
    // Memory gives bytes faster to a few threads than to one.
    constexpr std::size_t kParallelFrom = 1 << 20;
    constexpr unsigned kMaxScanThreads = 4;
    platform::for_ranges(bytes.size(), kParallelFrom, kMaxScanThreads, [&](std::size_t from, std::size_t to) {
        std::vector<StoredMatch> mine;
        const bool walked = walk.walk(from, to, mine);
        // Guards both `whole` and `found`. Ranges are appended as they finish, so file order holds
        // within a range but not across the list.
        std::lock_guard guard(found_lock);
        whole = whole && walked;
        found.insert(found.end(), std::make_move_iterator(mine.begin()), std::make_move_iterator(mine.end()));
    });
    if (!whole) return std::nullopt;
    return found;
}

}  // namespace history
