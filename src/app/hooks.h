#pragma once
// Hands the rooms below the top the main window, the tray and the exit.
namespace app {

// Fills lib::app_hooks(); call once at start-up before any window or worker exists.
void install_hooks();

}  // namespace app
