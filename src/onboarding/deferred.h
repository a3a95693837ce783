#pragma once
// The features that wait for the first-run wizard: the folder watch and the
// global shortcuts are held back at start-up while the wizard is due.
#include "lib/app.h"

namespace onboarding {

// Starts them once the wizard is finished or skipped: restarts the folder watch
// from the settings and registers the shortcuts again. Their own failures stay
// with them.
void start_deferred_features(lib::App& app);

}  // namespace onboarding
