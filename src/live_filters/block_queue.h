#pragma once
// The bounded queue between a capture thread and a chain's input thread: a
// send never waits; it is refused when full or when the reader has gone.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace live_filters {

class BlockQueue {
public:
    enum class Sent { Accepted, Full, Gone };
    explicit BlockQueue(std::size_t capacity) : capacity_(capacity) {}

    Sent try_send(std::vector<float> block) {
        {
            std::lock_guard lock(mutex_);
            if (reader_gone_) return Sent::Gone;
            if (items_.size() >= capacity_) return Sent::Full;
            items_.push_back(std::move(block));
        }
        wake_.notify_one();
        return Sent::Accepted;
    }
    // Waits for a block; nothing once the sender closed and all were taken.
    std::optional<std::vector<float>> recv() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return sender_gone_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        auto block = std::move(items_.front());
        items_.pop_front();
        return block;
    }
    void close_sending() {
        {
            std::lock_guard lock(mutex_);
            sender_gone_ = true;
        }
        wake_.notify_all();
    }
    void close_receiving() {
        std::lock_guard lock(mutex_);
        reader_gone_ = true;
        items_.clear();
    }

private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::vector<float>> items_;
    bool sender_gone_ = false;
    bool reader_gone_ = false;
};

}  // namespace live_filters
