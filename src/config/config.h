#pragma once
// config.json: every setting of every subsystem in one JSON file under one
// non-recursive lock. One parsed copy is kept in memory and handed out while
// the file on disk keeps its time, size and inode; saves write through it.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace config {

using Config = nlohmann::json;

// Held by `load` while it reads the file, and by every writer from its read
// to its save; a `load` the kept copy answers does not take it, nor does one
// on a thread kept off the disk.
// Not recursive: code that holds it never calls `load`.
std::mutex& settings_lock();

std::filesystem::path config_path();

// The current settings. A file that cannot be read where it stands gives
// what it last said (nothing, at the start) for the rest of the run, told
// once in the log and on screen; every writer then fails.
Config load();

// Reads the settings, then marks the calling thread (the window's) as one
// that never reads the file: its loads answer from the kept copy, and a file
// changed since is read aside for the loads after.
void keep_reads_off_this_thread();

// Reads and parses a settings file; the caller holds settings_lock().
// Missing file (or a link to a file not there yet, in a folder that is):
// empty object. Not UTF-8, not JSON (any parse failure, nesting
// too deep) or not an object at the root: logged, copied to
// "<name>.json.broken", empty object. Other read errors: an error text that
// names the place (a link's target) and why, kept as the verdict of the run.
lib::Result<Config> read_or_quarantine(const std::filesystem::path& path);

// Number or boolean at a dotted key, else the default.
double get_f64(const Config& settings, std::string_view key, double def);
// On/off settings: true when the value is at least 0.5.
bool get_bool(const Config& settings, std::string_view key, bool def);
// A string at a dotted key, else nothing.
std::optional<std::string> get_str(const Config& settings, std::string_view key);
// The value at a dotted key, else nothing.
const nlohmann::json* find(const Config& settings, std::string_view key);

// Stores a value at a dotted key, creating (or replacing) objects on the way.
void set_path(Config& settings, std::string_view key, nlohmann::json value);

// Writes config.json atomically; the caller holds settings_lock().
lib::Status save(const Config& settings);

// The saved form: two-space indentation, sorted members, no final line break.
std::string serialize(const Config& settings);

// The value at the JSON pointer /integrations/notion, if any.
std::optional<nlohmann::json> notion_section(const Config& settings);

// The writer protocol in one call: lock, read, change, save.
lib::Status update(const std::function<void(Config&)>& change);

// A change the program makes on its own (the start's bookkeeping, the
// wizard's end): saved when it can be, and otherwise kept for this run, its
// failure told once in the log and on screen.
void update_for_run(const std::function<void(Config&)>& change);

// How many times a settings file was actually read from disk.
std::uint64_t disk_reads_for_tests();
// Returns once no read aside is under way (one may outlive the load that began it).
void wait_reads_aside_for_tests();

}  // namespace config
