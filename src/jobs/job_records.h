#pragma once
// How a file job is named (its key and its shown name), when two job paths
// are the same file, and the queue as the pages list it.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "jobs/app_state.h"

namespace jobs {

// The path's text as it is; byte runs that are not UTF-8 become U+FFFD.
std::string job_key(const std::filesystem::path& path);

// The path's last component (a trailing separator does not count), or "файл"
// when there is none, it is "..", or it is not valid text.
std::string job_name(const std::filesystem::path& path);

// Equal component by component (repeated separators, "." components and a
// trailing separator do not count; letter case does), or the same file on
// disk as the history's path rule sees it.
bool same_job_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Appends {key, name} per job, in the given order.
template <class It>
void queue_snapshot_items(It first, It last, nlohmann::json& out);

// True when the queued job's key differs from `key` byte for byte: cancel_job
// keeps those and drops the others.
bool path_key(std::string_view key, const std::filesystem::path& job_path);

// {active: null or {key, name}, pending: [{key, name}...], failed: the
// failures since start}; a running job already told to stop, or whose result
// is final, is not active.
nlohmann::json queue_snapshot(AppState& state);

// The shown names of the active job (as queue_snapshot sees it), then of the queued ones.
std::vector<std::string> names_in_work(AppState& state);

// Takes every queued job of `file` out ("queued"), or asks the running file
// job or web-link job of that key to stop ("active"), or "" when there is
// nothing to cancel.
std::string cancel_job(AppState& state, const std::string& file);

template <class It>
void queue_snapshot_items(It first, It last, nlohmann::json& out) {
    for (; first != last; ++first) out.push_back({{"key", job_key(first->path)}, {"name", job_name(first->path)}});
}

}  // namespace jobs
