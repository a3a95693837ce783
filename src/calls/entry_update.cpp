#include "calls/entry_update.h"

#include "events/events.h"
#include "history/deletion.h"
#include "history/entries.h"
#include "history/history.h"
#include "logs/log.h"

namespace calls {

void update_entry(const std::string& key, const std::function<void(nlohmann::json&)>& change) {
    for (auto entry : history::list_entries()) {
        if (!entry.is_object() || !entry.contains("key") || !entry["key"].is_string() ||
            entry["key"].get<std::string>() != key)
            continue;
        change(entry);
        if (const auto written = history::upsert_entry(entry); !written)
            logs::warn("запись экрана: строка Истории не обновилась: " + written.error());
        return;
    }
}

void remove_entry(const std::string& key) {
    (void)history::delete_entry(key, std::nullopt, false);
    events::emit("history:removed", {{"key", key}});
}

}  // namespace calls
