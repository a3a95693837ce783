#pragma once
// The one native entry point of page commands: maps a name to its handler.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/call.h"

namespace commands {

enum class Mode {
    Sync,           // answers before the dispatcher returns
    SyncThread,     // as Sync; the body starts a one-shot thread
    SyncTask,       // as Sync; the body starts a task
    Async,          // the call moves into a task; answered when the body ends
    AsyncBlocking,  // as Async; the blocking part goes through offload::run
    AsyncInTurn,    // as Async; the body runs through offload::run_in_turn, after the calls before it
};

using Handler = void (*)(CommandCall&& call);

struct CommandInfo {
    std::string_view name;
    Mode mode;
    Handler handler;
};

// All 181 commands, sorted by name.
std::span<const CommandInfo> command_table();

// Exact, case-sensitive match; allocates nothing. Null for an unknown name.
const CommandInfo* find_command(std::string_view name);

// True when `name` is one of the commands: the call was consumed and is answered
// now (sync modes) or later (async modes). False for any other name: the call
// was released unanswered and the caller answers "Command <name> not found".
bool invoke_handler(CommandCall call);

}  // namespace commands
