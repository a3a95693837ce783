// A chain rendered offline with the real ffmpeg and the real plug-in host:
// the stages' files and their order, the sound they make, progress, and each
// way a stage fails.
#include "live_filters/render.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ffmpeg/locate.h"
#include "support/log_lines.h"
#include "support/media.h"
#include "support/plugin_tree.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace live_filters;
using nlohmann::json;
using testsupport::kTestPluginCid;

// Each test renders into its own work folder, so the list of files left there can be compared
// exactly.
class OfflineRender : public testsupport::TempEnvTest {
protected:
    testsupport::PluginTree tree{env};
    fs::path work = env.root() / "work";
    fs::path media = env.root() / "tone.wav";
    // Progress values in the order they arrive, so a test can check both their range and that they
    // never run backwards.
    std::vector<double> fractions;
    ffmpeg::RunControl control;

    void SetUp() override {
        fs::create_directories(work);
        // Two seconds of a mono 440 Hz tone at half of the source's own 1/8.
        testsupport::make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-af",
                                 "volume=0.5", "-ac", "1", media.string()});
    }
    json plugin(const std::string& id, const std::string& file) {
        return {{"id", id},
                {"type", "vst3"},
                {"path", tree.add_test_plugin(tree.vst2_dir(), file).string()},
                {"cid", kTestPluginCid},
                {"name", "Тест"}};
    }
    // Fills in the two-second tone only when no media is given. A test that sets its own media
    // must also set the channel count and length it needs. The label "L" turns up again in the
    // file names, the log lines and the failures.
    lib::Result<std::string, RenderError> render(const json& chain, RenderSource source = {}) {
        const auto filters = parse_chain(chain).value();
        if (source.media.empty()) {
            source.media = media;
            source.channels = 1;
            source.total_ms = 2000;
        }
        return ffmpeg_filter_graph(ffmpeg::locate().value(), work, control, source, filters, env.root() / "rec.mp4",
                                   "L", [this](double f) { fractions.push_back(f); });
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(work)) names.push_back(e.path().filename().string());
        // A directory is listed in no fixed order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The tone generator's 1/8 amplitude times the volume of 0.5.
constexpr double kPeak = 0.0625;

// Takes the larger of both sides, so a level that is wrong on one side only also shows when it is
// too high.
double peak(const testsupport::Frames& frames) {
    double p = 0;
    for (const auto& [l, r] : frames) p = std::max({p, std::fabs(double(l)), std::fabs(double(r))});
    return p;
}

TEST_F(OfflineRender, EmptyChainDecodesTheTrackToStereoFloat) {
    const auto out = render(json::array());
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "trk-L-src.f32");
    // The long number is the largest unsigned 64-bit value, which is what -1 becomes: decoding
    // comes before filter 0 and uses the index in front of it.
    EXPECT_EQ(files(), (std::vector<std::string>{"f-L-18446744073709551615.txt", "trk-L-src.f32"}));
    const auto frames = testsupport::read_frames(work / *out);
    // Frames are pairs of left and right, so two seconds are 96000 here and not 192000.
    EXPECT_EQ(frames.size(), 96000u);
    EXPECT_NEAR(peak(frames), kPeak, 0.002);
    EXPECT_FLOAT_EQ(frames[1000].first, frames[1000].second) << "the mono track goes to both sides";
    for (const double f : fractions) EXPECT_LE(f, 1.0);
}

TEST_F(OfflineRender, PluginsAndBuiltinsHandOverThroughRawFiles) {
    // A plug-in on each side of a built-in filter makes the sound change over between the plug-in
    // host and ffmpeg twice.
    const auto chain = json::array(
            {plugin("a", "gain.so"), json{{"id", "g"}, {"type", "gain"}, {"db", 6}}, plugin("b", "gain.so")});
    const auto out = render(chain);
    ASSERT_TRUE(out);
    // The result is named after the last filter's index, 2, as the stages are counted from 0.
    EXPECT_EQ(*out, "trk-L-2.f32");
    // Intermediate raw files are gone; scripts stay for the caller.
    EXPECT_EQ(files(), (std::vector<std::string>{"f-L-1.txt", "f-L-18446744073709551615.txt", "trk-L-2.f32"}));
    // Only the 6 dB gain shows in the result, 0.0625 * 1.995 = 0.125; the two plug-ins leave the
    // level as it was.
    EXPECT_NEAR(peak(testsupport::read_frames(work / *out)), kPeak * std::pow(10, 6.0 / 20), 0.003);
    // The three counted stages end at a third, two thirds and the whole.
    std::vector<double> ends;
    // Keeps the values that are whole thirds: times 3 they give 1, 2 or 3 within rounding. Values
    // from the middle of a stage are normally dropped.
    for (const double f : fractions)
        if (std::fabs(f * 3 - std::round(f * 3)) < 1e-9 && f > 0) ends.push_back(f);
    ASSERT_GE(ends.size(), 3u);
    EXPECT_DOUBLE_EQ(ends.back(), 1.0);
    // Each stage reports from its own start, so this shows that the shares are joined without
    // stepping back at a change of stage.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end())) << testing::PrintToString(fractions);
}

TEST_F(OfflineRender, ClipWindowAndDisabledNoiseModel) {
    RenderSource source;
    // Cuts out 500 ms to 1500 ms. One second is 48000 frames, half of the source.
    source.clip = true;
    source.start_ms = 500;
    source.length_ms = 1000;
    source.media = media;
    source.channels = 1;
    const auto chain = json::array({json{{"id", "n"}, {"type", "noise"}, {"method", "rnnoise"}, {"on", false}}});
    const auto out = render(chain, source);
    ASSERT_TRUE(out);
    EXPECT_EQ(fs::file_size(work / "std.rnnn"), 302903u) << "written even for a switched-off filter";
    EXPECT_EQ(testsupport::read_frames(work / *out).size(), 48000u);
}

// With no_audio set, the case renders a clip without a sound track, which makes ffmpeg fail. An
// empty id means that no filter is to blame.
struct FailureCase {
    const char* name;
    json chain;
    bool no_audio;
    std::string message, id;
    bool crashed;
};

TEST_F(OfflineRender, FailuresBelongToTheirStage) {
    const fs::path silent = env.root() / "silent.mp4";
    testsupport::make_clip(silent, 0.5);
    const auto gain = json{{"id", "g"}, {"type", "gain"}, {"db", 3}};
    // The first two cases fail on the same silent clip and differ only in the chain: with a filter
    // the failure is charged to it, with an empty chain to nobody. The third uses the normal tone,
    // so there only the plug-in can fail.
    const std::vector<FailureCase> cases{
            {"ffmpeg stage", json::array({gain}), true, "Фильтры звука не сработали. Подробности — в журнале.", "g",
             false},
            {"source stage", json::array(), true, "Фильтры звука не сработали. Подробности — в журнале.", "", false},
            {"plug-in crash", json::array({plugin("c", "crash_process.so")}), false,
             "Плагин «Тест» упал при обработке звука.", "c", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderSource source;
        if (c.no_audio) {
            source.media = silent;
            source.total_ms = 500;
        }
        const auto out = render(c.chain, source);
        ASSERT_FALSE(out);
        // The error is one of several kinds, and only this one names a stage. The pointer is
        // checked before its fields are read.
        const auto* failure = std::get_if<RenderFilterFailure>(&out.error());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message, c.message);
        EXPECT_EQ(failure->filter_id, c.id);
        EXPECT_EQ(failure->label, "L");
        EXPECT_EQ(failure->crashed, c.crashed);
    }
    // Counted over the whole loop: two ffmpeg failures and one crash, each logged once and in its
    // own wording.
    EXPECT_EQ(testsupport::log_entries_starting("WARN фильтры звука (L) не прошли: ").size(), 2u);
    EXPECT_EQ(testsupport::log_entries_starting("WARN фильтры звука: плагин Тест (L) упал: Плагин упал").size(), 1u);
}

TEST_F(OfflineRender, CancelAndMissingFfmpegComeBackAsTheyAre) {
    // Raised before the start, so the render has to look at the flag and not only react to a
    // change while running.
    control.cancel->store(true);
    EXPECT_TRUE(std::holds_alternative<RenderCancelled>(render(json::array()).error()));
    // The flag is shared by all renders of this test; left up, it would turn the next result into
    // a cancellation too.
    control.cancel->store(false);
    RenderSource source;
    source.media = media;
    // Called directly because the helper above always looks up the real ffmpeg. A program that
    // cannot be started is not a filter's fault and comes back as a different kind of error.
    const auto out = ffmpeg_filter_graph(env.root() / "no-ffmpeg", work, control, source, {}, media, "L", {});
    ASSERT_FALSE(out);
    EXPECT_TRUE(std::holds_alternative<RenderRunFailure>(out.error()));
}

TEST(HostProgress, LinesAndLimits) {
    // Numbers outside 0 to 1 are pulled to the nearer end. A line without the exact prefix, its
    // space included, or without a number after it gives no value, so other output of the host is
    // not taken for progress.
    const std::vector<std::pair<std::string, std::optional<double>>> lines{
            {"vl-progress: 0.2500", 0.25}, {"vl-progress: 1.2500", 1.0}, {"vl-progress: -1", 0.0},
            {"vl-progress:0.5", {}},       {"progress: 0.5", {}},        {"vl-progress: x", {}},
            {"vl-progress: ", {}}};
    for (const auto& [line, value] : lines) EXPECT_EQ(host_progress_value(line), value) << line;
    testsupport::TempEnv env;
    const auto input = env.root() / "in.f32";
    // The comma first creates the empty file and then yields its path. One second of stereo float
    // at 48 kHz is 48000 * 2 * 4 = 384000 bytes, so this stands for a minute of sound without
    // writing any.
    std::filesystem::resize_file((testsupport::write_text(input, ""), input), 60 * 384000);
    EXPECT_EQ(host_time_limit(input), 240u);
    // A missing input gives a limit of two minutes and not an error.
    EXPECT_EQ(host_time_limit(env.root() / "none"), 120u);
}

}  // namespace
