/*
 * Runs the commands that show the data folder, reset the settings and delete a downloaded model,
 * each through the dispatcher against a temporary home. The checks look at the reply, the files
 * left on disk, and the process-wide AppState, whose engines, stale flag and watch generation tell
 * the rest of the program to let go of old settings. Since that state outlives a test, the fixture
 * clears the engines and the flag both before and after. Many cases check that a refused command
 * changes nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "config/config.h"
#include "jobs/app_state.h"
#include "lib/app.h"
#include "lib/state_store.h"
#include "models/catalog.h"
#include "support/command_call.h"
#include "support/fake_app.h"
#include "support/fake_engines.h"
#include "support/file_manager.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::call_command;
using testsupport::read_text;
using testsupport::write_text;

using testsupport::fake_engines;

class DataCommands : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        // Must come first: state() looks AppState up in the store that this call fills.
        testsupport::ensure_process_states();
        lib::set_app(&testsupport::make_fake_app());
        state().engines.reset();
        state().engines_stale = false;
        // Only the file associations of this test's own home count.
        env.set_env("XDG_DATA_DIRS", (env.root() / "data").string());
        env.set_env("XDG_CONFIG_DIRS", (env.root() / "config").string());
    }
    void TearDown() override {
        // Engines a test left behind are released here, so they do not live on into another test.
        state().engines.reset();
        state().engines_stale = false;
        lib::set_app(nullptr);
    }
    static jobs::AppState& state() { return lib::states().get<jobs::AppState>(); }
    fs::path config_file() const { return env.data_dir() / "config.json"; }
    json stored() const { return json::parse(read_text(config_file())); }

    // Every file under a folder with its content, to show that nothing changed.
    static std::map<std::string, std::string> snapshot(const fs::path& root) {
        std::map<std::string, std::string> out;
        // With the error code a root that cannot be opened gives an empty map instead of an
        // exception.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             ++it)
            out[it->path().string()] = it->is_regular_file() ? read_text(it->path()) : std::string("<folder>");
        return out;
    }
    // Makes a model count as downloaded by writing one weights file into the folder its id maps
    // to, and returns that folder.
    fs::path place_model(const std::string& id) {
        const fs::path folder = models::repo_dir(id);
        write_text(folder / "encoder-model.int8.onnx", "weights of " + id);
        return folder;
    }
};

TEST_F(DataCommands, OpenDataDirCreatesTheFolderAndShowsIt) {
    const testsupport::StandInFileManager files(env);
    // The folder has to be missing at first, or the check that the command created it would mean
    // nothing.
    ASSERT_FALSE(fs::exists(env.data_dir()));

    // The command takes no arguments, and an extra key must not make it fail.
    const auto out = call_command("open_data_dir", json{{"unused", true}});
    ASSERT_TRUE(out.resolved()) << out.error();
    EXPECT_EQ(out.value(), json(nullptr));
    EXPECT_TRUE(fs::is_directory(env.data_dir()));
    const std::string opened = files.opened();
    // Depending on how the file manager is started, it is given a file URL or a plain path; both
    // are accepted.
    EXPECT_TRUE(opened == "file://" + env.data_dir().string() + "\n" || opened == env.data_dir().string() + "\n")
            << opened;
}

TEST_F(DataCommands, OpenDataDirReportsWhenNothingCanShowIt) {
    const auto out = call_command("open_data_dir");
    EXPECT_EQ(out.error().rfind("не удалось открыть ", 0), 0u) << out.error();
}

TEST_F(DataCommands, ResetKeepsOnlyTheFinishedWizard) {
    struct Case {
        std::string before;  // config.json as written; empty: no file
        bool completed;
    };
    // "completed" is read loosely: true and 1 count as finished, 0.4 and a text do not. A missing
    // key, a missing file and broken JSON all give false, and broken JSON does not stop the reset.
    const Case cases[] = {
            {R"({"onboarding":{"completed":true,"version":3},"ui":{"lang":"ru"},"watch_enabled":true})", true},
            {R"({"onboarding":{"completed":1},"model":{"asr_model":"a/b"}})", true},
            {R"({"onboarding":{"completed":0.4}})", false},
            {R"({"onboarding":{"completed":"yes"}})", false},
            {R"({"ui":{}})", false},
            {"", false},
            {"{ not json", false},
    };
    for (const auto& c : cases) {
        // Without this the case with no file would find the one written by the case before.
        fs::remove(config_file());
        if (!c.before.empty()) write_text(config_file(), c.before);
        const auto generation = state().watch_generation.load();
        const auto out = call_command("reset_config");
        ASSERT_TRUE(out.resolved()) << c.before << ": " << out.error();
        // The whole file is compared, so even "version", which stood next to "completed", has to
        // be gone.
        EXPECT_EQ(stored(), (json{{"onboarding", {{"completed", c.completed}}}})) << c.before;
        EXPECT_GT(state().watch_generation.load(), generation) << "the running watcher ends";
    }
}

TEST_F(DataCommands, ResetLetsIdleEnginesGoAndLeavesBusyOnesToTheNextJob) {
    const auto owner = std::make_shared<int>(0);
    state().engines = fake_engines(owner);
    ASSERT_TRUE(call_command("reset_config").resolved());
    // Nobody holds engines_lock, so the engines are dropped at once; the stale flag is raised as
    // well.
    EXPECT_FALSE(state().engines);
    EXPECT_TRUE(state().engines_stale);

    state().engines = fake_engines(owner);
    // Lowered by hand, so that the check below sees the flag raised by the second reset and not
    // the first.
    state().engines_stale = false;
    {
        // Holding the lock plays the part of a running job. It is released only after the command
        // has returned, so the command may not wait for it: it leaves the engines and just marks
        // them stale.
        std::lock_guard job(state().engines_lock);
        ASSERT_TRUE(call_command("reset_config").resolved());
    }
    EXPECT_TRUE(state().engines);
    EXPECT_TRUE(state().engines_stale);
}

TEST_F(DataCommands, ResetReportsASettingsFileThatCannotBeWritten) {
    // A folder with something inside takes the place of config.json, so the file can be neither
    // read nor simply replaced.
    fs::create_directories(config_file() / "inside");
    const auto generation = state().watch_generation.load();
    const auto out = call_command("reset_config");
    // The file that cannot be read is named, and no reset writes in its place.
    EXPECT_EQ(out.error(),
              "config.json сейчас не читается (" + config_file().string() + ": на месте файла лежит папка)");
    EXPECT_TRUE(fs::is_directory(config_file() / "inside"));
    // The failed reset stops before its side effects: the watcher keeps its generation and the
    // engines are not marked stale.
    EXPECT_EQ(state().watch_generation.load(), generation);
    EXPECT_FALSE(state().engines_stale);
}

TEST_F(DataCommands, DeleteModelRefusesBadIdsWithoutTouchingTheDisk) {
    place_model("org/kept");
    // Covers the whole temporary root, not just the models folder, so a delete that strays through
    // ".." would show too.
    const auto before = snapshot(env.root());
    const std::string id = "некорректный идентификатор модели";
    const std::string shape = "нужен безопасный id вида org/repo (или имя whisper-*)";
    struct Case {
        json args;
        std::string error;
    };
    // There are two stages of refusal. Empty, padded with a space or 201 characters long gives the
    // first error; a text that passes this but is not org/repo or a bare whisper-* name gives the
    // second. "kept" has no slash, and "/tmp/whisper" is an absolute path despite its name.
    const Case cases[] = {
            {{{"repo", ""}}, id},
            {{{"repo", " org/kept"}}, id},
            {{{"repo", std::string(201, 'a')}}, id},
            {{{"repo", std::string(1 << 20, 'a')}}, id},
            {{{"repo", "org/.."}}, shape},
            {{{"repo", "../org"}}, shape},
            {{{"repo", "org/kept/extra"}}, shape},
            {{{"repo", "org/ke pt"}}, shape},
            {{{"repo", "kept"}}, shape},
            {{{"repo", "/tmp/whisper"}}, shape},
            {{{"repo", ".."}}, shape},
            {json::object(),
             "invalid args `repo` for command `delete_model`: command delete_model missing required key repo"},
            {{{"repo", false}},
             "invalid args `repo` for command `delete_model`: invalid type: boolean `false`, expected a string"},
    };
    // Only 40 characters of the arguments are printed, as one id is 1,048,576 characters long.
    for (const auto& c : cases)
        EXPECT_EQ(call_command("delete_model", c.args).error(), c.error) << c.args.dump().substr(0, 40);
    EXPECT_EQ(snapshot(env.root()), before);
}

TEST_F(DataCommands, DeleteModelRemovesOnlyAnInactiveDownloadedModel) {
    const auto owner = std::make_shared<int>(0);
    // With no settings written this is the default model. Its files are in place, so the refusal
    // below comes from its being active, not from its being absent.
    const fs::path active = place_model(models::current_asr_model());
    const fs::path other = place_model("org/other");
    const fs::path whisper = place_model("whisper-small");

    EXPECT_EQ(call_command("delete_model", json{{"repo", models::current_asr_model()}}).error(),
              "модель активна — сначала выбери другую");
    EXPECT_TRUE(fs::exists(active / "encoder-model.int8.onnx"));

    state().engines = fake_engines(owner);
    const auto out = call_command("delete_model", json{{"repo", "org/other"}});
    ASSERT_TRUE(out.resolved()) << out.error();
    EXPECT_EQ(out.value(), json(nullptr));
    EXPECT_FALSE(fs::exists(other));
    EXPECT_FALSE(state().engines) << "idle engines are let go";
    // The second attempt finds no folder and says so instead of reporting success.
    EXPECT_EQ(call_command("delete_model", json{{"repo", "org/other"}}).error(), "модель не скачана");

    ASSERT_TRUE(call_command("delete_model", json{{"repo", "whisper-small"}}).resolved());
    EXPECT_FALSE(fs::exists(whisper));
    EXPECT_TRUE(fs::exists(active / "encoder-model.int8.onnx"));
}

TEST_F(DataCommands, TheActiveModelIsKnownByEverySpellingAndByItsFolder) {
    const auto write = [&](const json& j) { write_text(config_file(), j.dump()); };
    write({{"model", {{"asr_model", "onnx-community/whisper-small"}}}});
    const fs::path whisper = place_model("whisper-small");
    // The settings hold the long spelling and the command gets the short one. Comparing the two
    // texts would miss the match and delete the model in use.
    EXPECT_EQ(call_command("delete_model", json{{"repo", "whisper-small"}}).error(),
              "модель активна — сначала выбери другую");
    EXPECT_TRUE(fs::exists(whisper));

    // Two ids that share one folder on disk.
    write({{"model", {{"asr_model", "org/x_y"}}}});
    const fs::path shared = place_model("org/x_y");
    // Guards the premise: if the two ids stopped mapping to one folder, the refusal below would no
    // longer be put to the test.
    ASSERT_EQ(models::repo_dir("org_x/y"), shared);
    EXPECT_EQ(call_command("delete_model", json{{"repo", "org_x/y"}}).error(),
              "модель активна — сначала выбери другую");
    EXPECT_TRUE(fs::exists(shared));
}

TEST_F(DataCommands, AModelFolderThatIsALinkGoesAloneNotWhatItPointsTo) {
    // Lies outside the models folder, so its file may be reached only by following the link.
    const fs::path outside = env.root() / "elsewhere";
    write_text(outside / "precious.txt", "keep me");
    const fs::path link = models::repo_dir("org/linked");
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(outside, link);
    ASSERT_TRUE(call_command("delete_model", json{{"repo", "org/linked"}}).resolved());
    // symlink_status looks at the link itself. A plain exists() follows it and would also say
    // false for a link left behind with its target deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(read_text(outside / "precious.txt"), "keep me");
}

}  // namespace
