/*
 * Starts threads that set up their own signal stack before any caller code runs, and wraps the
 * platform's thread naming. spawn_thread returns a joinable thread and catches what its body
 * throws, while run_on_big_stack blocks until its body has finished.
 */
#include "lib/threads.h"

#include <memory>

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

bool run_on_big_stack(std::size_t stack_bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    ::pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    // The heap copy changes owner with the outcome: a started thread frees it through its
    // unique_ptr, while after a failed create no thread holds it and the rc branch deletes it.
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
