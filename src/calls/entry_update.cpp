#include "calls/entry_update.h"

#include "events/events.h"
#include "history/deletion.h"
#include "history/entries.h"
#include "logs/log.h"

namespace calls {

void update_entry(const std::string& key, const std::function<void(nlohmann::json&)>& change) {
    std::optional<nlohmann::json> entry;
    {
        std::lock_guard guard(history::lock());
        if (auto found = history::find_entry_with_key(history::transcripts_dir(), key)) entry = std::move(found->entry);
    }
    if (!entry) return;
    change(*entry);
    if (const auto written = history::upsert_entry(*entry); !written)
        logs::warn("запись экрана: строка Истории не обновилась: " + written.error());
}

void remove_entry(const std::string& key) {
    (void)history::delete_entry(key, std::nullopt, false);
    events::emit("history:removed", {{"key", key}});
}

}  // namespace calls
