#include "youtube/cookies.h"

#include <array>
#include <vector>

#include "logs/log.h"
#include "platform/private_temp.h"
#include "platform/protect.h"
#include "storage/fsutil.h"
#include "storage/paths.h"
#include "storage/write_failure.h"

namespace youtube {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPurpose = "youtube-cookies";
constexpr std::string_view kHeader = "# Netscape HTTP Cookie File\n";
constexpr std::string_view kHttpOnly = "#HttpOnly_";
constexpr std::size_t kFields = 7;  // domain, subdomains, path, secure, expiry, name, value
constexpr std::size_t kNameField = 5;
// Cookies the site sets only for a signed-in account.
constexpr std::array<std::string_view, 3> kSignInCookies = {"LOGIN_INFO", "SAPISID", "__Secure-3PAPISID"};

std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

// The fields of a cookie line; empty for comments and broken lines. Newer
// writers add fields after the seventh, which yt-dlp does not accept.
std::vector<std::string_view> cookie_fields(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view entry = line;
    if (entry.starts_with(kHttpOnly)) entry.remove_prefix(kHttpOnly.size());
    if (entry.empty() || entry.front() == '#') return {};
    auto fields = split_tabs(line);
    if (fields.size() < kFields || fields[0].empty() || fields[kNameField].empty()) return {};
    fields.resize(kFields);
    return fields;
}

template <typename Visit>
void for_each_cookie(std::string_view text, Visit visit) {
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        if (const auto fields = cookie_fields(text.substr(at, end - at)); !fields.empty()) visit(fields);
        at = end + 1;
    }
}

}  // namespace

fs::path sealed_cookies_path() { return paths::data_dir() / "youtube_cookies.bin"; }

std::string netscape_cookies(std::string_view text) {
    std::string out(kHeader);
    for_each_cookie(text, [&](const std::vector<std::string_view>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i) out += '\t';
            out += fields[i];
        }
        out += '\n';
    });
    return out;
}

bool signed_in(std::string_view cookies_text) {
    bool found = false;
    for_each_cookie(cookies_text, [&](const std::vector<std::string_view>& fields) {
        for (const auto name : kSignInCookies) found = found || fields[kNameField] == name;
    });
    return found;
}

lib::Status store_cookies(std::string_view cookies_text) {
    auto sealed = platform::protect_data(netscape_cookies(cookies_text), kPurpose, paths::protect_key_file());
    if (!sealed) return lib::fail("cookies не защищены: " + sealed.error());
    if (auto written = fsutil::write_atomic(sealed_cookies_path(), *sealed); !written)
        return lib::fail("cookies не сохранены: " + storage::write_reason(written.error()));
    return {};
}

std::optional<std::string> stored_cookies() {
    const auto sealed = fsutil::read_work_file(sealed_cookies_path(), kCookiesFileLimit);
    if (!sealed) {
        if (sealed.error() == std::errc::no_such_file_or_directory) return std::nullopt;
        if (fsutil::is_refused_work_file(sealed.error()))
            fsutil::set_aside(sealed_cookies_path(), "файл cookies входа", sealed.error());
        else
            logs::warn("cookies входа не прочитаны: " + storage::read_reason(sealed.error()));
        return std::nullopt;
    }
    auto plain = platform::unprotect_data(*sealed, kPurpose, paths::protect_key_file());
    if (!plain) {
        logs::warn("cookies входа не открылись: " + plain.error());
        return std::nullopt;
    }
    return std::move(*plain);
}

CookieCopy::CookieCopy() {
    auto cookies = stored_cookies();
    if (!cookies) return;
    const auto folder = platform::new_private_temp_folder("cookies-");
    if (!folder) {
        logs::warn("нет папки для cookies: " + folder.error().message());
        return;
    }
    const fs::path file = *folder / "cookies.txt";
    if (auto written = fsutil::write_atomic(file, *cookies); !written) {
        logs::warn("cookies не записаны для yt-dlp: " + written.error().message());
        std::error_code ec;
        fs::remove_all(*folder, ec);
        return;
    }
    file_ = file;
    handed_out_ = std::move(*cookies);
}

CookieCopy::~CookieCopy() {
    if (!file_) return;
    // The tool renews the site's session cookies in the file it was given.
    if (const auto back = fsutil::read_work_file(*file_, kCookiesFileLimit);
        back && netscape_cookies(*back) != handed_out_) {
        if (auto stored = store_cookies(*back); !stored) logs::warn(stored.error());
    }
    std::error_code ec;
    fs::remove_all(file_->parent_path(), ec);
}

}  // namespace youtube
