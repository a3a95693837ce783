// Putting text into another program on a real X display: the focus checked
// before anything is sent and before each typed batch, a clipboard owner that
// never answers, and a very long text, each into a GTK text field that reports
// what it holds; stock terminals by the keys they bind; a window that never
// fetches the text beside a clipboard manager that fetches everything.
#include "dictation/inject.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "lib/text.h"
#include "platform/clipboard.h"
#include "platform/desktop_input.h"
#include "platform/process.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/temp_env.h"
#include "support/x_client.h"
#include "support/x_display.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An X client that takes the CLIPBOARD and never answers a request for it.
constexpr const char* kSilentOwner = R"(
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
w = x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0)
x.XSetSelectionOwner(d, x.XInternAtom(d, b"CLIPBOARD", 0), w, 0)
x.XSync(d, 0)
print("owner", flush=True)
sys.stdin.read()
)";

// Starts the silent owner and returns once it holds the clipboard.
platform::Child silent_owner() { return testsupport::run_x_client({"-c", kSilentOwner}, "owner"); }

class Insertion : public testsupport::TempEnvTest {
protected:
    void TearDown() override {
        // Another owner takes both selections, so ours lets its connection
        // go before the display ends.
        for (const char* selection : {"primary", "clipboard"}) {
            char* argv[] = {const_cast<char*>("/usr/bin/xclip"), const_cast<char*>("-selection"),
                            const_cast<char*>(selection),        const_cast<char*>("-i"),
                            const_cast<char*>("/dev/null"),      nullptr};
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            for (const int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
            pid_t pid = 0;
            if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0) (void)waitpid(pid, nullptr, 0);
            posix_spawn_file_actions_destroy(&actions);
        }
        std::this_thread::sleep_for(200ms);
    }
    dictation::TargetWindow focus(const testsupport::XDisplay::Window& w) {
        display.activate(w);
        return dictation::TargetWindow{"", w.id};
    }
    static std::string wait_report(const fs::path& report, const std::string& want,
                                   std::chrono::milliseconds limit = 10s) {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (fs::exists(report)) got = testsupport::read_text(report);
            if (got == want) break;
            std::this_thread::sleep_for(50ms);
        }
        return got;
    }

    testsupport::XDisplay display{env};
};

TEST_F(Insertion, NothingIsSentWhenTheFocusMovedAway) {
    const auto report = env.root() / "first.txt";
    const auto first = display.open_text_window("first-field", report.string());
    const auto target = focus(first);
    const auto other_report = env.root() / "second.txt";
    const auto second = display.open_text_window("second-field", other_report.string());
    display.activate(second);
    ASSERT_TRUE(platform::clipboard::write_text("раньше"));

    const auto out = inject::paste_via_clipboard("Добрый день", target);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "фокус ушёл в другое окно");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(wait_report(other_report, "", 500ms), "") << "the other window got nothing";
    EXPECT_EQ(wait_report(report, "", 500ms), "");
    EXPECT_EQ(platform::clipboard::read_text(1s).value_or("?"), "раньше") << "the clipboard is as it was";

    // Back in the target, the next insertion goes through.
    display.activate(first);
    ASSERT_TRUE(inject::paste_via_clipboard("Добрый день", target));
    EXPECT_EQ(wait_report(report, "Добрый день"), "Добрый день");
}

TEST_F(Insertion, AClipboardOwnerThatNeverAnswersGetsTheTextTypedInBoundedTime) {
    const auto report = env.root() / "field.txt";
    const auto window = display.open_text_window("silent-owner-field", report.string());
    const auto target = focus(window);
    auto owner = silent_owner();
    const auto began = std::chrono::steady_clock::now();
    const auto out = inject::paste_via_clipboard("Привет, мир", target);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(wait_report(report, "Привет, мир"), "Привет, мир") << testsupport::log_text();
    EXPECT_LT(took, 8s) << "the silent owner is given up on, not waited for";
    platform::kill_child(owner.pid);
    (void)platform::wait_child(owner.pid);
}

TEST_F(Insertion, AVeryLongTextArrivesWhole) {
    const auto report = env.root() / "long.txt";
    const auto window = display.open_text_window("long-field", report.string());
    const auto target = focus(window);
    std::string text;
    while (text.size() < 200000) text += "Длинная диктовка без конца и края, строка за строкой. ";
    ASSERT_TRUE(platform::clipboard::write_text("раньше"));
    const auto out = inject::paste_via_clipboard(text, target);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(wait_report(report, text, 30s).size(), text.size());
}

// The window manager keeps the focus on a window being typed into, so the
// target goes away instead: its focus passes to the other window.
TEST_F(Insertion, TypingStopsAtTheNextBatchOnceTheTargetLostTheFocus) {
    const auto report = env.root() / "typed.txt";
    const auto other_report = env.root() / "other.txt";
    const auto other = display.open_text_window("other-field", other_report.string());
    const auto field = display.open_text_window("typed-field", report.string());
    const auto target = focus(field);
    auto owner = silent_owner();  // the clipboard cannot be read: the text is typed
    std::string text;
    while (text.size() < 4000) text += "печатаю ";
    lib::Status out;
    std::thread typing([&] { out = inject::paste_via_clipboard(text, target); });
    // Each batch of 64 characters settles its keys for 60 ms, so typing this
    // text takes more than two seconds.
    std::this_thread::sleep_for(400ms);
    testsupport::XDisplay::close_window(field);
    typing.join();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "фокус ушёл в другое окно");
    const auto typed = fs::exists(report) ? testsupport::read_text(report) : std::string();
    EXPECT_LT(typed.size(), text.size());
    EXPECT_EQ(text.rfind(typed, 0), 0u) << "what arrived is the text's beginning";
    // At most the batch already on its way when the focus moved.
    const auto strayed = fs::exists(other_report) ? testsupport::read_text(other_report) : std::string();
    EXPECT_LE(text::decode_utf8(strayed).value_or(std::vector<char32_t>{}).size(), 64u) << strayed;
    (void)other;
    platform::kill_child(owner.pid);
    (void)platform::wait_child(owner.pid);
}

TEST_F(Insertion, AWindowThatNeverFetchesTheTextLeavesItOnTheClipboardAndSaysSo) {
    const auto fetched = env.root() / "manager.txt";
    display.run_clipboard_manager(fetched.string());
    const auto target = focus(display.open_window("no-paste-window"));
    ASSERT_TRUE(platform::clipboard::write_text("раньше"));

    const auto out = inject::paste_via_clipboard("Добрый день", target);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "окно не забрало текст из буфера обмена");
    EXPECT_EQ(platform::clipboard::read_text(1s).value_or("?"), "Добрый день");
    // The manager's own fetch is no delivery.
    EXPECT_NE(testsupport::read_text(fetched).find("Добрый день\n"), std::string::npos);
}

// Another program's selection, as when the user marked text with the mouse:
// xclip serves it until a new selection takes its place.
void select_elsewhere(const fs::path& folder, const std::string& text) {
    const auto file = folder / "selected.txt";
    testsupport::write_text(file, text);
    const std::string path = file.string();
    char* argv[] = {const_cast<char*>("/usr/bin/xclip"), const_cast<char*>("-selection"),
                    const_cast<char*>("primary"),        const_cast<char*>("-i"),
                    const_cast<char*>(path.c_str()),     nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    (void)waitpid(pid, nullptr, 0);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (platform::clipboard::read_text(1s, platform::clipboard::Selection::Primary).value_or(std::nullopt) != text &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(platform::clipboard::read_text(1s, platform::clipboard::Selection::Primary).value_or("?"), text);
}

// Stock terminals as installed, each pasting by the key it binds, the
// clipboard's and the selection's earlier texts back once the terminal took
// the dictated one.
struct Terminal {
    const char* name;
    std::vector<std::string> options;
};

class TerminalPaste : public Insertion, public testing::WithParamInterface<Terminal> {};

TEST_P(TerminalPaste, GetsTheTextAndTheClipboardComesBack) {
    const auto report = env.root() / "terminal.txt";
    const auto target = focus(display.open_xterm("paste-terminal", report.string(), GetParam().options));
    ASSERT_TRUE(platform::clipboard::write_text("раньше"));
    select_elsewhere(env.root(), "выделено мышью");

    const auto out = inject::paste_via_clipboard("Добрый день, коллеги.", target);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(wait_report(report, "Добрый день, коллеги."), "Добрый день, коллеги.");
    EXPECT_EQ(platform::clipboard::read_text(1s).value_or("?"), "раньше");
    EXPECT_EQ(platform::clipboard::read_text(1s, platform::clipboard::Selection::Primary).value_or("?"),
              "выделено мышью")
            << "a middle click pastes the user's selection again";
}

INSTANTIATE_TEST_SUITE_P(
        Stock, TerminalPaste,
        testing::Values(Terminal{"Xterm", {}}, Terminal{"Uxterm", {"-class", "UXTerm", "-u8"}},
                        // As rxvt-unicode: PRIMARY alone on Shift+Insert, no key for the CLIPBOARD.
                        Terminal{"PrimaryOnly",
                                 {"-name", "urxvt", "-class", "URxvt", "-xrm",
                                  "URxvt*VT100.translations: #override Shift <Key>Insert: insert-selection(PRIMARY)"}}),
        [](const testing::TestParamInfo<Terminal>& info) { return std::string(info.param.name); });

// Beside a clipboard manager: the stand-in that fetches every new text, and
// Debian's parcellite, which takes every new CLIPBOARD text over. Nothing was
// selected, so the dictated text must not stay behind in PRIMARY either.
enum class Manager { Fetcher, Parcellite };

class ManagedTerminalPaste : public Insertion, public testing::WithParamInterface<Manager> {};

TEST_P(ManagedTerminalPaste, TheTerminalGetsTheTextAndNeitherSelectionKeepsIt) {
    const auto fetched = env.root() / "manager.txt";
    // The stand-in fetches a moment after each new owner, as a manager that
    // polls, so its fetch comes after the keys and must not count.
    if (GetParam() == Manager::Fetcher)
        display.run_clipboard_manager(fetched.string(), 300ms);
    else
        display.run_parcellite();
    const auto report = env.root() / "terminal.txt";
    const auto terminal = display.open_xterm("managed-terminal", report.string());
    const auto target = focus(terminal);
    ASSERT_TRUE(platform::clipboard::write_text("раньше"));
    ASSERT_FALSE(platform::clipboard::read_text(1s, platform::clipboard::Selection::Primary).value_or("?"));

    const auto manager_fetched = [&](const std::string& line) {
        return testsupport::FakeApp::wait_until(
                [&] { return testsupport::read_text(fetched).find(line + "\n") != std::string::npos; });
    };
    lib::Status out;
    if (GetParam() == Manager::Fetcher) {
        ASSERT_TRUE(manager_fetched("раньше"));
        // The terminal is held until the manager's fetch is in, else a busy
        // machine may let the terminal fetch first and the race is never run.
        ASSERT_EQ(kill(terminal.pid, SIGSTOP), 0);
        std::thread pasting([&] { out = inject::paste_via_clipboard("Пишу в терминал.", target); });
        const bool fetched_dictated = manager_fetched("Пишу в терминал.");
        kill(terminal.pid, SIGCONT);
        pasting.join();
        EXPECT_TRUE(fetched_dictated) << testsupport::read_text(fetched);
    } else {
        out = inject::paste_via_clipboard("Пишу в терминал.", target);
    }
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(wait_report(report, "Пишу в терминал."), "Пишу в терминал.");
    EXPECT_EQ(platform::clipboard::read_text(1s).value_or("?"), "раньше");
    EXPECT_EQ(platform::clipboard::read_text(1s, platform::clipboard::Selection::Primary).value_or("?"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Managers, ManagedTerminalPaste, testing::Values(Manager::Fetcher, Manager::Parcellite),
                         [](const testing::TestParamInfo<Manager>& info) {
                             return std::string(info.param == Manager::Fetcher ? "Fetcher" : "Parcellite");
                         });

}  // namespace
