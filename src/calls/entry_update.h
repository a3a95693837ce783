#pragma once
// Changing a recording's history entry in place, found by its key.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace calls {

// Applies `change` to the entry whose "key" is `key` and stores it; no such
// entry writes nothing. A failed store logs WARN "запись экрана:
// строка Истории не обновилась: …".
void update_entry(const std::string& key, const std::function<void(nlohmann::json&)>& change);

// Drops the entry of `key` from the history (its files stay as they are) and
// tells the pages "history:removed".
void remove_entry(const std::string& key);

}  // namespace calls
