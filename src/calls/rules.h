#pragma once
// What the detector does for each call program: the `calls` rules of the
// settings, read afresh on every use, and the normal form of program names.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "lib/result.h"

namespace calls {

enum class CallRule : std::uint8_t { Ask, Audio, Video, Off };
enum class CallTrigger : std::uint8_t { Ask, Auto, Manual, Allowlist };

std::string_view rule_name(CallRule rule);
std::string_view trigger_name(CallTrigger trigger);
// Only the exact lower-case names.
std::optional<CallRule> parse_rule(std::string_view name);

struct CallApp {
    std::string exe;  // normal form
    std::string name;
    CallRule rule = CallRule::Off;
};

// Trimmed, fully lower-cased, ".exe" appended unless already there; "" stays "".
std::string normalize_exe(std::string_view name);

bool is_known_call_exe(std::string_view name);
std::set<std::string> known_call_exes();

std::map<std::string, bool> apps_from_config(const config::Config& settings);
std::set<std::string> removed_from_config(const config::Config& settings);
CallTrigger read_trigger(const config::Config& settings);
CallRule rule_for_exe(const config::Config& settings, std::string_view exe);
// The known programs, then those the user added, without the removed ones,
// sorted by display name.
std::vector<CallApp> rules_from_config(const config::Config& settings);
// Case-insensitive order of display names (lower-cased, then UTF-8 bytes).
bool compare_names(std::string_view a, std::string_view b);

// The end of the program's snooze when it lies after `now_sec` (Unix seconds).
std::optional<std::int64_t> snoozed_until(const config::Config& settings, std::string_view exe, std::int64_t now_sec);
// A snooze value counts only as an integer that fits a signed 64-bit value.
std::optional<std::int64_t> snooze_value(const nlohmann::json& value);

// Names from a page: at most 64 of at most 260 characters, normalised, empty
// ones dropped; "слишком много программ" / "не указана программа".
lib::Result<std::vector<std::string>> normalize_exe_list(const std::vector<std::string>& names);
// Stores `rule` for each (normalised) program: rule and switch set, snooze and
// removal taken back.
void save_rules(config::Config& settings, const std::vector<std::string>& exes, CallRule rule);
// Takes the programs off the list: rule "off", switched off, remembered as removed.
void remove_apps(config::Config& settings, const std::vector<std::string>& exes);

}  // namespace calls
