#pragma once
// What a child process of the crash, display-loss and exit tests records: a
// call ("call"), the screen with its sound ("screen") into `videos`, or a
// call recorded with the screen's picture ("call_screen"); and how the
// parent sets the child going and waits for its recording.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "calls/calls.h"
#include "calls/recording_control.h"
#include "config/config.h"
#include "dictation/dictation.h"
#include "jobs/job_fixture.h"
#include "lib/app.h"
#include "lib/result.h"
#include "lib/state_store.h"
#include "live_asr/live_engine.h"
#include "platform/process.h"
#include "support/app_states.h"
#include "support/sound_server.h"
#include "support/temp_env.h"

namespace calltest {

// The program's states afresh as a child starts, with the program's live
// engine (without a model its phrases are lost at once).
inline void reset_child_states() {
    testsupport::reset_app_states();
    lib::states().get<dictation::Dictation>().live = live_asr::start();
}

inline lib::Status start_child_recording(calls::Calls& calls, lib::App& app, const std::string& kind,
                                         const char* videos) {
    if (kind != "screen" && kind != "call_screen")
        return calls::start_call_recording(calls, app, "Zoom", "zoom", calls::CaptureTarget::audio(), true,
                                           std::nullopt);
    calls::CaptureTarget screen;
    screen.kind = calls::CaptureTarget::Kind::Screen;
    const nlohmann::json options = {{"dir", videos ? videos : ""},
                                    {"camera_device", nullptr},
                                    {"quality", "low"},
                                    {"video", true},
                                    {"mic", true},
                                    {"system_audio", true}};
    if (kind == "call_screen") return calls::start_call_recording(calls, app, "Zoom", "zoom", screen, true, options);
    return calls::start_call_recording(calls, app, "Экран", "", screen, false, options);
}

// A call on the test's sound server (someone speaking into the microphone,
// the far side in the call program) with the program's own sounds off, and
// the child told through its environment what to record: `kind` in
// `kind_variable`, and in `videos_variable` the folder for its videos.
inline void set_up_child(testsupport::TempEnv& env, testsupport::SoundServer& server, const char* kind_variable,
                         const std::string& kind, const char* videos_variable) {
    EXPECT_TRUE(config::update([](config::Config& c) { config::set_path(c, "sounds.enabled", false); }));
    server.play(server.tone(300, 600, 0.4), testsupport::SoundServer::kMicFeed, "speaker");
    server.play(server.tone(700, 600, 0.3), testsupport::SoundServer::kOutput, "zoom");
    env.set_env(kind_variable, kind);
    const std::filesystem::path videos = env.root() / "Видео";
    std::filesystem::create_directories(videos);
    env.set_env(videos_variable, videos.string());
}

// This test program again, running only the child test `test`.
inline lib::Result<platform::Child> spawn_child_test(const std::string& test) {
    platform::ChildSpec launch;
    launch.program = *platform::executable_path();
    launch.args = {"--gtest_filter=" + test};
    return platform::spawn_child(launch);
}

// The entry of the child's recording once it records; none if it never
// does. A sanitized child on a loaded machine can take long to reach its
// first recording.
inline std::optional<nlohmann::json> wait_child_recording() {
    std::optional<nlohmann::json> entry;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    while (!(entry = jobtest::in_progress_entry()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return entry;
}

}  // namespace calltest
