#pragma once
// Sealing small secrets (API keys, integration tokens) for the current user.
// The bytes are encrypted and authenticated (XChaCha20-Poly1305) under a
// per-user 32-byte key, with a purpose text bound to them as additional data:
// a sealed value opens only with the same key and the same purpose.
//
// The key lives in the desktop's Secret Service when one answers on the
// session bus; otherwise in the key file the caller names, mode 0600. A key file
// that already exists is always preferred, so values sealed while no Secret
// Service ran stay readable after one appears.
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace platform {

// The sealed form (raw bytes: a version byte, the nonce, the ciphertext and its
// tag). The error is a system description when no key could be had.
lib::Result<std::string> protect_data(std::string_view plain, std::string_view purpose,
                                      const std::filesystem::path& key_file);

// The original bytes. Fails when the key is missing or different, the purpose
// differs or the bytes were changed; the error text says which, for the log.
lib::Result<std::string> unprotect_data(std::string_view sealed, std::string_view purpose,
                                        const std::filesystem::path& key_file);

}  // namespace platform
