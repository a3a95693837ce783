/*
 * Builds one JSON snapshot of the AI settings for the pages, from the configuration on disk and
 * from live questions to Ollama. ai_config loads the settings once and hands that same copy to the
 * helpers, so its parts agree with each other. One probe of the Ollama address decides whether the
 * loaded models are asked for at all. Stored values of the wrong JSON type are mostly read as
 * absent, so a damaged setting gives a default instead of an exception.
 */
#include "llm_run/ai_config.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "config/config.h"
#include "lib/text.h"
#include "llm/key_store.h"
#include "llm/providers.h"
#include "llm/request.h"
#include "llm_run/prompts.h"
#include "ollama/locate.h"
#include "ollama/server.h"

namespace llm_run {
namespace {

using Json = nlohmann::json;

// Walks down one member per step and gives nullptr as soon as a step is missing or its parent is
// no object. The pointer leads into `settings`, which must outlive it. A member stored as JSON
// null is still found, so callers check the type themselves.
const Json* at_path(const Json& settings, std::initializer_list<const char*> path) {
    const Json* node = &settings;
    for (const char* step : path) {
        if (!node->is_object() || !node->contains(step)) return nullptr;
        node = &(*node)[step];
    }
    return node;
}

std::string string_at(const Json& settings, std::initializer_list<const char*> path) {
    const Json* value = at_path(settings, path);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A missing, negative, fractional or textual member counts as 0, which placement takes as "size
// unknown".
std::uint64_t unsigned_member(const Json& item, const char* name) {
    return item.contains(name) && item[name].is_number_unsigned() ? item[name].get<std::uint64_t>() : 0;
}

// Counts code points, not bytes, so a multi-byte character is not split: "abcdef" with 4 gives
// "cdef".
std::string last_chars(const std::string& key, std::size_t count) {
    const auto points = text::decode_utf8(key);
    if (!points || points->size() <= count) return key;
    return text::encode_utf8(std::u32string_view(points->data() + points->size() - count, count));
}

// The key is looked up by provider and address together, so the address is resolved first; without
// one the provider is shown as having no key.
Json key_status(const Json& settings, const llm::Provider& row) {
    const auto base = llm::provider_base_url(settings, row, std::nullopt);
    const auto key = base ? llm::load_key(settings, row.id, *base) : std::nullopt;
    const bool present = key && !key->empty();
    return {{"provider", row.id}, {"present", present}, {"tail", present ? last_chars(*key, 4) : ""}};
}

Json preset_of(const llm::Provider& row) {
    return {{"id", row.id},
            {"label", row.label},
            {"base_url", row.fixed_base_url},
            {"needs_key", row.needs_key},
            {"custom", row.fixed_base_url.empty() && row.id != "ollama"},
            {"local", row.local},
            {"default_base", row.local_default_url}};
}

// How much of the loaded model sits in video memory. Any doubt gives JSON null instead of a guess:
// no answer, an unexpected shape, a model that is not loaded. A total of 0 is refused too, as it
// would be the divisor below. With size 8000 and size_vram 6000, pct is 75.
Json placement(const std::string& base, const std::string& model) {
    const auto answer = ollama::read_status(ollama_native_url(base, ""), "/api/ps");
    if (!answer) return nullptr;
    const Json& value = *answer;
    if (!value.is_object() || !value.contains("models")) return nullptr;
    const auto loaded = ollama_loaded(value["models"], model);
    if (!loaded || loaded->first == 0) return nullptr;
    const double pct = std::round(static_cast<double>(loaded->second) * 100.0 / static_cast<double>(loaded->first));
    return {{"total", loaded->first}, {"vram", loaded->second}, {"pct", saturated_u64(pct)}};
}

}  // namespace

// The largest count has no exact double and rounds up to 2^64, so `>=` catches every value the
// cast could not hold. The value must be neither negative nor NaN; placement meets this with a
// quotient of counts whose divisor is not 0.
std::uint64_t saturated_u64(double value) {
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    return value >= static_cast<double>(most) ? most : static_cast<std::uint64_t>(value);
}

std::string ollama_base_url(const Json& settings) {
    const Json* stored = at_path(settings, {"ai", "ollama", "base_url"});
    // Trimming serves the blank test only; the stored text is returned with its spaces.
    if (stored && stored->is_string() && !text::trim(stored->get<std::string>()).empty())
        return stored->get<std::string>();
    return llm::kOllamaDefaultUrl;
}

std::string ollama_native_url(const std::string& base, const std::string& path) {
    // Slashes go first so that "/v1" stands at the end when it is stripped: "host/v1/" with
    // "/api/ps" becomes "host/api/ps".
    return llm::strip_v1(llm::trim_trailing_slashes(base)) + path;
}

// "llama3" matches "llama3:latest", while "llama3:8b" matches neither, since other tags are kept.
bool same_ollama_model(const std::string& a, const std::string& b) {
    const auto bare = [](std::string name) {
        while (name.ends_with(":latest")) name.resize(name.size() - 7);
        return name;
    };
    return a == b || bare(a) == bare(b);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> ollama_loaded(const Json& models, const std::string& model) {
    if (!models.is_array()) return std::nullopt;
    // The first entry with a matching name decides; entries without a string name are passed over.
    for (const auto& item : models) {
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) continue;
        if (!same_ollama_model(item["name"].get<std::string>(), model)) continue;
        return std::pair{unsigned_member(item, "size"), unsigned_member(item, "size_vram")};
    }
    return std::nullopt;
}

Json ai_config() {
    const Json settings = config::load();
    const std::string stored_provider = string_at(settings, {"ai", "provider"});
    // An unknown or missing provider falls back here, and the "picked" list below is looked up
    // under this resulting id, not the stored one.
    const std::string provider = llm::is_known_provider(stored_provider) ? stored_provider : "polza";
    const std::string base = ollama_base_url(settings);
    const bool reachable = ollama::probe(base);
    const std::string model = string_at(settings, {"ai", "ollama", "model"});

    Json keys = Json::array();
    Json presets = Json::array();
    for (const auto& row : llm::all_providers()) {
        presets.push_back(preset_of(row));
        // Ollama gets a preset but no key row.
        if (row.id != "ollama") keys.push_back(key_status(settings, row));
    }
    const Json* picked_by = at_path(settings, {"ai", "picked"});
    const Json* picked =
            picked_by && picked_by->is_object() && picked_by->contains(provider) ? &(*picked_by)[provider] : nullptr;
    const Json* think = at_path(settings, {"ai", "think"});
    const Json* overrides = at_path(settings, {"ai", "prompts"});
    return {{"enabled", config::get_f64(settings, "ai.enabled", 0.0) >= 0.5},
            {"provider", provider},
            {"base_url", string_at(settings, {"ai", "base_url"})},
            {"model", string_at(settings, {"ai", "model"})},
            {"keys", keys},
            {"picked", picked ? *picked : Json::array()},
            {"picked_by", picked_by ? *picked_by : Json::object()},
            {"ollama",
             {{"base_url", base},
              {"reachable", reachable},
              {"installed", reachable || ollama::locate().has_value()},
              {"model", model},
              {"placement", !model.empty() && reachable ? placement(base, model) : Json(nullptr)}}},
            {"presets", presets},
            {"think", think && think->is_boolean() && think->get<bool>()},
            {"prompts", load_prompts(settings)},
            {"prompt_overrides", overrides ? *overrides : Json::array()},
            {"hidden_prompts", hidden_presets(settings)},
            {"default_prompt", default_prompt_id(settings)}};
}

}  // namespace llm_run
