#include "lib/entry.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "calls/calls.h"
#include "commands/app_state.h"
#include "dictation/dictation.h"
#include "hotkeys/hotkey_state.h"
#include "lib/fatal.h"
#include "lib/launch_args.h"
#include "lib/setup.h"
#include "lib/startup_env.h"
#include "lib/state_store.h"
#include "live_asr/live_engine.h"
#include "storage/paths.h"
#include "ui_close/coordinator.h"
#include "updater/pending_update.h"
#include "vst_host/host_main.h"

namespace lib {
namespace {

void register_states() {
    auto app = std::make_shared<commands::AppState>();
    speakers::load_db(paths::data_dir(), app->voices);
    states().manage(app);
    states().manage(std::make_shared<ui_close::Coordinator>());
    states().manage(std::make_shared<updater::PendingUpdate>());
    states().manage(std::make_shared<hotkeys::HotkeyState>());

    auto live = std::make_shared<live_asr::LiveEngine>();
    try {
        live_asr::start(*live).detach();
    } catch (const std::system_error& e) {
        fatal_startup(std::string("поток живого ASR: ") + e.what());
    }
    auto dictation = std::make_shared<dictation::Dictation>();
    dictation->live = live;
    states().manage(dictation);
    states().manage(std::make_shared<calls::Calls>());
}

}  // namespace

void run(int argc, char** argv) {
    // A dead reader of a pipe (a filter stage, ffmpeg) must not kill the program.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv, argv + argc);
    if (is_vst_host_launch(args)) std::exit(vst_host::host_main({args.begin() + 2, args.end()}));

    if (!prepare_startup_env()) fatal_startup("не удалось записать переменные окружения для ONNX Runtime");
    set_restart_args(restart_args(args));
    register_states();

    setup_logging_and_settings();
    // The window shell's event loop takes over from here once it exists; until
    // then the program has prepared its data folder, settings and log and ends.
    std::exit(0);
}

}  // namespace lib
