/*
 * Checks how a launch from the context menu is read from the command line and what it leaves
 * behind. The parsing tests hand a whole argument list, program name first, to one function and
 * compare the result, so neither a window nor a second process is needed. The last two tests leave
 * parsing aside: one ages a marker file against a fixed instant, the other watches a process-wide
 * flag together with the log.
 */
#include "app/ctx_launch.h"

#include <gtest/gtest.h>

#include "onboarding/onboarding.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CtxLaunchTest : public testsupport::TempEnvTest {
protected:
    fs::path media() {
        const auto path = env.root() / "v" / "a.mp4";
        testsupport::write_text(path, "x");
        return path;
    }
};

TEST_F(CtxLaunchTest, ActionGrammar) {
    const auto file = media().string();
    struct Case {
        const char* action;
        bool accepted;
    };
    // The height after "compress_" runs from 240 to 2160, both ends included, so 239 and 2161 sit
    // just outside. A plus sign and a leading zero pass. 4294968016 is 2^32 + 720: cut to 32 bits
    // it would become 720 and slip into the range.
    const Case cases[] = {
            {"transcribe", true},
            {"both", true},
            {"compress_240", true},
            {"compress_2160", true},
            {"compress_+720", true},
            {"compress_0720", true},
            {"compress_239", false},
            {"compress_2161", false},
            {"compress_", false},
            {"compress_+", false},
            {"compress_-720", false},
            {"compress_720p", false},
            {"compress_99999999999", false},
            {"compress_4294968016", false},
            {"Transcribe", false},
            {"", false},
            {"compress_ 720", false},
            {"compress720", false},
    };
    for (const auto& k : cases) {
        const auto launch = app::parse_ctx_args({"velmora", "--ctx", k.action, file});
        EXPECT_EQ(launch.has_value(), k.accepted) << k.action;
        if (launch) {
            // An accepted action is not normalised: "compress_+720" comes back with its plus sign,
            // not as "compress_720".
            EXPECT_EQ(launch->action, k.action) << "kept as written";
        }
    }
}

TEST_F(CtxLaunchTest, PathMustExistAndBeMedia) {
    const auto file = media();
    // The text file has the same content as the media file, so it is the name that gets it
    // refused, not the bytes inside.
    testsupport::write_text(env.root() / "v" / "notes.txt", "x");
    EXPECT_EQ(app::parse_ctx_args({"velmora", "--ctx", "transcribe", file.string()}),
              (app::CtxLaunch{"transcribe", file}));
    EXPECT_FALSE(app::parse_ctx_args({"velmora", "--CTX", "transcribe", file.string()}));
    EXPECT_FALSE(app::parse_ctx_args({"velmora", "--ctx", "both", (env.root() / "v" / "notes.txt").string()}));
    EXPECT_FALSE(app::parse_ctx_args({"velmora", "--ctx", "both", (env.root() / "v" / "gone.mp4").string()}));
    EXPECT_FALSE(app::parse_ctx_args({"velmora", "--ctx", "both"}));
    EXPECT_FALSE(app::parse_ctx_args({"velmora", "--ctx"}));
    EXPECT_FALSE(app::parse_ctx_args({"velmora"}));
    // What is refused is still named, to be refused in words.
    EXPECT_EQ(app::ctx_path_arg({"velmora", "--ctx", "both", (env.root() / "v" / "notes.txt").string()}),
              env.root() / "v" / "notes.txt");
    // The action is still checked here. A bad one gives no path even though the file exists, while
    // a good one gives the path of a file that parsing refuses.
    EXPECT_FALSE(app::ctx_path_arg({"velmora", "--ctx", "bad", file.string()}));
    EXPECT_FALSE(app::ctx_path_arg({"velmora", "--ctx", "both"}));
}

TEST_F(CtxLaunchTest, OnlyTheFirstGroupCounts) {
    const auto file = media().string();
    // A bad first group is final: the valid group behind it is not tried as a fallback.
    EXPECT_FALSE(app::parse_ctx_args({"velmora", "--ctx", "bad", file, "--ctx", "both", file}));
    EXPECT_EQ(
            app::parse_ctx_args({"velmora", "--autostart", "--ctx", "both", file, "--ctx", "transcribe", file})->action,
            "both");
}

TEST_F(CtxLaunchTest, AutostartArgumentAnywhere) {
    EXPECT_TRUE(app::has_autostart_arg({"velmora", "x", "--autostart"}));
    // The argument has to match whole and in case; a value added with "=" makes it a different
    // argument.
    EXPECT_FALSE(app::has_autostart_arg({"velmora", "--autostart=1", "--Autostart"}));
}

TEST_F(CtxLaunchTest, SecondLaunchPathIsMadeAbsoluteAgainstItsOwnFolder) {
    using V = std::vector<std::string>;
    // The folder passed in is that of the launch that sent the arguments, since the running
    // process may have another current folder. The test creates none of these files: the path is
    // resolved as text, before any check that it exists.
    EXPECT_EQ(app::resolve_ctx_path({"velmora", "--ctx", "both", "clips/a.mp4"}, "/home/u/Videos"),
              (V{"velmora", "--ctx", "both", "/home/u/Videos/clips/a.mp4"}));
    EXPECT_EQ(app::resolve_ctx_path({"velmora", "--ctx", "both", "/abs/a.mp4"}, "/home/u"),
              (V{"velmora", "--ctx", "both", "/abs/a.mp4"}));
    // With no path after the action, or no "--ctx" at all, there is nothing to resolve and the
    // list comes back unchanged.
    EXPECT_EQ(app::resolve_ctx_path({"velmora", "--ctx", "both"}, "/home/u"), (V{"velmora", "--ctx", "both"}));
    EXPECT_EQ(app::resolve_ctx_path({"velmora", "x.mp4"}, "/home/u"), (V{"velmora", "x.mp4"}));
}

TEST_F(CtxLaunchTest, RelaunchMarkerIsFreshForLessThanFiveMinutesAndAlwaysConsumed) {
    const auto marker = env.data_dir() / "updates" / "relaunch-to-tray";
    // One instant serves both the file's time and the check, so the step from 299 s to 300 s does
    // not depend on how fast the test runs.
    const auto now = std::chrono::system_clock::now();
    struct Case {
        std::chrono::seconds age;
        bool fresh;
    };
    // An age counts as fresh from 0 s up to but not including 300 s. At -5 s the marker is dated
    // in the future, which is refused as well.
    for (const Case k : {Case{299s, true}, Case{300s, false}, Case{0s, true}, Case{-5s, false}, Case{3600s, false}}) {
        // Written again for each case because the call deletes the marker whether it was fresh or
        // not.
        testsupport::write_text(marker, "");
        fs::last_write_time(marker, std::chrono::file_clock::from_sys(now - k.age));
        EXPECT_EQ(app::relaunch_marker_fresh(marker, now), k.fresh) << k.age.count();
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_FALSE(app::relaunch_marker_fresh(marker, now)) << "an immediate second call";
    }
}

TEST_F(CtxLaunchTest, ContextLaunchSkipsAPendingWizardForThisProcess) {
    // The flag belongs to the process, not to the fixture, so it is cleared here and again at the
    // end to keep the result away from other tests.
    onboarding::skip_wizard_this_run.store(false);
    app::log_ctx_launch(nlohmann::json{{"onboarding", {{"completed", true}}}});
    EXPECT_FALSE(onboarding::wizard_skipped_this_run());
    EXPECT_TRUE(testsupport::log_entries().empty());

    // The string "yes" is not the boolean true, so the wizard still counts as pending and the
    // launch has something to skip.
    app::log_ctx_launch(nlohmann::json{{"onboarding", {{"completed", "yes"}}}});
    EXPECT_TRUE(onboarding::wizard_skipped_this_run());
    EXPECT_EQ(testsupport::log_entries(),
              std::vector<std::string>{"INFO мастер: запуск из контекстного меню — в этот раз не показываем"});
    onboarding::skip_wizard_this_run.store(false);
}

}  // namespace
