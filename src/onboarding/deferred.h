#pragma once
// The features that wait for the first-run wizard: the folder watch and the
// global shortcuts are held back at start-up while the wizard is due. The top
// hands in how each is started, so this room includes neither.
#include <functional>

#include "lib/app.h"

namespace onboarding {

struct DeferredFeatures {
    // Restarts the folder watch from the settings.
    std::function<void(lib::App&)> restart_folder_watch;
    // Registers the global shortcuts again from the settings.
    std::function<void(lib::App&)> register_shortcuts;
};

// Set once by the top at start-up; read-only afterwards.
void set_deferred_features(DeferredFeatures features);

// Starts them once the wizard is finished or skipped: restarts the folder watch
// and registers the shortcuts again. Their own failures stay with them.
void start_deferred_features(lib::App& app);

}  // namespace onboarding
