/*
 * Brings the process up step by step and then gives the calling thread to the window shell's loop.
 * Each step leans on the ones before it: the instance claims come before the shared states, the
 * states before the hooks, and the display before the host. A step the program cannot do without
 * reports through fatal_startup, while an instance check that merely fails to run is printed and
 * passed over.
 */
#include "app/entry.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/calls.h"
#include "config/config.h"
#include "jobs/app_state.h"
#include "dictation/dictation.h"
#include "hotkeys/hotkey_state.h"
#include "lib/fatal.h"
#include "app/ctx_launch.h"
#include "app/exit_tasks.h"
#include "app/hooks.h"
#include "lib/launch_args.h"
#include "app/second_instance.h"
#include "app/setup.h"
#include "app/startup_env.h"
#include "lib/state_store.h"
#include "lib/threads.h"
#include "live_asr/live_engine.h"
#include "logs/log.h"
#include "platform/gui.h"
#include "platform/render_facts.h"
#include "platform/single_instance.h"
#include "shell/context.h"
#include "shell/gtk_host.h"
#include "storage/paths.h"
#include "ui_close/coordinator.h"
#include "updater/pending_update.h"
#include "vst_host/host_main.h"

namespace app {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Either pointer may be null: a check that could not be carried out leaves its lock empty and the
// start goes on without it.
struct Claimed {
    std::unique_ptr<platform::InstanceLock> instance;
    std::unique_ptr<platform::DataFolderLock> data_folder;
};

// Keeps this process the only instance of the user's session and the only
// writer of its data folder; a later launch hands its arguments over and ends
// here, and one that finds the data folder held by a copy it cannot reach
// says so and ends, having written nothing.
Claimed claim_single_instance(const std::vector<std::string>& args) {
    Claimed claimed;
    const std::string cwd = platform::current_dir();
    // The path is made absolute here because the copy that receives it may run in another working
    // folder.
    const platform::Launch launch{resolve_ctx_path(args, cwd), cwd};
    if (const auto dir = platform::instance_dir(); !dir) {
        std::fprintf(stderr, "Velmora: проверка второй копии недоступна: %s\n", dir.error().c_str());
    } else if (auto instance = platform::claim_instance(*dir, launch); !instance) {
        std::fprintf(stderr, "Velmora: проверка второй копии недоступна: %s\n", instance.error().c_str());
    } else if (!*instance) {
        // No error and no lock means another copy has taken this launch, so this one ends as a
        // success.
        std::exit(0);
    } else {
        claimed.instance = std::move(instance.value());
    }

    // Another session, `su` or a shell without a session manager has a
    // runtime folder of its own: the data folder itself decides.
    const auto data_dir = paths::data_dir();
    auto held = platform::claim_data_folder(data_dir, claimed.instance ? claimed.instance->socket_path() : "", launch);
    if (!held) {
        std::fprintf(stderr, "Velmora: проверка второй копии в папке данных недоступна: %s\n", held.error().c_str());
        return claimed;
    }
    if (held->handed_over) {
        // std::exit does not destroy local objects, so the instance lock has to be released by
        // hand first.
        claimed.instance.reset();
        std::exit(0);
    }
    if (!held->lock) {
        claimed.instance.reset();
        const std::string pid = held->holder_pid > 0 ? std::to_string(held->holder_pid) : "неизвестен";
        lib::fatal_startup("Velmora: папка данных " + data_dir.string() + " занята другой запущенной копией (pid " +
                           pid + "), и она не отвечает. Закройте ту копию или дождитесь её завершения и запустите " +
                           "программу снова.");
    }
    claimed.data_folder = std::move(held->lock);
    return claimed;
}

}  // namespace

void register_states() {
    auto app = std::make_shared<jobs::AppState>();
    // The voices are read before the state goes into the store, so nobody can fetch it from there
    // half filled.
    speakers::load_db(paths::data_dir(), app->voices);
    lib::states().manage(app);
    lib::states().manage(std::make_shared<ui_close::Coordinator>());
    lib::states().manage(std::make_shared<updater::PendingUpdate>());
    lib::states().manage(std::make_shared<hotkeys::HotkeyState>());

    auto dictation = std::make_shared<dictation::Dictation>();
    try {
        // Starting a thread throws std::system_error when the system refuses one; here that ends
        // the start with a readable message.
        dictation->live = live_asr::start();
    } catch (const std::system_error& e) {
        lib::fatal_startup(std::string("поток живого ASR: ") + e.what());
    }
    lib::states().manage(dictation);
    lib::states().manage(std::make_shared<calls::Calls>());
}

void run(int argc, char** argv) {
    // A dead reader of a pipe (a filter stage, ffmpeg) must not kill the program.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv, argv + argc);
    // The host mode leaves before any claim on the instance or the data folder, so it can run
    // beside the main program. The first two arguments, the program's name and the mode, are not
    // passed on.
    if (lib::is_vst_host_launch(args)) std::exit(vst_host::host_main({args.begin() + 2, args.end()}));

    // Done before register_states starts the live-recognition thread, because changing the
    // environment while another thread reads it is a data race.
    if (!prepare_startup_env()) lib::fatal_startup("не удалось записать переменные окружения для ONNX Runtime");
    lib::set_restart_args(lib::restart_args(args));
    const auto instance = claim_single_instance(args);
    platform::start_render_facts_probe();
    register_states();
    install_hooks();

    std::optional<shell::ApplicationContext> context;
    bool context_failed = false;
    // The lambda writes to locals by reference and they are read right after, so the call must
    // return only when the work has ended. An exception is turned into a flag inside the lambda,
    // since one that escapes a thread's function terminates the process.
    const bool ran = lib::run_on_big_stack(kContextStack, [&] {
        try {
            context = shell::generate_context();
        } catch (...) {
            context_failed = true;
        }
    });
    if (!ran) lib::fatal_startup("unable to create thread with 8MiB stack");
    if (context_failed || !context) lib::fatal_startup("контекст приложения не собрался при создании");

    if (!platform::gui_init()) lib::fatal_startup("оболочка окон не запустилась: нет доступа к дисплею");
    // The settings the start has read answer the window's thread from now on.
    config::keep_reads_off_this_thread();
    // Being static, the host is destroyed within std::exit, whereas run's own locals, the instance
    // locks among them, never have their destructors run and last until the process ends.
    static shell::GtkHost host(std::move(*context));
    lib::set_app(&host);
    exit_when_display_lost(host);
    exit_when_session_ends(host);
    // Listening starts only after set_app, because the callback reaches the host through
    // lib::app(). The launch is posted to the window thread instead of being handled where it
    // arrives. Without an instance lock there is nothing to listen on.
    if (instance.instance) {
        instance.instance->listen([](platform::Launch launch) {
            platform::gui_post(
                    [launch = std::move(launch)] { on_second_instance(lib::app(), launch.args, launch.cwd); });
        });
    }
    // Setup runs inside the shell's loop rather than before it, and works on its own copy of the
    // arguments. Its failure goes to the log first and then to fatal_startup.
    host.run([args] {
        if (const auto done = setup(lib::app(), args); !done) {
            logs::error("запуск не завершился: " + done.error());
            lib::fatal_startup("Velmora не запустилась: " + done.error());
        }
    });
    std::exit(0);
}

}  // namespace app
