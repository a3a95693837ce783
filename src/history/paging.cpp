#include "history/paging.h"

#include <algorithm>
#include <string>
#include <vector>

#include "history/entries.h"
#include "history/index.h"
#include "lib/text.h"

namespace history {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool after(const HistoryIndexRow& row, const HistoryCursor& c) {
    return row.created_at < c.created_at || (row.created_at == c.created_at && row.file < c.file);
}

// The items' array as JSON text: each readable entry file as it stands.
// Parsing a hundred long transcripts to write them out again took most of a
// page's time; the page parses them once either way.
// The rows whose files could not be read are kept to be counted apart.
struct ItemsText {
    std::string text = "[";
    std::size_t count = 0;
    std::vector<std::string> unreadable;

    void add(const fs::path& folder, const std::string& file) {
        auto entry = read_entry_text(folder / file);
        if (!entry) return unreadable.push_back(file);
        if (count++) text += ',';
        text += *entry;
    }
    std::string close() && { return std::move(text) + ']'; }
};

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

std::string history_page(const std::optional<HistoryCursor>& before) {
    ItemsText items;
    json next = nullptr;
    std::uint64_t total = 0;
    std::size_t unreadable = 0;
    IndexProgress progress;
    {
        std::lock_guard guard(lock());
        const fs::path folder = transcripts_dir();
        // While a long history's index is rebuilt the rows of the newest
        // entries come first; a page they cannot fill waits for the rest.
        std::size_t unread = 0;
        auto snapshot = index_rows(folder, &unread, &progress);
        for (;;) {
            const auto& rows = *snapshot;
            total = rows.size() + unread;
            // Rows are ordered newest first, so those after the cursor form the tail.
            auto it = rows.begin();
            if (before)
                it = std::partition_point(rows.begin(), rows.end(),
                                          [&](const HistoryIndexRow& r) { return !after(r, *before); });
            ItemsText walked;
            const HistoryIndexRow* last = nullptr;
            for (; it != rows.end() && walked.count < kPageSize; ++it) {
                walked.add(folder, it->file);
                last = &*it;
            }
            // The rows known so far ran out before the page was full or its
            // end was certain: the files still being read decide.
            if (unread && it == rows.end()) {
                snapshot = index_rows(folder);
                unread = 0;
                progress = {};
                continue;
            }
            if (walked.count == kPageSize && it != rows.end() && last)
                next = json{{"createdAt", last->created_at}, {"file", last->file}};
            items = std::move(walked);
            break;
        }
        total -= take_unreadable(folder, items.unreadable);
        unreadable = index_unreadable(folder);
    }
    // While the rest are read, how far that has come, for the page to show.
    const std::string reading = progress.files ? ",\"indexing\":{\"read\":" + std::to_string(progress.read) +
                                                         ",\"files\":" + std::to_string(progress.files) + "}"
                                               : std::string();
    return "{\"items\":" + std::move(items).close() + ",\"nextCursor\":" + next.dump() +
           ",\"total\":" + std::to_string(total) + ",\"unreadable\":" + std::to_string(unreadable) + reading + "}";
}

std::string history_search(std::string_view query) {
    const std::string wanted = text::lower(text::trim(query));
    ItemsText items;
    std::uint64_t matches = 0;
    if (!wanted.empty()) {
        std::lock_guard guard(lock());
        const fs::path folder = transcripts_dir();
        const auto [rows, found] = rows_holding(folder, wanted);
        matches = found.size();
        for (std::size_t i = 0; i < found.size() && i < kSearchItems; ++i) items.add(folder, (*rows)[found[i]].file);
        (void)take_unreadable(folder, items.unreadable);
    }
    return "{\"items\":" + std::move(items).close() + ",\"matches\":" + std::to_string(matches) + "}";
}

std::uint64_t history_total() {
    std::lock_guard guard(lock());
    return index_size(transcripts_dir());
}

}  // namespace history
