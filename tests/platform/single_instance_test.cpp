#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SingleInstanceTest : public testsupport::TempEnvTest {
protected:
    const fs::path dir = env.root() / "runtime";

    // A second process claims the instance; its exit code says whether it handed over (0).
    static int second_process(const fs::path& dir, const platform::Launch& launch) {
        const pid_t child = ::fork();
        if (child == 0) {
            const auto claimed = platform::claim_instance(dir, launch);
            ::_exit(!claimed ? 2 : *claimed ? 1 : 0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsArgumentsAndFolderOver) {
    auto first = platform::claim_instance(dir, {{"velmora"}, "/"});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<platform::Launch> launches;
    (*first)->listen([&](platform::Launch launch) {
        std::lock_guard guard(lock);
        launches.push_back(std::move(launch));
        arrived.notify_all();
    });

    const platform::Launch second{{"/usr/bin/velmora", "--ctx", "transcribe", "/home/u/a b.mp4", ""}, "/home/u"};
    EXPECT_EQ(second_process(dir, second), 0);
    EXPECT_EQ(second_process(dir, {{"velmora"}, ""}), 0);

    std::unique_lock guard(lock);
    ASSERT_TRUE(arrived.wait_for(guard, 5s, [&] { return launches.size() == 2; }));
    EXPECT_EQ(launches[0].args, second.args);
    EXPECT_EQ(launches[0].cwd, "/home/u");
    EXPECT_EQ(launches[1].args, std::vector<std::string>{"velmora"});
    EXPECT_TRUE(fs::exists(dir / "velmora.sock"));
    EXPECT_EQ(fs::status(dir / "velmora.sock").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SingleInstanceTest, TheNextInstanceTakesOverWhenTheFirstIsGone) {
    {
        auto first = platform::claim_instance(dir, {{"velmora"}, "/"});
        ASSERT_TRUE(first && *first);
    }
    // A socket file left behind by an instance that died does not stand in the way.
    testsupport::write_text(dir / "velmora.sock", "");
    EXPECT_EQ(second_process(dir, {{"velmora"}, "/"}), 1) << "it became the instance";
}

// A process of its own claims the data folder: 0 handed over, 1 became its
// writer, 3 + the named pid's match with `holder` when refused.
int claim_data_in_child(const fs::path& data, pid_t holder) {
    const pid_t child = ::fork();
    if (child == 0) {
        const auto claimed = platform::claim_data_folder(data, "", {{"velmora"}, "/"});
        ::_exit(!claimed ? 2 : claimed->handed_over ? 0 : claimed->lock ? 1 : claimed->holder_pid == holder ? 3 : 4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SingleInstanceTest, TheDataFolderHasOneWriterAndADeadOneHoldsNothing) {
    const fs::path data = env.root() / "data";
    auto instance = platform::claim_instance(dir, {{"velmora"}, "/"});
    ASSERT_TRUE(instance && *instance);
    std::atomic<int> launches{0};
    (*instance)->listen([&](platform::Launch) { ++launches; });
    {
        auto held = platform::claim_data_folder(data, (*instance)->socket_path(), {{"velmora"}, "/"});
        ASSERT_TRUE(held && held->lock) << (held ? "" : held.error());
        EXPECT_EQ(testsupport::read_text(data / "velmora.lock"),
                  std::to_string(::getpid()) + "\n" + (dir / "velmora.sock").string() + "\n");
        EXPECT_EQ(claim_data_in_child(data, ::getpid()), 0) << "handed over through the holder's socket";
        EXPECT_EQ(launches.load(), 1);
    }
    {
        auto held = platform::claim_data_folder(data, "", {{"velmora"}, "/"});
        ASSERT_TRUE(held && held->lock);
        EXPECT_EQ(claim_data_in_child(data, ::getpid()), 3) << "no socket to reach: the holder is named";
    }
    // A holder killed outright leaves its lock file, not its lock.
    const pid_t dying = ::fork();
    if (dying == 0) {
        const auto held = platform::claim_data_folder(data, "", {{"velmora"}, "/"});
        if (held && held->lock) ::kill(::getpid(), SIGKILL);
        ::_exit(2);
    }
    int status = 0;
    ::waitpid(dying, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(testsupport::read_text(data / "velmora.lock"), std::to_string(dying) + "\n\n");
    EXPECT_EQ(claim_data_in_child(data, 0), 1);
}

TEST_F(SingleInstanceTest, PrivateFolderWithoutRuntimeDir) {
    env.set_env("XDG_RUNTIME_DIR", std::nullopt);
    const auto found = platform::instance_dir();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, env.root() / "tmp" / ("velmora-" + std::to_string(::getuid())));
    EXPECT_EQ(fs::status(*found).permissions() & fs::perms::all, fs::perms::owner_all);

    fs::permissions(*found, fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
    EXPECT_FALSE(platform::instance_dir()) << "a folder others can read is refused";
}

}  // namespace
