/*
 * Holds one update flow inside the event sink so that both entry points must refuse a further
 * request, then releases it and checks that a later request gets through.
 */
#include "updater/flow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "events/events.h"
#include "support/fake_app.h"
#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;

TEST(UpdateFlow, ASecondRequestWhileAFlowRunsStartsNothing) {
    testsupport::TempEnv env;
    testsupport::FakeApp app;
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    int flows = 0;
    const auto previous = events::set_sink([&](const std::string&, const std::string& name, const nlohmann::json&) {
        if (name != "update:error") return;
        // Only the first error may signal, because a second set_value on the same promise throws;
        // later flows are just counted.
        if (++flows == 1) {
            entered.set_value();
            released.wait();  // the first flow is held here
        }
    });
    ASSERT_TRUE(updater::spawn_check(app));
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(updater::spawn_check(app));
    EXPECT_FALSE(updater::run(app));
    release.set_value();

    // Once the held flow has ended, the next request runs.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!updater::run(app) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(flows, 2);
    // The sink refers to this test's locals, so it has to be replaced before they go out of scope.
    events::set_sink(previous);
}

}  // namespace
