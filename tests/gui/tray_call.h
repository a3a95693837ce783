#pragma once
// A call recorded as a user starts it: from the tray of the real program,
// started into the tray, with the test's sound server on its microphone.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "calls/recording_names.h"
#include "gui/gui_support.h"
#include "gui/status_watcher.h"
#include "history/history.h"
#include "screenrec/wav_reader.h"
#include "support/log_lines.h"
#include "support/sound_server.h"
#include "support/temp_env.h"

namespace guitest {

inline std::optional<nlohmann::json> in_progress_entry() {
    for (const auto& e : history::list_entries())
        if (e.value("in_progress", false) == true) return e;
    return std::nullopt;
}

// The tray's "Записать только звук"; returns the recording's file once its
// entry is in the history. `output` is the program's own output, for a failure.
inline std::optional<std::filesystem::path> record_from_the_tray(StatusWatcher& watcher,
                                                                 const std::filesystem::path& output) {
    EXPECT_TRUE(eventually([&] { return !watcher.items().empty(); })) << testsupport::read_text(output);
    if (watcher.items().empty()) return std::nullopt;
    const auto [owner, path] = watcher.items().front();
    TrayItem item(owner, path);
    EXPECT_TRUE(item.click("Записать только звук"));
    std::optional<nlohmann::json> entry;
    EXPECT_TRUE(eventually([&] { return (entry = in_progress_entry()).has_value(); })) << testsupport::log_text();
    if (!entry) return std::nullopt;
    return std::filesystem::path((*entry)["file"].get<std::string>());
}

// Two minutes of a call's both sides: a voice at the microphone and the far
// side from a call program.
inline void play_a_call(testsupport::SoundServer& server) {
    server.play(server.tone(300, 120, 0.4), testsupport::SoundServer::kMicFeed, "speaker");
    server.play(server.tone(700, 120, 0.3), testsupport::SoundServer::kOutput, "zoom");
}

// Samples the call's microphone track holds on disk so far.
inline std::uint64_t mic_samples(const std::filesystem::path& file) {
    return screenrec::wav_sample_count(calls::track_wav_path(file, "mic"), screenrec::WavLength::OnDisk).value_or(0);
}

}  // namespace guitest
