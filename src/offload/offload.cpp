/*
 * Starts each piece of work on its own detached thread; work must catch its own exceptions, or
 * std::terminate ends the process.
 */
#include "offload/offload.h"

#include <system_error>
#include <thread>

namespace offload {

bool spawn_blocking(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::string body_failed(const std::string& description) {
    logs::warn("фоновая работа команды оборвалась: " + description);
    return kInternalError;
}

}  // namespace offload
