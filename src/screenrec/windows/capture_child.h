#pragma once
// A long-running capture ffmpeg owned by one record: dropping the record ends
// the child and reaps it, as the kill-on-close job does on the other system.
#include "platform/process.h"

namespace screenrec::windows {

class CaptureChild {
public:
    CaptureChild() = default;
    explicit CaptureChild(platform::Child child) : child_(std::move(child)) {}
    CaptureChild(CaptureChild&& other) noexcept : child_(std::move(other.child_)) { other.child_.pid = 0; }
    CaptureChild& operator=(CaptureChild&& other) noexcept;
    CaptureChild(const CaptureChild&) = delete;
    CaptureChild& operator=(const CaptureChild&) = delete;
    ~CaptureChild() { release(); }

    platform::Child& get() { return child_; }
    std::uint32_t pid() const { return child_.pid; }
    // The child has been waited for elsewhere: nothing is left to end.
    void forget() { child_.pid = 0; }
    // Ends the child (if still owned) and reaps it.
    void release();

private:
    platform::Child child_;
};

}  // namespace screenrec::windows
