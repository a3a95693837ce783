/*
 * Turns the "calls" object of the settings into a recording rule for each program, and writes
 * edits back into the same object. Reading goes through member(), so a missing or mistyped part
 * yields a default instead of an exception; writing goes through object_member(), which puts an
 * empty object in place of a mistyped one. For one program the removal list decides first, then an
 * explicit rule, then the on/off switch together with the trigger. Nothing is cached and nothing
 * is locked here, so a caller that edits must guard the span from load to save itself.
 */
#include "calls/rules.h"

#include <algorithm>
#include <array>
#include <limits>

#include "apps/display_name.h"
#include "lib/text.h"

namespace calls {

namespace {

// Indexed by the numeric value of CallRule, and parse_rule() casts the index back, so the order
// must follow the enum. These strings are also what the settings store: rename one and stored
// rules that use it read as Ask.
constexpr std::array<std::string_view, 4> kRuleNames{"ask", "audio", "video", "off"};
// Ordered like CallTrigger. "ask" must stay at index 0, because read_trigger() searches from 1 and
// falls back to Ask.
constexpr std::array<std::string_view, 4> kTriggerNames{"ask", "auto", "manual", "allowlist"};

// The pointer leads into `settings` and lasts only as long as that object is alive and unchanged.
// A stored JSON null comes back as a non-null pointer, so callers still check the type.
const nlohmann::json* member(const config::Config& settings, std::string_view key) {
    if (!settings.is_object()) return nullptr;
    const auto calls = settings.find("calls");
    if (calls == settings.end() || !calls->is_object()) return nullptr;
    const auto found = calls->find(std::string(key));
    return found == calls->end() ? nullptr : &*found;
}

nlohmann::json& object_member(nlohmann::json& parent, const char* key) {
    // operator[] inserts null for a missing key, which then becomes an empty object like any other
    // non-object value. `parent` must already be an object, which is why calls_object() repairs
    // the root first.
    auto& child = parent[key];
    if (!child.is_object()) child = nlohmann::json::object();
    return child;
}

nlohmann::json& calls_object(config::Config& settings) {
    if (!settings.is_object()) settings = nlohmann::json::object();
    return object_member(settings, "calls");
}

}  // namespace

std::string_view rule_name(CallRule rule) { return kRuleNames[static_cast<std::size_t>(rule)]; }

std::string_view trigger_name(CallTrigger trigger) { return kTriggerNames[static_cast<std::size_t>(trigger)]; }

std::optional<CallRule> parse_rule(std::string_view name) {
    for (std::size_t i = 0; i < kRuleNames.size(); ++i)
        if (kRuleNames[i] == name) return static_cast<CallRule>(i);
    return std::nullopt;
}

std::string normalize_exe(std::string_view name) {
    // Lower-casing comes before the suffix test: " Zoom " gives "zoom.exe", and "ZOOM.EXE" gives
    // "zoom.exe" without a second suffix.
    std::string out = text::lower(text::trim(name));
    if (!out.empty() && !out.ends_with(".exe")) out += ".exe";
    return out;
}

bool is_known_call_exe(std::string_view name) {
    const std::string lowered = text::lower(name);
    return std::ranges::any_of(apps::KNOWN_CALL_APPS, [&](const auto& row) { return row.exe == lowered; });
}

std::set<std::string> known_call_exes() {
    std::set<std::string> out;
    for (const auto& row : apps::KNOWN_CALL_APPS) out.emplace(row.exe);
    return out;
}

std::map<std::string, bool> apps_from_config(const config::Config& settings) {
    std::map<std::string, bool> out;
    const auto* apps = member(settings, "apps");
    if (!apps || !apps->is_object()) return out;
    // Two keys may share a normal form. Items come in byte order and the later one wins, so
    // "zoom.exe" overrides "Zoom.exe".
    for (const auto& [key, value] : apps->items())
        if (value.is_boolean()) out[normalize_exe(key)] = value.get<bool>();
    return out;
}

std::set<std::string> removed_from_config(const config::Config& settings) {
    std::set<std::string> out;
    const auto* removed = member(settings, "removed");
    if (!removed || !removed->is_array()) return out;
    for (const auto& item : *removed)
        if (item.is_string()) out.insert(normalize_exe(item.get<std::string>()));
    return out;
}

CallTrigger read_trigger(const config::Config& settings) {
    const auto* trigger = member(settings, "trigger");
    if (!trigger || !trigger->is_string()) return CallTrigger::Ask;
    const auto& name = trigger->get_ref<const std::string&>();
    for (std::size_t i = 1; i < kTriggerNames.size(); ++i)
        if (kTriggerNames[i] == name) return static_cast<CallTrigger>(i);
    return CallTrigger::Ask;
}

CallRule rule_for_exe(const config::Config& settings, std::string_view exe) {
    const std::string key = normalize_exe(exe);
    // Checked before the rules, so a removed program stays off even with "audio" stored for it.
    if (removed_from_config(settings).contains(key)) return CallRule::Off;
    if (const auto* rules = member(settings, "rules"); rules && rules->is_object()) {
        const auto found = rules->find(key);
        if (found != rules->end()) {
            // An entry that exists settles the answer even if unreadable: 5 or "loud" gives Ask
            // and never falls through to the switch below.
            const auto rule = found->is_string() ? parse_rule(found->get_ref<const std::string&>()) : std::nullopt;
            return rule.value_or(CallRule::Ask);
        }
    }
    const auto apps = apps_from_config(settings);
    const auto on = apps.find(key);
    // A program absent from "apps" counts as switched off, so with empty settings the known
    // programs are listed as Off.
    if (on == apps.end() || !on->second) return CallRule::Off;
    // Reached only by a switched-on program without a rule of its own. No trigger yields Video;
    // that takes an explicit rule.
    switch (read_trigger(settings)) {
        case CallTrigger::Auto:
            return CallRule::Audio;
        case CallTrigger::Manual:
            return CallRule::Off;
        case CallTrigger::Allowlist: {
            const auto* allowlist = member(settings, "allowlist");
            if (!allowlist || !allowlist->is_array()) return CallRule::Ask;
            const bool listed = std::ranges::any_of(*allowlist, [&](const nlohmann::json& item) {
                return item.is_string() && text::lower(item.get_ref<const std::string&>()) == key;
            });
            return listed ? CallRule::Audio : CallRule::Ask;
        }
        case CallTrigger::Ask:
            break;
    }
    return CallRule::Ask;
}

bool compare_names(std::string_view a, std::string_view b) { return text::lower(a) < text::lower(b); }

std::vector<CallApp> rules_from_config(const config::Config& settings) {
    std::vector<CallApp> list;
    std::set<std::string> seen;
    // The first source to add a program wins, so a known program keeps its name from the table.
    // Off is a placeholder until the rules are filled in below.
    const auto add = [&](const std::string& exe, std::string name) {
        if (seen.insert(exe).second) list.push_back({exe, std::move(name), CallRule::Off});
    };
    for (const auto& row : apps::KNOWN_CALL_APPS) add(std::string(row.exe), std::string(row.name));
    for (const auto& [exe, on] : apps_from_config(settings)) add(exe, apps::display_name(exe));
    if (const auto* rules = member(settings, "rules"); rules && rules->is_object())
        for (const auto& [key, value] : rules->items()) {
            const std::string exe = normalize_exe(key);
            add(exe, apps::display_name(exe));
        }
    const auto removed = removed_from_config(settings);
    // Has to follow all three sources, since remove_apps() leaves the program's entries in "rules"
    // and "apps".
    std::erase_if(list, [&](const CallApp& app) { return removed.contains(app.exe); });
    for (auto& app : list) app.rule = rule_for_exe(settings, app.exe);
    std::ranges::stable_sort(list, [](const CallApp& a, const CallApp& b) { return compare_names(a.name, b.name); });
    return list;
}

std::optional<std::int64_t> snooze_value(const nlohmann::json& value) {
    // Tested first because is_number_integer() is also true for unsigned values, and one above the
    // signed maximum would turn negative. 9223372036854775808 is therefore refused, as are
    // fractions.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> snoozed_until(const config::Config& settings, std::string_view exe, std::int64_t now_sec) {
    const auto* snooze = member(settings, "snooze");
    if (!snooze || !snooze->is_object()) return std::nullopt;
    const auto found = snooze->find(normalize_exe(exe));
    if (found == snooze->end()) return std::nullopt;
    const auto until = snooze_value(*found);
    // The end itself is no longer snoozed: with an end of 1000, 999 still answers 1000, while 1000
    // answers nothing.
    if (!until || *until <= now_sec) return std::nullopt;
    return until;
}

lib::Result<std::vector<std::string>> normalize_exe_list(const std::vector<std::string>& names) {
    constexpr std::size_t kMaxNames = 64, kMaxChars = 260;
    if (names.size() > kMaxNames) return lib::fail("слишком много программ");
    // Length is counted in code points, not bytes, so Cyrillic names get the same 260 characters
    // as Latin ones. Both limits apply to the raw names, blanks included.
    if (std::ranges::any_of(names, [](const std::string& n) { return text::codepoint_count(n) > kMaxChars; }))
        return lib::fail("слишком много программ");
    std::vector<std::string> out;
    for (const auto& name : names)
        if (auto exe = normalize_exe(name); !exe.empty()) out.push_back(std::move(exe));
    if (out.empty()) return lib::fail("не указана программа");
    return out;
}

void save_rules(config::Config& settings, const std::vector<std::string>& exes, CallRule rule) {
    auto& calls = calls_object(settings);
    // `rules` stays valid while "apps" is added next to it, because a JSON object is a std::map
    // whose elements do not move on insertion.
    auto& rules = object_member(calls, "rules");
    auto& apps = object_member(calls, "apps");
    for (const auto& exe : exes) {
        if (auto snooze = calls.find("snooze"); snooze != calls.end() && snooze->is_object()) snooze->erase(exe);
        rules[exe] = std::string(rule_name(rule));
        apps[exe] = rule != CallRule::Off;
        // rule_for_exe() looks at removals first, so a leftover entry would override the rule just
        // saved. Entries are compared in normal form, which makes a stored "Zoom" match
        // "zoom.exe"; erase() hands back the next valid iterator.
        if (auto removed = calls.find("removed"); removed != calls.end() && removed->is_array()) {
            auto& items = *removed;
            for (auto it = items.begin(); it != items.end();)
                it = it->is_string() && normalize_exe(it->get_ref<const std::string&>()) == exe ? items.erase(it)
                                                                                                : it + 1;
        }
    }
}

void remove_apps(config::Config& settings, const std::vector<std::string>& exes) {
    auto& calls = calls_object(settings);
    auto& rules = object_member(calls, "rules");
    auto& apps = object_member(calls, "apps");
    auto& removed = calls["removed"];
    if (!removed.is_array()) removed = nlohmann::json::array();
    for (const auto& exe : exes) {
        rules[exe] = "off";
        apps[exe] = false;
        // Keeps a program from being listed twice when it is removed again or repeated in `exes`.
        if (std::ranges::find(removed, nlohmann::json(exe)) == removed.end()) removed.push_back(exe);
    }
}

}  // namespace calls
