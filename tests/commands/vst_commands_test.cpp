// The plug-in commands through the dispatcher, as the pages call them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "history/entries.h"
#include "lib/app.h"
#include "live_filters/chain.h"
#include "record_files/lookup.h"
#include "support/command_call.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/plugin_tree.h"
#include "support/temp_env.h"
#include "vst_host/filter_state.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::call_command;

// Sets up what a page's call needs: the process states, a fake app, and a plug-in tree under the
// temporary folders. The tests use two kinds of key: ":defaults", whose state files lie in
// video-defaults, and the path of a recording made by screen_recording, which has to be looked up
// in the history.
class VstCommands : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::ensure_process_states();
        lib::set_app(&testsupport::make_fake_app());
    }
    // The app pointer is process-wide, so it is cleared rather than left for the next test.
    void TearDown() override { lib::set_app(nullptr); }
    testsupport::PluginTree tree{env};
    fs::path defaults_state(const std::string& id) {
        return env.data_dir() / "video-defaults" / ("defaults.video-vst-" + id + ".state");
    }
    fs::path video() const { return env.root() / "videos" / "Экран.mp4"; }
    // A call recording with its screen video, as the history lists it; its key.
    std::string screen_recording() {
        // Lookups remembered from an earlier test must not answer for the files written here.
        record_files::clear_record_cache();
        const auto key = (record_files::calls_dir() / "созвон.wav").string();
        testsupport::write_text(key, "wav");
        testsupport::write_text(video(), "video bytes");
        testsupport::write_text(history::transcripts_dir() / "e.json",
                                json{{"key", key}, {"video", video().string()}}.dump());
        return key;
    }
    // A set of well-formed arguments that a test can spoil one at a time. Each call also puts
    // gain.so into the VST2 folder, so the path names an existing file.
    json edit_args() {
        return {{"key", ":defaults"},
                {"track", "mic"},
                {"id", "eq1"},
                {"path", tree.add_test_plugin(tree.vst2_dir(), "gain.so").string()},
                {"cid", testsupport::kTestPluginCid},
                {"name", "Gain"}};
    }
};

TEST_F(VstCommands, EditRefusesMalformedArgumentsBeforeAnythingElse) {
    // Each row spoils one field and leaves the rest well formed, so the refusal is down to that
    // field. The ids fail for being empty, for a dash, for capitals and for 17 characters; eq1
    // itself is well formed.
    const std::vector<std::pair<std::string, json>> cases = {
            {"id", ""},
            {"id", "eq-1"},
            {"id", "EQ1"},
            {"id", std::string(17, 'a')},
            {"cid", std::string(31, 'a')},
            {"track", "MIC"},
    };
    for (const auto& [key, value] : cases) {
        json args = edit_args();
        args[key] = value;
        const auto out = call_command("vst_edit", args);
        EXPECT_EQ(out.error(), vst_host::kFilterNotFound) << key << "=" << value;
    }
    EXPECT_FALSE(fs::exists(env.data_dir() / "video-defaults"));
}

TEST_F(VstCommands, EditRefusesAPluginTheCatalogueDoesNotList) {
    // The arguments are well formed and the file exists, but no vst_list has run in this test, and
    // a path alone does not open a plug-in.
    const auto out = call_command("vst_edit", edit_args());
    EXPECT_EQ(out.error(), "Плагин не найден в папке плагинов — выберите его заново.");
}

TEST_F(VstCommands, StateCopyTable) {
    fs::create_directories(env.data_dir() / "video-defaults");
    testsupport::write_text(defaults_state("a1"), "VLV2 settings");
    testsupport::write_text(defaults_state("b1"), "older");
    const auto copy = [](const std::string& from, const std::string& to) {
        return call_command("vst_state_copy",
                            {{"fromKey", ":defaults"}, {"fromId", from}, {"toKey", ":defaults"}, {"toId", to}});
    };
    // A well-formed id without a state file is no error and leaves the target as it was; a
    // malformed id, on either side, is refused below.
    EXPECT_TRUE(copy("none", "b1").resolved());
    EXPECT_EQ(testsupport::read_text(defaults_state("b1")), "older");
    // Copying onto itself must not lose the contents: the next copy reads a1 again.
    EXPECT_TRUE(copy("a1", "a1").resolved());
    EXPECT_TRUE(copy("a1", "b1").resolved());
    EXPECT_EQ(testsupport::read_text(defaults_state("b1")), "VLV2 settings");
    EXPECT_EQ(copy("a1", "Bad").error(), vst_host::kFilterNotFound);
    EXPECT_EQ(copy(std::string(17, 'a'), "b1").error(), vst_host::kFilterNotFound);
}

TEST_F(VstCommands, StateCopyToARecordingLandsWhereTheExportReadsIt) {
    const auto key = screen_recording();
    testsupport::write_text(defaults_state("a1"), "VLV2 settings");

    ASSERT_TRUE(
            call_command("vst_state_copy", {{"fromKey", ":defaults"}, {"fromId", "a1"}, {"toKey", key}, {"toId", "c2"}})
                    .resolved());
    const auto base = record_files::resolve_recording(key);
    ASSERT_TRUE(base.ok()) << base.error();
    EXPECT_EQ(testsupport::read_text(live_filters::vst_state_path(base->base, "c2")), "VLV2 settings");
    // The state goes with the recording's base and is not put beside the video.
    EXPECT_FALSE(fs::exists(video().parent_path() / "Экран.video-vst-c2.state"));
}

// The commands that look a recording up in the history wait for its lock off
// the window's thread: while another thread holds it their dispatch returns at
// once, and they answer as before once it is free.
TEST_F(VstCommands, RecordingLookupsWaitForTheHistoryOffTheWindowsThread) {
    using namespace std::chrono_literals;
    const auto key = screen_recording();
    testsupport::write_text(defaults_state("a1"), "VLV2 settings");
    std::promise<void> taken;
    // Held for 2 s: a dispatch that waited for it takes that long.
    std::thread holder([&] {
        std::lock_guard held(history::lock());
        taken.set_value();
        std::this_thread::sleep_for(2s);
    });
    // Without this wait the dispatches could run before the holder has the lock, and the timing
    // would prove nothing.
    taken.get_future().wait();
    const std::vector<std::pair<std::string, json>> sent = {
            {"video_export_suggest", {{"key", key}, {"format", "mp4"}}},
            {"vst_state_copy", {{"fromKey", ":defaults"}, {"fromId", "a1"}, {"toKey", key}, {"toId", "c2"}}},
    };
    std::vector<std::future<commands::Answer>> answers;
    for (const auto& [name, args] : sent) {
        const auto asked = std::chrono::steady_clock::now();
        answers.push_back(testsupport::dispatch_command(name, args));
        // The hold is 2 s and the limit 1 s, which leaves room for a slow machine. EXPECT and not
        // ASSERT: returning early would destroy a thread not yet joined, which ends the process.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << name << " waited for the history on the caller";
    }
    holder.join();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // Bounded, so a command that never answers fails the test here and get() is not left
        // blocking.
        ASSERT_EQ(answers[i].wait_for(30s), std::future_status::ready) << sent[i].first;
        const auto answer = answers[i].get();
        EXPECT_EQ(answer.kind, commands::Answer::Kind::Json) << sent[i].first << ": " << answer.json;
    }
    const auto base = record_files::resolve_recording(key);
    ASSERT_TRUE(base.ok()) << base.error();
    EXPECT_EQ(testsupport::read_text(live_filters::vst_state_path(base->base, "c2")), "VLV2 settings");
}

TEST_F(VstCommands, ListAnswersTheCatalogueAndCloseAllAnswersNull) {
    tree.add_test_plugin(tree.vst2_dir(), "gain.so");
    const auto listed = call_command("vst_list", {{"force", true}});
    ASSERT_TRUE(listed.resolved()) << listed.error();
    EXPECT_EQ(listed.value()["plugins"].size(), 1u);
    EXPECT_EQ(listed.value()["user_dir"], tree.vst3_dir().string());
    // A string is not taken for a boolean, while leaving force out altogether is allowed.
    EXPECT_EQ(call_command("vst_list", {{"force", "yes"}}).rejected(), true);
    EXPECT_TRUE(call_command("vst_list", json::object()).resolved());
    EXPECT_EQ(call_command("vst_edit_close_all").value(), nullptr);
}

// One file whose name is not UTF-8 is left out with a WARN line; the list
// of the others still comes back.
TEST_F(VstCommands, ListLeavesOutAPathThatIsNotUtf8) {
    const auto gain = tree.add_test_plugin(tree.vst2_dir(), "gain.so");
    tree.add_test_plugin(tree.vst2_dir(), "gain\xff.so");
    // Here the bad bytes are in the folder's name and the file name is plain: the whole path is
    // what counts.
    tree.add_test_plugin(tree.vst2_dir() / "\xe9t\xe9", "eq.so");
    for (const bool force : {true, false}) {
        const auto listed = call_command("vst_list", {{"force", force}});
        ASSERT_TRUE(listed.resolved()) << listed.error();
        ASSERT_EQ(listed.value()["plugins"].size(), 1u);
        EXPECT_EQ(listed.value()["plugins"][0]["path"], gain.string());
        EXPECT_TRUE(listed.value()["failed"].empty());
    }
    // Two skipped paths in each of two listings, 2 × 2 = 4: the unforced listing warns again.
    EXPECT_EQ(testsupport::log_entries_starting("WARN плагин пропущен — его путь не в UTF-8: ").size(), 4u);
}

TEST_F(VstCommands, OpenFolderCreatesTheUsersVst3Folder) {
    // Removed first, so finding it afterwards shows that the command made it, whether or not the
    // opening worked.
    fs::remove_all(tree.vst3_dir());
    const auto out = call_command("vst_open_folder");
    EXPECT_TRUE(fs::is_directory(tree.vst3_dir()));
    // Without a file manager on the test machine the opening itself may fail.
    if (out.rejected()) {
        EXPECT_EQ(out.error().rfind("Папка не открылась: ", 0), 0u) << out.error();
    }
}

}  // namespace
