#include "history/paging.h"

#include <string.h>

#include <algorithm>

#include "history/entries.h"
#include "history/index.h"
#include "lib/text.h"

namespace history {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// memmem rather than std::string::find: the latter stops at every byte equal to
// the query's first one, and in Cyrillic text that is every other byte (0xD0).
bool holds_text(const std::string& text, const std::string& wanted) {
    return ::memmem(text.data(), text.size(), wanted.data(), wanted.size()) != nullptr;
}

bool after(const HistoryIndexRow& row, const HistoryCursor& c) {
    return row.created_at < c.created_at || (row.created_at == c.created_at && row.file < c.file);
}

}  // namespace

lib::Result<std::optional<HistoryCursor>> read_cursor(const json* value) {
    if (!value || value->is_null()) return std::optional<HistoryCursor>{};
    // The pages may also send the pair as [createdAt, file].
    if (value->is_array()) {
        if (value->size() != 2) return lib::fail("курсор истории — не пара [createdAt, file]");
        const json pair = {{"createdAt", (*value)[0]}, {"file", (*value)[1]}};
        return read_cursor(&pair);
    }
    if (!value->is_object()) return lib::fail("курсор истории не объект");
    const auto at = value->find("createdAt");
    const auto file = value->find("file");
    if (at == value->end() || file == value->end()) return lib::fail("в курсоре истории нет createdAt или file");
    if (!(at->is_number_unsigned() || (at->is_number_integer() && at->get<std::int64_t>() >= 0)))
        return lib::fail("createdAt курсора — не целое неотрицательное число");
    if (!file->is_string()) return lib::fail("file курсора — не строка");
    return std::optional<HistoryCursor>{HistoryCursor{at->get<std::uint64_t>(), file->get<std::string>()}};
}

json history_page(const std::optional<HistoryCursor>& before) {
    json items = json::array();
    json next = nullptr;
    std::uint64_t total = 0;
    {
        std::lock_guard guard(lock());
        const fs::path folder = transcripts_dir();
        const auto snapshot = index_rows(folder);
        const auto& rows = *snapshot;
        total = rows.size();
        // Rows are ordered newest first, so those after the cursor form the tail.
        auto it = rows.begin();
        if (before)
            it = std::partition_point(rows.begin(), rows.end(),
                                      [&](const HistoryIndexRow& r) { return !after(r, *before); });
        const HistoryIndexRow* last = nullptr;
        for (; it != rows.end() && items.size() < kPageSize; ++it) {
            if (auto entry = read_entry_file(folder / it->file)) items.push_back(std::move(*entry));
            last = &*it;
        }
        if (items.size() == kPageSize && it != rows.end() && last)
            next = json{{"createdAt", last->created_at}, {"file", last->file}};
    }
    return json{{"items", std::move(items)}, {"nextCursor", std::move(next)}, {"total", total}};
}

json history_search(std::string_view query) {
    const std::string wanted = text::lower(text::trim(query));
    json items = json::array();
    std::uint64_t matches = 0;
    if (wanted.empty()) return json{{"items", std::move(items)}, {"matches", 0}};
    {
        std::lock_guard guard(lock());
        const fs::path folder = transcripts_dir();
        const auto snapshot = index_rows(folder);
        const auto& rows = *snapshot;
        std::size_t read = 0;
        for (const auto& row : rows) {
            if (!holds_text(row.search, wanted)) continue;
            ++matches;
            if (read < kSearchItems) {
                ++read;
                if (auto entry = read_entry_file(folder / row.file)) items.push_back(std::move(*entry));
            }
        }
    }
    return json{{"items", std::move(items)}, {"matches", matches}};
}

std::uint64_t history_total() {
    std::lock_guard guard(lock());
    return index_rows(transcripts_dir())->size();
}

}  // namespace history
