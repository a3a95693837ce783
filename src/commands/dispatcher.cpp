/*
 * Commands are found by binary search in the name-sorted table, and the call is then moved into
 * the handler found.
 */
#include "commands/dispatcher.h"

#include <algorithm>

namespace commands {

const CommandInfo* find_command(std::string_view name) {
    const auto table = command_table();
    // The search can stop at the next greater name, hence the equality check.
    const auto it = std::lower_bound(table.begin(), table.end(), name,
                                     [](const CommandInfo& c, std::string_view n) { return c.name < n; });
    if (it == table.end() || it->name != name) return nullptr;
    return &*it;
}

bool invoke_handler(CommandCall call) {
    const CommandInfo* info = find_command(call.name);
    if (!info) return false;  // `call` is released here, unanswered
    info->handler(std::move(call));
    return true;
}

}  // namespace commands
