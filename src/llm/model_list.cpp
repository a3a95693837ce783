/*
 * Asks a server for its models and reduces the answer to a list of names. list_models sends one
 * request without retries, turns each kind of failure into an LlmError, and leaves the reading of
 * the JSON to names, which drops entries that cannot chat.
 */
#include "llm/model_list.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "llm/request.h"

namespace llm {
namespace {

using Json = nlohmann::json;

// A listing of a few hundred models with their descriptions stays well under it.
constexpr std::uint64_t kListCap = 2u << 20;

// A model is dropped only when it states its output kinds and "text" is not among them; a server
// that says nothing keeps its models.
bool answers_text(const Json& model) {
    const auto arch = model.find("architecture");
    if (arch == model.end() || !arch->is_object()) return true;
    const auto kinds = arch->find("output_modalities");
    if (kinds == arch->end() || !kinds->is_array()) return true;
    return std::find(kinds->begin(), kinds->end(), Json("text")) != kinds->end();
}

// An absent or empty list counts as yes. One that names only "/v1/embeddings" rules the model out.
bool answers_chat(const Json& model) {
    const auto endpoints = model.find("endpoints");
    if (endpoints == model.end() || !endpoints->is_array() || endpoints->empty()) return true;
    return std::any_of(endpoints->begin(), endpoints->end(), [](const Json& e) {
        return e.is_string() && e.get<std::string>().ends_with("/chat/completions");
    });
}

std::vector<std::string> names(const Json& value, bool is_ollama) {
    std::vector<std::string> out;
    const char* list = is_ollama ? "models" : "data";
    // The checks must come first: reading a missing member of a constant JSON object with [] is
    // undefined.
    if (!value.is_object() || !value.contains(list) || !value[list].is_array()) return out;
    for (const auto& item : value[list]) {
        if (!item.is_object()) continue;
        const auto id = item.find(is_ollama ? "name" : "id");
        if (id == item.end() || !id->is_string()) continue;
        if (!is_ollama && !(answers_text(item) && answers_chat(item))) continue;
        out.push_back(id->get<std::string>());
    }
    return out;
}

}  // namespace

lib::Result<std::vector<std::string>, LlmError> list_models(const LlmEndpoint& endpoint) {
    net::Request request = whole_answer_request(endpoint.base_url, 20, kListCap);
    request.url = endpoint.is_ollama ? strip_v1(endpoint.base_url) + "/api/tags" : endpoint.base_url + "/models";
    add_key(request, endpoint);
    auto response = net::exchange(request);
    if (!response) return lib::fail(explain_connect_failure(endpoint, response.error()));
    // The status comes before the size check, so a long error page is still reported by its
    // status.
    if (response->status < 200 || response->status > 299)
        return lib::fail(classify_http_error(response->status, response->body));
    // Must precede parsing, since a body cut at the cap would be reported as unreadable.
    if (auto too_long = oversized(request, *response)) return lib::fail(std::move(*too_long));
    const Json value = Json::parse(response->body, nullptr, false);
    if (value.is_discarded()) return lib::fail(LlmError::other("Сервер ответил не тем, что мы умеем читать"));
    auto out = names(value, endpoint.is_ollama);
    // unique drops only neighbours that are equal, so the sort has to come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace llm
