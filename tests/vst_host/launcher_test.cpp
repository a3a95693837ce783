// One host job from the main side: crashes, hangs, cancels and stray output
// cost the child only, and no child or zombie is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/log_lines.h"
#include "support/plugin_tree.h"
#include "support/temp_env.h"
#include "vst_host/launcher.h"

namespace {

namespace fs = std::filesystem;
using testsupport::kTestPluginCid;

// Children of this process, living or not yet reaped.
std::vector<std::string> own_children() {
    std::vector<std::string> pids;
    // Linux lists children under the thread that created them, so every task directory is read,
    // not just the main thread's.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        for (std::string pid; in >> pid;) pids.push_back(pid);
    }
    return pids;
}

class Launcher : public testsupport::TempEnvTest {
protected:
    testsupport::PluginTree tree{env};
    // The file name chooses the behaviour: the test plug-in looks for known words anywhere in its
    // own path, so one name can combine several.
    std::string plugin(const std::string& name) { return tree.add_test_plugin(tree.vst2_dir(), name).string(); }
    std::vector<std::string> render_words(const std::string& name) {
        // The input has to exist before the child starts, so it is written while the words are
        // built.
        testsupport::write_frames(env.root() / "in.raw", testsupport::sine(0.5f, 4800));
        return {"render",
                plugin(name),
                kTestPluginCid,
                "-",
                (env.root() / "in.raw").string(),
                (env.root() / "out.raw").string()};
    }
};

TEST_F(Launcher, FinishedRenderIsOkWithItsLines) {
    std::vector<std::string> seen;
    const auto run = vst_host::run_host(render_words("gain.so"), 30, nullptr,
                                        [&](const std::string& line) { seen.push_back(line); });
    // ASSERT ends the test here on failure, so the dereferences below never touch an empty result.
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->ok);
    EXPECT_EQ(run->lines, std::vector<std::string>{"vl-done"});
    EXPECT_EQ(seen, run->lines);
    EXPECT_TRUE(run->exit && run->exit->success());
}

TEST_F(Launcher, CrashIsNamedBySignalAndLogged) {
    const auto run = vst_host::run_host({"scan", plugin("crash_open.so")}, 30, nullptr, {});
    ASSERT_TRUE(run) << run.error();
    EXPECT_FALSE(run->ok);
    // A crash leaves the error text empty; only the exit status tells it apart from a failure the
    // host reported itself.
    EXPECT_FALSE(run->error);
    ASSERT_TRUE(run->exit && run->exit->signalled);
    // 11 is SIGSEGV on Linux, which the test plug-in raises while being opened.
    EXPECT_EQ(vst_host::crash_text(*run->exit), "Плагин упал (сигнал 11).");
    const auto warns = testsupport::log_entries_starting("WARN VST3: хост упал (signal: 11");
    EXPECT_EQ(warns.size(), 1u);
    EXPECT_TRUE(own_children().empty());
}

TEST_F(Launcher, HangPastTheDeadlineIsStoppedWithoutExitStatus) {
    const auto run = vst_host::run_host(render_words("hang_process.so"), 1, nullptr, {});
    ASSERT_TRUE(run) << run.error();
    EXPECT_FALSE(run->ok);
    EXPECT_EQ(run->error, "Плагин не ответил вовремя.");
    // A child stopped at the deadline carries no exit status, so the stop cannot be mistaken for a
    // crash of the plug-in.
    EXPECT_FALSE(run->exit);
    EXPECT_TRUE(own_children().empty());
}

TEST_F(Launcher, CancelStopsTheChild) {
    // Atomic because the canceller thread writes it while run_host is using it on this one.
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cancel = true;
    });
    const auto run = vst_host::run_host(render_words("hang_process.so"), 30, &cancel, {});
    // Joined before any ASSERT can return: destroying a thread that is still joinable terminates
    // the whole test program.
    canceller.join();
    // Cancelling gives a failed result, whereas a timeout gives a run whose ok is false.
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), vst_host::kCancelled);
    EXPECT_TRUE(own_children().empty());
}

TEST_F(Launcher, ErrorLineIsTakenFromTheProtocolOutput) {
    // The run fails over the class id, so "a" and "b" need not name real files.
    const auto run = vst_host::run_host(
            {"render", plugin("gain.so"), "56535432000000010000000000000000", "-", "a", "b"}, 30, nullptr, {});
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->ok);
    EXPECT_EQ(run->error, "Плагин не создал выбранный класс — выберите его заново.");
    EXPECT_EQ(run->exit->code, 2);
}

// A plug-in that prints the host's error line, on either stream, is only
// noise: the render still counts and a crash is still named as one.
TEST_F(Launcher, APluginCannotForgeTheHostsErrorLine) {
    const auto rendered = vst_host::run_host(render_words("forger.so"), 30, nullptr, {});
    ASSERT_TRUE(rendered) << rendered.error();
    EXPECT_TRUE(rendered->ok);
    EXPECT_EQ(rendered->error, std::nullopt);
    EXPECT_EQ(rendered->lines, std::vector<std::string>{"vl-done"});

    // Both words in the name apply: the plug-in prints the forged line first and then crashes, so
    // the line is already out when the signal arrives.
    const auto crashed = vst_host::run_host({"scan", plugin("forger_crash_open.so")}, 30, nullptr, {});
    ASSERT_TRUE(crashed) << crashed.error();
    EXPECT_FALSE(crashed->ok);
    EXPECT_EQ(crashed->error, std::nullopt);
    ASSERT_TRUE(crashed->exit);
    EXPECT_EQ(vst_host::crash_text(*crashed->exit), "Плагин упал (сигнал 11).");
}

TEST_F(Launcher, ErrorLineRulesTable) {
    using Lines = std::vector<std::string>;
    // The first line that starts with the prefix wins; the prefix inside a line does not count,
    // and the space after the colon may be missing.
    EXPECT_EQ(vst_host::error_line(Lines{"noise", "vl-error: first", "vl-error: second"}, 300), "first");
    EXPECT_EQ(vst_host::error_line(Lines{"x vl-error: inside"}, 300), std::nullopt);
    EXPECT_EQ(vst_host::error_line(Lines{"vl-error: "}, 300), "");
    EXPECT_EQ(vst_host::error_line(Lines{"vl-error:"}, 300), "");
    EXPECT_EQ(vst_host::error_line(Lines{"vl-errors: x"}, 300), std::nullopt);
    EXPECT_EQ(vst_host::error_line(Lines{"vl-error: " + std::string(500, 'x')}, 300), std::string(300, 'x'));
    std::string cyrillic;
    for (int i = 0; i < 400; ++i) cyrillic += "я";
    // The limit counts characters, not bytes: "я" takes two bytes in UTF-8, so 300 of the 400
    // letters make 600 bytes.
    EXPECT_EQ(vst_host::error_line(Lines{"vl-error: " + cyrillic}, 300)->size(), 600u);
    EXPECT_EQ(vst_host::crash_text({false, 255}), "Плагин упал (код 0xff).");
}

}  // namespace
