#include "commands/ai_request_commands.h"

#include "commands/args.h"
#include "llm_run/ai_requests.h"

namespace commands {
namespace {

// The arguments every transcript request shares.
template <class Request>
lib::Status read_common(const CommandCall& call, Request& request) {
    auto key = read_arg<std::string>(call, "key");
    if (!key) return lib::fail(key.error());
    auto gen = read_arg<std::uint64_t>(call, "gen");
    if (!gen) return lib::fail(gen.error());
    auto prompt_id = read_arg<std::optional<std::string>>(call, "promptId");
    if (!prompt_id) return lib::fail(prompt_id.error());
    auto model = read_arg<std::optional<std::string>>(call, "model");
    if (!model) return lib::fail(model.error());
    const auto* arguments = std::get_if<nlohmann::json>(&call.body);
    auto options = llm_run::parse_summary_opts(arguments ? *arguments : nlohmann::json());
    if (!options) return lib::fail(args_error("options", call.name, options.error()));
    request.key = std::move(*key);
    request.gen = *gen;
    request.prompt_id = std::move(*prompt_id);
    request.model = std::move(*model);
    request.options = *options;
    return lib::Ok{};
}

}  // namespace

void cmd_ai_chat(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        llm_run::ChatRequest request;
        if (auto read = read_common(c, request); !read) return c.reply.reject(read.error());
        auto question = read_arg<std::string>(c, "question");
        if (!question) return c.reply.reject(question.error());
        request.question = std::move(*question);
        answer(c, llm_run::ai_chat(request));
    });
}

void cmd_ai_summarize(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        llm_run::SummaryRequest request;
        if (auto read = read_common(c, request); !read) return c.reply.reject(read.error());
        auto body = read_arg<std::optional<std::string>>(c, "body");
        if (!body) return c.reply.reject(body.error());
        request.body = std::move(*body);
        answer(c, llm_run::ai_summarize(request));
    });
}

void cmd_ai_edit_transcript(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        llm_run::EditRequest request;
        auto key = read_arg<std::string>(c, "key");
        if (!key) return c.reply.reject(key.error());
        auto gen = read_arg<std::uint64_t>(c, "gen");
        if (!gen) return c.reply.reject(gen.error());
        auto instruction = read_arg<std::string>(c, "instruction");
        if (!instruction) return c.reply.reject(instruction.error());
        auto model = read_arg<std::optional<std::string>>(c, "model");
        if (!model) return c.reply.reject(model.error());
        answer(c, llm_run::ai_edit_transcript({std::move(*key), *gen, std::move(*instruction), std::move(*model)}));
    });
}

}  // namespace commands
