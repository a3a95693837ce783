/*
 * Assembles the JSON status of calls and works out and stores the snoozes that hold a program back
 * until a given time. `status_json` picks the live or the idle fields under `active_lock` and
 * takes the saved card inside the same lock, so the three describe one moment; the settings are
 * added after the lock is released. For a snooze, `snooze_names` gives the keys and `snooze_end`
 * the deadline, and `store_snooze` writes both into the settings object, from which `known_apps`
 * later reports them.
 */
#include "calls/status.h"

#include <algorithm>

#include "apps/display_name.h"
#include "calls/rules.h"

namespace calls {

namespace {

using nlohmann::json;

json recording_fields(const ActiveRecording& rec, Instant now) {
    // The pauses and the note have a lock each, held just for the copy and never both at once.
    // `elapsed_sec` and `paused` come from the same copy, so they can't contradict each other.
    std::vector<PauseInterval> pauses;
    {
        std::lock_guard lock(rec.pauses->lock);
        pauses = rec.pauses->value;
    }
    json note = nullptr;
    {
        std::lock_guard lock(rec.note->lock);
        if (rec.note->value) note = {{"kind", rec.note->value->kind}, {"text", rec.note->value->text}};
    }
    // Cut down to whole seconds: 59.9 s of recording shows as 59.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(active_elapsed(pauses, rec.started, now));
    return {{"recording", true},
            {"elapsed_sec", elapsed.count()},
            {"paused", !pauses.empty() && !pauses.back().end},
            {"mic", rec.mic_on},
            {"app", rec.app},
            {"mode", target_name(rec.target.kind)},
            {"video_bytes", rec.video_bytes->load()},
            {"audio_fallback", rec.audio_fallback->load()},
            {"note", note}};
}

// Carries the same keys as `recording_fields`, so a reader finds each field in both states; a key
// added to one belongs in the other too.
json idle_fields(const std::optional<std::pair<std::string, std::string>>& detected) {
    return {{"recording", false},
            {"elapsed_sec", 0},
            {"paused", false},
            {"mic", true},
            {"app", detected ? detected->second : ""},
            {"mode", "audio"},
            {"video_bytes", 0},
            {"audio_fallback", false},
            {"note", nullptr}};
}

json saved_card(Calls& calls, Instant now) {
    std::lock_guard lock(calls.last_saved_lock);
    // A reference into shared state, good only while `last_saved_lock` is held; the returned
    // object holds its own values.
    const auto& saved = calls.last_saved;
    // The card lasts less than 60 s: at 59 s it is given, at exactly 60 s it is null. A save
    // stamped later than `now`, which the caller read before the locks were taken, still counts as
    // fresh.
    if (!saved || (now > saved->saved_at && now - saved->saved_at >= std::chrono::seconds(60))) return nullptr;
    // Three states: null when the notice has no video, true when it was made, false for any other
    // value.
    json video = nullptr;
    if (saved->video != SavedCallNotice::Video::None) video = saved->video == SavedCallNotice::Video::Made;
    return {{"app", saved->app},
            {"minutes", saved->minutes},
            {"seconds", saved->seconds},
            {"lines", saved->lines},
            {"video", video},
            {"call", saved->call},
            {"picture_seconds", saved->picture_seconds ? json(*saved->picture_seconds) : json(nullptr)},
            {"picture_short", saved->picture_short}};
}

// Programs whose rule is Off are listed too, with `on` false, so they can still be shown and
// switched.
json known_apps(const config::Config& settings, std::int64_t unix_now) {
    json rows = json::array();
    for (const auto& app : rules_from_config(settings)) {
        const auto until = snoozed_until(settings, app.exe, unix_now);
        rows.push_back({{"exe", app.exe},
                        {"title", app.name},
                        {"on", app.rule != CallRule::Off},
                        {"rule", rule_name(app.rule)},
                        {"snoozed_until", until ? json(*until) : json(nullptr)}});
    }
    return rows;
}

}  // namespace

std::chrono::steady_clock::duration active_elapsed(const std::vector<PauseInterval>& pauses, Instant started,
                                                   Instant now) {
    using Duration = std::chrono::steady_clock::duration;
    // Pauses are taken off the whole span. Started at 0 s, now 100 s, with pauses 10–30 and
    // 90–open: 100 − 20 − 10 = 70 s. A start later than `now` counts as zero.
    Duration total = now > started ? now - started : Duration::zero();
    for (const auto& pause : pauses) {
        const Instant end = pause.end.value_or(now);
        // A pause that ends at or before its start is skipped; subtracting its negative length
        // would add time.
        if (end > pause.start) total -= end - pause.start;
    }
    // Overlapping pauses are each subtracted in full, which can take the total below zero.
    return std::max(total, Duration::zero());
}

json status_json(Calls& calls, const config::Config& settings, const json& countdown, const StatusClock& clock) {
    json status;
    {
        // Keeps `calls.active` in place while its fields are read. `saved_card` takes
        // `last_saved_lock` inside this one, so code that needs both must take them in this order
        // or risk a deadlock.
        std::lock_guard slot(calls.active_lock);
        const auto detected = calls.current_status();
        status = calls.active ? recording_fields(*calls.active, clock.now) : idle_fields(detected);
        status["detected"] = detected.has_value();
        // A running recording hides the card of the previous one, even within its minute.
        status["save"] = calls.active ? json(nullptr) : saved_card(calls, clock.now);
    }
    const auto* indicator = config::find(settings, "calls.indicator");
    status["countdown"] = countdown;
    status["enabled"] = config::get_bool(settings, "calls.enabled", false);
    status["video_rules"] = true;
    status["trigger"] = trigger_name(read_trigger(settings));
    status["only_my_side"] = config::get_bool(settings, "calls.only_my_side", false);
    status["app_audio_only"] = config::get_bool(settings, "calls.app_audio_only", false);
    status["clean_mic"] = config::get_bool(settings, "calls.clean_mic", true);
    status["live_filters"] = config::get_bool(settings, "audio.live_filters", false);
    // A missing or non-string setting becomes "float"; a string is passed on as it stands.
    status["indicator"] = indicator && indicator->is_string() ? *indicator : json("float");
    status["known_apps"] = known_apps(settings, clock.unix_now);
    return status;
}

lib::Result<std::int64_t> snooze_end(std::string_view period, std::time_t now) {
    if (period == "hour") return static_cast<std::int64_t>(now) + 3600;
    if (period != "today") return lib::fail("неизвестный срок паузы");
    std::tm local{};
    if (!localtime_r(&now, &local)) return lib::fail("неизвестный срок паузы");
    std::tm midnight{};
    midnight.tm_year = local.tm_year;
    midnight.tm_mon = local.tm_mon;
    // May run past the month's end, which mktime normalises: on 31 January this is day 32, read as
    // 1 February.
    midnight.tm_mday = local.tm_mday + 1;
    midnight.tm_isdst = 1;  // of a repeated hour, the first (summer-time) instant
    // mktime rewrites the struct it is given, so each try gets its own copy and `midnight` stays
    // as asked for the second.
    std::tm asked = midnight;
    std::time_t summer = std::mktime(&asked);
    midnight.tm_isdst = 0;
    std::tm winter_tm = midnight;
    std::time_t winter = std::mktime(&winter_tm);
    // mktime normalises a time that does not exist into another hour: only a
    // result that reads back as 00:00 of that day counts.
    const auto is_midnight = [&](std::time_t t) {
        std::tm back{};
        // −1 is mktime's failure value, so it is ruled out before the time is read back.
        return t != -1 && localtime_r(&t, &back) && back.tm_hour == 0 && back.tm_min == 0 && back.tm_sec == 0;
    };
    const bool summer_ok = is_midnight(summer), winter_ok = is_midnight(winter);
    if (!summer_ok && !winter_ok) return lib::fail("неизвестный срок паузы");
    // When clocks go back from 01:00 to 00:00, midnight comes twice, 3600 s apart, and the snooze
    // ends at the first. If both tries found the same instant, the minimum changes nothing.
    if (summer_ok && winter_ok) return static_cast<std::int64_t>(std::min(summer, winter));
    return static_cast<std::int64_t>(summer_ok ? summer : winter);
}

std::vector<std::string> snooze_names(const std::pair<std::string, std::string>& detected) {
    // The detected program goes in first, so it is snoozed even when the table of known programs
    // doesn't hold it.
    std::vector<std::string> names{normalize_exe(detected.first)};
    for (const auto& row : apps::KNOWN_CALL_APPS) {
        if (row.name != detected.second) continue;
        std::string exe = normalize_exe(row.exe);
        if (std::ranges::find(names, exe) == names.end()) names.push_back(std::move(exe));
    }
    return names;
}

void store_snooze(config::Config& settings, const std::vector<std::string>& names, std::int64_t until,
                  std::int64_t now) {
    // A value of the wrong type at any of the three levels is replaced by an empty object, since
    // indexing a string or an array by key would throw. Only the object in memory changes; writing
    // it out is the caller's part.
    if (!settings.is_object()) settings = json::object();
    auto& calls = settings["calls"];
    if (!calls.is_object()) calls = json::object();
    auto& snooze = calls["snooze"];
    if (!snooze.is_object()) snooze = json::object();
    for (auto it = snooze.begin(); it != snooze.end();) {
        const auto value = snooze_value(*it);
        // `erase` returns the next element, so the loop header must not advance as well. A
        // deadline equal to `now` has expired: with `now` 1000, 1000 is dropped and 1001 stays.
        it = value && *value > now ? std::next(it) : snooze.erase(it);
    }
    // Overwrites a snooze the program already has, even one that would have ended later.
    for (const auto& exe : names) snooze[exe] = until;
}

}  // namespace calls
