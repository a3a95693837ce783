#pragma once
// Runs the blocking body of a page command on a thread of its own, so the
// command bridge never waits on files, locks or child processes. A body that
// crashes gives the page the generic error text and leaves its cause in the log.
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "lib/panic.h"
#include "lib/result.h"
#include "logs/log.h"

namespace offload {

inline constexpr const char* kInternalError = "Внутренняя ошибка — подробности в журнале";

// Starts `work` on a blocking-pool thread; false when no thread could be had.
bool spawn_blocking(std::function<void()> work);

// Logs a body that did not return and gives the generic error.
std::string body_failed(const std::string& description);

template <class T>
std::future<lib::Result<T>> run(std::function<lib::Result<T>()> body) {
    auto promise = std::make_shared<std::promise<lib::Result<T>>>();
    auto result = promise->get_future();
    // The body keeps running even when the waiting side drops the future.
    const bool started = spawn_blocking([promise, body = std::move(body)] {
        try {
            promise->set_value(body());
        } catch (...) {
            promise->set_value(lib::fail(body_failed(lib::report_exception(std::current_exception()))));
        }
    });
    if (!started) promise->set_value(lib::fail(body_failed("не удалось запустить поток")));
    return result;
}

}  // namespace offload
