/*
 * Starts real child processes through platform::spawn_child and checks what the system reports
 * about them: state, group, niceness, signal masks and open descriptors. Where output is wanted,
 * the test empties the pipe with ffmpeg::drain_pipe before it calls platform::wait_child, because
 * a child that has filled its pipe blocks until someone reads. The list of pausable processes is
 * shared by the whole program, so its test compares with a snapshot taken first and removes what
 * it added.
 */
#include "ffmpeg/pausable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <sstream>
#include <thread>

#include "ffmpeg/pipe.h"
#include "platform/process.h"
#include "support/media.h"

namespace {

using namespace std::chrono_literals;

TEST(Pausable, ListKeepsOrderAndUnregisterDropsEveryCopy) {
    const auto before = ffmpeg::pausable_snapshot();
    ffmpeg::register_pausable(4001, ffmpeg::Pausable::Preview);
    ffmpeg::register_pausable(4002, ffmpeg::Pausable::Preview);
    ffmpeg::register_pausable(4001, ffmpeg::Pausable::Preview);
    auto now = ffmpeg::pausable_snapshot();
    // Only the last three entries are compared, since the list may already hold others. The second
    // 4001 is an entry of its own.
    EXPECT_EQ(std::vector<std::uint32_t>(now.end() - 3, now.end()), (std::vector<std::uint32_t>{4001, 4002, 4001}));
    ffmpeg::unregister_pausable(4001);
    ffmpeg::unregister_pausable(4999);  // never registered
    now = ffmpeg::pausable_snapshot();
    EXPECT_EQ(std::count(now.begin(), now.end(), 4001u), 0);
    ffmpeg::unregister_pausable(4002);
    // Equality with the first snapshot also shows that the unknown 4999 removed nothing.
    EXPECT_EQ(ffmpeg::pausable_snapshot(), before);
    EXPECT_EQ(ffmpeg::pausable_count(), before.size());
}

TEST(Pausable, SuspendStopsTheWholeChildAndResumeContinuesIt) {
    platform::ChildSpec launch;
    launch.program = "/bin/sh";
    // The background job gives two processes, the shell and its sleep. With a plain "sleep 30" the
    // shell may exec it in its own place, leaving no helper to look at.
    launch.args = {"-c", "sleep 30 & wait"};
    auto child = platform::spawn_child(launch);
    ASSERT_TRUE(child) << child.error();
    std::this_thread::sleep_for(200ms);
    const auto sleeper = testsupport::children_named("sleep", child->pid);
    ASSERT_EQ(sleeper.size(), 1u);

    ASSERT_TRUE(ffmpeg::suspend_process(child->pid, true));
    // A stop signal takes effect a little after it is sent, so the state is read after a pause.
    // 'T' is Linux's letter for a stopped process.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(testsupport::process_state(child->pid), 'T');
    EXPECT_EQ(testsupport::process_state(sleeper[0]), 'T');  // its helper with it
    ASSERT_TRUE(ffmpeg::suspend_process(child->pid, false));
    std::this_thread::sleep_for(100ms);
    EXPECT_NE(testsupport::process_state(child->pid), 'T');

    platform::kill_child(child->pid);
    const auto status = platform::wait_child(child->pid);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->signalled);
    EXPECT_EQ(platform::describe(*status), "signal: 9 (SIGKILL)");
}

TEST(DrainPipe, CollectsEverythingOrNothing) {
    EXPECT_EQ(ffmpeg::drain_pipe(platform::Fd()), "");
    // The second body writes "line" and a newline, 5 bytes, then 200000 times x. That is more than
    // the 64 KiB a Linux pipe holds by default, so draining has to go on while the child is still
    // writing.
    for (const std::string& body :
         std::vector<std::string>{"true", "printf 'line\\n'; head -c 200000 /dev/zero | tr '\\0' x"}) {
        platform::ChildSpec launch;
        launch.program = "/bin/sh";
        // The parentheses send the whole body to stderr; without them the redirect would cover
        // only its last command.
        launch.args = {"-c", "(" + body + ") >&2"};
        launch.err = platform::ChildOutput::Pipe;
        auto child = platform::spawn_child(launch);
        ASSERT_TRUE(child);
        const std::string got = ffmpeg::drain_pipe(std::move(child->err));
        (void)platform::wait_child(child->pid);
        EXPECT_EQ(got.size(), body == "true" ? 0u : 5u + 200000u) << body;
    }
}

TEST(ChildProcess, RunsBelowNormalInItsOwnGroupWithNullInput) {
    platform::ChildSpec launch;
    launch.program = "/bin/sh";
    // Fields 5 and 19 of the stat line are the process group and the nice value. cat reads until
    // end of input, so "end" is printed only if the input really ends.
    launch.args = {"-c", "cut -d' ' -f5,19 /proc/self/stat; cat; echo end"};
    launch.below_normal = true;
    launch.out = platform::ChildOutput::Pipe;
    auto child = platform::spawn_child(launch);
    ASSERT_TRUE(child);
    const std::string out = ffmpeg::drain_pipe(std::move(child->out));
    (void)platform::wait_child(child->pid);
    // The "cut" is a child of the shell, so its group is the shell's pid.
    EXPECT_EQ(out, std::to_string(child->pid) + " 10\nend\n");
}

TEST(ChildProcess, StagesChainThroughPipesAndAGoneReaderIsAnError) {
    platform::ChildSpec first;
    first.program = "/usr/bin/tr";
    first.args = {"a-z", "A-Z"};
    first.in = platform::ChildInput::Pipe;
    first.out = platform::ChildOutput::Pipe;
    auto upper = platform::spawn_child(first);
    ASSERT_TRUE(upper) << upper.error();
    platform::ChildSpec second;
    second.program = "/usr/bin/rev";
    second.in = platform::ChildInput::FromFd;
    // The descriptor is only lent here, so upper->out must stay open until the second spawn has
    // returned.
    second.in_fd = upper->out.get();
    second.out = platform::ChildOutput::Pipe;
    auto reversed = platform::spawn_child(second);
    ASSERT_TRUE(reversed) << reversed.error();
    // While this program kept a read end, a first stage whose reader had died would block on a
    // full pipe instead of failing.
    upper->out.reset();  // the second stage holds it now

    const std::string text = "stage one\nstage two\n";
    ASSERT_TRUE(platform::write_all(upper->in, text.data(), text.size()));
    // Closing the write end is what gives tr its end of input, and rev after it; without it the
    // drain below would never return.
    upper->in.reset();
    EXPECT_EQ(ffmpeg::drain_pipe(std::move(reversed->out)), "ENO EGATS\nOWT EGATS\n");
    EXPECT_TRUE(platform::wait_child(upper->pid)->success());
    EXPECT_TRUE(platform::wait_child(reversed->pid)->success());

    platform::ChildSpec quits;
    quits.program = "/bin/true";
    quits.in = platform::ChildInput::Pipe;
    auto gone = platform::spawn_child(quits);
    ASSERT_TRUE(gone);
    (void)platform::wait_child(gone->pid);
    const std::string block(1 << 16, 'x');
    // The only reader has already been waited for. A write without a reader also raises SIGPIPE,
    // which by default ends the program, so the error can be seen only where that signal does not
    // act.
    const auto wrote = platform::write_all(gone->in, block.data(), block.size());
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error(), "Broken pipe");
}

// The child shares the program's memory until its exec: none of the
// program's handlers, blocked signals or loose descriptors may reach it, and
// an ignored SIGPIPE is the default again.
TEST(ChildProcess, StartsWithDefaultSignalsInItsFolderWithOnlyItsDescriptors) {
    struct sigaction caught {
    }, ignored{}, old_usr1{}, old_pipe{};
    caught.sa_handler = [](int) {};
    // exec by itself puts caught signals back to default but leaves ignored ones ignored, so
    // SIGPIPE needs a reset of its own before the exec.
    ignored.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGUSR1, &caught, &old_usr1), 0);
    ASSERT_EQ(sigaction(SIGPIPE, &ignored, &old_pipe), 0);
    const int loose = ::open("/dev/null", O_RDONLY);  // without close-on-exec
    ASSERT_GE(loose, 0);
    platform::ChildSpec launch;
    launch.program = "/bin/sh";
    launch.args = {"-c",
                   "pwd; grep -E '^Sig(Blk|Cgt)' /proc/self/status; awk '/^SigIgn/ {print $2}' /proc/self/status; "
                   "ls /proc/self/fd | sort -n | tr '\\n' ' '"};
    launch.cwd = "/usr";
    launch.out = platform::ChildOutput::Pipe;
    auto child = platform::spawn_child(launch);
    // Handlers go back before the first ASSERT that could leave the test early, so later tests do
    // not inherit them.
    sigaction(SIGUSR1, &old_usr1, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    ::close(loose);
    ASSERT_TRUE(child) << child.error();
    const std::string out = ffmpeg::drain_pipe(std::move(child->out));
    ASSERT_TRUE(platform::wait_child(child->pid)->success());
    std::istringstream lines(out);
    std::string folder, blocked, caught_mask, ignored_mask, fds;
    std::getline(lines, folder);
    std::getline(lines, blocked);
    std::getline(lines, caught_mask);
    std::getline(lines, ignored_mask);
    std::getline(lines, fds);
    EXPECT_EQ(folder, "/usr");
    EXPECT_EQ(blocked, "SigBlk:\t0000000000000000");
    // The shell catches some signals of its own, never SIGUSR1 (bit 10).
    const auto mask = std::stoull(caught_mask.substr(caught_mask.find('\t') + 1), nullptr, 16);
    // Signal n is bit n-1 of the mask: SIGUSR1 is 10, so 1 << 9, or 0x200.
    EXPECT_EQ(mask & (1ull << (SIGUSR1 - 1)), 0u) << caught_mask;
    EXPECT_EQ(std::stoull(ignored_mask, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << ignored_mask;
    // Its standard three and what `ls` opens for the listing.
    EXPECT_EQ(fds, "0 1 2 3 ");
}

TEST(ChildProcess, MissingProgramIsASpawnError) {
    platform::ChildSpec launch;
    launch.program = "/nonexistent/tool";
    const auto child = platform::spawn_child(launch);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "No such file or directory");
}

}  // namespace
