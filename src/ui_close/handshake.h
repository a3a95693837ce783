#pragma once
// The page's side of the close handshake, as the command handlers call it.
// Implemented by the close coordinator of this module.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace ui_close {

// The pending close request as "ui:close-requested" tells it (its id, what
// to ask, the files a quit would drop), or null when none is pending.
nlohmann::json pending_request();

// The page needs more time: when `request_id` is the pending request, its
// deadline moves to now + 5 s and the answer is true; otherwise false.
bool keep_alive(std::uint64_t request_id);

// The page withdraws: a pending request with this id is dropped and the INFO
// line "закрытие: интерфейс отменил запрос <id>" written; any other id is no error.
void cancel(std::uint64_t request_id);

// The page is ready: a pending request with this id is cleared, logged and
// carried out in its mode on a task of its own; otherwise the error
// "запрос закрытия уже не актуален". May block briefly; called off the main thread.
lib::Status confirm(std::uint64_t request_id);

}  // namespace ui_close
