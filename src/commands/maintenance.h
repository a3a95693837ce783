#pragma once
// The two maintenance commands' background work: fetching every missing
// processing component, and restarting the program after its exit tasks.
#include "lib/app.h"
#include "lib/result.h"

namespace commands {

inline constexpr const char* kDownloadBusy = "другая модель уже скачивается";

// The body of download_models' thread: fetches whatever of the recognition
// model, diarisation models, ffmpeg and yt-dlp is missing ("models:progress",
// "models:done"), then releases the components-busy flag, also when it throws.
void download_models_thread(lib::App& app);

// What the download_models handler does: takes the components-busy flag (false
// to true) and starts an unnamed thread running download_models_thread.
// kDownloadBusy while another component download holds the flag.
lib::Status start_download_models(lib::App& app);

// The body of restart_app's thread: the exit tasks that quitting runs, then the
// shell's restart request, which its event-loop thread carries out (the tray
// icon is hidden by the exit handling there, the program started again and this
// process ended). When the run loop is gone nothing further happens.
void restart_app_thread(lib::App& app);

// What the restart_app handler does: starts an unnamed thread running restart_app_thread.
void start_restart_app(lib::App& app);

}  // namespace commands
