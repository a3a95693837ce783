/*
 * Asks a provider for the account balance and reduces its answer to a few members. A service that
 * offers no balance is a success with a null amount, while transport failures, other bad statuses
 * and unreadable bodies are errors.
 */
#include "llm_run/balance.h"

#include <charconv>

#include "config/config.h"
#include "llm/errors.h"
#include "llm/request.h"

namespace llm_run {
namespace {

using Json = nlohmann::json;

Json field_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::optional<std::string> balance_field(const Json& answer, std::string_view member) {
    if (!answer.is_object()) return std::nullopt;
    const auto found = answer.find(member);
    if (found == answer.end()) return std::nullopt;
    if (found->is_string()) return found->get<std::string>();
    if (!found->is_number()) return std::nullopt;
    // Fits a double in fixed form: 309 digits for the largest, under 340 characters for the
    // smallest, so the result code needs no check. 12.50 becomes "12.5".
    char out[400];
    const auto written = std::to_chars(out, out + sizeof out, found->get<double>(), std::chars_format::fixed);
    return std::string(out, written.ptr);
}

lib::Result<Json> ai_balance(const std::string& provider) {
    const auto endpoint = llm::resolve_endpoint(config::load(), provider, std::nullopt);
    if (!endpoint) return lib::fail(endpoint.error());
    // A balance is a handful of numbers.
    auto request = llm::whole_answer_request(endpoint->base_url, 20, 64u << 10);
    // The base address was needed above for the connection settings; the real target replaces it
    // here.
    request.url = llm::trim_trailing_slashes(endpoint->base_url) + "/balance";
    llm::add_key(request, *endpoint);
    const auto answer = net::exchange(request);
    if (!answer) return lib::fail(llm::explain_connect_failure(*endpoint, answer.error()).message);
    const Json nothing = {{"ok", true}, {"amount", nullptr}};
    // The service has no such address, which is no fault of the user's.
    if (answer->status == 404 || answer->status == 405) return nothing;
    if (answer->status < 200 || answer->status > 299)
        return lib::fail(llm::classify_http_error(answer->status, answer->body).message);
    // Checked before parsing, so a body past the cap is reported as too long and not as
    // unreadable.
    if (auto too_long = llm::oversized(request, *answer)) return lib::fail(too_long->message);
    const Json value = Json::parse(answer->body, nullptr, false);
    if (value.is_discarded()) return lib::fail("Сервер ответил не тем, что мы умеем читать");
    auto amount = balance_field(value, "amount");
    // "amount" wins when both members are usable.
    if (!amount) amount = balance_field(value, "balance");
    if (!amount) return nothing;
    return Json{{"ok", true},
                {"amount", *amount},
                {"spent", field_or_null(balance_field(value, "spentAmount"))},
                {"reserved", field_or_null(balance_field(value, "reservedAmount"))}};
}

}  // namespace llm_run
