// The system clock stays usable while the process exits: detached threads
// (the live recogniser among them) still wait on it then.
#include "lib/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

TEST(SteadyClockDeath, AThreadReadingItWhileTheProcessExitsDoesNotEndIt) {
    EXPECT_EXIT(
            {
                std::atomic<bool> reading{false};
                std::thread([&reading] {
                    for (;;) {
                        (void)lib::steady_clock().now();
                        reading = true;
                    }
                }).detach();
                while (!reading) std::this_thread::yield();
                std::exit(0);
            },
            testing::ExitedWithCode(0), "");
}

}  // namespace
