/*
 * Checks that work handed to offload::run delivers its value or its own error through get(), that
 * a panic in the body becomes a generic error plus log entries, and that the body finishes even if
 * its result is dropped.
 */
#include "offload/offload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/panic.h"
#include "support/temp_env.h"

namespace {
using testsupport::read_text;

class OffloadTest : public testsupport::TempEnvTest {};

TEST_F(OffloadTest, ValuesAndOwnErrorsPassThroughUnchanged) {
    EXPECT_EQ(offload::run<int>([]() -> lib::Result<int> { return 7; }).get().value(), 7);
    EXPECT_EQ(offload::run<int>([]() -> lib::Result<int> { return lib::fail("файл не найден"); }).get().error(),
              "файл не найден");
}

TEST_F(OffloadTest, ACrashedBodyGivesTheGenericTextAndLogsPanicThenWarn) {
    const auto result = offload::run<int>([]() -> lib::Result<int> { lib::panic("сломалось"); }).get();
    EXPECT_EQ(result.error(), "Внутренняя ошибка — подробности в журнале");
    const auto log = read_text(logs::log_path());
    const auto panic_at = log.find("[PANIC] panicked at ");
    const auto warn_at = log.find("[WARN] фоновая работа команды оборвалась: ");
    ASSERT_NE(panic_at, std::string::npos) << log;
    ASSERT_NE(warn_at, std::string::npos) << log;
    // The panic entry, with its source position, must precede the warning about the broken-off
    // work.
    EXPECT_LT(panic_at, warn_at);
    EXPECT_NE(log.find("offload_test.cpp:"), std::string::npos) << "the panic names where it was raised";
}

TEST_F(OffloadTest, TheBodyRunsToItsEndWhenNobodyWaits) {
    // Shared ownership keeps the flag alive for the body even if the test gives up and returns
    // first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
        auto dropped = offload::run<int>([done]() -> lib::Result<int> {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            done->store(true);
            return 1;
        });
    }
    // Polls for about 2 s at most, against a body that sleeps 100 ms.
    for (int i = 0; i < 100 && !done->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(done->load());
}

}  // namespace
