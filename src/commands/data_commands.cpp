/*
 * Opens the data folder, resets the settings and deletes a downloaded model. Reset and deletion
 * run through answer_off_main, and both drop idle engines once the change on disk has succeeded.
 * Errors return as results and become the page's rejection.
 */
#include "commands/data_commands.h"

#include <filesystem>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "jobs/app_state.h"
#include "commands/args.h"
#include "jobs/idle_engines.h"
#include "commands/off_main.h"
#include "config/config.h"
#include "lib/app.h"
#include "lib/state_store.h"
#include "models/catalog.h"
#include "shell/opener.h"
#include "storage/paths.h"
#include "watch/watch.h"
#include "storage/write_failure.h"

namespace commands {
namespace {

namespace fs = std::filesystem;

constexpr const char* kModelActive = "модель активна — сначала выбери другую";
constexpr const char* kModelMissing = "модель не скачана";

// The comparison of normalised paths needs no disk access: "a/x/../b" equals "a/b". Only then is
// the file system asked, which also recognises two spellings or links that lead to one folder. A
// failed query sets ec instead of throwing.
bool same_folder(const fs::path& a, const fs::path& b) {
    if (a.lexically_normal() == b.lexically_normal()) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

lib::Result<nlohmann::json> reset_settings() {
    // Read before the save below, whose object holds nothing but this flag; without it a reset
    // would lose the finished onboarding.
    const bool completed = config::get_f64(config::load(), "onboarding.completed", 0.0) >= 0.5;
    {
        // The inner block releases the lock before the engines are dropped and the watch restarts.
        std::lock_guard lock(config::settings_lock());
        if (auto saved = config::save(nlohmann::json{{"onboarding", {{"completed", completed}}}}); !saved)
            return lib::fail(saved.error());
    }
    auto& state = lib::states().get<jobs::AppState>();
    jobs::drop_idle_engines(state);
    watch::restart(lib::app());
    return nlohmann::json(nullptr);
}

lib::Result<nlohmann::json> remove_model(const std::string& repo) {
    // Checked first, so a malformed name never reaches the recursive delete.
    if (auto ok = models::repo_path(repo); !ok) return lib::fail(ok.error());
    const std::string active = models::current_asr_model();
    const fs::path folder = models::repo_dir(repo);
    // The active model is compared by name, by models::same_model and by folder, since a different
    // name may still lead to the folder in use.
    if (repo == active || models::same_model(repo, active) || same_folder(models::repo_dir(active), folder))
        return lib::fail(kModelActive);
    if (!models::path_present(folder)) return lib::fail(kModelMissing);
    std::error_code ec;
    fs::remove_all(folder, ec);
    // An error can come after some files are already gone; the engines are then left as they are.
    if (ec) return lib::fail(storage::write_reason(ec));
    jobs::drop_idle_engines(lib::states().get<jobs::AppState>(), false);
    return nlohmann::json(nullptr);
}

}  // namespace

void cmd_open_data_dir(CommandCall&& call) {
    const fs::path folder = paths::data_dir();
    std::error_code ec;
    // An existing folder is not an error here, so ec reports real failures only.
    fs::create_directories(folder, ec);
    if (ec) return call.reply.reject("Папка данных не создалась: " + storage::write_reason(ec));
    answer(call, shell::open_in_explorer(folder));
}

void cmd_reset_config(CommandCall&& call) { answer_off_main(std::move(call), reset_settings); }

void cmd_delete_model(CommandCall&& call) {
    auto repo = read_arg<std::string>(call, "repo");
    if (!repo) return call.reply.reject(repo.error());
    // A model folder holds hundreds of megabytes in many files.
    answer_off_main(std::move(call), [repo = std::move(*repo)] { return remove_model(repo); });
}

}  // namespace commands
