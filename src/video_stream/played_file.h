#pragma once
// Whether a file a player plays is still there and still a file it can play:
// the user may delete it, take its rights away, or another program write
// something else in its place, while it plays. A decoder already running
// reads on from what it opened (a deleted file stays readable to it), so the
// players ask each time they need the file, and hear why they must stop.
#include <filesystem>
#include <optional>
#include <string>

#include "lib/result.h"

namespace video_stream {

// What the player plays: its words for a file gone name the kind.
enum class PlayedKind { Unknown, Video, Sound };

// The player's texts for a file no longer where it was.
inline constexpr const char* kPlayedVideoGone = "видеофайл больше не найден";
inline constexpr const char* kPlayedSoundGone = "звуковой файл больше не найден";
inline constexpr const char* kPlayedFileGone = "файл больше не найден";
// Its texts for a file there that it cannot play.
inline constexpr const char* kPlayedNoRights = "нет прав на чтение файла";
inline constexpr const char* kPlayedReadFailed = "файл не читается с диска";
inline constexpr const char* kPlayedNotMedia =
        "файл не читается как запись: он повреждён, изменён или в формате, которого программа не знает";

std::string played_gone(PlayedKind kind);

// Why `file` cannot be read now (gone, no rights, a read error), with the
// system's own words for the log; none when it reads.
struct PlayedRefusal {
    std::string text;
    std::string detail;
};
std::optional<PlayedRefusal> played_refusal(const std::filesystem::path& file, PlayedKind kind);

// The file as it stands now counts as the one the player opened: called once
// it was opened and read.
void remember_played(const std::filesystem::path& file, PlayedKind kind);

// Succeeds while `file` is where it was and reads as media. A file changed
// since it was last seen (its change time tells a rewrite that kept the size
// and time, and rights taken away) is read again (at most once a second);
// the error is one of the texts above. The first failure of a file is
// logged, with the tools' or the system's words.
lib::Status still_played(const std::filesystem::path& file);

// A decoder of `file` failed: the next ask reads the file again, though its
// stamp is the same (a read error changes none).
void doubt_played(const std::filesystem::path& file);

}  // namespace video_stream
