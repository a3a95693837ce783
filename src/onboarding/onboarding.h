#pragma once
// Is the user new (first-run wizard), and the platform description the pages ask for.
#include <atomic>

#include <nlohmann/json.hpp>

#include "config/config.h"

namespace onboarding {

// Raised by a context-menu launch while the wizard is not completed, so that
// launch does not show the wizard. Never lowered for the life of the process.
inline std::atomic<bool> skip_wizard_this_run{false};

inline void set_skip_wizard_this_run() { skip_wizard_this_run.store(true); }
inline bool wizard_skipped_this_run() { return skip_wizard_this_run.load(); }

// `settings` as returned by config::load. Reads files only; safe on any thread.
bool is_first_run(const config::Config& settings);

// The "transcripts" folder of the data folder holds an entry ending in ".json".
bool transcripts_exist();

// The features whose pages this build can serve: each is offered only when
// every command its pages call is built.
struct BuiltFeatures {
    bool calls = false;
    bool dictation = false;
    bool context_menu = false;
};

// Answer of the platform_info command: fixed members in a fixed order.
nlohmann::ordered_json platform_info(const BuiltFeatures& built);

}  // namespace onboarding
