#pragma once
// The engine benchmark as the pages reach it: start a pass, ask its state, stop it.
#include "commands/call.h"

namespace commands {

void cmd_bench_run(CommandCall&& call);
void cmd_bench_status(CommandCall&& call);
void cmd_bench_cancel(CommandCall&& call);

}  // namespace commands
