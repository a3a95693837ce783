#include "lib/app.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "lib/panic.h"

namespace lib {
namespace {

std::atomic<App*> g_app{nullptr};
// Work running under with_installed_app; set_app waits for none. Never
// destroyed: detached threads may still reach them while the process exits.
std::mutex& g_users_lock = *new std::mutex;
std::condition_variable& g_users_done = *new std::condition_variable;
int g_users = 0;

}  // namespace

App& app() {
    App* current = g_app.load();
    if (!current) panic("application handle used before the shell exists");
    return *current;
}

void set_app(App* app) {
    std::unique_lock lock(g_users_lock);
    g_users_done.wait(lock, [] { return g_users == 0; });
    g_app.store(app);
}

App* installed_app() { return g_app.load(); }

bool with_installed_app(App& app, const std::function<void()>& work) {
    {
        std::lock_guard lock(g_users_lock);
        if (g_app.load() != &app) return false;
        ++g_users;
    }
    struct Done {
        ~Done() {
            std::lock_guard lock(g_users_lock);
            if (--g_users == 0) g_users_done.notify_all();
        }
    } done;
    work();
    return true;
}

}  // namespace lib
