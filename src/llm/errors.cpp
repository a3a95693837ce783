/*
 * Sorts a failed model request into an LlmError with a sentence for the user, and blanks secrets
 * in text bound for the log or that sentence. An answer with a bad status goes through
 * classify_http_error, which masks the server's own words before it quotes them. A failed transfer
 * goes through explain_connect_failure or classify_network_error, which log the masked causes and
 * keep them out of the message. mask_secrets cuts its text into lines, and mask_line runs each one
 * past the key prefixes and then the address check. Nothing here keeps state between calls.
 */
#include "llm/errors.h"

#include <algorithm>
#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "lib/text.h"
#include "logs/log.h"

namespace llm {
namespace {

using Json = nlohmann::json;

// The code point that ends at `end` (exclusive), or 0 at the start.
char32_t code_point_before(std::string_view line, std::size_t end) {
    if (end == 0) return 0;
    std::size_t begin = end - 1;
    while (begin > 0 && (static_cast<unsigned char>(line[begin]) & 0xC0) == 0x80) --begin;
    const auto decoded = text::decode_utf8(line.substr(begin, end - begin));
    // Bytes that do not decode to one character give 0, which is no letter, so mask_prefix still
    // treats the prefix after them as the start of a word.
    return decoded && decoded->size() == 1 ? (*decoded)[0] : 0;
}

// Where a secret value ends: white space, a quote or a separator.
std::size_t value_end(std::string_view line, std::size_t from) {
    std::size_t at = from;
    while (at < line.size()) {
        const unsigned char c = line[at];
        if (c == '"' || c == '\'' || c == ',' || c == ';' || c == ')' || c == '&') break;
        if (c < 0x80) {
            if (text::is_unicode_space(c)) break;
            ++at;
            continue;
        }
        // The lead byte gives the length, so a space of several bytes such as U+00A0 is tested
        // whole. A character cut off at the end can push `at` past the line, hence the min on
        // return.
        std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        const auto decoded = text::decode_utf8(line.substr(at, len));
        if (decoded && decoded->size() == 1 && text::is_unicode_space((*decoded)[0])) break;
        at += len;
    }
    return std::min(at, line.size());
}

// Keeps the prefix and replaces the value after it: "token=abcdefgh" becomes "token=***". The
// search resumes behind what was just handled, so several secrets in one line are found.
std::string mask_prefix(std::string line, std::string_view prefix) {
    std::size_t from = 0;
    while ((from = line.find(prefix, from)) != std::string::npos) {
        const std::size_t start = from + prefix.size();
        // A letter or digit just before means the prefix is the tail of a longer word: the "sk-"
        // in "task-list" is left alone, while the "key=" in "my_key=" counts because "_" is
        // neither.
        if (text::is_letter_or_number(code_point_before(line, from))) {
            from = start;
            continue;
        }
        const std::size_t end = value_end(line, start);
        // Values under eight bytes stay as they are. This also passes over stars from an earlier
        // prefix: once "api_key=" is masked, the pass for "key=" meets "***" and moves on.
        if (end - start <= 7) {
            from = start;
            continue;
        }
        line.replace(start, end - start, "***");
        from = start + 3;
    }
    return line;
}

// User information of an address ("://user:password@host") is a secret too.
std::string mask_userinfo(std::string line) {
    std::size_t from = 0;
    while ((from = line.find("://", from)) != std::string::npos) {
        const std::size_t start = from + 3;
        std::size_t end = start;
        while (end < line.size() && line[end] != '/' && line[end] != '"' && line[end] != '\'' &&
               !text::is_unicode_space(static_cast<unsigned char>(line[end])))
            ++end;
        const auto at = line.rfind('@', end == start ? start : end - 1);
        if (at != std::string::npos && at >= start && at < end) {
            line.replace(start, at - start, "***");
            from = start + 4;
        } else {
            from = start;
        }
    }
    return line;
}

// Matched with exact case, hence both spellings of "Bearer ". The size must equal the number of
// entries: a spare slot would be an empty prefix, which is found everywhere and could keep
// mask_prefix from moving forward.
constexpr std::array<std::string_view, 19> kPrefixes = {
        "Bearer ",     "bearer ",      "Basic ",      "sk-",      "api_key=",   "api-key=",    "apikey=",
        "token=",      "key=",         "x-api-key: ", "key\":\"", "token\":\"", "secret\":\"", "key\": \"",
        "token\": \"", "secret\": \"", "secret_",     "ntn_",     "eyJ",
};

std::string mask_line(std::string line) {
    for (const auto prefix : kPrefixes) line = mask_prefix(std::move(line), prefix);
    return mask_userinfo(std::move(line));
}

// A non-negative integer member, if there is one.
std::optional<std::uint64_t> whole(const Json& parent, const char* name) {
    if (!parent.is_object()) return std::nullopt;
    const auto it = parent.find(name);
    // The parser stores a non-negative integer as unsigned, so -1, 2.5 and the string "5" all give
    // nothing.
    if (it == parent.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

std::string lower(std::string_view s) { return text::lower_ascii(s); }

// The exact code decides at once; otherwise the wording does, compared in lower case because
// servers phrase this differently.
bool too_long(std::string_view code, const std::string& detail) {
    if (code == "context_length_exceeded") return true;
    const std::string low = lower(detail);
    for (const char* hint : {"context size", "exceed_context_size", "context length", "maximum context",
                             "context_length", "prompt is too long", "too many tokens", "reduce the length"})
        if (low.find(hint) != std::string::npos) return true;
    return false;
}

}  // namespace

std::string_view error_code(const LlmError& error) {
    switch (error.kind) {
        case LlmError::Kind::TooLong:
            return "too_long";
        case LlmError::Kind::Auth:
            return "auth";
        case LlmError::Kind::RateLimit:
            return "rate_limit";
        case LlmError::Kind::Upstream:
            return "upstream";
        case LlmError::Kind::Network:
            return "network";
        case LlmError::Kind::Other:
            break;
    }
    return "other";
}

LlmError classify_http_error(long status, std::string_view body) {
    const Json parsed = Json::parse(body, nullptr, false);
    // A body that is not JSON becomes null, so the member checks below simply fail and the body
    // itself serves as the message.
    const Json value = parsed.is_discarded() ? Json() : parsed;
    const Json* error = value.is_object() && value.contains("error") ? &value["error"] : nullptr;
    std::string code;
    if (error && error->is_object() && error->contains("code") && (*error)["code"].is_string())
        code = (*error)["code"].get<std::string>();
    std::string message;
    if (error && error->is_object() && error->contains("message") && (*error)["message"].is_string())
        message = (*error)["message"].get<std::string>();
    else if (error && error->is_string())
        message = error->get<std::string>();
    else if (value.is_object() && value.contains("message") && value["message"].is_string())
        message = value["message"].get<std::string>();
    else
        message = text::is_valid_utf8(body) ? text::trim(body) : std::string(body);
    // Masked before the cut: a key split at character 300 could leave a piece too short for
    // mask_prefix to replace.
    const std::string detail = text::first_chars(mask_secrets(message), 300);
    const std::string number = std::to_string(status);

    // Other statuses are never read as too long, whatever their text says. A 400 without such a
    // hint falls through to the general message at the end.
    if ((status == 400 || status == 413) && too_long(code, detail))
        return {LlmError::Kind::TooLong, "Текст не помещается в модель — попробую дробить мельче", 0};
    if (status == 401 || status == 403)
        return {LlmError::Kind::Auth, "Ключ не принят (" + number + "). Проверьте его в «Облачные модели».", 0};
    if (status == 404) return LlmError::other("Сервер не знает такого адреса или модели (404). " + detail);
    if (status == 429) {
        auto wait = error ? whole(*error, "retry_after") : std::nullopt;
        if (!wait) wait = whole(value, "retry_after");
        // The wait is held between 1 and 30 seconds: 0 becomes 1, 120 becomes 30, and 5 is used
        // when neither place names a whole number.
        const std::uint64_t seconds = wait ? std::clamp<std::uint64_t>(*wait, 1, 30) : 5;
        return {LlmError::Kind::RateLimit, "Слишком часто — провайдер просит подождать", seconds};
    }
    if (status >= 300 && status <= 399)
        return LlmError::other(
                "Сервер отвечает переадресацией. Укажите адрес, на который он ведёт, — обычно это тот же адрес на "
                "https.");
    if (status >= 500 && status <= 599)
        return {LlmError::Kind::Upstream, "Сервер провайдера отвечает ошибкой " + number, 0};
    return LlmError::other(detail.empty() ? "Ошибка " + number : "Ошибка " + number + ": " + detail);
}

LlmError classify_network_error(const net::Failure& failure) {
    const char* kind = "обмен";
    const char* message = "Сеть недоступна";
    // Tested before `connect`, so a failure marked as both is reported as a timeout.
    if (failure.timeout) {
        kind = "таймаут";
        message = "Модель молчит слишком долго — проверьте, что она запущена";
    } else if (failure.connect) {
        kind = "подключение";
        message = "Не удалось подключиться к серверу";
    }
    logs::warn(std::string("нейронка: сеть, ") + kind + " — " + mask_secrets(error_chain(failure)));
    return LlmError::network(message);
}

LlmError explain_connect_failure(const LlmEndpoint& endpoint, const net::Failure& failure) {
    // Only a failed connection to this computer gets advice on what to start; the rest is passed
    // on. Each path writes its own warning, so one failure is logged once.
    if (!failure.connect || !is_local_url(endpoint.base_url)) return classify_network_error(failure);
    const std::string host = url_host(endpoint.base_url);
    logs::warn("нейронка: " + host + " не принимает соединение — " + mask_secrets(error_chain(failure)));
    if (endpoint.provider == "lmstudio")
        return LlmError::network(
                "LM Studio не отвечает. Запустите в нём сервер (Developer → Start Server) и повторите");
    if (endpoint.provider == "ollama") return LlmError::network("Ollama не запущена. Откройте Ollama и повторите");
    return LlmError::network("Сервер " + host + " не отвечает — проверьте, что он запущен");
}

std::string error_chain(const net::Failure& failure) {
    if (failure.causes.empty()) return "без подробностей";
    std::string out;
    // The parentheses keep the choice to the separator alone; without them the first cause would
    // be dropped. The result is unmasked, so callers pass it through mask_secrets.
    for (const auto& cause : failure.causes) out += (out.empty() ? "" : " <- ") + cause;
    return out;
}

std::string mask_secrets(std::string_view text) {
    std::string out;
    std::size_t from = 0;
    while (from < text.size()) {
        auto lf = text.find('\n', from);
        // The line feed belongs to the piece, so `from` moves on even over blank lines. The ending
        // is taken off before masking and put back as it was, "\n" or "\r\n".
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        std::string line(text.substr(from, end - from));
        std::string tail;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            tail = "\n";
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
                tail = "\r\n";
            }
        }
        out += mask_line(std::move(line)) + tail;
        from = end;
    }
    return out;
}

}  // namespace llm
