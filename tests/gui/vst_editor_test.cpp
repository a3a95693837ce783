// Plug-in editors on a real display: an editor run opens the plug-in's own
// window, saves its settings and reports "open", "saved" and "closed"; the
// next run starts from what was saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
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
// Last: Xlib defines names the program's headers use.
#include "gui/x_windows.h"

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

std::size_t count_of(const testsupport::EventRecorder& events, const std::string& state) {
    const auto seen = states(events);
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), state));
}

// Drags the pointer from (x, y) up by `rise` pixels with the button held.
void drag_up_on_screen(int x, int y, int rise) {
    const guitest::X display;
    display.move(x, y);
    XTestFakeButtonEvent(display.display(), 1, True, CurrentTime);
    XSync(display.display(), False);
    for (int step = 1; step <= 10; ++step) {
        display.move(x, y - rise * step / 10);
        std::this_thread::sleep_for(30ms);
    }
    XTestFakeButtonEvent(display.display(), 1, False, CurrentTime);
    XSync(display.display(), False);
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

// ZamComp's editor: its trim knob raised in one run is what the next run
// restores, saves again unchanged and renders louder than the defaults.
TEST_F(VstEditor, Vst3StateChangedInTheEditorIsRestoredByTheNextRun) {
    const std::string cid = "2046504473616C63504D435A00000000";
    const auto plugin = tree.add_copy(tree.vst3_dir(), "/usr/lib/vst3/ZamComp.vst3");
    const std::string title = "ZamComp — Микрофон";
    // One editor run; `work` acts on the open window.
    const auto edit = [&](std::size_t run, const std::function<void()>& work) {
        ASSERT_TRUE(vst_host::open_editor(request(plugin, cid)));
        ASSERT_TRUE(guitest::eventually([&] { return count_of(events, "open") == run; }, 30s))
                << testing::PrintToString(states(events));
        std::this_thread::sleep_for(1s);
        work();
        vst_host::close_all_editors();
        ASSERT_TRUE(guitest::eventually([&] { return count_of(events, "closed") == run; }, 30s))
                << testing::PrintToString(states(events));
    };
    edit(1, [&] {
        const auto [window, editor] = sizes_of(title);
        EXPECT_FALSE(window.empty());
        EXPECT_EQ(window, editor);
        screenshot("velmora-vst3-editor.png");
        // The editor's picture reaches the window's right edge: an editor
        // drawn at a scale it was not sized for leaves a black strip there.
        const guitest::X display;
        const auto box = display.box(display.find(title));
        const fs::path strip = env.root() / "right-edge.png";
        guitest::take_picture(strip, 0ms, guitest::Box{box.x + box.w - 12, box.y + 4, 10, box.h - 8});
        EXPECT_GT(guitest::mean_luma(strip), 40) << "the editor's picture ends short of its window's right edge";
    });
    // The editor may report changes of its own while it opens: saved at least once.
    const auto seen = states(events);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), "open");
    EXPECT_EQ(seen.back(), "closed");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "saved"), static_cast<long>(seen.size() - 2));
    ASSERT_TRUE(fs::is_regular_file(state_file()));
    const auto defaults = testsupport::read_text(state_file());

    edit(2, [&] {
        const guitest::X display;
        const auto box = display.box(display.find(title));
        // The trim knob, from its place in the editor's picture.
        drag_up_on_screen(box.x + 657, box.y + 78, 80);
        std::this_thread::sleep_for(500ms);
    });
    const auto changed = testsupport::read_text(state_file());
    ASSERT_NE(changed, defaults) << "the raised knob is in the saved state";

    // The run saves on closing whatever the plug-in then holds: with the file
    // gone once it has been read, only the restored state can bring it back.
    edit(3, [&] { fs::remove(state_file()); });
    ASSERT_TRUE(fs::is_regular_file(state_file()));
    EXPECT_EQ(testsupport::read_text(state_file()), changed);

    testsupport::write_frames(env.root() / "in.raw", testsupport::sine(0.1f, 48000));
    const auto render = [&](const std::string& state, const std::string& out) {
        return vst_host::run_host(
                {"render", plugin.string(), cid, state, (env.root() / "in.raw").string(), (env.root() / out).string()},
                60, nullptr, {});
    };
    ASSERT_TRUE(render("-", "plain.raw")->ok);
    ASSERT_TRUE(render(state_file().string(), "saved.raw")->ok);
    EXPECT_GT(testsupport::rms_db(testsupport::read_frames(env.root() / "saved.raw")),
              testsupport::rms_db(testsupport::read_frames(env.root() / "plain.raw")) + 1.0);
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
