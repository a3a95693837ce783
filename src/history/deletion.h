#pragma once
// Removing a history entry with what the program derived from it, and sending
// user files to the Trash instead of deleting them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "lib/result.h"

namespace history {

inline constexpr const char* kTracksLeft =
        "Ролик ушёл в Корзину, но часть его дорожек осталась на месте. Запись не удалена — удалите её ещё раз.";

// Moves one file, named by its full path, to the user's Trash, restorable
// from a file manager. A file that cannot go stays where it is.
lib::Status move_to_recycle_bin(std::string_view path);

// The word-timing file of a history key in the data folder's "words":
// 16 lower-case hex digits of the key's SipHash-1-3 and ".json"; the same in
// every run.
std::filesystem::path words_path(std::string_view key);

// The body of `delete_history`: the newest entry of the key (exactly
// `created_at` when given) is removed with its word list and its copy under
// "Расшифровки"; with `with_video` its video and the video's track files go to
// the Trash first; a video or track the Trash refuses keeps the entry. True
// when an entry was deleted, false when none matched.
lib::Result<bool> delete_entry(std::string_view key, std::optional<std::uint64_t> created_at, bool with_video);

}  // namespace history
