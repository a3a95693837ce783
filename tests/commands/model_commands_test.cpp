/*
 * Runs the model commands through call_command against a test hub that serves one complete
 * repository. A download outlives its command: the answer is null at once, the result arrives as a
 * done event, and the busy flag of the components gate is set in between. Both download commands
 * and the job worker share that flag, so a second request is refused while it is set. Tests wait
 * for the event, the flag or both before they check files and settings.
 */
#include <gtest/gtest.h>

#include "models/components.h"

#include <chrono>
#include <string>
#include <thread>

#include "config/config.h"
#include "lib/app.h"
#include "models/catalog.h"
#include "models/models_fixture.h"
#include "support/command_call.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using modeltest::blob;
using testsupport::call_command;
using testsupport::HttpReply;

constexpr const char* kRepo = "org/parakeet-custom";
constexpr const char* kBusy = "другая модель уже скачивается";

bool wait_for(const std::function<bool()>& done) {
    // Polls every 5 ms for up to 20 s. It returns false on a timeout instead of failing, so
    // callers have to assert the result.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The hub starts with the three files that make kRepo installable; any other repository has to be
// served by the test itself or its files are not found.
class ModelCommands : public modeltest::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        testsupport::ensure_process_states();
        lib::set_app(&testsupport::make_fake_app());
        for (const char* f : {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "vocab.txt"})
            serve(kRepo, f, blob(800, f[0]));
    }
    void TearDown() override {
        // A download this test started must be over before the hub goes away.
        EXPECT_TRUE(wait_for([] { return !models::components_gate().busy; }));
        lib::set_app(nullptr);
        HubTest::TearDown();
    }
    // Loads the settings anew on each call, so a test sees what a finished download has saved.
    json settings() const { return config::load(); }
};

TEST_F(ModelCommands, ListModelsAnswersTheCatalogueInThePagesOrder) {
    // The same repository is listed as custom and chosen as current, so its row must appear and be
    // the single active one.
    testsupport::write_text(env.data_dir() / "config.json",
                            json{{"model", {{"asr_model", kRepo}, {"custom_models", {kRepo}}}}}.dump());
    const auto out = call_command("list_models", json{{"ignored", 1}});
    ASSERT_TRUE(out.resolved()) << out.answer.json;
    const auto rows = out.value();
    ASSERT_TRUE(rows.is_array());
    ASSERT_FALSE(rows.empty());
    int active = 0;
    bool custom_seen = false;
    for (const auto& row : rows) {
        EXPECT_FALSE(row.at("downloaded").get<bool>()) << "nothing is installed in a fresh data folder";
        if (row.at("active").get<bool>()) ++active;
        if (row.at("repo") == kRepo) {
            custom_seen = true;
            EXPECT_TRUE(row.at("active").get<bool>());
        }
    }
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(custom_seen);
    // The answer's own text keeps repo, label, downloaded, active, size_mb, vendor.
    const auto first = out.answer.json.find('{');
    // The order is read from the raw text, because nlohmann::json sorts object keys when parsing.
    // Cutting at the first closing brace is enough as a row has no nested objects.
    const std::string head = out.answer.json.substr(first, out.answer.json.find('}', first) - first);
    std::size_t at = 0;
    for (const char* member : {"\"repo\"", "\"label\"", "\"downloaded\"", "\"active\"", "\"size_mb\"", "\"vendor\""}) {
        const auto pos = head.find(member);
        ASSERT_NE(pos, std::string::npos) << member;
        // Each member must be found no earlier than the one before it, which proves the order.
        EXPECT_GE(pos, at) << member;
        at = pos;
    }
}

TEST_F(ModelCommands, ModelsStatusOnAFreshInstallationIsFourTimesFalse) {
    // PATH holds only an empty folder and the data folder is empty.
    EXPECT_EQ(call_command("models_status", commands::Body(commands::Bytes{})).answer.json,
              R"({"asr":false,"diar":false,"ffmpeg":false,"ytdlp":false})");
    ASSERT_TRUE(call_command("download_model", json{{"repo", kRepo}}).resolved());
    // Waits for both, since the done event and the release of the flag are separate steps.
    ASSERT_TRUE(wait_for([&] { return !done_events().empty() && !models::components_gate().busy; }));
    EXPECT_EQ(call_command("models_status").answer.json, R"({"asr":true,"diar":false,"ffmpeg":false,"ytdlp":false})")
            << "the downloaded model is now the current one";
}

TEST_F(ModelCommands, DownloadModelRefusesBadIdsWithoutTouchingAnything) {
    struct Case {
        json args;
        std::string error;
    };
    const std::string kIdError = "некорректный идентификатор модели";
    const std::string kShapeError = "нужен безопасный id вида org/repo (или имя whisper-*)";
    const std::string kArgs = "invalid args `repo` for command `download_model`: ";
    // Empty, overlong and space-edged ids get the first error; ids of the wrong form get the
    // second. A space at the start of " org/x" is the first kind, one inside "org/x y" the second.
    // Several bad paths contain "whisper" to show that the word alone does not make an id
    // acceptable.
    const Case cases[] = {
            {json{{"repo", ""}}, kIdError},
            {json{{"repo", std::string(201, 'a')}}, kIdError},
            {json{{"repo", std::string(1 << 20, 'w')}}, kIdError},
            {json{{"repo", " org/x"}}, kIdError},
            {json{{"repo", "org/x\n"}}, kIdError},
            {json{{"repo", "a/b/c"}}, kShapeError},
            {json{{"repo", "org/.."}}, kShapeError},
            {json{{"repo", "../whisper"}}, kShapeError},
            {json{{"repo", "small"}}, kShapeError},
            {json{{"repo", "org/x y"}}, kShapeError},
            {json{{"repo", "/etc/whisper"}}, kShapeError},
            {json{{"repo", "org\\whisper"}}, kShapeError},
            {json::object(), kArgs + "command download_model missing required key repo"},
            {json{{"repo", nullptr}}, kArgs + "invalid type: null, expected a string"},
            {json{{"repo", 5}}, kArgs + "invalid type: integer `5`, expected a string"},
            {json{{"repo", json::array({kRepo})}}, kArgs + "invalid type: sequence, expected a string"},
    };
    for (const auto& c : cases) {
        const auto out = call_command("download_model", c.args);
        EXPECT_EQ(out.error(), c.error) << c.args.dump().substr(0, 80);
        // Checked after each case, because a flag left set would turn the following refusals into
        // the busy error.
        EXPECT_FALSE(models::components_gate().busy);
    }
    const auto bytes = call_command("download_model", commands::Body(commands::Bytes{1, 2}));
    EXPECT_EQ(bytes.error(), kArgs + "command download_model expected a value for key repo but the IPC call used a "
                                     "bytes payload");
    // A refusal comes before any side effect: no request to the hub, no models folder, no settings
    // file and no event.
    EXPECT_TRUE(requested().empty());
    EXPECT_FALSE(fs::exists(models()));
    EXPECT_FALSE(fs::exists(env.data_dir() / "config.json"));
    EXPECT_TRUE(done_events().empty());
}

TEST_F(ModelCommands, DownloadModelAnswersAtOnceAndReportsThroughEvents) {
    const auto out = call_command("download_model", json{{"repo", kRepo}});
    ASSERT_TRUE(out.resolved()) << out.error();
    EXPECT_EQ(out.value(), json(nullptr));
    ASSERT_TRUE(wait_for([&] { return !done_events().empty(); }));
    EXPECT_EQ(done_events(), (std::vector<json>{{{"ok", true}, {"repo", kRepo}}}));
    ASSERT_TRUE(wait_for([] { return !models::components_gate().busy; }));
    // A finished download also makes the model the current one in the settings.
    EXPECT_EQ(settings()["model"]["asr_model"], kRepo);
    EXPECT_TRUE(models::is_asr_model_installed(kRepo));

    // Once the first download has ended, a new one is accepted.
    const auto again = call_command("download_model", json{{"repo", kRepo}});
    // The model is already installed by now, and asking for it again is still accepted and ends
    // with a second event.
    EXPECT_TRUE(again.resolved()) << again.error();
    ASSERT_TRUE(wait_for([&] { return done_events().size() == 2; }));
}

TEST_F(ModelCommands, OneDownloadAtATime) {
    // The first download stalls mid-file, so the second request arrives while it runs.
    HttpReply slow = HttpReply::ok(blob(800, 'v'));
    // The reply sends 100 of its 800 bytes and then pauses for 700 ms, which leaves time for the
    // second request. The body is built like the fixture's own vocab.txt, so the download can
    // still succeed.
    slow.stall_after = 100;
    slow.stall = std::chrono::milliseconds(700);
    serve_replies(kRepo, "vocab.txt", {slow});

    ASSERT_TRUE(call_command("download_model", json{{"repo", kRepo}}).resolved());
    EXPECT_EQ(call_command("download_model", json{{"repo", "org/other"}}).error(), kBusy);
    ASSERT_TRUE(wait_for([&] { return !done_events().empty(); }));
    EXPECT_EQ(done_events(), (std::vector<json>{{{"ok", true}, {"repo", kRepo}}})) << "the running one is undisturbed";
    // The refusal came from the flag, before the hub was asked for anything.
    EXPECT_EQ(hits("org/other", "vocab.txt"), 0);
}

TEST_F(ModelCommands, DownloadModelsFetchesWhatIsMissingAndReportsOnlyByEvents) {
    // Nothing on disk and nothing on the hub: the call still answers null, the
    // failure arrives as "models:done" and the flag is released.
    const auto out = call_command("download_models", json{{"ignored", 1}});
    ASSERT_TRUE(out.resolved()) << out.error();
    EXPECT_EQ(out.value(), json(nullptr));
    // The full download holds the same flag as a single one, so both commands are refused while it
    // runs.
    EXPECT_EQ(call_command("download_model", json{{"repo", kRepo}}).error(), kBusy);
    EXPECT_EQ(call_command("download_models").error(), kBusy);
    ASSERT_TRUE(wait_for([&] { return !done_events().empty() && !models::components_gate().busy; }));
    ASSERT_EQ(done_events().size(), 1u);
    EXPECT_EQ(done_events()[0]["ok"], false);
    EXPECT_FALSE(requested().empty());
    EXPECT_EQ(hits(kRepo, "vocab.txt"), 0) << "the refused single download never started";
}

TEST_F(ModelCommands, AComponentFetchOfTheJobWorkerBlocksDownloads) {
    models::components_gate().busy = true;  // the worker holds the flag
    EXPECT_EQ(call_command("download_model", json{{"repo", kRepo}}).error(), kBusy);
    EXPECT_EQ(call_command("download_models", commands::Body(commands::Bytes{})).error(), kBusy);
    EXPECT_TRUE(models::components_gate().busy) << "the holder's flag stays set";
    EXPECT_TRUE(requested().empty());
    // Nothing else releases a flag set by hand, and TearDown would wait 20 s for it and then fail.
    models::components_gate().busy = false;
}

}  // namespace
