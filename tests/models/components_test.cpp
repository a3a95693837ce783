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

constexpr const char* kV4 = "tolvik-ml/gigaam-v4-rnnt-onnx";
const char* const kV4Files[] = {"v4_rnnt_e2e_vocab.txt", "v4_rnnt_decoder.onnx", "v4_rnnt_joint.onnx",
                                "v4_rnnt_encoder.int8.onnx"};

class ComponentsGate : public modeltest::HubTest {
protected:
    fs::path bin() const { return env.data_dir() / "bin"; }
    std::string archive_path() const { return pins.ffmpeg_archive.url.substr(hub.base_url().size()); }
    std::string ytdlp_path() const { return pins.ytdlp.url.substr(hub.base_url().size()); }
    static std::string asr_content(const std::string& f) { return blob(1000 + f.size(), f[3]); }

    void place_asr() {
        for (const char* f : kV4Files) place(std::string("asr/tolvik-ml_gigaam-v4-rnnt-onnx/") + f, asr_content(f));
    }
    void serve_asr() {
        for (const char* f : kV4Files) serve(kV4, f, asr_content(f));
    }
    void place_diar() {
        for (const char* f : {models::kSegmentationFile, models::kEmbedderAFile, models::kEmbedderBFile})
            place(std::string("diarization/") + f, blob(500, f[0]));
    }
    void place_tools() {
        write_text(bin() / "ffmpeg", "");
        write_text(bin() / "ffprobe", "");
    }
    void place_ytdlp() { write_text(bin() / "yt-dlp", ""); }
    void serve_ytdlp(const std::string& bytes) {
        hub.route(ytdlp_path(), HttpReply::ok(bytes));
        pins.ytdlp.sha256 = modeltest::sha256_hex(bytes);
        apply_pins();
    }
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
    EXPECT_EQ(done(), (std::vector<nlohmann::json>{{{"ok", true}}}));
}

TEST_F(ComponentsGate, AnEmptySetChecksNothing) {
    ASSERT_TRUE(models::ensure_components(0));
    EXPECT_TRUE(requested().empty());
    EXPECT_EQ(done(), (std::vector<nlohmann::json>{{{"ok", true}}}));
}

TEST_F(ComponentsGate, OnlyMissingComponentsAreFetchedInTheFixedOrder) {
    place_diar();
    place_ytdlp();
    serve_asr();
    // ffmpeg's archive is missing on the server: its failure does not stop the model.
    const auto r = models::ensure_components(models::kAllComponents);
    ASSERT_FALSE(r);
    const auto seen = requested();
    ASSERT_EQ(seen.size(), 1u + 4u);
    EXPECT_EQ(seen[0], archive_path());
    EXPECT_EQ(seen[1], hub_path(kV4, "v4_rnnt_e2e_vocab.txt"));
    EXPECT_EQ(progress().front(), (Progress{"ffmpeg", "ffmpeg", 0, 0}));
    EXPECT_TRUE(models::is_asr_model_installed(kV4));
    EXPECT_EQ(r.error(), "ffmpeg: сервер ответил кодом 404: " + hub.url(archive_path()));
}

TEST_F(ComponentsGate, OneSummaryNamesEveryFailureInReportOrder) {
    const auto r = models::ensure_components(models::kComponentAsr | models::kComponentDiar | models::kComponentFfmpeg);
    ASSERT_FALSE(r);
    // The recognition model is tried before the diarisation models...
    const auto seen = requested();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], hub_path(kV4, "v4_rnnt_e2e_vocab.txt"));
    EXPECT_EQ(seen[2], hub_path("brenhaul/sherpa-onnx-pyannote-segmentation-3-0", "model.onnx"));
    // ...but reported after them.
    const std::string expected =
        "ffmpeg: сервер ответил кодом 404: " + hub.url(seen[0]) +
        "; модель разделения по спикерам: сервер ответил кодом 404: " + hub.url(seen[2]) +
        "; модель распознавания речи: сервер ответил кодом 404: " + hub.url(seen[1]);
    EXPECT_EQ(r.error(), expected);
    EXPECT_EQ(done(), (std::vector<nlohmann::json>{{{"ok", false}, {"error", expected}}}));
    EXPECT_NE(log_text().find("[WARN] компоненты обработки не готовы: " + expected), std::string::npos) << log_text();
}

TEST_F(ComponentsGate, AFileMissingAfterSuccessfulDownloadsFailsTheRun) {
    place_diar();
    serve_ytdlp("#!/bin/sh\n");
    // Something removes a diarisation file while the gate works.
    const auto recorder = events::set_sink(nullptr);
    events::set_sink([&](const std::string& label, const std::string& name, const nlohmann::json& p) {
        if (name == "models:progress" && p.value("done", 0) == 1 && p.value("total", 0) == 1)
            fs::remove(models() / "diarization" / models::kEmbedderAFile);
        recorder(label, name, p);
    });
    const auto r = models::ensure_components(models::kComponentDiar | models::kComponentYtdlp);
    events::set_sink(recorder);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "после загрузки не все файлы появились на диске");
    EXPECT_EQ(done(), (std::vector<nlohmann::json>{
                          {{"ok", false}, {"error", "после загрузки не все файлы появились на диске"}}}));
}

TEST_F(ComponentsGate, YtdlpIsFetchedExecutable) {
    place_tools();
    serve_ytdlp("#!/bin/sh\necho yt-dlp\n");
    ASSERT_TRUE(models::ensure_components(models::kComponentFfmpeg | models::kComponentYtdlp));
    const fs::path tool = bin() / "yt-dlp";
    EXPECT_EQ(testsupport::read_text(tool), "#!/bin/sh\necho yt-dlp\n");
    EXPECT_NE(fs::status(tool).permissions() & fs::perms::owner_exec, fs::perms::none);
    const auto events = progress();
    EXPECT_EQ(events.front(), (Progress{"ytdlp", "yt-dlp", 0, 0}));
    EXPECT_EQ(events.back(), (Progress{"ytdlp", "yt-dlp", 1, 1}));
    EXPECT_FALSE(fs::exists(bin() / "yt-dlp.sha256")) << "no sidecar outside the models folder";
}

TEST_F(ComponentsGate, AFailedYtdlpNeverFailsTheGate) {
    place_tools();
    const auto r = models::ensure_components(models::kComponentFfmpeg | models::kComponentYtdlp);
    ASSERT_TRUE(r);
    EXPECT_NE(log_text().find("[WARN] yt-dlp не скачался: сервер ответил кодом 404: " + hub.url(ytdlp_path()) +
                              "; ссылки пока не работают"),
              std::string::npos)
        << log_text();
    const auto raw = events.payloads("models:progress");
    EXPECT_EQ(raw.back(), (nlohmann::json{{"part", "ytdlp"}, {"file", "yt-dlp"}, {"failed", true}}));
    EXPECT_EQ(done(), (std::vector<nlohmann::json>{{{"ok", true}}}));
}

TEST_F(ComponentsGate, YtdlpOnThePathIsEnough) {
    write_text(path_dir / "yt-dlp", "");
    ASSERT_TRUE(models::ensure_components(models::kComponentYtdlp));
    EXPECT_TRUE(requested().empty());
}

TEST_F(ComponentsGate, AQuarantinedModelFileIsFetchedAgain) {
    place_asr();
    const fs::path joint = models() / "asr" / "tolvik-ml_gigaam-v4-rnnt-onnx" / "v4_rnnt_joint.onnx";
    write_text(joint, "damaged");
    // The engine's check before loading moves the damaged file aside...
    ASSERT_FALSE(models::verify_model_file(joint));
    EXPECT_FALSE(jobs::components_ready(models::kComponentAsr));
    // ...and the next gate run fetches only that file.
    serve(kV4, "v4_rnnt_joint.onnx", asr_content("v4_rnnt_joint.onnx"));
    ASSERT_TRUE(models::ensure_components(models::kComponentAsr));
    EXPECT_EQ(requested(), std::vector<std::string>{hub_path(kV4, "v4_rnnt_joint.onnx")});
    fs::path corrupt = joint;
    corrupt += ".corrupt";
    EXPECT_FALSE(fs::exists(corrupt));
    EXPECT_TRUE(models::verify_model_file(joint));
}

TEST_F(ComponentsGate, ReadinessLooksAtTheRequestedBitsOnly) {
    EXPECT_TRUE(jobs::components_ready(0));
    EXPECT_TRUE(jobs::components_ready(models::kComponentYtdlp));
    EXPECT_FALSE(jobs::components_ready(models::kComponentAsr));
    place_asr();
    EXPECT_TRUE(jobs::components_ready(models::kComponentAsr | models::kComponentYtdlp));
    EXPECT_FALSE(jobs::components_ready(models::kComponentAsr | models::kComponentDiar));
    place_diar();
    EXPECT_FALSE(jobs::components_ready(models::kAllComponents));
    place_tools();
    EXPECT_TRUE(jobs::components_ready(models::kAllComponents));
}

TEST_F(ComponentsGate, NotifyReleasesTheFlagAndWakesWaiters) {
    auto& state = modeltest::app_state();
    state.components_busy = true;
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        std::unique_lock lock(state.components_lock);
        state.components_wake.wait(lock, [&] { return !state.components_busy.load(); });
        woke = true;
    });
    models::notify_components();
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_FALSE(state.components_busy);

    state.components_busy = true;
    try {
        models::ComponentsGuard guard;
        throw std::runtime_error("a run that ends abnormally");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(state.components_busy);
}

}  // namespace
