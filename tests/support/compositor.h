#pragma once
// A compositing manager (xcompmgr) on the test's display, for as long as the
// object lives: see-through windows then show what is below them.
#include <sys/types.h>

namespace testsupport {

class Compositor {
public:
    // Starts it on $DISPLAY and waits until it owns the screen's _NET_WM_CM
    // selection; throws when it does not.
    Compositor();
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

private:
    pid_t pid_ = 0;
};

}  // namespace testsupport
