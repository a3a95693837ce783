#include "app/second_instance.h"

#include "jobs/enqueue.h"
#include "app/ctx_launch.h"
#include "app/main_window.h"

namespace app {

void on_second_instance(lib::App& app, const std::vector<std::string>& args, const std::string&) {
    const auto launch = parse_ctx_args(args);
    if (!launch) {
        if (const auto refused = ctx_path_arg(args)) return jobs::refuse_ctx_file(app, *refused);
        lib::app_hooks().open_main_window(app, "второй запуск приложения", std::nullopt);
        return;
    }
    jobs::enqueue_job(app, launch->path, launch->action, jobs::kLaunchSource);
}

}  // namespace app
