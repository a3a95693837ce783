#include "lib/app.h"

#include <atomic>

#include "lib/panic.h"

namespace lib {
namespace {

std::atomic<App*> g_app{nullptr};

}  // namespace

App& app() {
    App* current = g_app.load();
    if (!current) panic("application handle used before the shell exists");
    return *current;
}

void set_app(App* app) { g_app.store(app); }

App* installed_app() { return g_app.load(); }

}  // namespace lib
