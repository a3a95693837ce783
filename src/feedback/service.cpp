/*
 * Talks JSON over HTTP with the service and keeps the id that tells this installation apart. The
 * vote functions and the bug report upload all go through service_call(), which takes the address
 * from the settings on each call and turns every failure into one sentence. Requests made for this
 * installation first obtain device_id(), so they fail before any network traffic if a new id
 * cannot be saved.
 */
#include "feedback/service.h"

#include <algorithm>
#include <optional>
#include <random>

#include "config/config.h"
#include "lib/json_in.h"
#include "lib/text.h"
#include "net/http.h"

namespace feedback {
namespace {

constexpr auto kServiceTimeout = std::chrono::seconds(30);

// 32 digits of 4 bits make 128 random bits; 16 divides the generator's range evenly, so the
// remainder favours no digit. The result must satisfy is_device_id(), or device_id() would replace
// it on its next call.
std::string new_device_id() {
    std::random_device random;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 32; ++i) id += kHex[random() % 16];
    return id;
}

lib::Result<std::string> base_url() {
    const auto base = config::get_str(config::load(), "service.base_url");
    std::string url = base ? text::trim(*base) : std::string();
    while (!url.empty() && url.back() == '/') url.pop_back();
    // A missing, empty or differently written address ends here too. A bare scheme also fails,
    // since its slashes were stripped above; they are stripped because the paths added later begin
    // with one.
    if (!url.starts_with("https://") && !url.starts_with("http://")) return lib::fail(kNoServiceText);
    return url;
}

// Upper-case digits are refused. What passes needs no escaping in a query string.
bool is_id_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_device_id(const std::optional<std::string>& id) {
    return id && id->size() == 32 && std::all_of(id->begin(), id->end(), is_id_char);
}

}  // namespace

bool is_plan_key(const std::string& key) { return key == "hw" || key == "calls" || key == "dictate"; }

lib::Result<std::string> device_id() {
    // The usual case: a valid stored id is returned without writing the settings.
    if (const auto current = config::get_str(config::load(), "device_id"); is_device_id(current)) return *current;
    std::string id;
    const auto saved = config::update([&](config::Config& settings) {
        // Only an id of our own form goes into request addresses.
        const auto current = config::get_str(settings, "device_id");
        // Looks again, because the settings may have gained an id since the load above; a
        // malformed value is replaced.
        id = is_device_id(current) ? *current : new_device_id();
        config::set_path(settings, "device_id", id);
    });
    // An id that was not saved is not handed out, as the next call would make a different one.
    if (!saved) return lib::fail(saved.error());
    return id;
}

lib::Result<nlohmann::json> service_call(const std::string& method, const std::string& path,
                                         const std::optional<nlohmann::json>& body) {
    const auto base = base_url();
    if (!base) return lib::fail(base.error());
    net::Request request;
    request.method = method;
    request.url = *base + path;
    request.headers = {{"Accept", "application/json"}};
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        // Invalid UTF-8 becomes the replacement character; the default handler would throw, and a
        // log tail can start in the middle of a character.
        request.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    request.timeout = kServiceTimeout;
    request.user_agent = "Velmora/" VELMORA_VERSION;
    const auto response = net::send(request);
    if (!response) return lib::fail(response.error());
    // A redirect status that arrives here is a failure as well.
    if (response->status < 200 || response->status > 299)
        return lib::fail("сервис ответил " + net::status_text(response->status));
    // An empty text is not valid JSON, so it is answered before parsing. The two fetch functions
    // then refuse the null as not being an array, while set_plan_vote() accepts it.
    if (text::trim(response->body).empty()) return nlohmann::json(nullptr);
    auto parsed = lib::parse_json(response->body);
    if (!parsed) return lib::fail("сервис прислал непонятный ответ");
    return std::move(parsed).value();
}

lib::Result<nlohmann::json> fetch_plan_votes() {
    const auto answer = service_call("GET", "/plan-votes", std::nullopt);
    if (!answer) return lib::fail(answer.error());
    nlohmann::json rows = nlohmann::json::array();
    if (!answer->is_array()) return lib::fail("сервис прислал непонятный ответ");
    for (const auto& row : *answer) {
        if (!row.is_object()) continue;
        const auto key = row.find("plan_key");
        const auto votes = row.find("votes");
        // Skips a malformed row instead of failing the whole list: votes of 3 pass, "3" or 3.5 do
        // not. The end() tests must stand before the iterators are used.
        if (key == row.end() || !key->is_string() || votes == row.end() || !votes->is_number_integer()) continue;
        rows.push_back({{"plan_key", *key}, {"votes", *votes}});
    }
    return rows;
}

lib::Result<nlohmann::json> fetch_my_plan_votes() {
    const auto id = device_id();
    if (!id) return lib::fail(id.error());
    const auto answer = service_call("GET", "/plan-votes/mine?device_id=" + *id, std::nullopt);
    if (!answer) return lib::fail(answer.error());
    if (!answer->is_array()) return lib::fail("сервис прислал непонятный ответ");
    nlohmann::json keys = nlohmann::json::array();
    // Drops entries that are not strings, but does not compare the rest with is_plan_key().
    for (const auto& key : *answer)
        if (key.is_string()) keys.push_back(key);
    return keys;
}

lib::Status set_plan_vote(const std::string& plan_key, bool voted) {
    // The key goes into the address unescaped, so only the fixed names get through; others cause
    // no request.
    if (!is_plan_key(plan_key)) return lib::fail("неизвестный пункт планов");
    const auto id = device_id();
    if (!id) return lib::fail(id.error());
    const auto answer =
            service_call(voted ? "PUT" : "DELETE", "/plan-votes/" + plan_key + "?device_id=" + *id, std::nullopt);
    if (!answer) return lib::fail(answer.error());
    return {};
}

}  // namespace feedback
