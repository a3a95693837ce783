/*
 * Keeps each key sealed as one string: the origin of its address, a line feed, then the key.
 * store_key writes that pair under the shared settings lock, and load_key splits it and compares
 * the origin before it returns the key.
 */
#include "llm/key_store.h"

#include <mutex>

#include "config/config.h"
#include "config/sealed_setting.h"
#include "lib/text.h"
#include "llm/providers.h"
#include "logs/log.h"
#include "net/http.h"

namespace llm {
namespace {

// Shared by reading and writing, so both always name the same setting.
config::SealedSetting key_setting(const Provider& row) { return {"ai.keys", row.id, "", true, "_enc"}; }

}  // namespace

std::optional<std::string> load_key(const nlohmann::json& settings, std::string_view provider,
                                    const std::string& base_url) {
    const Provider& row = provider_by_id(provider);
    const auto stored = config::read_sealed(settings, key_setting(row));
    if (!stored) {
        logs::warn("ключ " + std::string(row.id) + " не расшифровался: " + stored.error());
        return std::nullopt;
    }
    const auto split = stored->find('\n');
    if (split == std::string::npos) return std::nullopt;
    const auto origin = net::origin(base_url);
    // Only the origin is compared: a new path on the same server keeps the key, another host or
    // port does not.
    if (!origin || stored->compare(0, split, *origin) != 0) return std::nullopt;
    return stored->substr(split + 1);
}

lib::Status store_key(std::string_view provider, std::string_view key) {
    // Checked first, because provider_by_id answers an unknown id with the first row, and the key
    // would be saved there.
    if (!is_known_provider(provider)) return lib::fail(kUnknownProvider);
    const Provider& row = provider_by_id(provider);
    const std::string trimmed = text::is_valid_utf8(key) ? text::trim(key) : std::string(key);
    std::string sealed;
    // A blank key skips the address lookup, so it can be removed even while the address is missing
    // or wrong.
    if (!trimmed.empty()) {
        const auto base = provider_base_url(config::load(), row, std::nullopt);
        if (!base) return lib::fail(base.error());
        const auto origin = net::origin(*base);
        if (!origin) return lib::fail(kBadAddress);
        sealed = *origin + "\n" + trimmed;
    }
    std::lock_guard lock(config::sealed_lock());
    return config::store_sealed(key_setting(row), sealed);
}

}  // namespace llm
