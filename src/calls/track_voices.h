#pragma once
// The voices a call's phrases are given after a crash: the live voice thread
// went with the process, but the call's work tracks still hold each side's
// sound, so the phrases the voice record kept are embedded from them.
#include <filesystem>
#include <optional>
#include <string_view>

namespace calls {

// Gives the voice record beside `file` the vectors of its phrases that hold
// text, each cut from its own side's track ("me" from `mic`, the other side
// from `sys`). A record without text, one that already has vectors, or no
// checked voice models leave the record as it is. Its log lines are of a call
// or of a screen recording.
void add_track_voices(const std::filesystem::path& file, const std::filesystem::path& mic,
                      const std::optional<std::filesystem::path>& sys, bool is_call);

}  // namespace calls
