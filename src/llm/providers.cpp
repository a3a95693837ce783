/*
 * Holds the table of providers and works out which address and key a request uses.
 * resolve_endpoint finds the row, has provider_base_url choose and check the address, and then
 * asks load_key for a key saved for that address. The helpers below it take addresses apart as
 * text, without any network lookup. The table is constant; the two hosted addresses can be
 * replaced while running, so they are read and written under g_hosted_lock.
 */
#include "llm/providers.h"

#include <arpa/inet.h>

#include <array>
#include <mutex>

#include "lib/text.h"
#include "llm/key_store.h"

namespace llm {
namespace {

std::mutex g_hosted_lock;
// The order matters: the first row is the fallback of provider_by_id, and the two strings below
// take their addresses from rows 0 and 1.
constexpr std::array<Provider, 5> kProviders{{
        {"polza", "Polza AI", "https://api.polza.ai/api/v1", "", true, false},
        {"proxyapi", "ProxyAPI", "https://api.proxyapi.ru/v1", "", true, false},
        {"custom", "Свой адрес", "", "", false, false},
        {"ollama", "Ollama", "", kOllamaDefaultUrl, false, true},
        {"lmstudio", "LM Studio", "", "http://127.0.0.1:1234/v1", false, true},
}};

std::string g_polza(kProviders[0].fixed_base_url);
std::string g_proxyapi(kProviders[1].fixed_base_url);

// Returns a copy made under the lock. Every id except "polza" gets the second address, so another
// hosted row would need its own branch here.
std::string hosted_url(std::string_view id) {
    std::lock_guard lock(g_hosted_lock);
    return id == "polza" ? g_polza : g_proxyapi;
}

// The first non-blank of the override and the setting, trimmed of slashes.
std::optional<std::string> given_url(const nlohmann::json& settings, std::string_view key,
                                     const std::optional<std::string>& override_url) {
    if (override_url) {
        auto url = trim_trailing_slashes(*override_url);
        // An override of nothing but blanks or slashes counts as not given, and the setting is
        // tried next.
        if (!url.empty()) return url;
    }
    if (auto stored = config_string(settings, key)) {
        auto url = trim_trailing_slashes(*stored);
        if (!url.empty()) return url;
    }
    return std::nullopt;
}

// The authority of an address: after the first "://" (up to a second), before the first "/".
std::string_view authority(std::string_view url) {
    if (const auto at = url.find("://"); at != std::string_view::npos) {
        url.remove_prefix(at + 3);
        if (const auto again = url.find("://"); again != std::string_view::npos) url = url.substr(0, again);
    }
    return url.substr(0, url.find('/'));
}

}  // namespace

std::span<const Provider> all_providers() { return kProviders; }

// The reference points into the constant table, so it stays valid for the whole run.
const Provider& provider_by_id(std::string_view id) {
    for (const auto& row : kProviders)
        if (row.id == id) return row;
    return kProviders.front();
}

bool is_known_provider(std::string_view id) {
    for (const auto& row : kProviders)
        if (row.id == id) return true;
    return false;
}

lib::Result<std::string> provider_base_url(const nlohmann::json& settings, const Provider& row,
                                           const std::optional<std::string>& override_url) {
    std::string base;
    if (row.id == "ollama") {
        base = strip_v1(given_url(settings, "ai.ollama.base_url", override_url).value_or(kOllamaDefaultUrl)) + "/v1";
    } else if (!row.fixed_base_url.empty()) {
        base = hosted_url(row.id);
    } else {
        const std::string key = row.id == "custom" ? "ai.base_url" : "ai." + std::string(row.id) + ".base_url";
        auto given = given_url(settings, key, override_url);
        // Only a row without a local default, such as "custom", can fail here; "lmstudio" falls
        // back to its own address.
        if (!given && row.local_default_url.empty()) return lib::fail(kNoAddress);
        base = given ? *given : std::string(row.local_default_url);
    }
    // rfind from position 0 is a test for the beginning of the string. It covers settings,
    // defaults and hosted addresses alike.
    if (base.rfind("http://", 0) != 0 && base.rfind("https://", 0) != 0) return lib::fail(kBadScheme);
    return base;
}

lib::Result<LlmEndpoint> resolve_endpoint(const nlohmann::json& settings, std::string_view provider_id,
                                          const std::optional<std::string>& override_url) {
    const Provider& row = provider_by_id(provider_id);
    auto base = provider_base_url(settings, row, override_url);
    if (!base) return lib::fail(base.error());
    LlmEndpoint endpoint{std::string(row.id), *base, std::nullopt, row.id == "ollama"};
    // Returns before the key is looked up, so an Ollama endpoint never carries one.
    if (endpoint.is_ollama) return endpoint;
    auto key = load_key(settings, row.id, endpoint.base_url);
    // An empty key counts as none, so a row that needs a key fails here and not at the server. For
    // the other rows a missing key is no error.
    if (key && key->empty()) key.reset();
    if (row.needs_key && !key) return lib::fail(kNoKey);
    endpoint.key = std::move(key);
    return endpoint;
}

// Walks one object per part: "ai.ollama.base_url" goes through "ai" and "ollama" to "base_url". A
// missing part, or a value in the middle that is no object, ends the walk with nothing.
std::optional<std::string> config_string(const nlohmann::json& settings, std::string_view dotted) {
    const nlohmann::json* at = &settings;
    std::size_t from = 0;
    while (true) {
        const auto dot = dotted.find('.', from);
        const std::string name(
                dotted.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
        if (!at->is_object()) return std::nullopt;
        const auto it = at->find(name);
        if (it == at->end()) return std::nullopt;
        at = &*it;
        if (dot == std::string_view::npos) break;
        from = dot + 1;
    }
    if (!at->is_string()) return std::nullopt;
    return at->get<std::string>();
}

std::string trim_trailing_slashes(std::string_view url) {
    // White space goes first, because a blank after the final "/" would hide it from the loop.
    // Text that is not valid UTF-8 keeps its blanks but still loses its slashes.
    std::string out = text::is_valid_utf8(url) ? text::trim(url) : std::string(url);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

// A final "/" would stop the loop at once, so the address should have gone through
// trim_trailing_slashes before.
std::string strip_v1(std::string url) {
    while (url.ends_with("/v1")) url.resize(url.size() - 3);
    return url;
}

bool is_local_url(std::string_view url) {
    const std::string trimmed = text::is_valid_utf8(url) ? text::trim(url) : std::string(url);
    std::string_view hostport = authority(trimmed);
    if (const auto at = hostport.rfind('@'); at != std::string_view::npos) hostport.remove_prefix(at + 1);
    std::string host;
    // Brackets enclose an IPv6 address, whose own colons must not be taken for the port:
    // "[::1]:8080" gives "::1".
    if (!hostport.empty() && hostport.front() == '[') {
        const auto close = hostport.find(']');
        host = std::string(hostport.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        in6_addr v6{};
        return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
    }
    host = std::string(hostport.substr(0, hostport.find(':')));
    if (text::lower_ascii(host) == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string url_host(std::string_view url) {
    const auto at = url.find("://");
    if (at == std::string_view::npos) return "?";
    std::string_view rest = url.substr(at + 3);
    rest = rest.substr(0, rest.find('/'));
    // User information may hold a password: it never reaches a message.
    if (const auto user = rest.rfind('@'); user != std::string_view::npos) rest.remove_prefix(user + 1);
    return std::string(rest);
}

// Replaces both addresses in one step under the lock. The table keeps its fixed addresses, which
// still mark these rows as hosted.
void set_hosted_base_urls_for_tests(std::string polza, std::string proxyapi) {
    std::lock_guard lock(g_hosted_lock);
    g_polza = std::move(polza);
    g_proxyapi = std::move(proxyapi);
}

}  // namespace llm
