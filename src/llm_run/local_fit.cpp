/*
 * Estimates how much graphics memory the configured model needs and compares it with what is free
 * now. The built-in table of recommended models is tried first, and Ollama's own list is requested
 * only when the table has no match. No verdict is given when the model name is empty, a memory
 * figure is zero or no size can be found.
 */
#include "llm_run/local_fit.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "config/config.h"
#include "llm/request.h"
#include "llm_run/ai_config.h"
#include "ollama/catalog.h"

namespace llm_run {
namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kContextTokens = 8192;

// The names are compared in both argument orders, so a match in either direction counts. Context
// is capped at 8192 tokens: a row with 32768 is charged for 8192, one with 4096 for 4096.
std::optional<std::uint64_t> recommended_need(const std::string& model) {
    for (const auto& row : ollama::kRecommended)
        if (same_ollama_model(std::string(row.id), model) || same_ollama_model(model, std::string(row.id)))
            return std::min(row.context_tokens, kContextTokens) * row.per_context_token + row.base_memory;
    return std::nullopt;
}

// The size Ollama's list gives the model, 0 when it cannot tell.
std::uint64_t listed_size(const Json& settings, const std::string& model) {
    const std::string base = ollama_base_url(settings);
    auto request = llm::http_request(base, 3);
    request.timeout_per_step = false;
    request.url = ollama_native_url(base, "/api/tags");
    const auto answer = net::exchange(request);
    if (!answer || answer->status < 200 || answer->status > 299) return 0;
    // Parsing without exceptions turns a malformed body into a discarded value, which fails the
    // object test and ends as 0.
    const Json value = Json::parse(answer->body, nullptr, false);
    if (!value.is_object() || !value.contains("models") || !value["models"].is_array()) return 0;
    for (const auto& item : value["models"]) {
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) continue;
        if (!same_ollama_model(item["name"].get<std::string>(), model)) continue;
        if (item.contains("size") && item["size"].is_number_unsigned()) return item["size"].get<std::uint64_t>();
    }
    return 0;
}

}  // namespace

Json ai_local_fit(const platform::HardwareRoots& roots) {
    const Json settings = config::load();
    // Each key is checked before it is read because operator[] on a const Json must not be given a
    // missing key. The pointer refers into settings, which lives until the function returns.
    const Json* stored = settings.is_object() && settings.contains("ai") && settings["ai"].is_object() &&
                                         settings["ai"].contains("ollama") && settings["ai"]["ollama"].is_object() &&
                                         settings["ai"]["ollama"].contains("model")
                                 ? &settings["ai"]["ollama"]["model"]
                                 : nullptr;
    const std::string model = stored && stored->is_string() ? stored->get<std::string>() : std::string();
    const std::uint64_t total = ollama::gpu_memory(roots).vram;
    const std::uint64_t free = ollama::free_vram(roots);
    const Json unchecked = {{"checked", false}};
    if (model.empty() || free == 0 || total == 0) return unchecked;

    const auto known = recommended_need(model);
    std::uint64_t need = 0;
    if (known) {
        need = *known;
    } else {
        const std::uint64_t size = listed_size(settings, model);
        if (size == 0) return unchecked;
        // A listed size of 4,000,000,000 bytes gives a need of 5,000,000,000.
        need = saturated_u64(static_cast<double>(size) * 1.25);
    }
    // The margin affects the verdict but not the reported need: for a need of 5,000,000,000 the
    // limit is 5,250,000,000, so 5,100,000,000 free bytes do not fit although they exceed the need
    // shown.
    const std::uint64_t limit = saturated_u64(static_cast<double>(need) * 1.05);
    return {{"checked", true},
            {"model", model},
            {"known", known.has_value()},
            {"fits", free >= limit},
            {"need", need},
            {"need_label", ollama::format_size(need)},
            {"free", free},
            {"free_label", ollama::format_size(free)},
            {"total_label", ollama::format_size(total)}};
}

}  // namespace llm_run
