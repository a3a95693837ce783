#include "onboarding/deferred.h"

#include "hotkeys/register.h"
#include "watch/watch.h"

namespace onboarding {

void start_deferred_features(lib::App& app) {
    watch::restart(app);
    hotkeys::register_all(app);
}

}  // namespace onboarding
