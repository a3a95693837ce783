#pragma once
// Installing the downloaded update when the close coordinator carries out an
// install request.
#include "lib/app.h"
#include "lib/result.h"

namespace updater {

// Runs the exit tasks, hides the tray icon and starts the downloaded update's
// installer, which ends the program. "обновление ещё не скачано" without one;
// when the installer fails the tray icon returns, the update is ready again
// and the error is logged and answered.
lib::Status install_downloaded(lib::App& app);

}  // namespace updater
