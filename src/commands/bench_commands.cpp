#include "commands/bench_commands.h"

#include <string>
#include <vector>

#include "bench/benchmark.h"
#include "commands/args.h"

namespace commands {

void cmd_bench_run(CommandCall&& call) {
    const auto repos = read_arg<std::vector<std::string>>(call, "repos");
    if (!repos) return call.reply.reject(repos.error());
    // The pass runs on its own thread and reports through bench:* events.
    answer(call, bench::bench_run(*repos));
}

void cmd_bench_status(CommandCall&& call) { call.reply.resolve(bench::bench_status()); }

void cmd_bench_cancel(CommandCall&& call) {
    bench::bench_cancel();
    call.reply.resolve(nullptr);
}

}  // namespace commands
