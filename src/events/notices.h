#pragma once
// Things the user must see that happen before a page may be listening (the
// start's reading of what the last run left): each is kept for the rest of
// the run and sent as "app:notice" {id, text, warning}; a page that loads later asks
// for those kept.
#include <string_view>

#include <nlohmann/json.hpp>

namespace events {

// Keeps `text` (Russian, one sentence) and sends it to every window; a
// `warning` tells of something lost, the rest of what the program does.
void notice(std::string_view text, bool warning = false);

// Every notice of this run, oldest first: [{"id": n, "text": "...",
// "warning": bool}].
nlohmann::json notices();

}  // namespace events
