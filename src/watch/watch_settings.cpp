#include "watch/watch_settings.h"

namespace watch {

bool watch_enabled(const config::Config& settings) {
    if (!settings.is_object()) return false;
    if (const auto on = settings.find("watch_enabled"); on != settings.end()) {
        if (on->is_boolean()) return on->get<bool>();
        if (on->is_number()) return on->get<double>() >= 0.5;
        return false;
    }
    const auto folder = settings.find("watch_folder");
    return folder != settings.end() && folder->is_string() && !folder->get_ref<const std::string&>().empty();
}

bool watches_folder(const config::Config& settings) {
    if (!settings.is_object() || !watch_enabled(settings)) return false;
    const auto folder = settings.find("watch_folder");
    return folder != settings.end() && folder->is_string() && !folder->get_ref<const std::string&>().empty();
}

}  // namespace watch
