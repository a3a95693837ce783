#include "commands/notion_token.h"

namespace commands {

std::mutex& notion_lock() {
    static std::mutex lock;
    return lock;
}

lib::Status protect_plain_notion_token() {
    // The protected key store comes with the integration settings; until then a
    // plain token stays where it is and the page is told to save it again.
    return lib::fail("защищённое хранилище ключей ещё не готово");
}

}  // namespace commands
