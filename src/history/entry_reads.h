#pragma once
// Entry files of the history folder read or looked at for the index, each
// opened the one safe way own files are (no link followed, no wait, a
// regular file only, bounded).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/dir_listing.h"

namespace history {

// The bytes of a listed entry file. One listed by name alone takes its
// size, time and kind from the open file before its bytes are read, as a
// listing's stat comes before the read: a change meanwhile leaves a row
// that is read again, never a row of new bytes under an old time.
std::optional<std::string> read_listed(const std::filesystem::path& folder, platform::DirItem& item);

// Of the entry files `names` of `folder`, those that are there but no
// longer open (their rights taken away since they were indexed: a change
// of rights leaves a file's size and time as they were). Each is opened
// once, its bytes left unread.
std::vector<std::string> no_longer_readable(const std::filesystem::path& folder, const std::vector<std::string>& names);

}  // namespace history
