#include "lib/threads.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <vector>

#include "lib/panic.h"
#include "platform/crash.h"
#include "platform/thread_name.h"

namespace lib {

void set_current_thread_name(std::string_view name) { platform::set_thread_name(name); }

const char* current_thread_name() noexcept { return platform::thread_name(); }

std::thread spawn_thread(std::string name, std::function<void()> body) {
    return std::thread([name = std::move(name), body = std::move(body)] {
        // Lets the crash handler run even when this thread overflows its stack.
        const platform::ThreadSignalStack signal_stack;
        if (!name.empty()) set_current_thread_name(name);
        try {
            body();
        } catch (...) {
            report_exception(std::current_exception());
        }
    });
}

void for_ranges(std::size_t count, std::size_t parallel_from, unsigned max_threads,
                const std::function<void(std::size_t, std::size_t)>& body) {
    const unsigned threads =
            count < parallel_from ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, max_threads);
    const std::size_t chunk = (count + threads - 1) / threads;
    std::vector<std::jthread> helpers;
    std::size_t from = chunk;
    for (unsigned t = 1; t < threads && from < count; ++t, from += chunk) {
        try {
            helpers.emplace_back(body, from, std::min(count, from + chunk));
        } catch (const std::system_error&) {
            break;  // no thread to spare: this one does the rest
        }
    }
    body(0, std::min(count, chunk));
    helpers.clear();  // joins
    if (from < count) body(from, count);
}

bool run_on_big_stack(std::size_t stack_bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    ::pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    auto* fn = new std::function<void()>(body);
    const int rc = ::pthread_create(
            &thread, &attr,
            [](void* arg) -> void* {
                std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(arg));
                const platform::ThreadSignalStack signal_stack;
                (*f)();
                return nullptr;
            },
            fn);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete fn;
        return false;
    }
    ::pthread_join(thread, nullptr);
    return true;
}

}  // namespace lib
