#pragma once
// Whether a file a player plays is still there and still a file it can play:
// the user may delete it, or another program write something else in its
// place, while it plays. A decoder already running reads on from what it
// opened (a deleted file stays readable to it), so the players ask each time
// they need the file, and hear why they must stop.
#include <filesystem>

#include "lib/result.h"

namespace video_stream {

// The player's text for a file no longer where it was.
inline constexpr const char* kPlayedFileGone = "видеофайл больше не найден";

// The file as it stands now counts as the one the player opened: called once
// it was opened and read.
void remember_played(const std::filesystem::path& file);

// Succeeds while `file` is where it was and reads as media. A file changed
// since it was last seen is read again (at most once a second); the error is
// kPlayedFileGone or why it no longer reads. The first failure of a file is
// logged.
lib::Status still_played(const std::filesystem::path& file);

}  // namespace video_stream
