/*
 * Turns the history menu's file calls into work on one recording, named by its key. A handler
 * first reads its arguments and rejects the call on the first bad one. It then gives the call and
 * copies of the arguments to answer_off_main, and the work's result or error becomes the reply.
 */
#include "commands/record_file_commands.h"

#include <string>

#include "commands/args.h"
#include "commands/off_main.h"
#include "record_files/targets.h"

namespace commands {
namespace {

// Null on success, else the sentence.
template <class Action>
auto answer_null(Action action) {
    // The explicit return type lets the error and the JSON null leave through the same lambda. The
    // action is captured by value because the wrapper is used after this function has returned.
    return [action]() -> lib::Result<nlohmann::json> {
        if (auto done = action(); !done) return lib::fail(done.error());
        return nlohmann::json(nullptr);
    };
}

}  // namespace

void cmd_history_files(CommandCall&& call) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    answer_off_main(std::move(call),
                    [key = *key]() -> lib::Result<nlohmann::json> { return record_files::file_names(key); });
}

void cmd_history_open(CommandCall&& call) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    const auto what = read_arg<std::string>(call, "what");
    if (!what) return call.reply.reject(what.error());
    // Both strings are copied into the action: key and what are locals of this handler and must
    // not be referenced from work that runs elsewhere.
    answer_off_main(std::move(call),
                    answer_null([key = *key, what = *what] { return record_files::open_record_file(key, what); }));
}

void cmd_history_reveal(CommandCall&& call) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    const auto what = read_arg<std::string>(call, "what");
    if (!what) return call.reply.reject(what.error());
    answer_off_main(std::move(call),
                    answer_null([key = *key, what = *what] { return record_files::reveal_target(key, what); }));
}

}  // namespace commands
