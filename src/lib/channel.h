#pragma once
// A many-producer, one-consumer queue between threads.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/clock.h"

namespace lib {

template <class T>
class Channel {
public:
    // False once the channel is closed.
    bool send(T value) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            items_.push_back(std::move(value));
        }
        wake_.notify_one();
        return true;
    }

    // Waits for the next item; nothing once the channel is closed and drained.
    std::optional<T> recv() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

    // The next item if one is waiting; never blocks.
    std::optional<T> try_recv() {
        std::lock_guard lock(mutex_);
        return take();
    }

    // Waits at most `timeout` for the next item.
    std::optional<T> recv_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
        return take();
    }

    // Waits for the next item until `deadline` on `clock`, so a virtual clock
    // can drive the wait in tests.
    std::optional<T> recv_until(Clock& clock, Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        while (!closed_ && items_.empty()) {
            const auto now = clock.now();
            if (now >= deadline) break;
            clock.wait_for(wake_, lock, deadline - now);
        }
        return take();
    }

    // Closed and drained: no item will come any more.
    bool finished() {
        std::lock_guard lock(mutex_);
        return closed_ && items_.empty();
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        wake_.notify_all();
    }

private:
    std::optional<T> take() {
        if (items_.empty()) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<T> items_;
    bool closed_ = false;
};

}  // namespace lib
