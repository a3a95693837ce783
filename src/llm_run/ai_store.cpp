/*
 * Reads, changes and writes back the "ai" member of a history entry under one hold of the history
 * lock, so that two changes cannot overwrite each other. ai_store_update is a merge built on
 * ai_store_modify.
 */
#include "llm_run/ai_store.h"

#include <mutex>

#include "history/entries.h"

namespace llm_run {
namespace {

// Counts bytes, so a Cyrillic letter weighs two; turns without string content weigh nothing.
std::size_t content_bytes(const nlohmann::json& chat) {
    std::size_t total = 0;
    for (const auto& turn : chat)
        if (turn.is_object() && turn.contains("content") && turn["content"].is_string())
            total += turn["content"].get_ref<const std::string&>().size();
    return total;
}

}  // namespace

lib::Status ai_store_modify(const std::string& key, const std::function<void(nlohmann::json& ai)>& change) {
    std::lock_guard lock(history::lock());
    auto found = history::find_entry_of_path(history::transcripts_dir(), key);
    if (!found || !found->entry.is_object()) return lib::fail(kRecordNotFound);
    auto& ai = found->entry["ai"];
    if (!ai.is_object()) ai = nlohmann::json::object();
    // Runs with the lock held, so the callback should be brief.
    change(ai);
    return history::save_entry(found->file, found->entry);
}

lib::Status ai_store_update(const std::string& key, const nlohmann::json& patch) {
    return ai_store_modify(key, [&patch](nlohmann::json& ai) {
        if (!patch.is_object()) return;
        for (const auto& [name, value] : patch.items()) {
            if (value.is_null())
                ai.erase(name);
            else
                ai[name] = value;
        }
    });
}

// Three turns of 30,000 bytes lose one; the remaining two stay although they hold 60,000, so the
// latest exchange survives whatever its length.
void trim_conversation(nlohmann::json& chat) {
    while (chat.size() > 40) chat.erase(chat.begin());
    while (chat.size() >= 3 && content_bytes(chat) > 40'000) chat.erase(chat.begin());
}

}  // namespace llm_run
