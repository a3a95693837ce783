#include "commands/dispatcher.h"

#include <algorithm>

namespace commands {

const CommandInfo* find_command(std::string_view name) {
    const auto table = command_table();
    const auto it = std::lower_bound(table.begin(), table.end(), name,
                                     [](const CommandInfo& c, std::string_view n) { return c.name < n; });
    if (it == table.end() || it->name != name) return nullptr;
    return &*it;
}

bool invoke_handler(CommandCall call) {
    const CommandInfo* info = find_command(call.name);
    if (!info) return false;  // `call` is released here, unanswered
    if (!info->handler) {
        call.reply.reject(not_available_text(call.name));
        return true;
    }
    info->handler(std::move(call));
    return true;
}

std::vector<std::string_view> not_yet_built() {
    std::vector<std::string_view> out;
    for (const auto& c : command_table())
        if (!c.handler) out.push_back(c.name);
    return out;
}

std::string not_available_text(std::string_view name) {
    return "Эта функция пока недоступна в этой версии программы (" + std::string(name) + ")";
}

}  // namespace commands
