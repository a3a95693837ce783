#include "screenrec/windows/capture_child.h"

namespace screenrec::windows {

CaptureChild& CaptureChild::operator=(CaptureChild&& other) noexcept {
    if (this != &other) {
        release();
        child_ = std::move(other.child_);
        other.child_.pid = 0;
    }
    return *this;
}

void CaptureChild::release() {
    if (child_.pid == 0) return;
    platform::kill_child(child_.pid);
    (void)platform::wait_child(child_.pid);
    child_.pid = 0;
    child_.in.reset();
}

}  // namespace screenrec::windows
