#pragma once
// What a call's sides said after the phrases its voice record kept: a kill
// takes the phrases still being cut or recognised and those recognised since
// the last checkpoint, a session's end the phrases still being cut, but the
// work tracks hold that sound.
#include <filesystem>
#include <optional>

namespace calls {

// Recognises each side's track ("me" from `mic`, the other side from `sys`)
// after that side's last kept phrase and adds the phrases that hold text to
// the record beside `file`. A record without text is left as it is. Its log
// lines are of a call or of a screen recording.
void add_track_tail_phrases(const std::filesystem::path& file, const std::filesystem::path& mic,
                            const std::optional<std::filesystem::path>& sys, bool is_call);

// A call whose voice record was lost (killed before its first checkpoint, or
// the record unreadable) is recognised side by side from its whole tracks,
// so each side's words keep their speaker; the record beside `file` then
// holds them, `duration` seconds long at least. False when nothing was
// heard or no engine could be asked: the record is left to the caller.
bool recognise_whole_tracks(const std::filesystem::path& file, const std::filesystem::path& mic,
                            const std::optional<std::filesystem::path>& sys, float duration, bool is_call);

}  // namespace calls
