/*
 * Reads and changes settings, converting between the numbers the pages show and the values stored
 * in the config. Three numeric settings have their own scaling, in cmd_get_settings one way and in
 * cmd_set_setting the other, so the two must be changed together. Other values go through
 * cmd_set_config_value, which refuses keys owned by other commands. The webhook address and the
 * Notion key go to sealed storage instead, and both are written under config::sealed_lock().
 */
#include "commands/settings_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/excerpt.h"
#include "jobs/app_state.h"
#include "commands/args.h"
#include "config/keys.h"
#include "jobs/idle_engines.h"
#include "config/config.h"
#include "lib/state_store.h"
#include "lib/text.h"
#include "models/catalog.h"
#include "sinks/notion.h"
#include "sinks/webhook.h"

namespace commands {
namespace {

constexpr const char* kNotFinite = "значение настройки должно быть конечным числом";
constexpr const char* kBadKey = "некорректный ключ настройки";
constexpr const char* kOwnKey = "ключ сохраняется отдельной командой";
constexpr const char* kBadNotionKey = "некорректный ключ Notion";
constexpr const char* kBadWebhookAddress = "адрес вебхука должен быть текстом";
constexpr const char* kWebhookAddressKey = "integrations.webhook.url";
constexpr std::size_t kNotionKeyMax = 8192;

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so those cases are
// settled before the cast. NaN gives 0, and 3e9 gives 2147483647.
std::int32_t saturate_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// The bounds are written as powers of two because the largest int64 has no exact double: it would
// round up to 9223372036854775808. Testing with >= against that value keeps it out of the cast.
std::int64_t saturate_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

// substr shortens the count when s is shorter than the prefix, so a short key simply compares
// unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A change to one of these keys makes cmd_set_config_value drop the idle engines.
bool is_model_key(std::string_view key) {
    return key == "model.device" || key == "model.asr_model" || key == "model.asr_quantization";
}

// The settings page writes the webhook address like any other value; it is
// stored sealed, exactly as given (an empty text removes it).
void store_webhook_address(CommandCall& call, const nlohmann::json& value) {
    if (!value.is_string()) return call.reply.reject(kBadWebhookAddress);
    // The lock is held until the answer is given. A value that is not text has been refused before
    // it is taken.
    std::lock_guard lock(config::sealed_lock());
    answer(call, config::store_sealed(sinks::kWebhookAddress, value.get<std::string>()));
}

}  // namespace

// Parent keys are listed too, because writing "ai" or "integrations" as a whole would replace the
// owned keys beneath it. A prefix ending in a dot matches children only, so "ai.keysets" is not
// owned. The token and webhook address prefixes have no dot and also catch longer names such as
// "integrations.notion.token2".
bool key_owned_elsewhere(std::string_view key) {
    // The hosted services' addresses are fixed: their keys are bound to them.
    return key == "ai" || key == "ai.keys" || starts_with(key, "ai.keys.") || key == "ai.polza" ||
           starts_with(key, "ai.polza.") || key == "ai.proxyapi" || starts_with(key, "ai.proxyapi.") ||
           key == "integrations" || key == "integrations.notion" || starts_with(key, "integrations.notion.token") ||
           key == "integrations.webhook" || starts_with(key, kWebhookAddressKey);
}

void cmd_get_settings(CommandCall&& call) {
    const auto settings = config::load();
    const double clarity = config::get_f64(settings, "diarization.fast_threshold", 0.3);
    const double match = config::get_f64(settings, "speakers.match_threshold", 0.75);
    const double speakers = config::get_f64(settings, "diarization.num_speakers", 0.0);
    // Clarity is the reverse of the stored threshold, in percent: the default 0.3 gives 70.
    const double shown = std::round((1.0 - clarity) * 100.0);
    nlohmann::ordered_json out;
    // The page sees 60 to 90 only, so a stored 0.05, which works out at 95, is shown as 90. NaN
    // skips the clamp and becomes 0 in saturate_i32.
    out["clarity"] = saturate_i32(std::isnan(shown) ? shown : std::clamp(shown, 60.0, 90.0));
    out["match_threshold"] = saturate_i32(std::round(match * 100.0));
    out["num_speakers"] = saturate_i32(std::trunc(speakers));
    call.reply.resolve_json_text(out.dump());
}

void cmd_set_setting(CommandCall&& call) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    const auto value = read_arg<double>(call, "value");
    if (!value) return call.reply.reject(value.error());
    const double v = *value;
    // NaN and infinities are turned away before any of the conversions below.
    if (!std::isfinite(v)) return call.reply.reject(kNotFinite);

    std::string path;
    nlohmann::json stored;
    if (*key == "clarity") {
        // This reverses the formula in cmd_get_settings and keeps the threshold within 0.05 to
        // 0.5: clarity 70 gives 0.3, and 100 gives 0, which is raised to 0.05. Rounding to two
        // decimals removes floating-point residue such as 0.30000000000000004.
        const double t = std::clamp(1.0 - v / 100.0, 0.05, 0.5);
        path = "diarization.fast_threshold";
        stored = std::round(t * 100.0) / 100.0;
    } else if (*key == "num_speakers") {
        // Negative counts become 0, fractions are cut and the top is 32: -1 is stored as 0, 2.9 as
        // 2 and 100 as 32.
        const std::int64_t n = saturate_i64(std::max(v, 0.0));
        path = "diarization.num_speakers";
        stored = std::min<std::int64_t>(n, 32);
    } else if (*key == "match_threshold") {
        path = "speakers.match_threshold";
        // A percentage is stored as a fraction, so 75 becomes 0.75.
        stored = v / 100.0;
    } else {
        return call.reply.reject("неизвестная настройка " + text::excerpt(*key));
    }
    // Loaded engines take no copy: every file job reads both diarisation values
    // afresh before it separates speakers, so the next job uses this one.
    answer(call, config::update([&](config::Config& settings) { config::set_path(settings, path, stored); }));
}

void cmd_set_config_value(CommandCall&& call) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    auto value = read_arg<nlohmann::json>(call, "value");
    if (!value) return call.reply.reject(value.error());
    if (!config::valid_key(*key)) return call.reply.reject(kBadKey);
    // This test must come before the next one: key_owned_elsewhere covers the webhook address as
    // well and would refuse it.
    if (*key == kWebhookAddressKey) return store_webhook_address(call, *value);
    if (key_owned_elsewhere(*key)) return call.reply.reject(kOwnKey);

    // The automatic device choice measures the current model again.
    std::optional<std::string> remeasure;
    if (*key == "model.device" && value->is_string() && value->get<std::string>() == "auto")
        remeasure = models::current_asr_model();

    const auto saved = config::update([&](config::Config& settings) {
        config::set_path(settings, *key, *value);
        // Only a switch to "auto" goes further. The current model's entry is then erased in the
        // same update that writes the device, and entries of other models stay. If auto_benchmarks
        // is absent or not an object, nothing is erased.
        if (!remeasure) return;
        auto& model = settings["model"];
        const auto benchmarks = model.find("auto_benchmarks");
        if (benchmarks != model.end() && benchmarks->is_object()) benchmarks->erase(*remeasure);
    });
    if (!saved) return call.reply.reject(saved.error());

    // This comes after the save has succeeded, so a failed write leaves the loaded engines alone.
    if (is_model_key(*key)) jobs::drop_idle_engines(lib::states().get<jobs::AppState>());
    call.reply.resolve(nullptr);
}

void cmd_set_notion_key(CommandCall&& call) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    // Trimming comes first, so blanks around a pasted key count neither towards the limit nor as
    // line breaks. A line break inside the key is still refused.
    const std::string token = text::trim(*key);
    if (token.size() > kNotionKeyMax || token.find_first_of("\r\n") != std::string::npos)
        return call.reply.reject(kBadNotionKey);
    std::lock_guard lock(config::sealed_lock());
    if (auto stored = config::store_sealed(sinks::kNotionToken, token); !stored)
        return call.reply.reject(stored.error());
    // The page learns whether a key is now stored: a blank input passes the checks, is stored as
    // empty text and is answered with false.
    call.reply.resolve(!token.empty());
}

}  // namespace commands
