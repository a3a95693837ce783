#pragma once
// Plug-in editors opened from the pages: one "edit" host child per filter,
// followed by its own thread, its states reported as "vst:edit" events.
#include <chrono>
#include <string>

#include "lib/result.h"

namespace vst_host {

struct EditRequest {
    std::string key;
    std::string track;
    std::string id;
    std::string path;
    std::string cid;
    std::string name;
};

// Starts an editor run, or does nothing when one runs on the same state file.
lib::Status open_editor(const EditRequest& request);
// Sends every running editor "close" and ends its input.
void close_all_editors();

// Tests: how long a host may take to show its window (30 s otherwise).
void set_editor_open_limit_for_tests(std::chrono::milliseconds limit);

// "Микрофон", "Звук компьютера" or "Звук ролика".
std::string track_label(const std::string& track);

}  // namespace vst_host
