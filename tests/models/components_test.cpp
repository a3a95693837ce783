/*
 * Drives models::ensure_components and jobs::components_ready against a local hub and a temporary
 * data folder, then checks what was requested, broadcast, logged and returned. The fixture's
 * helpers either put files on disk or publish them on the hub, so a test chooses which parts of
 * the set are already there before it calls the gate. The outcome is read back from the hub's
 * request list, the recorded events and the log. The last test leaves downloads aside and works on
 * the shared busy flag and the condition variable that go with the gate.
 */
#include "models/components.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "jobs/components_ready.h"
#include "events/events.h"
#include "models/catalog.h"
#include "models/manifest.h"
#include "models/sidecar.h"
#include "models/models_fixture.h"

namespace {

namespace fs = std::filesystem;
using modeltest::blob;
using modeltest::Progress;
using testsupport::HttpReply;
using testsupport::write_text;

using modeltest::kGigaamV4Files;
using modeltest::kGigaamV4Repo;

class ComponentsGate : public modeltest::HubTest {
protected:
    fs::path bin() const { return env.data_dir() / "bin"; }
    // The name's length goes into the size: "v4_rnnt_joint.onnx" has 18 characters, so it becomes
    // blob(1018, 'r'). place_asr and serve_asr both use this function, so a file has the same
    // bytes on disk and on the hub.
    static std::string asr_content(const std::string& f) { return blob(1000 + f.size(), f[3]); }

    void place_asr() {
        for (const char* f : kGigaamV4Files)
            place(std::string("asr/tolvik-ml_gigaam-v4-rnnt-onnx/") + f, asr_content(f));
    }
    void serve_asr() {
        for (const char* f : kGigaamV4Files) serve(kGigaamV4Repo, f, asr_content(f));
    }
    void place_diar() {
        for (const char* f : {models::kSegmentationFile, models::kEmbedderAFile, models::kEmbedderBFile})
            place(std::string("diarization/") + f, blob(500, f[0]));
    }
    // Empty files are enough for the gate to count both tools as present.
    void place_tools() {
        write_text(bin() / "ffmpeg", "");
        write_text(bin() / "ffprobe", "");
    }
    void place_ytdlp() { write_text(bin() / "yt-dlp", ""); }
    std::vector<nlohmann::json> done() const { return done_events(); }
};

TEST_F(ComponentsGate, EverythingPresentFetchesNothing) {
    place_asr();
    place_diar();
    place_tools();
    place_ytdlp();
    ASSERT_TRUE(models::ensure_components(models::kAllComponents));
    EXPECT_TRUE(requested().empty());
    EXPECT_TRUE(progress().empty());
    // The closing event is sent even when there was nothing to fetch, so a page that waits for it
    // gets its answer.
    EXPECT_EQ(done(), (std::vector<nlohmann::json>{{{"ok", true}}}));
}

TEST_F(ComponentsGate, AFreshDataFolderHoldsNoModel) {
    const models::ToolsPresent present = models::tools_present();
    EXPECT_FALSE(present.asr);
    EXPECT_FALSE(present.diar);
}

// The data folder is empty here too, yet a mask without bits succeeds: what is missing counts only
// when its bit is asked for.
TEST_F(ComponentsGate, AnEmptySetChecksNothing) {
    ASSERT_TRUE(models::ensure_components(0));
    EXPECT_TRUE(requested().empty());
    EXPECT_EQ(done(), (std::vector<nlohmann::json>{{{"ok", true}}}));
}

TEST_F(ComponentsGate, OnlyMissingModelsAreFetchedAndAMissingToolNamesItsPackage) {
    place_diar();
    place_ytdlp();
    // The recognition model is the one part that is both missing and available on the hub. Any
    // other request would therefore show up in the exact comparison below.
    serve_asr();
    // ffmpeg is missing: nothing is downloaded for it, and it does not stop the model.
    const auto r = models::ensure_components(models::kAllComponents);
    ASSERT_FALSE(r);
    std::vector<std::string> asked;
    for (const char* f : kGigaamV4Files) asked.push_back(hub_path(kGigaamV4Repo, f));
    // Comparing whole vectors checks three things at once: each file is asked for once, in the
    // order of kGigaamV4Files, and nothing else is requested.
    EXPECT_EQ(requested(), asked);
    for (const auto& p : progress()) EXPECT_EQ(p.part, "asr") << p;
    EXPECT_TRUE(models::is_asr_model_installed(kGigaamV4Repo));
    EXPECT_EQ(r.error(), "ffmpeg: не найден — установите системный пакет ffmpeg (sudo apt install ffmpeg)");
    EXPECT_FALSE(fs::exists(bin() / "ffmpeg"));
    EXPECT_FALSE(fs::exists(bin() / "ffprobe"));
}

TEST_F(ComponentsGate, OneSummaryNamesEveryFailureInReportOrder) {
    const auto r = models::ensure_components(models::kComponentAsr | models::kComponentDiar | models::kComponentFfmpeg);
    ASSERT_FALSE(r);
    // The recognition model is tried before the diarisation models...
    const auto seen = requested();
    // Nothing is served, so each model set gives up at its first file. Two sets give two requests,
    // although both consist of several files.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], hub_path(kGigaamV4Repo, "v4_rnnt_e2e_vocab.txt"));
    EXPECT_EQ(seen[1], hub_path("brenhaul/sherpa-onnx-pyannote-segmentation-3-0", "model.onnx"));
    // ...but reported after them.
    const std::string expected =
            "ffmpeg: не найден — установите системный пакет ffmpeg (sudo apt install ffmpeg)"
            "; модель разделения по спикерам: сервер ответил кодом 404: " +
            hub.url(seen[1]) + "; модель распознавания речи: сервер ответил кодом 404: " + hub.url(seen[0]);
    // The same summary has to appear in the returned error, in the closing event and in the log,
    // so one string is compared with all three.
    EXPECT_EQ(r.error(), expected);
    EXPECT_EQ(done(), (std::vector<nlohmann::json>{{{"ok", false}, {"error", expected}}}));
    EXPECT_NE(log_text().find("[WARN] компоненты обработки не готовы: " + expected), std::string::npos) << log_text();
}

TEST_F(ComponentsGate, AFileMissingAfterSuccessfulDownloadsFailsTheRun) {
    place_tools();
    const std::string segmentation = blob(500, 's');
    serve("brenhaul/sherpa-onnx-pyannote-segmentation-3-0", "model.onnx", segmentation);
    // embedder_release is a full address that begins with the hub's base address, while route()
    // takes a path, so the base is cut off first.
    for (const char* f : {models::kEmbedderAFile, models::kEmbedderBFile})
        hub.route(pins.embedder_release.substr(hub.base_url().size()) + f, HttpReply::ok(blob(400, f[0])));
    // Something removes a diarisation file while the gate works.
    const auto recorder = events::set_sink(nullptr);
    // The new sink wraps the one returned by the call above and passes each event on to it.
    // Without that, done() at the end of the test would see nothing.
    events::set_sink([&](const std::string& label, const std::string& name, const nlohmann::json& p) {
        // "wespeaker.onnx" is the label of the last of the three diarisation files, so by then the
        // segmentation file has been fetched and installed. Later progress events find nothing to
        // remove, which fs::remove accepts.
        if (name == "models:progress" && p.value("file", "") == "wespeaker.onnx")
            fs::remove(models() / "diarization" / models::kSegmentationFile);
        recorder(label, name, p);
    });
    const auto r = models::ensure_components(models::kComponentDiar | models::kComponentFfmpeg);
    // The lambda refers to this test's local variables, so it must be replaced before they go out
    // of scope.
    events::set_sink(recorder);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "после загрузки не все файлы появились на диске");
    EXPECT_EQ(done(), (std::vector<nlohmann::json>{
                              {{"ok", false}, {"error", "после загрузки не все файлы появились на диске"}}}));
}

// A missing yt-dlp is reported through the log and a "failed" progress event, while the gate still
// returns success and closes with ok = true.
TEST_F(ComponentsGate, AMissingYtdlpNamesItsPackageAndNeverFailsTheGate) {
    place_tools();
    const auto r = models::ensure_components(models::kComponentFfmpeg | models::kComponentYtdlp);
    ASSERT_TRUE(r);
    EXPECT_TRUE(requested().empty());
    EXPECT_NE(log_text().find("[WARN] yt-dlp не найден — установите системный пакет yt-dlp (sudo apt install yt-dlp); "
                              "ссылки пока не работают"),
              std::string::npos)
            << log_text();
    // The raw payloads are compared because this event carries "failed" and has no byte counts.
    EXPECT_EQ(events.payloads("models:progress"),
              (std::vector<nlohmann::json>{{{"part", "ytdlp"}, {"file", "yt-dlp"}, {"failed", true}}}));
    EXPECT_EQ(done(), (std::vector<nlohmann::json>{{{"ok", true}}}));
    EXPECT_FALSE(fs::exists(bin() / "yt-dlp"));
}

TEST_F(ComponentsGate, YtdlpOnThePathIsEnough) {
    // The program goes into path_dir and not into bin(), so finding it there is what makes the
    // gate succeed.
    write_text(path_dir / "yt-dlp", "");
    ASSERT_TRUE(models::ensure_components(models::kComponentYtdlp));
    EXPECT_TRUE(requested().empty());
}

TEST_F(ComponentsGate, AQuarantinedModelFileIsFetchedAgain) {
    place_asr();
    const fs::path joint = models() / "asr" / "tolvik-ml_gigaam-v4-rnnt-onnx" / "v4_rnnt_joint.onnx";
    // Overwriting after place_asr keeps the file's name but changes its bytes, so it exists and
    // still fails verification.
    write_text(joint, "damaged");
    // The engine's check before loading moves the damaged file aside...
    ASSERT_FALSE(models::verify_model_file(joint));
    // The damaged file no longer has its usual name, so the model counts as incomplete until it is
    // fetched again.
    EXPECT_FALSE(jobs::components_ready(models::kComponentAsr));
    // ...and the next gate run fetches only that file.
    serve(kGigaamV4Repo, "v4_rnnt_joint.onnx", asr_content("v4_rnnt_joint.onnx"));
    ASSERT_TRUE(models::ensure_components(models::kComponentAsr));
    EXPECT_EQ(requested(), std::vector<std::string>{hub_path(kGigaamV4Repo, "v4_rnnt_joint.onnx")});
    fs::path corrupt = joint;
    corrupt += ".corrupt";
    // A successful download also clears away the quarantined copy beside the target.
    EXPECT_FALSE(fs::exists(corrupt));
    EXPECT_TRUE(models::verify_model_file(joint));
}

TEST_F(ComponentsGate, ReadinessLooksAtTheRequestedBitsOnly) {
    EXPECT_TRUE(jobs::components_ready(0));
    // yt-dlp is never placed in this test, yet its bit does not hold readiness back, neither alone
    // nor together with others.
    EXPECT_TRUE(jobs::components_ready(models::kComponentYtdlp));
    EXPECT_FALSE(jobs::components_ready(models::kComponentAsr));
    place_asr();
    EXPECT_TRUE(jobs::components_ready(models::kComponentAsr | models::kComponentYtdlp));
    EXPECT_FALSE(jobs::components_ready(models::kComponentAsr | models::kComponentDiar));
    place_diar();
    // Both model sets are there by now; what still keeps the full mask from being ready is the
    // missing ffmpeg pair.
    EXPECT_FALSE(jobs::components_ready(models::kAllComponents));
    place_tools();
    EXPECT_TRUE(jobs::components_ready(models::kAllComponents));
}

TEST_F(ComponentsGate, NotifyReleasesTheFlagAndWakesWaiters) {
    (void)modeltest::app_state();  // registered before the gate is used
    // The flag is set before the thread starts. Otherwise the waiter's condition would hold at
    // once and the test would show nothing.
    models::components_gate().busy = true;
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        std::unique_lock lock(models::components_gate().lock);
        // The condition is checked before sleeping as well, so the waiter also finishes when
        // notify_components runs before it reaches this line.
        models::components_gate().wake.wait(lock, [&] { return !models::components_gate().busy.load(); });
        woke = true;
    });
    models::notify_components();
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_FALSE(models::components_gate().busy);

    // The guard is created with the flag already set and must clear it in its destructor while the
    // exception unwinds the block. This is what frees the gate when a run does not reach its
    // normal end.
    models::components_gate().busy = true;
    try {
        models::ComponentsGuard guard;
        throw std::runtime_error("a run that ends abnormally");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(models::components_gate().busy);
}

}  // namespace
