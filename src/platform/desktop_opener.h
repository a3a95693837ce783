#pragma once
// Addresses and files handed to the user's desktop.
#include <string>

#include "lib/result.h"

namespace platform {

// Opens an address (https:, mailto:, file:…) in its default handler.
lib::Status open_uri(const std::string& uri);

// Shows a file selected in the file manager (FileManager1 over D-Bus), else
// opens its folder.
lib::Status reveal_item(const std::string& path);

}  // namespace platform
