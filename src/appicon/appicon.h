#pragma once
// Small icons of programs and services for the pages: the installed
// program's own icon (its desktop entry), else a running program's (the
// entry of its file or window class, else its window's own icon), else its
// service's site icon,
// downloaded once into the data folder's "icons". Every outcome, none
// included, is kept for the rest of the run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/icon_theme.h"

namespace appicon {

// Standard base64 (RFC 4648) with padding, no line breaks.
std::string to_base64(std::string_view bytes);

// A 32-bit BMP (BITMAPV4HEADER, bottom row first) of top-down RGBA pixels;
// pixels whose alpha bytes are all 0 come out opaque.
std::string bmp_file(const platform::IconPixels& icon);

// A bare file name of at most 260 characters: no "/", no NUL, not "." or "..".
bool acceptable_name(std::string_view name);

// "data:image/bmp;base64,…" or "data:image/png;base64,…", or nothing.
std::optional<std::string> icon_for_exe(std::string_view name);

// The site icon of a known service's key; nothing for any other key.
std::optional<std::string> favicon(const std::string& key);

// {name as sent: icon} for the names that have one.
nlohmann::json icons_for(const std::vector<std::string>& names);

}  // namespace appicon
