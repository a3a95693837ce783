#include "commands/call_commands.h"

#include "calls/rule_commands.h"
#include "commands/args.h"
#include "lib/state_store.h"

namespace commands {

namespace {
calls::Calls& call_state() { return lib::states().get<calls::Calls>(); }
}  // namespace

void cmd_calls_status(CommandCall&& call) { call.reply.resolve(calls::status(call_state())); }

void cmd_set_call_rule(CommandCall&& call) {
    const auto exes = read_arg<std::vector<std::string>>(call, "exes");
    if (!exes) return call.reply.reject(exes.error());
    const auto rule = read_arg<std::string>(call, "rule");
    if (!rule) return call.reply.reject(rule.error());
    answer(call, calls::set_call_rule(call_state(), *exes, *rule));
}

void cmd_remove_call_app(CommandCall&& call) {
    const auto exes = read_arg<std::vector<std::string>>(call, "exes");
    if (!exes) return call.reply.reject(exes.error());
    answer(call, calls::remove_call_app(call_state(), *exes));
}

void cmd_call_app_id_for_path(CommandCall&& call) {
    const auto path = read_arg<std::string>(call, "path");
    if (!path) return call.reply.reject(path.error());
    const auto exe = calls::call_app_id_for_path(*path);
    if (!exe) return call.reply.reject(exe.error());
    call.reply.resolve(*exe);
}

}  // namespace commands
