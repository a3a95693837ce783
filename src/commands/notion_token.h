#pragma once
// The Notion token's protected storage, as far as the settings snapshot needs it.
#include <mutex>

#include "lib/result.h"

namespace commands {

// Serialises every store of the Notion token, and the settings snapshot.
std::mutex& notion_lock();

// Moves a token still stored in plain text into its protected form; the caller
// holds notion_lock(). Fails while the protected store is not available.
lib::Status protect_plain_notion_token();

}  // namespace commands
