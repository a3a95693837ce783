#pragma once
// The recording waiting to be opened in the editor: set when a finished screen
// recording was added to the history with the editor preference on, taken by
// the page that opens the editor. Holds at most one key; a later one replaces it.
#include <optional>
#include <string>

namespace video_edit {

void set_open_request(std::string key);
// Takes the key and leaves nothing behind.
std::optional<std::string> take_open_request();

}  // namespace video_edit
