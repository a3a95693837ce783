#pragma once
// The history as the pages read it: page by page newest first, by search
// text, and its size. Each answer carries the complete stored entries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace history {

inline constexpr std::size_t kPageSize = 100;
inline constexpr std::size_t kSearchItems = 200;

// Where the next page starts: the last row the previous page consumed.
struct HistoryCursor {
    std::uint64_t created_at = 0;
    std::string file;
};

// The `before` argument: null or absent gives none; anything but an object
// with an unsigned integer "createdAt" and a text "file" is refused.
lib::Result<std::optional<HistoryCursor>> read_cursor(const nlohmann::json* value);

// The answers are JSON text, the entries in them as their files hold them.
// {"items": [...], "nextCursor": {...} or null, "total": n, "unreadable": n
// (entry files there that no page can list)}, and while a long
// history's index is rebuilt "indexing": {"read": files read, "files": n}.
std::string history_page(const std::optional<HistoryCursor>& before);

// {"items": [...at most 200], "matches": n}: rows whose search text holds the
// trimmed, lower-cased query as one piece.
std::string history_search(std::string_view query);

// The number of rows in the index.
std::uint64_t history_total();

}  // namespace history
