/*
 * Routes a second launch one of three ways: arguments that parse as a ctx launch are queued as a
 * job, a path found in those that do not is refused, and otherwise the main window opens.
 */
#include "lib/second_instance.h"

#include "commands/enqueue.h"
#include "lib/ctx_launch.h"
#include "lib/main_window.h"

namespace lib {

void on_second_instance(App& app, const std::vector<std::string>& args, const std::string&) {
    const auto launch = parse_ctx_args(args);
    if (!launch) {
        if (const auto refused = ctx_path_arg(args)) return commands::refuse_ctx_file(app, *refused);
        main_window::open(app, "второй запуск приложения", std::nullopt);
        return;
    }
    commands::enqueue_job(app, launch->path, launch->action, "ctx");
}

}  // namespace lib
