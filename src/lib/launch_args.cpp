/*
 * Reads launch arguments by position and keeps one process-wide list for a restart behind a mutex.
 * The setter stores the list as given, so filtering has to come first.
 */
#include "lib/launch_args.h"

#include <mutex>

namespace lib {

bool is_vst_host_launch(const std::vector<std::string>& args) { return args.size() >= 2 && args[1] == "--vst-host"; }

std::vector<std::string> restart_args(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0 && args[i] == "--autostart") continue;
        if (i > 0 && args[i] == "--ctx") {
            // The loop's own ++i takes the third step: with "--ctx" at 2, i becomes 4 and then 5.
            // A list that ends sooner just ends the loop.
            i += 2;
            continue;
        }
        out.push_back(args[i]);
    }
    return out;
}

namespace {
std::mutex g_record_lock;
std::vector<std::string> g_record;
}  // namespace

void set_restart_args(std::vector<std::string> args) {
    std::lock_guard lock(g_record_lock);
    g_record = std::move(args);
}

std::vector<std::string> restart_args_record() {
    std::lock_guard lock(g_record_lock);
    return g_record;
}

}  // namespace lib
