// Listening clips end to end with the real ffmpeg: the defaults' test take and
// a recording's tracks through a chain, the clip window, and the user's texts.
#include "video_export/listen_preview.h"

#include <gtest/gtest.h>

#include <fstream>

#include "lib/wav.h"
#include "live_filters/listen.h"
#include "support/export_job.h"
#include "support/log_lines.h"
#include "support/plugin_tree.h"
#include "vst_host/catalogue.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using video_export::ListenPreview;

TEST(ListenClipWindow, StartsBeforeTheEndAndLastsHalfASecondToTenSeconds) {
    struct Case {
        std::uint64_t at, duration, start, length;
    };
    // The start is held at least one second before the end: 4800 of 5000 moves back to 4000 and
    // leaves 1000 ms, and a position far past the end gives the same. The length is what remains,
    // at most 10 s and at least 500 ms, so a 300 ms recording still gets a 500 ms window, longer
    // than itself.
    for (const auto c : {Case{0, 5000, 0, 5000}, Case{4800, 5000, 4000, 1000}, Case{99999, 5000, 4000, 1000},
                         Case{0, 300, 0, 500}, Case{1800000, 3600000, 1800000, 10000}}) {
        const auto w = video_export::clip_window(c.at, c.duration);
        EXPECT_EQ(w.start_ms, c.start) << c.at << " of " << c.duration;
        EXPECT_EQ(w.length_ms, c.length) << c.at << " of " << c.duration;
    }
}

// Shares a recording path and services resolving to it. Requests with the key ":defaults" use the
// test take instead, so those tests need no video.
class ListenPreviewTest : public testsupport::TempEnvTest {
protected:
    fs::path video = env.root() / "rec.mp4";
    video_export::IntakeServices services = testsupport::test_services(video);

    // The smallest useful chain, one gain filter, in the JSON form the editor sends.
    json gain(double db) { return json::array({json{{"id", "g"}, {"type", "gain"}, {"db", db}}}); }
};

// Parses the header from the first 4096 bytes and cuts the buffer to what was really read, so a
// shorter file is not padded with zeros. The samples field counts both channels: one stereo second
// at 48000 Hz is 96000.
lib::WavLayout wav_layout(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> head(4096);
    in.read(reinterpret_cast<char*>(head.data()), 4096);
    head.resize(static_cast<std::size_t>(in.gcount()));
    return lib::read_wav_layout(head).value();
}

TEST_F(ListenPreviewTest, DefaultsTakeBecomesAStereoClipInTheListeningFolder) {
    // Asked before a take exists; the answer tells the user how to record one.
    const auto no_take = video_export::filter_preview({":defaults", "mic", gain(3), 0}, services);
    EXPECT_EQ(no_take.error(), "Сначала нажмите «Проверить» — запишется 5 секунд звука, на них и слышно фильтры.");
    fs::create_directories(live_filters::filter_test_dir("mic").parent_path());
    // 240000 mono samples at 48000 Hz are five seconds. The single channel matters, since the clip
    // made from it must come out with two.
    ASSERT_TRUE(live_filters::write_test_recording(240000, "mic", std::vector<float>(240000, 0.1f), 1));

    // By the window rule, 4800 ms into a five-second take moves back to 4000 and leaves one
    // second, which the sample count below confirms.
    const auto reply = video_export::filter_preview({":defaults", "mic", gain(3), 4800}, services);
    ASSERT_TRUE(reply) << reply.error();
    const fs::path clip = reply->at("path").get<std::string>();
    EXPECT_EQ(clip.parent_path(), live_filters::listen_dir());
    const auto layout = wav_layout(clip);
    EXPECT_EQ(layout.channels, 2u);
    EXPECT_EQ(layout.bits, 16u);
    EXPECT_EQ(layout.samples, 2u * 48000) << "the last second of five";
    // Only the clip stays: the run folder is gone.
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(live_filters::listen_dir())) left.push_back(e.path());
    EXPECT_EQ(left, std::vector<fs::path>{clip});

    // A take that exists but cannot be parsed has a different text from a missing one: it asks the
    // user to record again.
    std::ofstream(live_filters::filter_test_dir("sys"), std::ios::binary) << "not a wav";
    EXPECT_EQ(video_export::filter_preview({":defaults", "sys", gain(3), 0}, services).error(),
              "Запись «Проверить» не читается — нажмите «Проверить» ещё раз.");
}

TEST_F(ListenPreviewTest, RecordingTracksPickTheirStreams) {
    testsupport::make_recording(video, 2, 64, 48, 10, 3);
    for (const char* track : {"mix", "sys", "mic"}) {
        const auto reply = video_export::filter_preview({"k", track, gain(-3), 500}, services);
        ASSERT_TRUE(reply) << track << ": " << reply.error();
        // From 500 ms to the end of a two-second recording leaves 1.5 s, hence the factor 3 / 2 on
        // 48000 stereo frames.
        EXPECT_EQ(wav_layout(reply->at("path").get<std::string>()).samples, 2u * 48000 * 3 / 2) << track;
    }
    // Overwrites the same path with a video without sound streams, so the refusal is about the
    // sound and not about a missing file.
    testsupport::make_recording(video, 1, 64, 48, 10, 0);
    EXPECT_EQ(video_export::filter_preview({"k", "mix", gain(3), 0}, services).error(), "У ролика нет звука.");
}

TEST_F(ListenPreviewTest, BadRequestsAnswerTheirTexts) {
    testsupport::make_recording(video, 1, 64, 48, 10, 1);
    // Track names are matched exactly, including case and full length.
    for (const char* track : {"MIX", "micro"})
        EXPECT_EQ(video_export::filter_preview({"k", track, gain(3), 0}, services).error(), "Дорожка не найдена.");
    EXPECT_EQ(video_export::filter_preview({"k", "mix", json::object(), 0}, services).error(),
              "Фильтры не читаются — откройте правку заново.");
    // The user sees a general text, while the precise cause, that the chain is not an array, goes
    // to the log.
    EXPECT_EQ(testsupport::log_entries_starting("WARN прослушать: фильтры не разобрались: не массив").size(), 1u);

    const auto plugin = json{{"id", "p"},         {"type", "vst3"}, {"path", "/usr/lib/vst/ZamComp-vst.so"},
                             {"name", "ZamComp"}, {"on", false},    {"cid", std::string(32, 'A')}};
    const auto off = video_export::filter_preview({"k", "mix", json::array({plugin}), 0}, services);
    ASSERT_TRUE(off) << off.error();
    EXPECT_TRUE(off->contains("path")) << "a switched-off plug-in is never looked up";
    auto on = plugin;
    on["on"] = true;
    // A missing plug-in comes back as a successful reply that carries the error text and the
    // filter's id, so the editor can mark the filter concerned. A caller therefore has to look for
    // "path" or "error" in the reply as well as check the result.
    EXPECT_EQ(*video_export::filter_preview({"k", "mix", json::array({on}), 0}, services),
              (json{{"error", "Плагин «ZamComp» не найден в папке плагинов VST3."}, {"id", "p"}}));
}

// A filter whose stored plug-in path no longer exists plays through the same
// plug-in found again in the folders by its file name.
TEST_F(ListenPreviewTest, AMovedPluginIsFoundAgainInTheCatalogue) {
    testsupport::PluginTree tree{env};
    tree.add_test_plugin(tree.vst2_dir() / "Moved", "gain.so");
    // The catalogue has to be scanned after the plug-in is added and before the preview asks for
    // it.
    vst_host::scan_catalogue(true);
    // Swaps in the program's own lookup, because finding the plug-in again is what this test is
    // about.
    services.find_plugin = video_export::program_services().find_plugin;
    fs::create_directories(live_filters::filter_test_dir("mic").parent_path());
    ASSERT_TRUE(live_filters::write_test_recording(48000, "mic", std::vector<float>(48000, 0.1f), 1));
    // The stored path points into a folder that was never created. Its file name, gain.so, matches
    // the plug-in added above and is what leads to it.
    const auto plugin = json{{"id", "p"},
                             {"type", "vst3"},
                             {"path", (env.root() / "old" / "gain.so").string()},
                             {"name", "Gain"},
                             {"cid", testsupport::kTestPluginCid}};
    const auto reply = video_export::filter_preview({":defaults", "mic", json::array({plugin}), 0}, services);
    ASSERT_TRUE(reply) << reply.error();
    // A successful result alone would not prove the find, since a missing plug-in also answers
    // with a reply, one that holds "error" instead of "path".
    EXPECT_TRUE(reply->contains("path")) << reply->dump();
}

}  // namespace
