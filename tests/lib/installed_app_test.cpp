// Work a thread does later with the application handle: it runs only on the
// handle it began with, and the handle is not taken down under it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "lib/app.h"
#include "support/fake_app.h"

using namespace std::chrono_literals;

TEST(WithInstalledApp, RunsOnlyOnTheInstalledHandle) {
    testsupport::FakeApp first, second;
    lib::set_app(&first);
    bool ran = false;
    EXPECT_TRUE(lib::with_installed_app(first, [&] { ran = true; }));
    EXPECT_TRUE(ran);
    ran = false;
    EXPECT_FALSE(lib::with_installed_app(second, [&] { ran = true; }));
    lib::set_app(nullptr);
    EXPECT_FALSE(lib::with_installed_app(first, [&] { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(WithInstalledApp, TakingTheHandleDownWaitsForWorkInFlight) {
    testsupport::FakeApp app;
    lib::set_app(&app);
    std::promise<void> entered, release;
    std::thread later([&] {
        (void)lib::with_installed_app(app, [&] {
            entered.set_value();
            release.get_future().wait();
            // Nested use on the same thread does not wait on itself.
            EXPECT_TRUE(lib::with_installed_app(app, [] {}));
        });
    });
    entered.get_future().wait();
    std::atomic<bool> taken_down = false;
    std::thread teardown([&] {
        lib::set_app(nullptr);
        taken_down = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(taken_down.load());
    EXPECT_EQ(lib::installed_app(), &app);
    release.set_value();
    teardown.join();
    later.join();
    EXPECT_TRUE(taken_down.load());
    EXPECT_EQ(lib::installed_app(), nullptr);
}
