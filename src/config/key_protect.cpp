/*
 * Seals a key through the platform into base64 text and reverses it; both directions must pass the
 * same purpose and key file.
 */
#include "config/key_protect.h"

#include "lib/base64.h"
#include "lib/text.h"
#include "platform/protect.h"
#include "storage/paths.h"

namespace config {
lib::Result<std::string> protect_key(std::string_view key) {
    auto sealed = platform::protect_data(key, kKeyPurpose, paths::protect_key_file());
    if (!sealed) return lib::fail(sealed.error());
    return lib::base64_encode(*sealed);
}

lib::Result<std::string> unprotect_key(std::string_view stored) {
    if (!text::is_valid_utf8(stored)) return lib::fail(kKeyDamaged);
    const std::string trimmed = text::trim(stored);
    // Matched before decoding, so this marker reads as unreadable, not damaged.
    if (trimmed == "keychain:v1") return lib::fail(kKeyUnreadable);
    const auto sealed = lib::base64_decode(trimmed);
    if (!sealed) return lib::fail(kKeyDamaged);
    auto plain = platform::unprotect_data(*sealed, kKeyPurpose, paths::protect_key_file());
    // The platform's own error is dropped here; "damaged" is kept for bad UTF-8 or base64.
    if (!plain) return lib::fail(kKeyUnreadable);
    if (!text::is_valid_utf8(*plain)) return lib::fail(kKeyDamaged);
    return std::move(*plain);
}

}  // namespace config
