/*
 * Checks that one process at a time holds the instance and one holds the data folder, with real
 * second processes as rivals. The parent puts a JSON request into an environment variable, runs
 * this test program afresh with a single test selected, and reads the verdict from the exit code.
 * That selected test makes the claim in the child and skips itself in an ordinary run. Launches
 * handed over reach the parent through a listener callback, so what it gathers is kept under a
 * mutex and awaited on a condition variable.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kClaimVariable = "VELMORA_TEST_CLAIM";

// A later launch: a process of its own, started afresh. A fork of this
// threaded process could not be trusted to allocate, and a claim does.
// Its exit code tells what the claim came to (see `SingleInstanceChild`).
TEST(SingleInstanceChild, Claims) {
    // Read before anything else: without a request there is nothing to claim, and GTEST_SKIP
    // leaves the test at once.
    const char* given = std::getenv(kClaimVariable);
    if (!given) GTEST_SKIP() << "run by SingleInstanceTest";
    const json ask = json::parse(given);
    const fs::path dir = ask.at("dir").get<std::string>();
    // `args` and `cwd` may be left out of the request; `dir` and `claim` may not, since `at` and
    // the const lookup of `claim` need them there.
    const platform::Launch launch{ask.value("args", std::vector<std::string>{"velmora"}), ask.value("cwd", "/")};
    const std::string what = ask.at("claim");
    // `_exit` ends the process on the spot, with no return to gtest and no exit handlers, so the
    // code is the claim's verdict and not a test result.
    if (what == "instance") {
        // 0 handed over, 1 became the instance.
        const auto claimed = platform::claim_instance(dir, launch);
        ::_exit(!claimed ? 2 : *claimed ? 1 : 0);
    }
    const auto claimed = platform::claim_data_folder(dir, "", launch);
    // A holder killed outright, its pid told on stderr.
    if (what == "die holding" && claimed && claimed->lock) {
        // stderr is unbuffered, so the pid is out before SIGKILL, which leaves no chance for
        // destructors to tidy up the lock.
        std::fprintf(stderr, "%d\n", ::getpid());
        ::kill(::getpid(), SIGKILL);
    }
    // 0 handed over, 1 became its writer, 3 refused with `holder` named.
    ::_exit(!claimed                                         ? 2
            : claimed->handed_over                           ? 0
            : claimed->lock                                  ? 1
            : claimed->holder_pid == ask.value("holder", 0L) ? 3
                                                             : 4);
}

class SingleInstanceTest : public testsupport::TempEnvTest {
protected:
    const fs::path dir = env.root() / "runtime";

    // The variable is set just for this run and withdrawn after it, so a child started later
    // cannot pick up an old request.
    testsupport::ProcessResult claim_in_child(const json& ask) {
        env.set_env(kClaimVariable, ask.dump());
        auto result = testsupport::run_tests_afresh("SingleInstanceChild.Claims");
        env.set_env(kClaimVariable, std::nullopt);
        return result;
    }
    int second_process(const fs::path& at, const platform::Launch& launch) {
        return claim_in_child({{"claim", "instance"}, {"dir", at}, {"args", launch.args}, {"cwd", launch.cwd}})
                .exit_code;
    }
    // `holder` is the pid the child expects a refusal to name: a match exits with 3, another pid
    // with 4.
    int claim_data_in_child(const fs::path& data, pid_t holder) {
        return claim_in_child({{"claim", "data"}, {"dir", data}, {"holder", holder}}).exit_code;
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

    // The path with a space and the empty last argument must arrive as they are; joining on spaces
    // or dropping empty strings would fail the comparison below.
    const platform::Launch second{{"/usr/bin/velmora", "--ctx", "transcribe", "/home/u/a b.mp4", ""}, "/home/u"};
    EXPECT_EQ(second_process(dir, second), 0);
    EXPECT_EQ(second_process(dir, {{"velmora"}, ""}), 0);

    // A child that has exited proves only the handover, not that the callback has run, hence the
    // wait. The lock stays held while `launches` is read.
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
        // The inner scope is what ends the first claim: its destructor runs at the closing brace,
        // before the second process tries.
        auto first = platform::claim_instance(dir, {{"velmora"}, "/"});
        ASSERT_TRUE(first && *first);
    }
    // A socket file left behind by an instance that died does not stand in the way.
    testsupport::write_text(dir / "velmora.sock", "");
    EXPECT_EQ(second_process(dir, {{"velmora"}, "/"}), 1) << "it became the instance";
}

TEST_F(SingleInstanceTest, TheDataFolderHasOneWriterAndADeadOneHoldsNothing) {
    const fs::path data = env.root() / "data";
    // The instance has to be listening before the data folder is claimed from a child, because the
    // handover goes through its socket.
    auto instance = platform::claim_instance(dir, {{"velmora"}, "/"});
    ASSERT_TRUE(instance && *instance);
    std::mutex lock;
    std::condition_variable arrived;
    int launches = 0;
    (*instance)->listen([&](platform::Launch) {
        std::lock_guard guard(lock);
        ++launches;
        arrived.notify_all();
    });
    {
        // Scoped as well, so this lock is released before the next block claims the same folder
        // from the same process.
        auto held = platform::claim_data_folder(data, (*instance)->socket_path(), {{"velmora"}, "/"});
        ASSERT_TRUE(held && held->lock) << (held ? "" : held.error());
        // The file holds the pid and the socket path, each ended by a newline: pid 4242 gives
        // "4242", then the path.
        EXPECT_EQ(testsupport::read_text(data / "velmora.lock"),
                  std::to_string(::getpid()) + "\n" + (dir / "velmora.sock").string() + "\n");
        EXPECT_EQ(claim_data_in_child(data, ::getpid()), 0) << "handed over through the holder's socket";
        // The holder acknowledges a launch as it takes it, before it acts on it.
        std::unique_lock guard(lock);
        EXPECT_TRUE(arrived.wait_for(guard, 5s, [&] { return launches == 1; }));
    }
    {
        auto held = platform::claim_data_folder(data, "", {{"velmora"}, "/"});
        ASSERT_TRUE(held && held->lock);
        EXPECT_EQ(claim_data_in_child(data, ::getpid()), 3) << "no socket to reach: the holder is named";
    }
    // A holder killed outright leaves its lock file, not its lock.
    const auto dying = claim_in_child({{"claim", "die holding"}, {"dir", data}});
    ASSERT_EQ(dying.signal, SIGKILL) << dying.out << dying.err;
    // The child printed its pid and a newline. Its lock file adds an empty socket path with a
    // newline of its own, so one more newline makes the texts equal.
    EXPECT_EQ(testsupport::read_text(data / "velmora.lock"), dying.err + "\n");
    // The pid 0 is not compared here: a successful claim exits with 1 before the holder is looked
    // at.
    EXPECT_EQ(claim_data_in_child(data, 0), 1);
}

TEST_F(SingleInstanceTest, PrivateFolderWithoutRuntimeDir) {
    env.set_env("XDG_RUNTIME_DIR", std::nullopt);
    const auto found = platform::instance_dir();
    ASSERT_TRUE(found) << found.error();
    // The name ends in the user id, so user 1000 gets `velmora-1000`.
    EXPECT_EQ(*found, env.root() / "tmp" / ("velmora-" + std::to_string(::getuid())));
    EXPECT_EQ(fs::status(*found).permissions() & fs::perms::all, fs::perms::owner_all);

    // Adds 050 to 0700, making 0750. The existing folder is then refused, not quietly set back to
    // 0700.
    fs::permissions(*found, fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
    EXPECT_FALSE(platform::instance_dir()) << "a folder others can read is refused";
}

}  // namespace
