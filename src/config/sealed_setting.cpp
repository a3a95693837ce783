/*
 * Reads, stores and masks secrets that sit in the settings tree sealed, in the older plain form,
 * or not at all. Reading turns to the plain form only when the sealed text is blank, so a sealed
 * value that fails to open gives an error and not an old plain value. Storing seals first, then
 * edits and saves the tree under settings_lock(), which is taken inside the caller's
 * sealed_lock().
 */
#include "config/sealed_setting.h"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include "lib/text.h"
#include "config/key_protect.h"

namespace config {
namespace {

// Keeps labels apart when one process makes two within the same clock reading.
std::atomic<std::uint64_t> g_scope_counter{0};

// "{tag}:{nanoseconds since 1970}:{pid}:{counter}".
std::string new_scope_label(std::string_view tag) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives 0, so the label never carries a minus sign.
    const auto ns =
            since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return std::string(tag) + ":" + std::to_string(ns) + ":" + std::to_string(::getpid()) + ":" +
           std::to_string(g_scope_counter.fetch_add(1));
}

std::string member(const SealedSetting& setting, std::string_view suffix) {
    return std::string(setting.name) + std::string(suffix);
}

std::string path(const SealedSetting& setting, std::string_view suffix = {}) {
    return std::string(setting.section) + "." + member(setting, suffix);
}

// A text at the key; anything else counts as empty.
std::string text_at(const Config& settings, const std::string& key, bool trimmed) {
    const auto value = get_str(settings, key);
    if (!value) return {};
    return trimmed ? text::trim(*value) : *value;
}

bool blank(const std::string& value) { return text::trim(value).empty(); }

}  // namespace

std::mutex& sealed_lock() {
    static std::mutex lock;
    return lock;
}

lib::Result<std::string> read_sealed(const Config& settings, const SealedSetting& setting) {
    const std::string stored = text_at(settings, path(setting, setting.sealed_suffix), true);
    if (stored.empty()) return text_at(settings, path(setting), setting.trimmed);
    auto value = unprotect_key(stored);
    if (!value || !setting.trimmed) return value;
    return text::trim(*value);
}

// White space alone counts as absent, while a sealed text that no longer opens still counts as
// present.
bool sealed_present(const Config& settings, const SealedSetting& setting) {
    return !blank(text_at(settings, path(setting, setting.sealed_suffix), false)) || plain_present(settings, setting);
}

bool plain_present(const Config& settings, const SealedSetting& setting) {
    return !blank(text_at(settings, path(setting), false));
}

lib::Status store_sealed(const SealedSetting& setting, const std::string& value) {
    std::string stored;
    // An empty value is not sealed: the empty text stored in its place is what read_sealed() takes
    // as nothing stored.
    if (!value.empty()) {
        auto sealed = protect_key(value);
        if (!sealed) return lib::fail(sealed.error());
        stored = std::move(*sealed);
    }
    const std::string scope = value.empty() ? std::string() : new_scope_label(setting.scope_tag);
    // Held from the read to the save, so a change made under the same lock in between is not
    // overwritten.
    std::lock_guard lock(settings_lock());
    auto settings = read_or_quarantine(config_path());
    if (!settings) return lib::fail(settings.error());
    set_path(*settings, path(setting, setting.sealed_suffix), stored);
    if (!setting.scope_tag.empty()) set_path(*settings, path(setting, "_scope"), scope);
    // The plain form goes in the same save that writes the sealed one, so no saved state lacks
    // both.
    if (auto* section = const_cast<nlohmann::json*>(find(*settings, setting.section)); section && section->is_object())
        section->erase(member(setting, ""));
    return save(*settings);
}

lib::Status seal_plain(const SealedSetting& setting) {
    // A failed read returns before anything is written, which leaves the stored text untouched.
    auto value = read_sealed(load(), setting);
    if (!value) return lib::fail(value.error());
    return store_sealed(setting, *value);
}

void hide_sealed(nlohmann::json& settings, const SealedSetting& setting) {
    // Must be worked out before the erasing below, which removes the fields it looks at.
    const bool present = sealed_present(settings, setting);
    auto* section = const_cast<nlohmann::json*>(find(settings, setting.section));
    if (!section || !section->is_object()) return;
    for (std::string_view suffix : {std::string_view(), setting.sealed_suffix, std::string_view("_scope")})
        section->erase(member(setting, suffix));
    (*section)[member(setting, "_present")] = present;
}

}  // namespace config
