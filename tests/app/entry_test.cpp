/*
 * Starts the built program as a child process and judges it from outside, by its exit code, its
 * output and the files it leaves in the temporary data folder. The last test instead forks and
 * calls the fatal exit directly, reading its message through a pipe.
 */
#include "app/entry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/fatal.h"
#include "logs/log.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {
namespace fs = std::filesystem;
using testsupport::read_text;
using testsupport::run_process;

// Without a display the application gets as far as its window shell and ends
// there with code 101; what comes before it (saved voices) has happened.
class EntryTest : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        // Both variables have to go: with either one left from the developer's session, the child
        // could find a display and would not end with 101.
        env.set_env("DISPLAY", std::nullopt);
        env.set_env("WAYLAND_DISPLAY", std::nullopt);
    }
};

// Compared with the whole error output, so one extra line from start-up also fails the tests.
constexpr const char* kNoDisplay = "оболочка окон не запустилась: нет доступа к дисплею\n";

TEST_F(EntryTest, HostModeOnlyWhenFirstArgument) {
    const auto host = run_process({VELMORA_EXE, "--vst-host", "scan"});
    EXPECT_EQ(host.exit_code, 2);
    EXPECT_NE(host.out.find("vl-error: "), std::string::npos) << "the host's error goes on its protocol output";
    EXPECT_NE(host.out.find("scan"), std::string::npos);
    EXPECT_FALSE(fs::exists(env.data_dir())) << "the host writes no log";

    const auto app = run_process({VELMORA_EXE, "--autostart", "--vst-host"});
    EXPECT_EQ(app.exit_code, 101);
    EXPECT_EQ(app.err, kNoDisplay) << "the application mode reached its window shell";
}

TEST_F(EntryTest, DamagedSavedVoicesDoNotStopStartUp) {
    testsupport::write_text(env.data_dir() / "speakers.json", "[");
    const auto result = run_process({VELMORA_EXE});
    EXPECT_EQ(result.exit_code, 101);
    EXPECT_EQ(result.err, kNoDisplay);
    // The unreadable content is kept under another name, so start-up goes on without losing the
    // user's data.
    EXPECT_EQ(read_text(env.data_dir() / "speakers.json.broken"), "[");
    EXPECT_NE(read_text(env.data_dir() / "logs" / "app.log").find("[ERROR] speakers.json не разобран"),
              std::string::npos);
}

TEST(Fatal, EndsWithCode101AndAMessageOnStandardError) {
    int err_pipe[2];
    ASSERT_EQ(::pipe(err_pipe), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(err_pipe[1], 2);
        // This call must not return, or the child would run on into the parent's half of the test.
        lib::fatal_startup("поток живого ASR: Resource temporarily unavailable");
    }
    ::close(err_pipe[1]);
    char buf[256] = {};
    // The parent has closed its own write end by now, so a child that dies without a message gives
    // end of file here instead of blocking the read for good.
    const auto n = ::read(err_pipe[0], buf, sizeof buf - 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "поток живого ASR: Resource temporarily unavailable\n");
}

}  // namespace
