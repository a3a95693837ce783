/*
 * Remembers the main window's save answers as a set of normalised paths, shared under one mutex.
 */
#include "shell/save_answers.h"

#include <mutex>
#include <set>

namespace shell {
namespace {

std::mutex lock;
std::set<std::filesystem::path>& answers() {
    static std::set<std::filesystem::path> paths;
    return paths;
}

}  // namespace

void remember_save_answer(std::string_view label, const nlohmann::json& chosen) {
    if (label != "main" || !chosen.is_string()) return;
    std::lock_guard guard(lock);
    // Both functions normalise by text alone, without reading the disk, so /v/x/../a.mp4 matches
    // /v/a.mp4.
    answers().insert(std::filesystem::path(chosen.get<std::string>()).lexically_normal());
}

bool is_save_answer(const std::filesystem::path& path) {
    std::lock_guard guard(lock);
    return answers().contains(path.lexically_normal());
}

}  // namespace shell
