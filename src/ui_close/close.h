#pragma once
// The close handshake with the main window's page: a close request is
// announced as "ui:close-requested", the page answers (ready, busy, cancel),
// and a watchdog carries the request out when the page stays silent.
#include <chrono>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "lib/result.h"
#include "ui_close/coordinator.h"

namespace ui_close {

// Time the page has to answer a request, and again after each busy signal.
inline constexpr std::chrono::seconds kAnswerTime{5};

// The process's coordinator (registered at start-up).
Coordinator& coordinator();

// Closing the main window (mode 0), quit (1) or installing the update (2).
// Without a main window the close is carried out at once on a thread of its own.
void request_main_close(lib::App& app, Mode mode);

// The restart: the exit tasks that quitting runs, then the shell's restart
// request, which its event-loop thread carries out (the program started again
// and this process ended). When the run loop is gone nothing further happens.
void restart_thread(lib::App& app);
// Runs restart_thread on a thread of its own: the exit tasks may wait for a recording.
void start_restart(lib::App& app);

// Body of the watchdog thread of one announced request.
void watchdog(lib::App& app, std::uint64_t request_id);

// Body of a close thread: the close, its error logged.
void close_thread(lib::App& app, Mode mode);

// Carries a taken request out. Never on the event-loop thread.
lib::Status finish_close(lib::App& app, Mode mode);

// The page's answers.
lib::Status page_ready(lib::App& app, std::uint64_t request_id);
bool page_busy(lib::App& app, std::uint64_t request_id);
void page_cancel(std::uint64_t request_id);
// The pending request as the page is told of it ("ui:close-requested"), or null.
nlohmann::json page_pending();

}  // namespace ui_close
