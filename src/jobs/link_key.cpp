/*
 * Parses text as an http or https link and rebuilds it in one normal spelling, so that different
 * ways of writing a link give the same key. link_key cuts the text into scheme, authority, path,
 * query and fragment and checks each in turn. The host goes through domain_host, which passes
 * numeric hosts on to ipv4, or through ipv6_host when it is in brackets; the path goes through
 * serialise_path. The helpers report bad input as nullopt, and link_key answers with a sentence
 * for the user. Nothing is shared between calls.
 */
#include "jobs/link_key.h"

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "lib/text.h"

namespace jobs {
namespace {

constexpr std::size_t kMaxLinkBytes = 4096;
constexpr const char* kEmptyOrLong = "ссылка пустая или слишком длинная";
constexpr const char* kNotALink = "нужна полная ссылка http(s)";
constexpr const char* kNotHttp = "поддерживаются только ссылки http:// и https://";
constexpr const char* kCredentials = "ссылки с логином и паролем не поддерживаются";

// Plain ASCII ranges, independent of the locale and well defined for negative char values, unlike
// the functions of <cctype>.
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Requires hex(c). Setting bit 0x20 lowers a letter: 'F' becomes 'f', which gives 5 + 10 = 15.
int hex_value(char c) { return digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// The percent-encode sets of the standard, each a superset of the control set.
bool control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
// The sets differ by part of the link: '#' would end a query or path and '?' would end a path, so
// they are encoded there, while a fragment may hold both.
bool fragment_set(unsigned char c) {
    return control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool query_set(unsigned char c) { return control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
bool special_query_set(unsigned char c) { return query_set(c) || c == '\''; }
bool path_set(unsigned char c) { return query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }

// '%' is in none of the sets, so an escape already present stays: "%20" is not turned into
// "%2520". Bytes are encoded one by one, so a two-byte UTF-8 character becomes two escapes.
std::string encode(std::string_view s, bool (*in_set)(unsigned char)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : s) {
        // The cast matters where char is signed: a byte above 0x7F would otherwise give a negative
        // index into kHex.
        const auto c = static_cast<unsigned char>(ch);
        if (in_set(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

// Makes a single pass: "%41" becomes "A", and "%2541" becomes "%41" and is not decoded again. A
// '%' without two hex digits after it is kept as it is.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) && hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Applied after decoding, so an escaped "/" or "@" in a host is refused like a plain one. A '%'
// that survived the decoding is refused as well.
bool forbidden_in_domain(unsigned char c) {
    if (c <= 0x20 || c == 0x7F) return true;
    for (const char f : std::string_view("#%/:<>?@[\\]^|"))
        if (c == static_cast<unsigned char>(f)) return true;
    return false;
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    // The prefix needs two characters, so a lone "0" is decimal zero. "0x" with nothing after it
    // is also zero, while "08" is read as octal and refused.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t n = 0;
    for (const char c : part) {
        const bool ok = radix == 16 ? hex(c) : radix == 10 ? digit(c) : (c >= '0' && c <= '7');
        if (!ok) return std::nullopt;
        n = n * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(hex_value(c));
        // Stops long before 64 bits could overflow on the next digit; the real range limits are
        // applied in ipv4.
        if (n > 0xFFFFFFFFull * 256) return std::nullopt;
    }
    return n;
}

// Gives one part more than there are separators, empty ones included, so the result is never empty
// and callers may use back(). The parts are views into s.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

// Decides whether a host has to be an IPv4 address. The last label alone counts: "a.1" is sent to
// ipv4 and refused there, not accepted as a name.
bool ends_in_a_number(std::string_view host) {
    auto labels = split(host, '.');
    // One trailing dot is allowed, so the label before it is the one tested.
    if (labels.back().empty()) {
        if (labels.size() == 1) return false;
        labels.pop_back();
    }
    const std::string_view last = labels.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), digit)) return true;
    return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
           std::all_of(last.begin() + 2, last.end(), hex);
}

std::optional<std::string> ipv4(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last number fills all the bytes the others leave. With the two parts 10 and 258 the
    // limit is 2^24, and the address becomes 10 * 2^24 + 258, written as the bytes 10, 0, 1 and 2.
    // With four parts the limit is 256.
    const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// The checks run on the decoded and converted host, since both steps can bring in characters that
// were not visible in the raw text.
std::optional<std::string> domain_host(std::string_view raw) {
    std::string host = percent_decode(raw);
    if (!text::is_valid_utf8(host)) return std::nullopt;
    const bool ascii =
            std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        host = text::lower_ascii(host);
    } else {
        char* converted = nullptr;
        // Nontransitional processing keeps letters such as "ß" distinct instead of mapping them to
        // "ss"; the NFC flag makes composed and decomposed spellings give the same name.
        if (idn2_to_ascii_8z(host.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK)
            return std::nullopt;
        // The library allocated converted, so it is copied into host before it is freed.
        host = text::lower_ascii(converted);
        idn2_free(converted);
    }
    if (host.empty()) return std::nullopt;
    for (const char c : host)
        if (forbidden_in_domain(static_cast<unsigned char>(c))) return std::nullopt;
    if (ends_in_a_number(host)) return ipv4(host);
    return host;
}

// The caller passes the text with both brackets, so it has at least two characters and the
// subtraction cannot wrap.
std::optional<std::string> ipv6_host(std::string_view raw) {
    // "[...]" kept as written, in lower case: only its characters are checked.
    const std::string_view inner = raw.substr(1, raw.size() - 2);
    if (inner.empty() || inner.find(':') == std::string_view::npos) return std::nullopt;
    for (const char c : inner)
        if (!hex(c) && c != ':' && c != '.') return std::nullopt;
    return text::lower_ascii(raw);
}

// An escaped dot counts as a dot, so "%2e%2e" climbs a folder just as ".." does.
bool single_dot(std::string_view s) { return s == "." || text::lower_ascii(s) == "%2e"; }
bool double_dot(std::string_view s) {
    const std::string l = text::lower_ascii(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// path is empty or starts with "/", because link_key cuts the authority at the first "/", "?" or
// "#". "/a/b/../c" gives "/a/c"; empty segments inside the path are kept.
std::string serialise_path(std::string_view path) {
    std::vector<std::string> segments;
    const auto parts = split(path.empty() ? std::string_view() : path.substr(1), '/');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (double_dot(parts[i])) {
            // A ".." at the root has nothing to remove and is dropped: "/../a" gives "/a".
            if (!segments.empty()) segments.pop_back();
            // A dot segment at the end names a folder, so an empty segment keeps the final slash:
            // "/a/b/.." gives "/a/".
            if (last) segments.emplace_back();
        } else if (single_dot(parts[i])) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(encode(parts[i], path_set));
        }
    }
    std::string out;
    for (const auto& s : segments) out += "/" + s;
    return out.empty() ? "/" : out;
}

}  // namespace

lib::Result<std::string> link_key(std::string_view text) {
    std::string input = text::trim(text);
    if (input.empty() || input.size() > kMaxLinkBytes) return lib::fail(kEmptyOrLong);
    // Controls and spaces at the ends, and tabs and line breaks anywhere, are not part of a link.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.erase(0, 1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.pop_back();
    std::erase_if(input, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });

    std::size_t colon = 0;
    if (input.empty() || !alpha(input[0])) return lib::fail(kNotALink);
    while (colon < input.size() && (alpha(input[colon]) || digit(input[colon]) || input[colon] == '+' ||
                                    input[colon] == '-' || input[colon] == '.'))
        ++colon;
    // Text without a scheme stops at some other character and is refused here. "host:80/x" does
    // pass, with "host" taken as the scheme, and gets the http(s) sentence below.
    if (colon == input.size() || input[colon] != ':') return lib::fail(kNotALink);
    const std::string scheme = text::lower_ascii(std::string_view(input).substr(0, colon));
    if (scheme != "http" && scheme != "https") return lib::fail(kNotHttp);

    std::string rest = input.substr(colon + 1);
    // For these schemes a backslash before the query is a slash.
    for (char& c : rest) {
        if (c == '?' || c == '#') break;
        if (c == '\\') c = '/';
    }
    rest.erase(0, rest.find_first_not_of('/') == std::string::npos ? rest.size() : rest.find_first_not_of('/'));

    // std::min covers a link that ends with its host. The views taken from here on point into
    // rest, so it must not change any more.
    const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = std::string_view(rest).substr(0, authority_end);
    const std::string_view after = std::string_view(rest).substr(authority_end);

    // The last "@" ends the credentials, so in "a@b@h" the host is "h". Empty ones, as in "@h" or
    // ":@h", are dropped without an error.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view credentials = authority.substr(0, at);
        const auto sep = credentials.find(':');
        const std::string_view user = credentials.substr(0, sep);
        const std::string_view password =
                sep == std::string_view::npos ? std::string_view() : credentials.substr(sep + 1);
        if (!user.empty() || !password.empty()) return lib::fail(kCredentials);
        authority.remove_prefix(at + 1);
    }

    std::string_view host_text = authority;
    std::string_view port_text;
    bool has_port = false;
    // Brackets are tested first because the address inside them contains colons that do not start
    // a port.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return lib::fail(kNotALink);
        host_text = authority.substr(0, close + 1);
        const std::string_view tail = authority.substr(close + 1);
        if (!tail.empty()) {
            if (tail[0] != ':') return lib::fail(kNotALink);
            port_text = tail.substr(1);
            has_port = true;
        }
    } else if (const auto sep = authority.find(':'); sep != std::string_view::npos) {
        host_text = authority.substr(0, sep);
        port_text = authority.substr(sep + 1);
        has_port = true;
    }
    if (host_text.empty()) return lib::fail(kNotALink);
    const auto host = host_text.starts_with('[') ? ipv6_host(host_text) : domain_host(host_text);
    if (!host) return lib::fail(kNotALink);

    std::string port;
    // A colon with no digits after it means the default port.
    if (has_port && !port_text.empty()) {
        std::uint32_t value = 0;
        for (const char c : port_text) {
            if (!digit(c)) return lib::fail(kNotALink);
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            // Tested after each digit, so value stays far below the 32-bit limit however long the
            // text is. Leading zeros disappear: "0080" is 80.
            if (value > 65535) return lib::fail(kNotALink);
        }
        const std::uint32_t default_port = scheme == "http" ? 80 : 443;
        if (value != default_port) port = ":" + std::to_string(value);
    }

    // The fragment is split off before the query, so a "?" inside the fragment does not start a
    // query.
    const std::size_t fragment_at = after.find('#');
    const std::string_view before_fragment = after.substr(0, fragment_at);
    const std::size_t query_at = before_fragment.find('?');
    std::string key = scheme + "://" + *host + port + serialise_path(before_fragment.substr(0, query_at));
    if (query_at != std::string_view::npos)
        key += "?" + encode(before_fragment.substr(query_at + 1), special_query_set);
    // The fragment is part of the key: links that differ in it alone get different keys. An empty
    // query or fragment likewise keeps its "?" or "#".
    if (fragment_at != std::string_view::npos) key += "#" + encode(after.substr(fragment_at + 1), fragment_set);
    return key;
}

}  // namespace jobs
