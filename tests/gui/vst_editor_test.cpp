// Plug-in editors on a real display: an editor run opens the plug-in's own
// window, saves its settings and reports "open", "saved" and "closed".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "support/event_recorder.h"
#include "support/plugin_tree.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "test_paths.h"
#include "vst_host/catalogue.h"
#include "vst_host/editor_runs.h"
#include "vst_host/launcher.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The states of "vst:edit" so far.
std::vector<std::string> states(const testsupport::EventRecorder& events) {
    std::vector<std::string> out;
    for (const auto& p : events.payloads("vst:edit")) out.push_back(p["state"]);
    return out;
}

bool wait_for_state(const testsupport::EventRecorder& events, const std::string& state,
                    std::chrono::seconds limit = 30s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        const auto seen = states(events);
        if (std::find(seen.begin(), seen.end(), state) != seen.end()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Width and height of a window and of its first child, from xwininfo.
std::pair<std::string, std::string> sizes_of(const std::string& title) {
    const auto tree = testsupport::run_process({"/usr/bin/xwininfo", "-name", title, "-children"});
    const auto info = testsupport::run_process({"/usr/bin/xwininfo", "-name", title});
    std::smatch own, child;
    std::regex_search(info.out, own, std::regex(R"(Width: (\d+)\s+Height: (\d+))"));
    std::regex_search(tree.out, child, std::regex(R"(child(?:ren)?:\s+0x[0-9a-f]+ [^\n]*: \([^)]*\)\s+(\d+)x(\d+))"));
    return {own.size() > 2 ? own[1].str() + "x" + own[2].str() : "",
            child.size() > 2 ? child[1].str() + "x" + child[2].str() : ""};
}

class VstEditor : public testsupport::TempEnvTest {
protected:
    // The installed plug-ins keep some memory to the end; their hosts are not
    // what these tests check for leaks.
    void SetUp() override { env.set_env("ASAN_OPTIONS", "detect_leaks=0:allow_user_segv_handler=1"); }
    testsupport::PluginTree tree{env};
    testsupport::EventRecorder events;

    vst_host::EditRequest request(const fs::path& plugin, const std::string& cid) {
        vst_host::scan_catalogue(false);
        return {":defaults", "mic", "eq1", plugin.string(), cid, "ZamComp"};
    }
    fs::path state_file() const { return env.data_dir() / "video-defaults" / "defaults.video-vst-eq1.state"; }
    // Left in the build folder for a person to look at.
    void screenshot(const std::string& name) {
        testsupport::run_process({"/usr/bin/import", "-window", "root", (fs::path(VELMORA_BUILD_DIR) / name).string()});
    }
};

TEST_F(VstEditor, Vst2EditorOpensSavesAndCloses) {
    const auto plugin = tree.add_copy(tree.vst2_dir(), "/usr/lib/vst/ZamComp-vst.so");
    ASSERT_TRUE(vst_host::open_editor(request(plugin, "565354325A434D500000000000000000")));
    ASSERT_TRUE(wait_for_state(events, "open")) << testing::PrintToString(states(events));
    std::this_thread::sleep_for(1s);
    const auto [window, editor] = sizes_of("ZamComp — Микрофон");
    EXPECT_FALSE(window.empty());
    EXPECT_EQ(window, editor) << "the window is the editor's size";
    screenshot("velmora-vst2-editor.png");
    // A second request for the same filter starts no second host.
    ASSERT_TRUE(vst_host::open_editor(request(plugin, "565354325A434D500000000000000000")));
    vst_host::close_all_editors();
    ASSERT_TRUE(wait_for_state(events, "closed")) << events.payloads("vst:edit").back();
    EXPECT_EQ(states(events), (std::vector<std::string>{"open", "saved", "closed"}));
    EXPECT_TRUE(fs::is_regular_file(state_file()));
}

TEST_F(VstEditor, Vst3EditorSavesAStateThatRendersTheSame) {
    const std::string cid = "2046504473616C63504D435A00000000";
    const auto plugin = tree.add_copy(tree.vst3_dir(), "/usr/lib/vst3/ZamComp.vst3");
    ASSERT_TRUE(vst_host::open_editor(request(plugin, cid)));
    ASSERT_TRUE(wait_for_state(events, "open")) << testing::PrintToString(states(events));
    std::this_thread::sleep_for(1s);
    const auto [window, editor] = sizes_of("ZamComp — Микрофон");
    EXPECT_FALSE(window.empty());
    EXPECT_EQ(window, editor);
    screenshot("velmora-vst3-editor.png");
    vst_host::close_all_editors();
    ASSERT_TRUE(wait_for_state(events, "closed")) << events.payloads("vst:edit").back();
    // The editor may report changes of its own while it opens: saved at least once.
    auto seen = states(events);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), "open");
    EXPECT_EQ(seen.back(), "closed");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "saved"), static_cast<long>(seen.size() - 2));
    ASSERT_TRUE(fs::is_regular_file(state_file()));

    testsupport::write_frames(env.root() / "in.raw", testsupport::sine(0.8f, 48000));
    const auto render = [&](const std::string& state, const std::string& out) {
        return vst_host::run_host(
                {"render", plugin.string(), cid, state, (env.root() / "in.raw").string(), (env.root() / out).string()},
                60, nullptr, {});
    };
    ASSERT_TRUE(render("-", "plain.raw")->ok);
    ASSERT_TRUE(render(state_file().string(), "saved.raw")->ok);
    EXPECT_EQ(testsupport::read_frames(env.root() / "plain.raw"), testsupport::read_frames(env.root() / "saved.raw"));
}

// A plug-in whose editor never finishes opening costs that run only: the host
// is ended at the open limit, the pages hear why, and the filter opens again.
TEST_F(VstEditor, AnEditorThatHangsWhileOpeningIsEndedAndTheFilterFreed) {
    const auto plugin = tree.add_test_plugin(tree.vst2_dir(), "hang_editor.so");
    vst_host::set_editor_open_limit_for_tests(1500ms);
    const auto errors = [this] {
        std::vector<std::string> out;
        for (const auto& p : events.payloads("vst:edit"))
            if (p["state"] == "error") out.push_back(p["error"]);
        return out;
    };
    for (std::size_t run = 1; run <= 2; ++run) {
        ASSERT_TRUE(vst_host::open_editor(request(plugin, testsupport::kTestPluginCid)));
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (errors().size() < run && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(50ms);
        ASSERT_EQ(errors(), std::vector<std::string>(run, "Плагин не ответил вовремя.")) << run;
    }
    vst_host::set_editor_open_limit_for_tests(30s);
    EXPECT_EQ(states(events), (std::vector<std::string>{"error", "error"}));
}

}  // namespace
