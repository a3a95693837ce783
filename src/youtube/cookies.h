#pragma once
// The site's cookies from the sign-in window, kept sealed in the data folder
// and handed to yt-dlp as a private copy for one run.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace youtube {

// The most a cookies file (sealed or plain) may hold: a browser's session
// cookies for the site are tens of kilobytes.
inline constexpr std::uint64_t kCookiesFileLimit = 16ull << 20;

// "youtube_cookies.bin" in the data folder.
std::filesystem::path sealed_cookies_path();

// The cookie lines in the 7-field Netscape form yt-dlp reads, under its
// header; comment lines (other than "#HttpOnly_" entries) and broken lines go.
std::string netscape_cookies(std::string_view text);

// Whether the cookies hold an account's sign-in.
bool signed_in(std::string_view cookies_text);

lib::Status store_cookies(std::string_view cookies_text);

// What is stored, or nothing when none is or it cannot be opened (logged).
std::optional<std::string> stored_cookies();

// A private copy of the stored cookies for one yt-dlp run; what the tool
// wrote back is sealed again when the copy goes away.
class CookieCopy {
public:
    CookieCopy();
    ~CookieCopy();
    CookieCopy(const CookieCopy&) = delete;
    CookieCopy& operator=(const CookieCopy&) = delete;

    // Nothing when no cookies are stored.
    const std::optional<std::filesystem::path>& path() const { return file_; }

private:
    std::optional<std::filesystem::path> file_;
    std::string handed_out_;
};

}  // namespace youtube
