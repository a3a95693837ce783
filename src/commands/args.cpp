#include "commands/args.h"

#include <exception>

#include "lib/panic.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "offload/offload.h"

namespace commands {
namespace detail {

std::string record_reason(const std::exception& e) {
    // nlohmann prefixes its reasons with "[json.exception.<kind>.<n>] ".
    std::string what = e.what();
    if (what.rfind("[json.exception.", 0) == 0) {
        const auto end = what.find("] ");
        if (end != std::string::npos) what.erase(0, end + 2);
    }
    return what;
}

}  // namespace detail

std::string args_error(std::string_view key, std::string_view command, std::string_view reason) {
    std::string out = "invalid args `";
    out.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return out;
}

lib::Result<std::vector<transcript::Utterance>> read_utterances_arg(const CommandCall& call, std::string_view key) {
    const auto raw = read_arg<nlohmann::json>(call, key);
    if (!raw) return lib::fail(raw.error());
    auto lines = transcript::read_utterances(*raw);
    if (!lines) return lib::fail(args_error(key, call.name, lines.error()));
    return lines;
}

void answer(CommandCall& call, const lib::Result<nlohmann::json>& outcome) {
    if (outcome)
        call.reply.resolve(*outcome);
    else
        call.reply.reject(outcome.error());
}

void answer(CommandCall& call, const lib::Status& outcome) {
    if (outcome)
        call.reply.resolve(nullptr);
    else
        call.reply.reject(outcome.error());
}

void spawn_task(CommandCall&& call, std::function<void(CommandCall&)> body) {
    auto shared = std::make_shared<CommandCall>(std::move(call));
    auto run = [shared, body = std::move(body)] {
        try {
            body(*shared);
        } catch (...) {
            shared->reply.reject(offload::body_failed(lib::report_exception(std::current_exception())));
        }
    };
    try {
        lib::spawn_thread({}, run).detach();
    } catch (const std::system_error& e) {
        shared->reply.reject(offload::body_failed(e.what()));
    }
}

}  // namespace commands
