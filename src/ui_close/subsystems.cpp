/*
 * Keeps one process-wide set of callbacks and forwards each question to it; where a callback was
 * not given the answer is false, an empty list, an error or simply no action.
 */
#include "ui_close/subsystems.h"

namespace ui_close {
namespace {

// No lock guards the set, so install has to finish before other threads start asking.
Subsystems& installed_subsystems() {
    static Subsystems subsystems;
    return subsystems;
}

}  // namespace

void install(Subsystems subsystems) { installed_subsystems() = std::move(subsystems); }

bool export_in_work() {
    const auto& ask = installed_subsystems().export_in_work;
    return ask && ask();
}

std::vector<std::string> files_in_work() {
    const auto& ask = installed_subsystems().files_in_work;
    return ask ? ask() : std::vector<std::string>{};
}

lib::Status install_update(lib::App& app) {
    const auto& install = installed_subsystems().install_update;
    return install ? install(app) : lib::fail("обновление ещё не скачано");
}

void stop_level_meters() {
    if (const auto& stop = installed_subsystems().stop_level_meters) stop();
}

bool watching_folder() {
    const auto& ask = installed_subsystems().watching_folder;
    return ask && ask();
}

}  // namespace ui_close
