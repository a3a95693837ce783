/*
 * Checks which window may call which command, both in the grant table and through the whole
 * request path. A call passes when the page is local and the grant matching its window label lists
 * the command by its exact name; otherwise it is answered with the ACL text. Further tests hold
 * the main window's grant and the dispatcher's table in step, so a command added to one side alone
 * fails here. The last test covers the separate rule for addresses handed to the opener.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/acl.h"
#include "commands/dispatcher.h"
#include "support/app_states.h"
#include "support/command_call.h"
#include "support/fake_app.h"
#include "support/fake_host.h"
#include "support/temp_env.h"

namespace {

using testsupport::ipc;
using testsupport::local_page;
using testsupport::send;

class Capabilities : public testsupport::TempEnvTest {
protected:
    // The process-wide states must exist before they can be reset, and they are reset so that one
    // test's commands leave nothing behind for the next.
    void SetUp() override {
        testsupport::ensure_process_states();
        testsupport::reset_app_states();
        // Passing calls run their commands, and some of those reach the application handle.
        lib::set_app(&app);
    }
    // The application handle is global while the fake app dies with the test, so the pointer is
    // cleared before it can dangle.
    void TearDown() override { lib::set_app(nullptr); }
    testsupport::FakeApp app;
    testsupport::FakeHost host;
    // Declared after host because it is built from it: members are constructed in this order and
    // destroyed in reverse.
    shell::Core core{host, shell::http_transport()};
};

// What a page of the window `label` gets when it calls `key`: refused calls never
// reach a handler and carry the ACL text; passing ones get the command's own answer.
TEST_F(Capabilities, WindowLabelDecidesWhichCommandsPass) {
    // Names match whole and by case: "history_" and "App_version" are refused. Numbered windows
    // match by prefix and need their suffix, so "capture-pick-3" passes and "capture-pick" does
    // not. A label without a grant, the empty one included, gets nothing.
    const struct {
        const char* label;
        const char* key;
        bool allowed;
    } cases[] = {
            {"main", "app_version", true},
            {"main", "check_update_now", true},
            {"main", "plugin:event|listen", true},
            {"main", "plugin:window|start_dragging", true},
            {"main", "plugin:window|start_resize_dragging", false},
            {"main", "plugin:updater|check", false},
            {"main", "plugin:global-shortcut|register", false},
            {"main", "plugin:autostart|enable", false},
            {"main", "history_", false},
            {"main", "App_version", false},
            {"call", "calls_start", true},
            {"call", "overlay_save_pos", true},
            {"call", "plugin:window|outer_position", true},
            {"call", "calls_mic_processes", false},
            {"call", "app_version", false},
            {"dictation", "dictation_stop", true},
            {"dictation", "dictation_orb_radius", true},
            {"dictation", "dictation_orb_view", true},
            {"call", "dictation_orb_radius", false},
            {"dictation", "plugin:window|start_dragging", false},
            {"capture", "camera_devices", true},
            {"capture-pick-0", "capture_pick_click", true},
            {"capture-pick-3", "capture_pick_click", true},
            {"capture-pick", "capture_pick_click", false},
            {"capture-pick-0", "rec_start_region", false},
            {"region-1", "rec_start_region", true},
            {"regionframe", "rec_start_region", false},
            {"regionframe", "plugin:event|listen", false},
            {"rec", "mic_devices", true},
            {"rec", "camera_devices", false},
            {"campreview", "plugin:window|start_resize_dragging", true},
            {"campreview", "campreview_frame", true},
            {"youtube-login", "app_version", false},
            {"youtube-login", "plugin:event|listen", false},
            {"settings", "app_version", false},
            {"", "app_version", false},
    };
    for (const auto& c : cases) {
        // The table is asked first and the same call is then sent through the core, so a handler
        // reached without the check shows up as a difference between the two.
        EXPECT_EQ(shell::allowed(c.label, c.key, true), c.allowed) << c.label << " × " << c.key;
        const auto r = send(core, local_page(1, c.label), ipc(c.key, {{"event", "x"}, {"handler", 1}}));
        // A refusal also has status 200; it is told apart by its type and text.
        ASSERT_EQ(r.status, 200);
        // Both conditions are needed: a command that passed may fail with an error of its own. The
        // type is tested first, so a body that is not an error is never parsed as JSON.
        const bool refused = r.mime == "application/vnd.velmora.error+json" &&
                             nlohmann::json::parse(r.body) == "Command " + std::string(c.key) + " not allowed by ACL";
        EXPECT_EQ(!refused, c.allowed) << c.label << " × " << c.key << ": " << r.body;
    }
}

TEST_F(Capabilities, RemotePagesGetNothingWhateverTheirLabel) {
    // Some of these hosts merely begin like the local one, so comparing a prefix would let them
    // in. The label is "main", which has the widest grant, to show that it does not help.
    for (const char* url : {"https://accounts.example.com/signin", "vl://localhost.evil/index.html",
                            "http://vl.localhost.example/index.html", "about:blank", ""}) {
        const shell::PageRef remote{5, "main", url};
        EXPECT_FALSE(core.is_local(url)) << url;
        const auto r = send(core, remote, ipc("app_version"));
        EXPECT_EQ(nlohmann::json::parse(r.body), "Command app_version not allowed by ACL") << url;
    }
    EXPECT_TRUE(core.is_local("http://vl.localhost/call.html?x=1"));
    // The same rule in the table itself: with the local flag off, even a granted command is
    // refused.
    EXPECT_FALSE(shell::allowed("main", "app_version", false));
}

// Main's grant is the program's 192 commands by name and the 112 shell commands,
// every one a command the dispatcher or the shell knows.
TEST_F(Capabilities, MainIsGrantedEveryCommandByName) {
    for (const auto& c : commands::command_table()) EXPECT_TRUE(shell::allowed("main", c.name, true)) << c.name;
    const auto& main = shell::capabilities().front();
    // The counts below are about main alone, so the test stops here if another grant has moved to
    // the front.
    ASSERT_EQ(main.pattern, "main");
    // The numbers are written out on purpose of comparison: adding or removing a command means
    // changing them together with the grant.
    EXPECT_EQ(main.commands.size(), 192u + 112u);
    std::size_t app_commands = 0;
    for (const auto key : main.commands) {
        if (key.starts_with("plugin:")) continue;
        ++app_commands;
        EXPECT_NE(commands::find_command(key), nullptr) << key << " is granted but no command";
    }
    // The first loop showed that no table name is missing from the grant; equal counts then rule
    // out a name granted twice.
    EXPECT_EQ(app_commands, commands::command_table().size());
}

// A command the dispatcher knows but no grant lists is refused to every window.
TEST_F(Capabilities, ACommandWithoutItsGrantIsRefusedEverywhere) {
    // Works on a copy, as the program's own grants are shared with the other tests, and passes it
    // to the overload of allowed() that takes the grants as an argument.
    std::vector<shell::Capability> caps(shell::capabilities().begin(), shell::capabilities().end());
    auto& listed = caps.front().commands;
    listed.erase(std::remove(listed.begin(), listed.end(), std::string_view("set_setting")), listed.end());
    // Shows that the refusals below come from the missing grant and not from an unknown command.
    ASSERT_NE(commands::find_command("set_setting"), nullptr);
    for (const char* label :
         {"main", "call", "dictation", "capture", "capture-pick-0", "region-1", "rec", "campreview"}) {
        EXPECT_FALSE(shell::allowed(caps, label, "set_setting", true)) << label;
        // A neighbouring command still passes, so the refusals are not the effect of an emptied
        // list.
        EXPECT_TRUE(shell::allowed(caps, "main", "get_settings", true));
    }
}

TEST(OpenerScope, OnlyMailPhoneAndWebAddresses) {
    for (const char* url : {"https://example.com/x", "http://a", "mailto:a@b.c", "tel:+7000"})
        EXPECT_TRUE(shell::opener_url_allowed(url)) << url;
    // The scheme is compared by case, so "HTTPS" is refused where "https" passes; a bare path has
    // no scheme and is refused too.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "/home/user", "HTTPS://x", "ftp://x"})
        EXPECT_FALSE(shell::opener_url_allowed(url)) << url;
}

}  // namespace
