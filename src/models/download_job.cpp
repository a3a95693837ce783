#include "models/download_job.h"

#include <nlohmann/json.hpp>

#include "commands/app_state.h"
#include "config/config.h"
#include "events/events.h"
#include "lib/state_store.h"
#include "logs/log.h"
#include "models/catalog.h"
#include "models/components.h"
#include "models/model_sets.h"

namespace models {
namespace {

// Records the model as the current one and among the fetched ones.
lib::Status remember_model(const std::string& id) {
    std::lock_guard lock(config::settings_lock());
    auto settings = config::read_or_quarantine(config::config_path());
    if (!settings) return lib::fail(settings.error());
    auto& root = *settings;
    config::set_path(root, "model.asr_model", id);
    nlohmann::json list = nlohmann::json::array();
    if (root.is_object()) {
        const auto model = root.find("model");
        if (model != root.end() && model->is_object()) {
            const auto custom = model->find("custom_models");
            if (custom != model->end() && custom->is_array()) list = *custom;
        }
    }
    bool listed = false;
    for (const auto& item : list) listed = listed || (item.is_string() && item.get<std::string>() == id);
    if (!listed) list.push_back(id);
    config::set_path(root, "model.custom_models", std::move(list));
    return config::save(root);
}

void drop_idle_engines() {
    auto& state = lib::states().get<commands::AppState>();
    state.engines_stale = true;
    // Only tried: a job using the engines keeps them, and the worker drops
    // them before its next job because the stale flag is set.
    std::unique_lock lock(state.engines_lock, std::try_to_lock);
    if (lock.owns_lock()) state.engines.reset();
}

std::optional<std::string> run(const std::string& id) {
    if (auto ok = repo_path(id); !ok) return ok.error();
    if (auto fetched = download_asr_model(id); !fetched) return fetched.error();
    if (auto saved = remember_model(id); !saved) return saved.error();
    drop_idle_engines();
    return std::nullopt;
}

}  // namespace

void download_model(const std::string& id) {
    ComponentsGuard release;
    std::optional<std::string> error;
    try {
        error = run(id);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (error) {
        // The page says the model did not come; what went wrong is kept here.
        logs::warn("модель " + id + " не скачалась: " + *error);
        events::emit("models:done", {{"ok", false}, {"error", *error}});
    } else {
        events::emit("models:done", {{"ok", true}, {"repo", id}});
    }
}

}  // namespace models
