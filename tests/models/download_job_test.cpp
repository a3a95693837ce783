/*
 * Runs models::download_model, the job behind the download command, from the request to the
 * changed settings and the release of loaded engines. Each test starts with a complete custom
 * repository on the hub and the busy flag taken. It then checks the closing event, config.json,
 * the flag, and the engines and engines_stale members of the shared application state.
 */
#include "jobs/idle_engines.h"
#include "models/download_job.h"

#include <gtest/gtest.h>

#include "models/components.h"

#include <thread>

#include "config/config.h"
#include "models/catalog.h"
#include "models/models_fixture.h"
#include "support/fake_engines.h"

namespace {

// What the download command hands the job: a new model lets the loaded engines go.
void drop_engines() { jobs::drop_idle_engines(modeltest::app_state()); }

namespace fs = std::filesystem;
using modeltest::blob;
using testsupport::HttpReply;
using testsupport::read_text;
using testsupport::write_text;

constexpr const char* kCustomRepo = "org/parakeet-custom";

// Loaded engines stand-in: only its lifetime matters here, watched through `owner`.
using testsupport::fake_engines;

class DownloadJob : public modeltest::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // These three files make up the whole model as the job fetches it; a test that needs a
        // failure replaces one of the routes.
        for (const char* f : {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "vocab.txt"})
            serve(kCustomRepo, f, blob(800, f[0]));
        // The command handler takes the flag before it starts the job.
        models::components_gate().busy = true;
    }
    // Engines set by a test are released before the base fixture takes down its own set-up.
    void TearDown() override {
        modeltest::app_state().engines.reset();
        HubTest::TearDown();
    }
    nlohmann::json settings() const { return nlohmann::json::parse(read_text(env.data_dir() / "config.json")); }
    void write_settings(const nlohmann::json& j) { write_text(env.data_dir() / "config.json", j.dump()); }
};

TEST_F(DownloadJob, ASuccessfulDownloadBecomesTheCurrentModel) {
    models::download_model(kCustomRepo, drop_engines);
    EXPECT_EQ(done_events(), (std::vector<nlohmann::json>{{{"ok", true}, {"repo", kCustomRepo}}}));
    // The whole file is compared, so the job may write these two keys and nothing else when there
    // were no settings before.
    EXPECT_EQ(settings(), (nlohmann::json{{"model", {{"asr_model", kCustomRepo}, {"custom_models", {kCustomRepo}}}}}));
    EXPECT_EQ(models::current_asr_model(), kCustomRepo);
    EXPECT_FALSE(models::components_gate().busy);
    // The stale mark is set although no engines were loaded in this test.
    EXPECT_TRUE(modeltest::app_state().engines_stale);
}

TEST_F(DownloadJob, TheListOfFetchedModelsKeepsWhatItHeld) {
    struct Case {
        const char* what;
        nlohmann::json before;
        nlohmann::json model_after;
    };
    // Expected handling of the old list: a repository already in it is not added again, and even
    // its duplicate and the number 7 stay. Otherwise it is appended at the end, after items such
    // as null. A list that is a plain string, or a "model" that is the number 5, is replaced by a
    // fresh value.
    const Case cases[] = {
            {"already listed",
             {{"model", {{"asr_model", "x/y"}, {"custom_models", {"a/b", kCustomRepo, 7, kCustomRepo}}}},
              {"ui", {{"lang", "ru"}}}},
             {{"asr_model", kCustomRepo}, {"custom_models", {"a/b", kCustomRepo, 7, kCustomRepo}}}},
            {"other items",
             {{"model", {{"custom_models", {"a/b", nullptr}}}}},
             {{"asr_model", kCustomRepo}, {"custom_models", {"a/b", nullptr, kCustomRepo}}}},
            {"list not an array",
             {{"model", {{"custom_models", "a/b"}}}},
             {{"asr_model", kCustomRepo}, {"custom_models", {kCustomRepo}}}},
            {"model not an object", {{"model", 5}}, {{"asr_model", kCustomRepo}, {"custom_models", {kCustomRepo}}}},
    };
    for (const auto& c : cases) {
        write_settings(c.before);
        models::download_model(kCustomRepo, drop_engines);
        auto after = settings();
        EXPECT_EQ(after["model"], c.model_after) << c.what;
        // Sections outside "model" must survive the rewrite of the file.
        if (c.before.contains("ui")) {
            EXPECT_EQ(after["ui"], c.before["ui"]) << c.what;
        }
    }
}

TEST_F(DownloadJob, AFailedDownloadChangesNothing) {
    write_settings({{"model", {{"asr_model", "x/y"}}}});
    // This replaces the good route set up by the fixture, so one file of the three fails while the
    // others are available.
    hub.route(hub_path(kCustomRepo, "vocab.txt"), HttpReply::code(404));
    models::download_model(kCustomRepo, drop_engines);
    const auto done = done_events();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["ok"], false);
    EXPECT_EQ(done[0]["error"], "сервер ответил кодом 404: " + hub.url(hub_path(kCustomRepo, "vocab.txt")));
    EXPECT_EQ(settings()["model"]["asr_model"], "x/y");
    EXPECT_FALSE(models::components_gate().busy);
    EXPECT_FALSE(modeltest::app_state().engines_stale);
}

TEST_F(DownloadJob, AnUnsafeIdIsRefusedBeforeAnyRequest) {
    for (const char* id : {"../etc", "org/..", "a/b/c", " org/x"}) {
        // Each run clears the flag, so it is taken again for every id; otherwise the check below
        // would hold without the job doing anything.
        models::components_gate().busy = true;
        models::download_model(id, drop_engines);
        EXPECT_FALSE(models::components_gate().busy) << id;
    }
    EXPECT_TRUE(requested().empty());
    const auto done = done_events();
    ASSERT_EQ(done.size(), 4u);
    EXPECT_EQ(done[0],
              (nlohmann::json{{"ok", false}, {"error", "нужен безопасный id вида org/repo (или имя whisper-*)"}}));
    // The id with a leading space is turned down with a different message from the one for
    // "../etc".
    EXPECT_EQ(done[3], (nlohmann::json{{"ok", false}, {"error", "некорректный идентификатор модели"}}));
    // A refused id leaves no trace on disk, not even the models folder.
    EXPECT_FALSE(fs::exists(models()));
}

TEST_F(DownloadJob, ASettingsReadErrorIsReported) {
    fs::create_directories(env.data_dir() / "config.json");  // a folder cannot be read as the settings
    models::download_model(kCustomRepo, drop_engines);
    const auto done = done_events();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["ok"], false);
    EXPECT_EQ(done[0]["error"], "config.json сейчас не читается (" + (env.data_dir() / "config.json").string() +
                                        ": на месте файла лежит папка)");
    // The current model did not change, so the loaded engines are still the right ones.
    EXPECT_FALSE(modeltest::app_state().engines_stale);
    EXPECT_TRUE(models::is_asr_model_installed(kCustomRepo)) << "the files stay";
}

TEST_F(DownloadJob, IdleEnginesGoAtOnceBusyOnesStay) {
    auto& state = modeltest::app_state();
    const auto owner = std::make_shared<int>(0);
    state.engines = fake_engines(owner);
    models::download_model(kCustomRepo, drop_engines);
    EXPECT_FALSE(state.engines) << "idle engines are dropped";
    EXPECT_EQ(owner.use_count(), 1);

    state.engines = fake_engines(owner);
    // Cleared so that the last check shows what the second download did.
    state.engines_stale = false;
    models::components_gate().busy = true;
    {
        std::lock_guard busy(state.engines_lock);  // a job is using them
        // The download runs on a thread of its own because this one holds engines_lock in the role
        // of a working job. That join() returns inside the locked block also shows that the
        // download does not wait for the engines to become free.
        std::thread job([] { models::download_model(kCustomRepo, drop_engines); });
        job.join();
    }
    EXPECT_TRUE(state.engines);
    EXPECT_TRUE(state.engines_stale) << "the worker drops them before its next job";
}

}  // namespace
