#pragma once
// A user who has worked with the program for a while: past the first run,
// this version's notes read, the processing components in place (the
// generated models), so a start has nothing to download and shows no
// download's progress strip over its screens.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "storage/paths.h"
#include "support/asr_models.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace guitest {

// Settings past the first run, this version's notes read: the start shows
// the main screens at once.
inline void past_first_run() {
    testsupport::write_text(config::config_path(), nlohmann::json{{"onboarding", {{"completed", true}}},
                                                                  {"ui", {{"notes_seen", VELMORA_VERSION_LINE}}}}
                                                           .dump());
}

// That user's settings and models in the data folder the environment names,
// and the program to start: a link to it in `program`, beside the
// components it looks for there.
inline std::filesystem::path ready_user(const std::filesystem::path& program) {
    testsupport::place_ready_components(program, paths::data_dir() / "models");
    testsupport::write_text(config::config_path(), nlohmann::json{{"onboarding", {{"completed", true}}},
                                                                  {"model", {{"asr_model", testsupport::kSpeechModel}}},
                                                                  {"ui", {{"notes_seen", VELMORA_VERSION_LINE}}}}
                                                           .dump());
    const auto exe = program / "velmora";
    std::filesystem::create_hard_link(VELMORA_EXE, exe);
    return exe;
}

}  // namespace guitest
