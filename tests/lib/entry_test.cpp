/*
 * Checks start-up from outside: the built program runs as a child process and is judged by its
 * exit code, its error output and the files it leaves in a temporary data folder. The fatal exit
 * is tried in a forked child, because it ends the process that calls it.
 */
#include "lib/entry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "lib/fatal.h"
#include "logs/log.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using testsupport::read_text;
using testsupport::run_process;

class EntryTest : public testsupport::TempEnvTest {};

TEST_F(EntryTest, ApplicationPreparesDataFolderSettingsAndLog) {
    const auto result = run_process({VELMORA_EXE});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto log = read_text(env.data_dir() / "logs" / "app.log");
    // The whole log must match, so start-up writes this one line and nothing more.
    EXPECT_TRUE(std::regex_match(log, std::regex(R"(\S+ \S+Z \[INFO\] старт Velmora v3\.8\.0 \(x86_64\)\n)"))) << log;
    EXPECT_EQ(read_text(env.data_dir() / "config.json"),
              "{\n  \"ai\": {\n    \"prompts\": [],\n    \"prompts_migrated\": 2\n  }\n}");
}

TEST_F(EntryTest, HostModeOnlyWhenFirstArgument) {
    // Runs before the application does, since the application creates the data folder whose
    // absence is checked here.
    const auto host = run_process({VELMORA_EXE, "--vst-host", "scan"});
    EXPECT_EQ(host.exit_code, 2);
    EXPECT_NE(host.err.find("scan"), std::string::npos);
    EXPECT_FALSE(fs::exists(env.data_dir())) << "the host writes no log";

    const auto app = run_process({VELMORA_EXE, "--autostart", "--vst-host"});
    EXPECT_EQ(app.exit_code, 0) << app.err;
    EXPECT_TRUE(fs::exists(env.data_dir() / "logs" / "app.log"));
}

TEST_F(EntryTest, DamagedSavedVoicesDoNotStopStartUp) {
    testsupport::write_text(env.data_dir() / "speakers.json", "[");
    const auto result = run_process({VELMORA_EXE});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The damaged file is kept under another name, so its content is not lost.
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
        lib::fatal_startup("поток живого ASR: Resource temporarily unavailable");
    }
    ::close(err_pipe[1]);
    char buf[256] = {};
    // The parent has closed its write end, so a silent child gives end of file instead of an
    // endless wait.
    const auto n = ::read(err_pipe[0], buf, sizeof buf - 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "поток живого ASR: Resource temporarily unavailable\n");
}

}  // namespace
