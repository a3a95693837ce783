#pragma once
// Stored keys and tokens: sealed for the current user (platform::protect_data)
// under one fixed purpose text and kept in the settings as standard base64.
#include <string>
#include <string_view>

#include "lib/result.h"

namespace config {

// The purpose text bound to every stored key; a value sealed under another does not open.
inline constexpr std::string_view kKeyPurpose = "app.velmora/key-protect/v1";
static_assert(kKeyPurpose.size() == 26);

inline constexpr const char* kKeyUnreadable = "сохранённый ключ не читается на этом компьютере — введите его заново";
inline constexpr const char* kKeyDamaged = "сохранённый ключ повреждён";

// The stored text (base64 with "=" padding) of a key; the error is the system's.
lib::Result<std::string> protect_key(std::string_view key);

// The key again, or kKeyUnreadable / kKeyDamaged.
lib::Result<std::string> unprotect_key(std::string_view stored);

}  // namespace config
