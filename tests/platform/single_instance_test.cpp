#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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
