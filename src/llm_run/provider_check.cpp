/*
 * Tries a provider's connection in widening steps and stops at the first that fails: resolve the
 * endpoint, start a local Ollama that is down, list the models, find the chosen one among them,
 * then send it a tiny chat. Listing the models shares the resolving step and the rule for blank
 * overrides, but starts no server. Both entry points load the settings on each call and keep
 * nothing between calls.
 */
#include "llm_run/provider_check.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "config/config.h"
#include "llm/model_list.h"
#include "llm/providers.h"
#include "llm_run/ai_requests.h"
#include "llm_run/request_once.h"
#include "ollama/server.h"

namespace llm_run {
namespace {

using Json = nlohmann::json;

// A blank override (white space and "/" only) counts as none.
std::optional<std::string> usable_override(const std::optional<std::string>& base_url) {
    if (!base_url || llm::trim_trailing_slashes(*base_url).empty()) return std::nullopt;
    // Handed on as it was typed; the trimmed form serves only the blank check.
    return base_url;
}

// Only a JSON boolean true at ai.think counts. A missing section, the string "true" or the number
// 1 all read as off, so get<bool> is never called on another type.
bool think_on(const Json& settings) {
    if (!settings.is_object() || !settings.contains("ai") || !settings["ai"].is_object()) return false;
    const Json& ai = settings["ai"];
    return ai.contains("think") && ai["think"].is_boolean() && ai["think"].get<bool>();
}

}  // namespace

lib::Result<std::string> ai_test(const std::string& provider, const std::optional<std::string>& base_url) {
    const Json settings = config::load();
    const auto endpoint = llm::resolve_endpoint(settings, provider, usable_override(base_url));
    if (!endpoint) return lib::fail(endpoint.error());
    if (endpoint->is_ollama && llm::is_local_url(endpoint->base_url) && !ollama::probe(endpoint->base_url))
        if (auto woke = ollama::launch(endpoint->base_url, nullptr); !woke) return lib::fail(woke.error().message);
    const auto models = llm::list_models(*endpoint);
    if (!models) return lib::fail(models.error().message);
    if (models->empty()) return lib::fail("Сервер ответил, но не назвал ни одной модели");
    // Having no model chosen is still a success, because the address has answered; the chat step
    // below needs a model and is left out.
    const auto model = pick_model(settings, provider, std::nullopt);
    if (!model)
        return "Адрес отвечает, моделей: " + std::to_string(models->size()) +
               ". Выберите модель — тогда проверим и ключ";
    if (std::find(models->begin(), models->end(), *model) == models->end())
        return lib::fail("Модели «" + *model + "» на этом сервере нет — выберите другую");
    const std::string works =
            endpoint->key ? "Ключ работает, модель «" + *model + "» отвечает" : "Модель «" + *model + "» отвечает";
    // A limit of one token keeps the probe short: only the fact of an answer matters, not its
    // content.
    const llm::ChatOptions options{1u, think_on(settings), false};
    const auto reply =
            request_in_thread(*endpoint, *model, {{"user", "1"}}, options, std::make_shared<std::atomic<bool>>(false));
    if (reply) return works;
    const auto& error = reply.error();
    // With one token to spend, a working model may return nothing but white space, which
    // complete() turns into an error. That counts as success here. The match is on the words of
    // complete()'s message, so the two texts must change together.
    if (error.kind == llm::LlmError::Kind::Other && error.message.find("пустой ответ") != std::string::npos)
        return works;
    return lib::fail(error.message);
}

lib::Result<std::vector<std::string>> ai_list_models(const std::string& provider,
                                                     const std::optional<std::string>& base_url) {
    const auto endpoint = llm::resolve_endpoint(config::load(), provider, usable_override(base_url));
    if (!endpoint) return lib::fail(endpoint.error());
    auto models = llm::list_models(*endpoint);
    if (!models) return lib::fail(models.error().message);
    return std::move(*models);
}

}  // namespace llm_run
