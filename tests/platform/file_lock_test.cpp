// A file lock that holders take and let go of all the time is held by one of
// them at a time: a taker that got the file a holder had just let go of must
// not count it as held.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/temp_env.h"

namespace {

TEST(FileLock, TakersThatRaceTheHoldersReleaseNeverHoldItTogether) {
    testsupport::TempEnv env;
    const auto path = env.root() / "a.lock";
    std::atomic<int> holding{0};
    std::atomic<int> most{0};
    std::atomic<int> taken{0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<std::thread> takers;
    for (int t = 0; t < 4; ++t)
        takers.emplace_back([&] {
            while (std::chrono::steady_clock::now() < until) {
                auto lock = platform::try_lock_file(path);
                ASSERT_TRUE(lock) << lock.error();
                if (!*lock) continue;
                const int now = ++holding;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                ++taken;
                --holding;
            }
        });
    for (auto& t : takers) t.join();
    EXPECT_GT(taken.load(), 100);
    EXPECT_EQ(most.load(), 1) << "two takers held the lock at once";
}

// A look at a lock tells held from free and leaves the file as it was: the
// start looks at every recording's lock, and one it removed would be a
// recording's lock gone while it still records.
TEST(FileLock, ALookTellsHeldFromFreeAndLeavesTheFile) {
    testsupport::TempEnv env;
    const auto path = env.root() / "a.lock";
    {
        auto lock = platform::try_lock_file(path);
        ASSERT_TRUE(lock && *lock);
        const auto held = platform::lock_file_held(path);
        ASSERT_TRUE(held) << held.error();
        EXPECT_TRUE(*held);
        // The holder still has it, alone.
        auto second = platform::try_lock_file(path);
        ASSERT_TRUE(second);
        EXPECT_FALSE(*second);
    }
    // Let go by a holder that died: the file stays, nobody holds it.
    testsupport::write_text(path, "");
    const auto free = platform::lock_file_held(path);
    ASSERT_TRUE(free) << free.error();
    EXPECT_FALSE(*free);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(platform::lock_file_held(env.root() / "none.lock"));
    ASSERT_EQ(::mkfifo((env.root() / "fifo.lock").c_str(), 0600), 0);
    EXPECT_FALSE(platform::lock_file_held(env.root() / "fifo.lock")) << "a FIFO is no lock";
}

}  // namespace
