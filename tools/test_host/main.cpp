// velmora_test_host: the shell core and the dispatcher behind stdin/stdout, with
// the process-wide states the commands expect. Tests give it a private HOME.
#include <csignal>
#include <iostream>
#include <memory>

#include "calls/calls.h"
#include "commands/app_state.h"
#include "hotkeys/hotkey_state.h"
#include "lib/state_store.h"
#include "shell/stdio_host.h"
#include "ui_close/coordinator.h"
#include "updater/pending_update.h"

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);
    lib::states().manage(std::make_shared<commands::AppState>());
    lib::states().manage(std::make_shared<ui_close::Coordinator>());
    lib::states().manage(std::make_shared<updater::PendingUpdate>());
    lib::states().manage(std::make_shared<hotkeys::HotkeyState>());
    lib::states().manage(std::make_shared<calls::Calls>());
    shell::run_stdio_host(std::cin, std::cout);
    return 0;
}
