#include "app/setup.h"

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "autostart/autostart.h"
#include "calls/detector.h"
#include "calls/recording_control.h"
#include "calls/recording_lock.h"
#include "calls/recovery.h"
#include "jobs/enqueue.h"
#include "jobs/kept_jobs.h"
#include "jobs/temp_downloads.h"
#include "context_menu/context_menu.h"
#include "feedback/telemetry.h"
#include "history/outside_watch.h"
#include "history/entries.h"
#include "history/unfinished.h"
#include "hotkeys/register.h"
#include "app/compression_pickup.h"
#include "app/ctx_launch.h"
#include "app/main_window.h"
#include "app/migrate_prompts.h"
#include "lib/panic.h"
#include "lib/state_store.h"
#include "lib/threads.h"
#include "app/tray.h"
#include "watch/watch_settings.h"
#include "logs/log.h"
#include "offload/offload.h"
#include "record_files/lookup.h"
#include "record_files/record_files.h"
#include "screenrec/recording_dir.h"
#include "screenrec/work_files.h"
#include "screenrec/windows/call_video.h"
#include "onboarding/onboarding.h"
#include "platform/sound_sources.h"
#include "storage/paths.h"
#include "storage/stale_temps.h"
#include "updater/update_state.h"
#include "video_stream/preview_cache.h"
#include "watch/watch.h"

namespace app {
namespace fs = std::filesystem;

namespace {

bool metadata_readable(const fs::path& path) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    return !ec && fs::exists(st);
}

bool has_completed(const config::Config& settings) {
    if (!settings.is_object()) return false;
    const auto onb = settings.find("onboarding");
    return onb != settings.end() && onb->is_object() && onb->contains("completed");
}

// A detached unnamed thread; one that cannot be created is a programming-error panic.
void spawn_detached(std::function<void()> body, const char* what) {
    try {
        lib::spawn_thread({}, std::move(body)).detach();
    } catch (const std::system_error& e) {
        lib::panic(std::string(what) + ": " + e.what());
    }
}

const nlohmann::json* top_level(const config::Config& settings, const char* key) {
    if (!settings.is_object()) return nullptr;
    const auto it = settings.find(key);
    return it == settings.end() ? nullptr : &*it;
}

// The detector's automatic starts: the engine's sound-only start, or the call
// window's video, which falls back to sound and reports its failures itself.
calls::CallStarter call_starter(lib::App& app) {
    return [&app](const std::string& name, const std::string& exe, bool with_video) -> lib::Status {
        if (!with_video)
            return calls::start_call_recording(lib::states().get<calls::Calls>(), app, name, exe,
                                               calls::CaptureTarget::audio(), true, std::nullopt);
        screenrec::windows::call_window_video(app, name, exe);
        return {};
    };
}

}  // namespace

const char* start_line() { return "старт Velmora v" VELMORA_VERSION " (x86_64)"; }

bool first_run_pending() { return onboarding::is_first_run(config::load()); }

void first_run_bookkeeping() {
    const fs::path data = paths::data_dir();
    const bool settings_file = metadata_readable(data / "config.json");
    const bool quarantine = metadata_readable(data / "config.json.broken");
    const bool log_exists = metadata_readable(logs::log_path());
    const bool transcripts = onboarding::transcripts_exist();
    const auto settings = config::load();

    if (has_completed(settings)) return;
    if (settings_file && (!settings.is_object() || settings.empty())) {
        logs::warn("первый запуск: config.json не разобран — мастер не показываем и файл не трогаем");
        return;
    }
    // A file that cannot be read decides nothing (the log its verdict made
    // is no sign of earlier use): what is on disk shows the wizard or not.
    {
        std::lock_guard lock(config::settings_lock());
        if (!config::read_or_quarantine(config::config_path())) return;
    }
    // Saved, or kept for the run with its failure told: the wizard's choice
    // holds either way.
    config::update_for_run([&](config::Config& value) {
        if (has_completed(value)) return;
        // Models placed by hand before the first start are no sign of earlier use:
        // the user still needs the wizard's choices.
        const bool completed =
                (value.is_object() && !value.empty()) || log_exists || quarantine || transcripts || settings_file;
        config::set_path(value, "onboarding.completed", completed);
        logs::info(completed ? "первый запуск: следы прошлой работы найдены, мастер не показываем"
                             : "первый запуск: чистая установка, показываем мастер");
    });
}

std::optional<lib::WindowSpec> main_window_config(const std::vector<lib::WindowSpec>& configs) {
    for (const auto& config : configs)
        if (config.label == lib::kMainWindowLabel) return config;
    return std::nullopt;
}

lib::Status main_window_decision(lib::App& app, const std::vector<std::string>& args) {
    const bool fresh = relaunch_marker_fresh();
    const bool autostarted = has_autostart_arg(args);
    if (fresh || autostarted) {
        const auto settings = config::load();
        if (config::get_f64(settings, "ui.start_minimized", 1.0) >= 0.5 && !first_run_pending()) {
            logs::info("автозапуск: окно не открываю, жду в трее");
            return {};
        }
    }
    if (app.has_window(lib::kMainWindowLabel)) return {};
    const auto config = main_window_config(app.window_configs());
    if (!config) return {};
    const auto built = main_window::build_once(app, *config);
    if (!built) return lib::fail(built.error());
    if (built.value()) app.unminimize_window(lib::kMainWindowLabel);
    return {};
}

Interrupted interrupted_entries(const std::vector<nlohmann::json>& entries) {
    Interrupted out;
    for (const auto& entry : entries) {
        if (!entry.is_object()) continue;
        if (history::is_true(entry, "in_progress"))
            out.in_progress.push_back(entry);
        else if (history::is_true(entry, "video_pending"))
            out.video_pending.push_back(entry);
    }
    return out;
}

namespace {

// The unfinished entries, checked against the recordings' locks that no live
// process holds: each such lock stands for a recording cut off, which an
// unfinished entry must name. A lock no entry names even once the history
// is read whole is removed, or every start would read it whole again.
std::vector<nlohmann::json> unfinished_against_locks() {
    const fs::path folder = record_files::calls_dir();
    std::set<std::string> abandoned;
    for (auto& stem : calls::abandoned_recording_stems(folder)) abandoned.insert(std::move(stem));
    const auto unnamed = [&](const std::vector<nlohmann::json>& entries) {
        std::set<std::string> left = abandoned;
        for (const auto& entry : entries)
            if (const auto file = entry.find("file"); file != entry.end() && file->is_string())
                left.erase(screenrec::work_stem(file->get<std::string>()));
        return left;
    };
    auto entries = history::unfinished_entries(
            [&](const std::vector<nlohmann::json>& led_to) { return unnamed(led_to).empty(); });
    for (const auto& stem : unnamed(entries)) {
        logs::warn("запись: замок прерванной записи без её записи в истории убран — " + stem);
        calls::drop_abandoned_lock(folder, stem);
    }
    return entries;
}

}  // namespace

void spawn_recovery(lib::App& app) {
    lib::App* handle = &app;
    // A history without its list of unfinished entries is read whole, which
    // takes seconds when it is long: the main thread, which serves the
    // page's first requests, does not wait for it.
    (void)offload::spawn_blocking([handle] {
        auto found = interrupted_entries(unfinished_against_locks());
        if (found.in_progress.empty() && found.video_pending.empty()) return;
        try {
            lib::spawn_thread("vl-recover", [handle, found = std::move(found)]() mutable {
                recover_unfinished_recordings(*handle, std::move(found.in_progress), std::move(found.video_pending));
            }).detach();
        } catch (const std::system_error&) {
            // Recovery waits for the next start.
        }
    });
}

// Once per start: side files lying beside the recordings move into their hidden work folders.
void spawn_recordings_scan() {
    spawn_detached([] { record_files::gather_side_files(screenrec::configured_recording_dir(config::load())); },
                   "поток разбора папки записей");
}
void spawn_telemetry() { spawn_detached(telemetry::ping, "поток телеметрии"); }
void spawn_auto_update(lib::App&) { (void)offload::spawn_blocking(updater::spawn_auto_update()); }
// Which sound server answers, once a start: PulseAudio and PipeWire's pulse
// server answer some requests differently, so a report of lost sound needs it.
void spawn_sound_server_note() {
    spawn_detached(
            [] {
                if (auto name = platform::sound_server_name())
                    logs::info("звук: сервер " + *name);
                else
                    logs::warn("звук: сервер не ответил (" + name.error() + ") — звук не запишется, пока его нет");
            },
            "поток звукового сервера");
}
void spawn_preview_housekeeping() { spawn_detached(preview::cache_housekeeping, "поток уборки превью"); }

// Atomic writes finish before start-up goes on, so a temporary file last
// written before this run began belongs to a write an earlier run never ended.
void clear_stale_temps(fs::file_time_type run_started) {
    if (const auto removed = storage::clear_stale_temps(paths::data_dir(), run_started))
        logs::info("убраны недописанные временные файлы прошлых запусков: " + std::to_string(removed));
}

lib::Status setup(lib::App& app, const std::vector<std::string>& args) {
    const auto run_started = fs::file_time_type::clock::now();
    first_run_bookkeeping();
    lib::install_panic_hook();
    std::error_code ec;
    fs::create_directories(logs::log_path().parent_path(), ec);
    logs::install_crash_filter();
    logs::info(start_line());
    clear_stale_temps(run_started);
    migrate_prompts();

    if (auto installed = tray::install(app); !installed) return installed;
    if (auto window = main_window_decision(app, args); !window) return window;

    if (const auto launch = parse_ctx_args(args)) {
        log_ctx_launch(config::load());
        jobs::enqueue_job(app, launch->path, launch->action, jobs::kLaunchSource);
    } else if (const auto refused = ctx_path_arg(args)) {
        jobs::refuse_ctx_file(app, *refused);
    }
    const bool pending = first_run_pending();
    if (pending) logs::info("первая настройка: слежка и детектор созвонов подождут");

    {
        const auto settings = config::load();
        const auto* folder = top_level(settings, "watch_folder");
        if (!pending && watch::watch_enabled(settings) && folder && folder->is_string() &&
            !folder->get_ref<const std::string&>().empty())
            watch::spawn(app, fs::path(folder->get<std::string>()));
    }
    hotkeys::register_all(app);
    calls::spawn_detector(app, call_starter(app));
    context_menu::refresh();
    autostart::rewrite_run_key();
    jobs::clean_temp_downloads();
    spawn_recordings_scan();
    history::watch_outside_entries();
    spawn_telemetry();
    spawn_auto_update(app);
    spawn_recovery(app);
    // What the last run left is read off the window's thread: its files may
    // be anything by now.
    if (!pending)
        spawn_detached(
                [&app] {
                    const auto compressions = start_watch_and_resume();
                    jobs::take_up_kept_jobs(app, compressions);
                },
                "поток работ прошлого запуска");
    spawn_preview_housekeeping();
    spawn_sound_server_note();
    return {};
}

}  // namespace app
