#pragma once
// What runs before the program may end: a frozen compression thawed, exports
// cancelled, a dictation finished, a call recording stopped and written.
#include <chrono>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "lib/app.h"
#include "video_export/queue.h"

namespace app {

inline constexpr std::chrono::seconds kExportStopTime{15};
inline constexpr std::chrono::seconds kDictationFinishTime{30};
inline constexpr std::chrono::seconds kCallFilesTime{120};
inline constexpr std::chrono::milliseconds kExitPoll{50};

// A background feature keeps the program in the tray when the main window closes.
bool keeps_running_in_tray();
// The four exit tasks in order; each wait is bounded, nothing is reported.
void run_exit_tasks(lib::App& app);

// The exit tasks, then the run loop is asked to exit with code 0 (or, when the
// loop is gone, the process ends with 0).
void exit_after_tasks(lib::App& app);

// Starts the (unnamed) exit thread running exit_after_tasks.
void start_exit_thread(lib::App& app);

// Once the display is lost the program cannot go on: the loss is logged, the
// exit tasks run (what they would show is dropped) and the process ends.
// Call after the window shell has opened the display.
void exit_when_display_lost(lib::App& app);
// The most the exit tasks wait, all together.
inline constexpr std::chrono::seconds kExitTasksTime = kExportStopTime + kDictationFinishTime + kCallFilesTime;
// The most the exit tasks take, with room for the finish after them.
inline constexpr std::chrono::seconds kDisplayLossExitTime = kExitTasksTime + std::chrono::seconds(15);

// From now on SIGTERM, SIGHUP or SIGINT (the session ends, the terminal
// closes) take the quit's road without asking the page: one log line names
// the signal, the exit tasks run, then the exit event ends the process. The
// process ends by session_end_bound() whatever hangs (a second more for the
// log's last line); a second signal ends it at once.
void exit_when_session_ends(lib::App& app);
// The most the road of a session's end takes: kSessionEndQuietTime, plus the
// wait of each exit task that has work at the moment, at most kSessionEndLimit.
std::chrono::seconds session_end_bound();
inline constexpr std::chrono::seconds kSessionEndQuietTime{8};
// Well inside the 90 s a session manager waits before it kills.
inline constexpr std::chrono::seconds kSessionEndLimit{60};
// At a session's end a recording only closes its files (the next start mixes
// and transcribes it): a screen and a camera capture each get their 3 s to
// catch up and 10 s to finish their file, side by side.
inline constexpr std::chrono::seconds kCallCloseTime{20};
// A recording already stopped and being finished when the session ends gets
// this long to end its finish, once its files are whole; what is left then
// is the next start's.
inline constexpr std::chrono::seconds kSessionEndFinishTime{2};

// The road of a session's end: a recording's entry says the session's end
// closed it, the file jobs are kept for the next start and a recording is
// told to close its files before anything else waits, then
// the exit tasks; the recording's files get kCallCloseTime from that moment,
// and a finish under way kSessionEndFinishTime once they are whole.
// All that waits: at most kExportStopTime + kDictationFinishTime.
void run_session_end_tasks(lib::App& app);

// The "cancelled" status of a queued export with the reason "Выход из программы.".
nlohmann::json export_cancel_payload(video_export::QueuedExport job);

}  // namespace app
