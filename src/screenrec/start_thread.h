#pragma once
// A named thread that starts one capture child and hands back what it started.
// Letting go of the handle leaves the thread to finish alone; whatever it then
// returns is released where it lands.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "lib/result.h"
#include "lib/threads.h"

namespace screenrec {

template <class T>
class StartThread {
public:
    // Error: the system's text when the thread cannot be created.
    static lib::Result<StartThread> spawn(std::string name, std::function<lib::Result<T>()> body) {
        auto promise = std::make_shared<std::promise<lib::Result<T>>>();
        StartThread started;
        started.result_ = promise->get_future();
        try {
            // A body that throws leaves the promise unkept: the waiter sees a crash.
            started.thread_ = lib::spawn_thread(
                    std::move(name), [promise, body = std::move(body)]() mutable { promise->set_value(body()); });
        } catch (const std::system_error& e) {
            return lib::fail(std::string(e.what()));
        }
        return started;
    }

    // A start that ended before it began (its thread could not be created).
    static StartThread ended(lib::Result<T> result) {
        std::promise<lib::Result<T>> promise;
        StartThread thread;
        thread.result_ = promise.get_future();
        promise.set_value(std::move(result));
        return thread;
    }

    StartThread() = default;
    StartThread(StartThread&&) noexcept = default;
    StartThread& operator=(StartThread&& other) noexcept {
        if (thread_.joinable()) thread_.detach();
        thread_ = std::move(other.thread_);
        result_ = std::move(other.result_);
        return *this;
    }
    ~StartThread() {
        if (thread_.joinable()) thread_.detach();
    }

    // The thread has ended (with a result or by crashing).
    bool done() const { return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

    // Waits for the thread; nothing when it crashed.
    std::optional<lib::Result<T>> wait() {
        if (thread_.joinable()) thread_.join();
        try {
            return result_.get();
        } catch (const std::future_error&) {
            return std::nullopt;
        }
    }

private:
    std::thread thread_;
    std::future<lib::Result<T>> result_;
};

}  // namespace screenrec
