#pragma once
// A secret kept in the settings (the Notion token, the webhook address, the
// language-model keys): sealed for the current user (protect_key) under
// "{section}.{name}{sealed_suffix}" ("_protected" unless said otherwise), with
// a fresh "{name}_scope" beside it when the setting has a scope tag, never in
// the clear. Older settings may still hold it plainly under "{name}"; it is
// read from there until it is moved.
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "lib/result.h"

namespace config {

struct SealedSetting {
    std::string_view section;    // "integrations.notion"
    std::string_view name;       // "token"
    std::string_view scope_tag;  // the scope label's first part; none when empty
    bool trimmed;                // white space around the value is not part of it
    std::string_view sealed_suffix = "_protected";
};

// Serialises every store of a sealed setting with the settings snapshot that
// moves plain ones; stores and moves run under it.
std::mutex& sealed_lock();

// The sealed value when one is stored, else the plain one; empty when neither
// is. The error is the unprotect error (kKeyUnreadable, kKeyDamaged).
lib::Result<std::string> read_sealed(const config::Config& settings, const SealedSetting& setting);

// Whether a value (sealed or plain) is stored, without opening it.
bool sealed_present(const config::Config& settings, const SealedSetting& setting);

// Whether the plain form is still stored.
bool plain_present(const config::Config& settings, const SealedSetting& setting);

// Seals and stores `value` with a fresh scope and drops the plain form; an
// empty value clears both. The caller holds sealed_lock().
lib::Status store_sealed(const SealedSetting& setting, const std::string& value);

// Moves a plain value into its sealed form; a sealed value that no longer
// opens is not stored over. The caller holds sealed_lock().
lib::Status seal_plain(const SealedSetting& setting);

// For the pages: the section loses every form of the value and gains
// "{name}_present". A settings tree without the section is left as it is.
void hide_sealed(nlohmann::json& settings, const SealedSetting& setting);

}  // namespace config
