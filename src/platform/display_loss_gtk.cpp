#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/gui.h"
#include "platform/x11_link.h"

namespace platform {
namespace {

std::atomic<bool> g_lost{false};

}  // namespace

bool display_lost() { return g_lost.load(); }

void on_display_lost(std::function<void()> last_words, std::chrono::seconds bound) {
    x11::on_lost_toolkit_display([last_words = std::move(last_words), bound] {
        // Another thread that meets the loss too waits here for the end.
        if (g_lost.exchange(true))
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        // The event-loop thread met the loss and holds the toolkit: the last
        // words run beside it, so whatever they hand to it is dropped, not run
        // on a dead connection.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        std::thread([last_words, done] {
            last_words();
            done->set_value();
        }).detach();
        (void)finished.wait_for(bound);
        std::_Exit(0);
    });
}

}  // namespace platform
