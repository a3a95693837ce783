#include "llm_run/ai_store.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "history/entries.h"
#include "record_files/same_path.h"

namespace llm_run {
namespace {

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
    std::error_code ec;
    std::filesystem::directory_iterator it(history::transcripts_dir(), ec);
    if (ec) return lib::fail(kRecordNotFound);
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& file = it->path();
        if (!history::is_entry_name(file.filename().string())) continue;
        auto entry = history::read_entry_file(file);
        if (!entry || !entry->is_object() || !entry->contains("key") || !(*entry)["key"].is_string()) continue;
        if (!record_files::same_path((*entry)["key"].get<std::string>(), key)) continue;
        auto& ai = (*entry)["ai"];
        if (!ai.is_object()) ai = nlohmann::json::object();
        change(ai);
        return history::save_entry(file, *entry);
    }
    return lib::fail(kRecordNotFound);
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

void trim_conversation(nlohmann::json& chat) {
    while (chat.size() > 40) chat.erase(chat.begin());
    while (chat.size() >= 3 && content_bytes(chat) > 40'000) chat.erase(chat.begin());
}

}  // namespace llm_run
