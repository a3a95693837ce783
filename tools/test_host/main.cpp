// velmora_test_host: the shell core and the dispatcher behind stdin/stdout, with
// the process-wide states the commands expect. Tests give it a private HOME.
// With VELMORA_TEST_MODELS naming a folder laid out like the program's own
// (resources/ with the preprocessors, models/diarization/), jobs run on the
// generated models found there; only this host reads the variable.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "calls/calls.h"
#include "commands/app_state.h"
#include "hotkeys/hotkey_state.h"
#include "lib/state_store.h"
#include "platform/process.h"
#include "storage/paths.h"
#include "store/speakers_db.h"
#include "shell/stdio_host.h"
#include "ui_close/coordinator.h"
#include "updater/pending_update.h"

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);
    if (const char* models = std::getenv("VELMORA_TEST_MODELS"); models && *models)
        platform::set_executable_path_for_tests(std::filesystem::path(models) / "velmora");
    auto app = std::make_shared<commands::AppState>();
    // The saved voices, as the program loads them at start.
    speakers::load_db(paths::data_dir(), app->voices);
    lib::states().manage(app);
    lib::states().manage(std::make_shared<ui_close::Coordinator>());
    lib::states().manage(std::make_shared<updater::PendingUpdate>());
    lib::states().manage(std::make_shared<hotkeys::HotkeyState>());
    lib::states().manage(std::make_shared<calls::Calls>());
    shell::run_stdio_host(std::cin, std::cout);
    return 0;
}
