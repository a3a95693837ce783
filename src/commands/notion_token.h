#pragma once
// The Notion token's protected storage in the settings.
#include <mutex>
#include <string>

#include "lib/result.h"

namespace commands {

// Serialises every store of the Notion token, and the settings snapshot.
std::mutex& notion_lock();

// Stores the token protected ("integrations.notion.token_protected", base64)
// with a fresh "integrations.notion.token_scope", and drops a plain "token".
// An empty token clears both. The caller holds notion_lock(); the plain token
// is never written, logged or returned.
lib::Status store_notion_token(const std::string& token);

// Moves a token still stored in plain text into its protected form; the caller
// holds notion_lock().
lib::Status protect_plain_notion_token();

}  // namespace commands
