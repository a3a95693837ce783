// The benchmark commands over the dispatcher: arguments, the pass on its own
// thread with its events, the state and the stop request.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "bench/benchmark.h"
#include "support/command_call.h"
#include "support/event_recorder.h"
#include "support/temp_env.h"

namespace {

using testsupport::call_command;

class BenchCommands : public testsupport::TempEnvTest {
protected:
    void SetUp() override { testsupport::ensure_process_states(); }
    // Polls the flag every 5 ms and gives up after 120 s, so a stuck pass fails the test instead
    // of hanging it. Callers depend on two orders: the flag is up before bench_run answers, or
    // this would return too early, and bench:done is sent before the flag drops, since they count
    // events right afterwards.
    static bool wait_idle() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (bench::running.load()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // gtest builds a new fixture object for each test, so the counts below cover one test's
    // events.
    testsupport::EventRecorder recorder;
};

TEST_F(BenchCommands, StatusTellsTheSampleLengthAndNoSavedPass) {
    const auto status = call_command("bench_status");
    ASSERT_TRUE(status.resolved()) << status.error();
    EXPECT_EQ(status.value()["seconds"], 30);
    EXPECT_TRUE(status.value()["saved"].is_null());
    EXPECT_EQ(status.value()["running"], false);
}

TEST_F(BenchCommands, RunAnswersAtOnceAndReportsAModelThatIsNotThereAsARow) {
    const auto run = call_command("bench_run", {{"repos", {"someone/missing-model"}}});
    ASSERT_TRUE(run.resolved()) << run.error();
    // The command's answer carries no result. A model that cannot be measured does not reject the
    // command either: it arrives later as a row with an error, and the pass still ends as not
    // cancelled.
    EXPECT_TRUE(run.value().is_null());
    ASSERT_TRUE(wait_idle());
    ASSERT_EQ(recorder.payloads("bench:row").size(), 1u);
    const auto row = recorder.payloads("bench:row").at(0);
    EXPECT_EQ(row["repo"], "someone/missing-model");
    EXPECT_FALSE(row["error"].get<std::string>().empty());
    ASSERT_EQ(recorder.payloads("bench:done").size(), 1u);
    EXPECT_EQ(recorder.payloads("bench:done").at(0)["cancelled"], false);
}

TEST_F(BenchCommands, BadArgumentsAreRefusedBeforeAnythingRuns) {
    // The key is missing, then holds a string instead of a list, then a list of numbers instead of
    // strings.
    const std::vector<std::pair<nlohmann::json, std::string>> cases = {
            {nlohmann::json::object(), "invalid args `repos` for command `bench_run`"},
            {{{"repos", "one"}}, "invalid args `repos` for command `bench_run`"},
            {{{"repos", {1, 2}}}, "invalid args `repos` for command `bench_run`"},
    };
    for (const auto& [args, text] : cases) {
        const auto out = call_command("bench_run", args);
        ASSERT_TRUE(out.rejected()) << args.dump();
        EXPECT_EQ(out.error().rfind(text, 0), 0u) << out.error();
    }
    EXPECT_TRUE(recorder.payloads("bench:progress").empty());
}

TEST_F(BenchCommands, CancelIsQuietWhenNothingRuns) {
    const auto out = call_command("bench_cancel");
    ASSERT_TRUE(out.resolved());
    EXPECT_TRUE(out.value().is_null());
    EXPECT_TRUE(recorder.payloads("bench:done").empty());
    // The next pass is still accepted and ends.
    ASSERT_TRUE(call_command("bench_run", {{"repos", {"someone/missing-model"}}}).resolved());
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(recorder.payloads("bench:done").size(), 1u);
}

// In a process that may start no thread (another user at its limit): 0 when
// the start was refused with the system's reason and the running flag given back.
int run_where_no_thread_starts() {
    // The limit counts a user's processes and threads and does not bind root, hence the change of
    // user first. The group goes before the user, because without root the process could no longer
    // change it. Exit code 3 means this setup failed, 1 that the expectation did.
    const rlimit one{1, 1};
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::setrlimit(RLIMIT_NPROC, &one) != 0) return 3;
    const auto started = bench::bench_run({"someone/model"});
    const bool refused = !started && started.error().rfind("не удалось запустить замер: ", 0) == 0;
    return refused && !bench::running.load() ? 0 : 1;
}

// A later pass is then not told "already running".
TEST_F(BenchCommands, AThreadThatCannotStartGivesTheRunningFlagBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
    // The statement runs in a child process, so the lowered limit and the other user do not reach
    // the remaining tests.
    EXPECT_EXIT(::_exit(run_where_no_thread_starts()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
