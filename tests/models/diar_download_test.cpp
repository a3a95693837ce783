/*
 * Runs models::download_diarization against the local hub and checks the order of requests, the
 * progress labels, the installed files and the behaviour on failure. The segmentation model comes
 * from a hub repository, while the two embedders have addresses of their own, so the fixture adds
 * helpers that route and pin them.
 */
#include <gtest/gtest.h>

#include "models/manifest.h"
#include "models/model_sets.h"
#include "models/models_fixture.h"

namespace {

namespace fs = std::filesystem;
using modeltest::blob;
using modeltest::Progress;

constexpr const char* kSegRepo = "brenhaul/sherpa-onnx-pyannote-segmentation-3-0";

class DiarDownload : public modeltest::HubTest {
protected:
    // embedder_address gives a full address on the hub, whereas hub.route() and requested() work
    // with paths, so the base address is removed from the front.
    std::string embedder_path(const char* file) const {
        const std::string url = models::embedder_address(file);
        return url.substr(hub.base_url().size());
    }
    // Publishes the file and pins its digest under the name it will have on disk. A later change
    // of the route alone therefore makes the content wrong.
    void serve_embedder(const char* file, const std::string& content) {
        hub.route(embedder_path(file), testsupport::HttpReply::ok(content));
        pin_local(std::string("diarization/") + file, content);
    }
    fs::path dir() const { return models() / "diarization"; }
};

TEST_F(DiarDownload, AllPresentFetchesNothing) {
    place("diarization/segmentation-3.0.onnx", blob(100, 's'));
    place(std::string("diarization/") + models::kEmbedderAFile, blob(100, 'a'));
    place(std::string("diarization/") + models::kEmbedderBFile, blob(100, 'b'));
    const auto r = models::download_diarization();
    ASSERT_TRUE(r) << r.error();
    // The result names the files on disk even when nothing had to be fetched.
    EXPECT_EQ(r->segmentation, dir() / "segmentation-3.0.onnx");
    EXPECT_EQ(r->embedder_b, dir() / models::kEmbedderBFile);
    EXPECT_TRUE(requested().empty());
    EXPECT_TRUE(progress().empty());
}

TEST_F(DiarDownload, FetchesInOrderWithShortLabels) {
    serve(kSegRepo, "model.onnx", blob(3000, 's'));
    serve_embedder(models::kEmbedderAFile, blob(4000, 'a'));
    // The three sizes differ, so the final 5000 of 5000 can belong to the second embedder alone.
    serve_embedder(models::kEmbedderBFile, blob(5000, 'b'));
    ASSERT_TRUE(models::download_diarization());
    EXPECT_EQ(requested(),
              (std::vector<std::string>{hub_path(kSegRepo, "model.onnx"), embedder_path(models::kEmbedderAFile),
                                        embedder_path(models::kEmbedderBFile)}));
    EXPECT_EQ(testsupport::read_text(dir() / models::kEmbedderBFile), blob(5000, 'b'));
    const auto events = progress();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().file, "segmentation-3.0.onnx");
    // Events carry the short label "wespeaker.onnx" and not the name the file has on disk.
    EXPECT_EQ(events.back(), (Progress{"diar", "wespeaker.onnx", 5000, 5000}));
    bool saw_eres = false;
    for (const auto& e : events) saw_eres = saw_eres || (e.file == "eres2netv2.onnx" && e.part == "diar");
    EXPECT_TRUE(saw_eres);
    EXPECT_TRUE(models::diar_model_files());
}

TEST_F(DiarDownload, ASegmentationFailureStopsBeforeTheEmbedders) {
    // An embedder is available on the hub, so the single request below shows that the run stopped
    // by itself after the segmentation file failed.
    serve_embedder(models::kEmbedderAFile, blob(4000, 'a'));
    const auto r = models::download_diarization();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "сервер ответил кодом 404: " + hub.url(hub_path(kSegRepo, "model.onnx")));
    EXPECT_EQ(requested().size(), 1u);
}

TEST_F(DiarDownload, AnEmbedderOfWrongContentIsNotInstalled) {
    place("diarization/segmentation-3.0.onnx", blob(100, 's'));
    place(std::string("diarization/") + models::kEmbedderAFile, blob(100, 'a'));
    serve_embedder(models::kEmbedderBFile, blob(5000, 'b'));
    // This must come after serve_embedder: the pinned digest stays that of the 'b' content while
    // the hub now sends other bytes. The size is 5000 in both cases, so the digest is what tells
    // them apart.
    hub.route(embedder_path(models::kEmbedderBFile), testsupport::HttpReply::ok(blob(5000, 'x')));
    const auto r = models::download_diarization();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "контрольная сумма не совпала — компонент не установлен; повторите загрузку");
    EXPECT_FALSE(fs::exists(dir() / models::kEmbedderBFile));
}

}  // namespace
