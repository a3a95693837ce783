#include <gtest/gtest.h>

#include "models/components.h"
#include "models/download.h"
#include "models/download_job.h"
#include "models/model_sets.h"
#include "models/models_fixture.h"
#include "support/app_states.h"
#include "support/fake_app.h"

namespace {

using testsupport::FakeApp;

class DownloadAll : public modeltest::HubTest {
protected:
    void SetUp() override {
        modeltest::HubTest::SetUp();
        testsupport::reset_app_states();
    }
    std::atomic<bool>& busy() { return models::components_gate().busy; }
    FakeApp app;
};

TEST_F(DownloadAll, RefusedWhileAnotherDownloadHoldsTheFlag) {
    busy() = true;
    const auto refused = models::start_components_download();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "другая модель уже скачивается");
    EXPECT_TRUE(busy());
    EXPECT_TRUE(done_events().empty());
    busy() = false;
}

TEST_F(DownloadAll, FetchesWhatIsMissingAndAlwaysReleasesTheFlag) {
    // Nothing on disk and nothing on the hub: every component fails, and the
    // outcome reaches the pages only as "models:done".
    ASSERT_TRUE(models::start_components_download());
    ASSERT_TRUE(FakeApp::wait_until([&] { return !busy(); }));
    const auto done = done_events();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["ok"], false);
    EXPECT_FALSE(requested().empty());

    // Once the flag is free a new download is accepted.
    ASSERT_TRUE(models::start_components_download());
    ASSERT_TRUE(FakeApp::wait_until([&] { return !busy() && done_events().size() == 2; }));
}

}  // namespace

namespace {

using testsupport::HttpReply;

// A hub that answers 503 twice before the file: while the download pauses
// before each further attempt the pages hear that it waits, and the figures
// of the attempt that arrives follow.
class DownloadWaits : public modeltest::HubTest {
public:
    // For the cases' own preparations.
    using HubTest::place;
    using HubTest::serve;
    using HubTest::serve_replies;
};

TEST_F(DownloadWaits, EachPauseBeforeAnotherAttemptIsAnnouncedWithItsPart) {
    struct Case {
        const char* part;
        const char* file;  // as the events name it
        std::function<void(DownloadWaits&)> prepare;
        std::function<bool()> run;
    };
    const std::string seg_repo = "brenhaul/sherpa-onnx-pyannote-segmentation-3-0";
    const Case cases[] = {
            {"asr", "v4_rnnt_joint.onnx",
             [](DownloadWaits& t) {
                 for (const char* f : modeltest::kGigaamV4Files) {
                     const std::string content = modeltest::blob(3000, f[3]);
                     if (std::string(f) == "v4_rnnt_joint.onnx") {
                         t.serve(modeltest::kGigaamV4Repo, f, content);
                         t.serve_replies(modeltest::kGigaamV4Repo, f,
                                         {HttpReply::code(503), HttpReply::code(503), HttpReply::ok(content)});
                     } else {
                         t.place("asr/" + models::folder_name(modeltest::kGigaamV4Repo) + "/" + f, content);
                     }
                 }
             },
             [] { return !!models::download_gigaam(modeltest::kGigaamV4Repo); }},
            {"diar", "segmentation-3.0.onnx",
             [&seg_repo](DownloadWaits& t) {
                 t.place(std::string("diarization/") + models::kEmbedderAFile, modeltest::blob(100, 'a'));
                 t.place(std::string("diarization/") + models::kEmbedderBFile, modeltest::blob(100, 'b'));
                 const std::string content = modeltest::blob(3000, 's');
                 t.serve(seg_repo, "model.onnx", content);
                 t.serve_replies(seg_repo, "model.onnx",
                                 {HttpReply::code(503), HttpReply::code(503), HttpReply::ok(content)});
             },
             [] { return !!models::download_diarization(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        const std::size_t waits_before = waiting().size();
        // How many waits the pages had heard when each pause began.
        std::vector<std::size_t> heard_at_pause;
        models::set_retry_sleeper_for_tests(
                [&](std::chrono::milliseconds) { heard_at_pause.push_back(waiting().size() - waits_before); });
        c.prepare(*this);
        ASSERT_TRUE(c.run());
        const std::vector<nlohmann::json> want = {
                {{"part", c.part}, {"file", c.file}, {"done", 0}, {"total", 0}, {"retry_in", 2}},
                {{"part", c.part}, {"file", c.file}, {"done", 0}, {"total", 0}, {"retry_in", 4}}};
        const auto waits = waiting();
        EXPECT_EQ(std::vector<nlohmann::json>(waits.begin() + static_cast<std::ptrdiff_t>(waits_before), waits.end()),
                  want);
        EXPECT_EQ(heard_at_pause, (std::vector<std::size_t>{1, 2}));
        // After the last wait the third attempt's figures come, without the wait.
        const auto all = events.payloads("models:progress");
        ASSERT_FALSE(all.empty());
        EXPECT_FALSE(all.back().contains("retry_in")) << all.back();
        EXPECT_EQ(all.back()["part"], c.part);
        EXPECT_GT(all.back()["done"].get<std::uint64_t>(), 0u) << all.back();
        models::set_retry_sleeper_for_tests([](std::chrono::milliseconds) {});
    }
}

}  // namespace
