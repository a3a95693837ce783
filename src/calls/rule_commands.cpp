/*
 * Edits the call rules kept in the settings and answers each successful edit with a status built
 * from settings loaded after the save. Arguments are checked before config::update, so a bad rule
 * or program list changes nothing. Turning a path into a program id touches no settings.
 */
#include "calls/rule_commands.h"

#include <chrono>
#include <ctime>
#include <filesystem>

#include "lib/excerpt.h"
#include "calls/call_detect.h"
#include "calls/rules.h"
#include "calls/status.h"
#include "config/config.h"
#include "lib/text.h"
#include "screenrec/start.h"

namespace calls {

namespace {

lib::Result<nlohmann::json> edit_then_status(Calls& calls, const std::function<void(config::Config&)>& change) {
    if (const auto saved = config::update(change); !saved) return lib::fail(saved.error());
    return status(calls);
}

}  // namespace

nlohmann::json status(Calls& calls) {
    return status_json(calls, config::load(), screenrec::countdown_payload(),
                       {std::chrono::steady_clock::now(), static_cast<std::int64_t>(std::time(nullptr))});
}

lib::Result<nlohmann::json> set_call_rule(Calls& calls, const std::vector<std::string>& exes, const std::string& rule) {
    // The rule is checked first, so when both arguments are bad the error names the rule.
    const auto parsed = parse_rule(rule);
    if (!parsed) return lib::fail("неизвестное правило: " + text::excerpt(rule));
    const auto names = normalize_exe_list(exes);
    if (!names) return lib::fail(names.error());
    return edit_then_status(calls, [&](config::Config& settings) { save_rules(settings, *names, *parsed); });
}

lib::Result<nlohmann::json> remove_call_app(Calls& calls, const std::vector<std::string>& exes) {
    const auto names = normalize_exe_list(exes);
    if (!names) return lib::fail(names.error());
    return edit_then_status(calls, [&](config::Config& settings) { remove_apps(settings, *names); });
}

lib::Result<std::string> call_app_id_for_path(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    // Invalid bytes become U+FFFD, as a file name shown to the user would.
    const std::string valid = text::make_valid(name);
    // A path ending in a separator, such as C:/Apps/, has an empty filename and fails here, as
    // does a blank name. Trimming serves this test only: exe_key gets the untrimmed name.
    if (text::trim(valid).empty()) return lib::fail("не разобрал имя программы");
    return call_detect::exe_key(valid);
}

}  // namespace calls
