/*
 * Keeps the Notion token in the settings in protected form. A store protects the token first, then
 * rewrites the settings under their lock; moving a plain token reads it from the settings and goes
 * through the same store. Callers hold notion_lock() throughout, so the lock order is
 * notion_lock(), then the settings lock.
 */
#include "commands/notion_token.h"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include "config/config.h"
#include "llm/key_protect.h"
#include "sinks/notion.h"

namespace commands {
namespace {

// Keeps labels of one process apart even when two are made at the same clock reading.
std::atomic<std::uint64_t> g_scope_counter{0};

// "notion:{nanoseconds since 1970}:{pid}:{counter}".
std::string new_scope_label() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives 0 instead of a minus sign in the label.
    const auto ns = since_epoch.count() < 0
                            ? 0
                            : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return "notion:" + std::to_string(ns) + ":" + std::to_string(::getpid()) + ":" +
           std::to_string(g_scope_counter.fetch_add(1));
}

}  // namespace

std::mutex& notion_lock() {
    static std::mutex lock;
    return lock;
}

lib::Status store_notion_token(const std::string& token) {
    const std::string scope = new_scope_label();
    std::string stored;
    if (!token.empty()) {
        // Done before the settings are locked or read, so a failure leaves the stored token as it
        // was.
        auto protectedd = llm::protect_key(token);
        if (!protectedd) return lib::fail(protectedd.error());
        stored = std::move(*protectedd);
    }
    // Held from reading to saving; otherwise a change saved in between by another holder of this
    // lock would be overwritten.
    std::lock_guard lock(config::settings_lock());
    auto settings = config::read_or_quarantine(config::config_path());
    if (!settings) return lib::fail(settings.error());
    config::set_path(*settings, "integrations.notion.token_protected", stored);
    config::set_path(*settings, "integrations.notion.token_scope", token.empty() ? std::string() : scope);
    if (auto* notion = const_cast<nlohmann::json*>(config::find(*settings, "integrations.notion"));
        notion && notion->is_object())
        notion->erase("token");
    return config::save(*settings);
}

lib::Status protect_plain_notion_token() {
    auto token = sinks::notion_token(config::load());
    if (!token) return lib::fail(token.error());
    return store_notion_token(*token);
}

}  // namespace commands
