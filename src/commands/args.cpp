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

namespace {

void start_task(CommandCall&& call, std::function<void(CommandCall&)> body,
                std::function<void(CommandCall&, std::string)> failed) {
    auto shared = std::make_shared<CommandCall>(std::move(call));
    auto run = [shared, body = std::move(body), failed] {
        try {
            body(*shared);
        } catch (...) {
            failed(*shared, offload::body_failed(lib::report_exception(std::current_exception())));
        }
    };
    try {
        lib::spawn_thread({}, run).detach();
    } catch (const std::system_error& e) {
        failed(*shared, offload::body_failed(e.what()));
    }
}

}  // namespace

void spawn_task(CommandCall&& call, std::function<void(CommandCall&)> body) {
    start_task(std::move(call), std::move(body),
               [](CommandCall& c, std::string sentence) { c.reply.reject(sentence); });
}

void spawn_task_or(CommandCall&& call, nlohmann::json fallback, std::function<void(CommandCall&)> body) {
    start_task(std::move(call), std::move(body),
               [fallback = std::move(fallback)](CommandCall& c, const std::string&) { c.reply.resolve(fallback); });
}

}  // namespace commands
