/*
 * Holds one process-wide set of callbacks without a lock, so it must be filled before another
 * thread can start them.
 */
#include "onboarding/deferred.h"

namespace onboarding {
namespace {

DeferredFeatures& installed_deferred_features() {
    static DeferredFeatures features;
    return features;
}

}  // namespace

void set_deferred_features(DeferredFeatures features) { installed_deferred_features() = std::move(features); }

void start_deferred_features(lib::App& app) {
    const auto& features = installed_deferred_features();
    // Calling an empty std::function throws, so one left unset is skipped.
    if (features.restart_folder_watch) features.restart_folder_watch(app);
    if (features.register_shortcuts) features.register_shortcuts(app);
}

}  // namespace onboarding
