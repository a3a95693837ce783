/*
 * Runs a model or component download as a job on a detached thread. The components gate is taken
 * on the calling thread, so a second request gets kDownloadBusy at once, and the job's
 * ComponentsGuard gives it back. A model job keeps a strict order: check the id, fetch, save the
 * settings, call model_changed, send "models:done", release the gate.
 */
#include "models/download_job.h"

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "events/events.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "offload/offload.h"
#include "models/catalog.h"
#include "models/components.h"
#include "models/model_sets.h"

namespace models {
namespace {

// Records the model as the current one and among the fetched ones.
lib::Status remember_model(const std::string& id) {
    // Held from the read to the save, so a change made under the same lock cannot be overwritten
    // by an older copy.
    std::lock_guard lock(config::settings_lock());
    auto settings = config::read_or_quarantine(config::config_path());
    if (!settings) return lib::fail(settings.error());
    auto& root = *settings;
    config::set_path(root, "model.asr_model", id);
    // A missing or non-array custom_models counts as empty: for the id "a/b" the saved list
    // becomes ["a/b"].
    nlohmann::json list = nlohmann::json::array();
    if (root.is_object()) {
        const auto model = root.find("model");
        if (model != root.end() && model->is_object()) {
            const auto custom = model->find("custom_models");
            if (custom != model->end() && custom->is_array()) list = *custom;
        }
    }
    bool listed = false;
    // is_string is tested first because get<std::string> throws on another type; such items stay
    // in the list.
    for (const auto& item : list) listed = listed || (item.is_string() && item.get<std::string>() == id);
    if (!listed) list.push_back(id);
    config::set_path(root, "model.custom_models", std::move(list));
    return config::save(root);
}

// Returns the error text, or nothing on success. The first failed step ends the run, so a failed
// download leaves the settings as they were.
std::optional<std::string> run(const std::string& id, const std::function<void()>& model_changed) {
    if (auto ok = repo_path(id); !ok) return ok.error();
    if (auto fetched = download_asr_model(id); !fetched) return fetched.error();
    if (auto saved = remember_model(id); !saved) return saved.error();
    if (model_changed) model_changed();
    return std::nullopt;
}

}  // namespace

void download_model(const std::string& id, const std::function<void()>& model_changed) {
    // Declared first, so destroyed last: the gate opens after the event has gone out.
    ComponentsGuard release;
    std::optional<std::string> error;
    try {
        error = run(id, model_changed);
    } catch (const std::exception& e) {
        // An exception becomes an ordinary failure text, so the page still gets its event.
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

lib::Status start_model_download(const std::string& id, std::function<void()> model_changed) {
    if (!try_take_components()) return lib::fail(kDownloadBusy);
    try {
        // The closure owns its id and callback, since the caller may return before the thread uses
        // them.
        lib::spawn_thread({}, [id, model_changed = std::move(model_changed)] {
            download_model(id, model_changed);
        }).detach();
    } catch (const std::system_error& e) {
        // No thread, no job to release the gate: release it here.
        notify_components();
        return lib::fail(offload::body_failed(e.what()));
    }
    return {};
}

lib::Status start_components_download() {
    if (!try_take_components()) return lib::fail(kDownloadBusy);
    try {
        lib::spawn_thread({}, [] {
            ComponentsGuard release;
            // The pages learn the outcome from "models:done"; the result is not needed here.
            (void)ensure_components(kAllComponents);
        }).detach();
    } catch (const std::system_error& e) {
        notify_components();
        return lib::fail(offload::body_failed(e.what()));
    }
    return {};
}

}  // namespace models
