// The export queue with real renders: cancelling, waiting while busy, the recent list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/event_recorder.h"
#include "support/export_job.h"
#include "support/media.h"
#include "support/temp_env.h"
#include "video_export/intake.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

class ExportQueueRuns : public testsupport::TempEnvTest {
protected:
    // Declared before the video path, which is built from it: members are initialised in the order
    // of declaration.
    fs::path folder = env.root() / "rec";
    fs::path video = folder / "long.mp4";
    // The settings must be on disk before a job starts, so that the exports land in the temporary
    // folder. The recording is 20 s long, which leaves time to act on an export while it runs.
    void SetUp() override {
        fs::create_directories(env.root() / "out");
        testsupport::write_text(env.data_dir() / "config.json",
                                json{{"video", {{"export_dir", (env.root() / "out").string()}}}}.dump());
        testsupport::make_recording(video, 20, 640, 360, 30, 1);
    }
    // Returns as soon as the job is queued, not when it is rendered. A refused job is recorded as
    // a failure and gives 0.
    std::uint64_t start(const video_export::IntakeServices& services) {
        auto id = video_export::start_job(testsupport::plain_job("k", "mp4", 30, 640, 360, 20000), services);
        EXPECT_TRUE(id) << (id ? "" : id.error());
        return id ? *id : 0;
    }
    // Waits for a condition on the queue's current status.
    bool wait_current(const std::function<bool(const json&)>& test, std::chrono::seconds limit = 60s) {
        // Polls every 20 ms and gives up with false at the limit. While no export is current the
        // condition is not called, so it may read the status fields without a check for null.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto status = video_export::export_status()["current"];
            if (!status.is_null() && test(status)) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Work folders are made beside the recording, not in the output folder, so this is where a
    // leftover would be found.
    bool no_work_folder() {
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().starts_with(".velmora-export-")) return false;
        return true;
    }
};

TEST_F(ExportQueueRuns, CancellingQueuedAndRunningExports) {
    testsupport::EventRecorder events;
    const auto services = testsupport::test_services(video);
    // The declarations are evaluated from left to right, which gives the consecutive ids checked
    // below.
    const auto first = start(services), second = start(services), third = start(services);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, first + 2);
    // Past 5 % the first export is rendering, while the other two still wait in the queue behind
    // it.
    ASSERT_TRUE(wait_current([&](const json& s) { return s["id"] == first && s["pct"].get<double>() > 0.05; }));

    // A queued export is cancelled at once: with no waiting in between, it is gone from the queue
    // and stands first in the recent list.
    video_export::cancel_export(second);
    auto status = video_export::export_status();
    ASSERT_EQ(status["queued"].size(), 1u);
    EXPECT_EQ(status["queued"][0]["id"], third);
    EXPECT_EQ(status["recent"][0], video_export::status_json(second, "k", "cancelled", 0, std::nullopt));

    const auto before = video_export::export_status()["current"]["pct"].get<double>();
    video_export::cancel_export(first);
    const auto cancelled = testsupport::wait_final(first);
    EXPECT_EQ(cancelled["state"], "cancelled");
    // The percentage may still grow between reading it and the cancel, but the final status must
    // not fall back below it.
    EXPECT_GE(cancelled["pct"].get<double>(), before);
    // A cancelled export must free the queue, so the third one becomes current without further
    // action.
    ASSERT_TRUE(wait_current([&](const json& s) { return s["id"] == third; }));
    video_export::cancel_export(third);
    EXPECT_EQ(testsupport::wait_final(third)["state"], "cancelled");
    EXPECT_TRUE(testsupport::children_named("ffmpeg").empty());
    EXPECT_TRUE(no_work_folder());

    // Exactly one "cancelled" event per export, the queued one's with pct 0.
    int cancelled_events = 0;
    for (const auto& p : events.payloads("video:export"))
        if (p["state"] == "cancelled") ++cancelled_events;
    EXPECT_EQ(cancelled_events, 3);
}

TEST_F(ExportQueueRuns, ARecordingStartedMidExportHoldsFfmpeg) {
    auto services = testsupport::test_services(video);
    // The callback holds its own share of the flag, so the flag outlives this function's copy if
    // need be. It is atomic because the export reads it while the test changes it.
    auto recording = std::make_shared<std::atomic<bool>>(false);
    services.run.busy = [recording]() -> std::optional<std::string> {
        if (recording->load()) return "идёт запись";
        return std::nullopt;
    };
    const auto id = start(services);
    ASSERT_TRUE(wait_current([&](const json& s) { return s["state"] == "running" && s["pct"].get<double>() > 0.02; }));
    recording->store(true);
    ASSERT_TRUE(wait_current([](const json& s) { return s["state"] == "waiting" && s["reason"] == "идёт запись"; }));
    const auto children = testsupport::children_named("ffmpeg");
    ASSERT_EQ(children.size(), 1u);
    std::this_thread::sleep_for(300ms);
    // State T in Linux is a process stopped by a signal: ffmpeg is suspended with its work kept,
    // not ended. The sleep before gives it time to settle in that state.
    EXPECT_EQ(testsupport::process_state(children[0]), 'T');
    recording->store(false);
    // Reaching "done" shows that the stopped process was woken again once the callback returned no
    // reason.
    EXPECT_EQ(testsupport::wait_final(id)["state"], "done");
}

TEST_F(ExportQueueRuns, RecentKeepsTheEightNewest) {
    auto services = testsupport::test_services(video);
    // Held as a recording holds it, the first export waits while the others
    // are taken in: on a slow machine none ends before the cancels.
    services.run.busy = []() -> std::optional<std::string> { return "идёт запись"; };
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 10; ++i) ids.push_back(start(services));
    ASSERT_TRUE(wait_current([&](const json& s) { return s["id"] == ids[0]; })) << video_export::export_status().dump();
    // The newest end stands first, so after cancelling 1 to 9 and then 0 the list reads 0, 9, 8,
    // 7, 6, 5, 4, 3. Exports 1 and 2 have dropped out.
    for (std::size_t i = 1; i < ids.size(); ++i) video_export::cancel_export(ids[i]);
    video_export::cancel_export(ids[0]);
    // Unlike the queued ones, the current export ends some time after the cancel, so its final
    // status has to be awaited before the list is read.
    testsupport::wait_final(ids[0]);
    const auto recent = video_export::export_status()["recent"];
    ASSERT_EQ(recent.size(), 8u);
    EXPECT_EQ(recent[0]["id"], ids[0]);
    EXPECT_EQ(recent[7]["id"], ids[3]);
}

TEST_F(ExportQueueRuns, TheSourceDeletedAfterQueuingFailsThatExportAndTheQueueGoesOn) {
    const auto doomed_video = folder / "doomed.mp4";
    testsupport::make_recording(doomed_video, 20, 640, 360, 30, 1);
    // This 20 s export keeps the queue occupied, so that the doomed one is accepted while its file
    // exists and has not started when the file is removed.
    const auto running = start(testsupport::test_services(video));
    auto doomed = video_export::start_job(testsupport::plain_job("d", "mp4", 30, 640, 360, 1000),
                                          testsupport::test_services(doomed_video));
    ASSERT_TRUE(doomed);
    fs::remove(doomed_video);
    const auto after = video_export::start_job(testsupport::plain_job("k", "mp4", 30, 640, 360, 1000),
                                               testsupport::test_services(video));
    // Cancelling the first export lets the queue move on to the doomed one without rendering all
    // 20 s.
    video_export::cancel_export(running);
    const auto failed = testsupport::wait_final(*doomed);
    EXPECT_EQ(failed["state"], "error");
    EXPECT_EQ(failed["reason"], "FFmpeg остановился с ошибкой. Подробности — в журнале.");
    EXPECT_EQ(testsupport::wait_final(*after)["state"], "done");
}

}  // namespace
