/*
 * Bridges the pages to the updater, the feedback service and the Notion and webhook tests. Update
 * commands call the updater directly. Commands with slow work move their call into a spawned task,
 * read the arguments there, and let answer_blocking run the body through offload and send the
 * reply.
 */
#include "commands/service_commands.h"

#include "commands/args.h"
#include "feedback/bug_report.h"
#include "feedback/service.h"
#include "lib/app.h"
#include "offload/offload.h"
#include "shell/asset_scope.h"
#include "sinks/notion.h"
#include "sinks/webhook.h"
#include "updater/flow.h"

namespace commands {
namespace {

// The async commands: arguments read in the task, the blocking body on the pool.
template <class T>
void answer_blocking(CommandCall& call, std::function<lib::Result<T>()> body) {
    // get() waits for the body to finish, so this belongs inside a spawned task and not directly
    // in a handler. The wait also keeps the referenced call alive until the reply has been sent.
    const auto outcome = offload::run<T>(std::move(body)).get();
    if (!outcome) return call.reply.reject(outcome.error());
    // lib::Ok carries nothing to show, so the page gets null. For other types the value itself is
    // the reply. The choice is made at compile time, so resolve is never instantiated with
    // lib::Ok.
    if constexpr (std::is_same_v<T, lib::Ok>)
        call.reply.resolve(nullptr);
    else
        call.reply.resolve(*outcome);
}

// Gives a plain status the result form that answer_blocking expects, keeping the error text.
lib::Result<lib::Ok> as_ok(const lib::Status& status) {
    if (!status) return lib::fail(status.error());
    return lib::Ok{};
}

}  // namespace

void cmd_check_update_now(CommandCall&& call) {
    // The null only says that the check was started; its outcome is not part of this reply.
    updater::spawn_check(lib::app());
    call.reply.resolve(nullptr);
}

void cmd_apply_update(CommandCall&& call) { answer(call, updater::apply_downloaded(lib::app())); }

void cmd_update_busy_reason(CommandCall&& call) { call.reply.resolve(updater::busy_reason(lib::app())); }

void cmd_bug_screen_preview(CommandCall&& call) {
    const auto path = read_arg<std::string>(call, "path");
    if (!path) return call.reply.reject(path.error());
    // The checker takes a list, so the single path is wrapped in one. The order matters:
    // allow_asset must be reached only by a path that has passed the check.
    if (const auto checked = feedback::check_screenshots({*path}); !checked) return call.reply.reject(checked.error());
    answer(call, shell::allow_asset(*path));
}

void cmd_send_bug_report(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        // The arguments are read from c, because the handler's own call was moved into the task.
        // Each early return has already sent the rejection, so the report is sent only when all
        // three are valid.
        const auto text = read_arg<std::string>(c, "text");
        if (!text) return c.reply.reject(text.error());
        const auto logs = read_arg<bool>(c, "includeLogs");
        if (!logs) return c.reply.reject(logs.error());
        const auto shots = read_arg<std::vector<std::string>>(c, "screenshots");
        if (!shots) return c.reply.reject(shots.error());
        answer_blocking<nlohmann::json>(c, [text = *text, logs = *logs, shots = *shots] {
            return feedback::send_bug_report(text, logs, shots);
        });
    });
}

void cmd_fetch_plan_votes(CommandCall&& call) {
    // The function needs no arguments, so it is passed as the body itself without a wrapping
    // lambda.
    spawn_task(std::move(call), [](CommandCall& c) { answer_blocking<nlohmann::json>(c, feedback::fetch_plan_votes); });
}

void cmd_fetch_my_plan_votes(CommandCall&& call) {
    spawn_task(std::move(call),
               [](CommandCall& c) { answer_blocking<nlohmann::json>(c, feedback::fetch_my_plan_votes); });
}

void cmd_set_plan_vote(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        const auto key = read_arg<std::string>(c, "planKey");
        if (!key) return c.reply.reject(key.error());
        const auto voted = read_arg<bool>(c, "voted");
        if (!voted) return c.reply.reject(voted.error());
        // set_plan_vote gives only a status, so as_ok adapts it and a successful vote is answered
        // with null.
        answer_blocking<lib::Ok>(c,
                                 [key = *key, voted = *voted] { return as_ok(feedback::set_plan_vote(key, voted)); });
    });
}

void cmd_notion_test(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        const auto link = read_arg<std::string>(c, "parentPage");
        if (!link) return c.reply.reject(link.error());
        answer_blocking<std::string>(c, [link = *link] { return sinks::notion_test_task(link); });
    });
}

void cmd_webhook_test(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        const auto url = read_arg<std::string>(c, "url");
        if (!url) return c.reply.reject(url.error());
        answer_blocking<std::string>(c, [url = *url] { return sinks::webhook_test_task(url); });
    });
}

}  // namespace commands
