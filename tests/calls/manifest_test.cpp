// The video part of a recording rebuilt after a crash from its history keys
// and the work files on disk.
#include "calls/manifest.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Manifest : public testsupport::TempEnvTest {
protected:
    // Most tests do not create this file: the work files are found by its folder and its name
    // without the extension, so "rec.wav" leads to "rec.video.mp4".
    fs::path file = env.root() / "rec.wav";

    // The size matters for the sound tracks, whose length is worked out from their bytes.
    void touch(const std::string& name, std::size_t bytes = 1) {
        testsupport::write_text(env.root() / name, std::string(bytes, 'x'));
    }
    // The lead key is present but null, which is accepted; an entry lacking the key altogether
    // gives no manifest.
    json entry() const { return {{"video", (env.root() / "rec.mp4").string()}, {"video_lead_ms", nullptr}}; }
};

// Each refused entry breaks one condition while the video file exists; the accepted one is then
// refused once that file is gone.
TEST_F(Manifest, NothingWithoutTheKeysOrTheVideoFile) {
    touch("rec.video.mp4");
    EXPECT_FALSE(recovery::read_manifest(json{{"video_lead_ms", nullptr}}, file));
    EXPECT_FALSE(recovery::read_manifest(json{{"video", 5}, {"video_lead_ms", nullptr}}, file));
    EXPECT_FALSE(recovery::read_manifest(json{{"video", "x.mp4"}}, file));
    EXPECT_TRUE(recovery::read_manifest(entry(), file));
    fs::remove(env.root() / "rec.video.mp4");
    EXPECT_FALSE(recovery::read_manifest(entry(), file));
}

// Both files hold one second: 96000 bytes for the microphone, 192000 for the two-channel system
// sound. The end is the later of lead plus length: 250 + 1000 = 1250 against -40 + 1000 = 960. A
// track without a whole-number lead is left out, so 250.0 loses the microphone and the end falls
// to 960.
TEST_F(Manifest, TracksEndWhereTheirBytesEnd) {
    touch("rec.video.mp4");
    touch("rec.mic48.pcm", 96000);
    touch("rec.sys48.pcm", 192000);
    auto e = entry();
    auto m = recovery::read_manifest(e, file);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->mic || m->sys);
    EXPECT_EQ(m->audio_end_ms, 0);
    e["video_lead_ms"] = {{"mic", 250}, {"sys", -40}};
    m = recovery::read_manifest(e, file);
    ASSERT_TRUE(m && m->mic && m->sys);
    EXPECT_EQ(m->sys->channels, 2);
    EXPECT_EQ(m->audio_end_ms, 1250);
    e["video_lead_ms"] = {{"mic", 250.0}, {"sys", -40}};
    m = recovery::read_manifest(e, file);
    EXPECT_FALSE(m->mic);
    EXPECT_EQ(m->audio_end_ms, 960);
}

TEST_F(Manifest, SegmentRuleAndFallbackToTheWholeFile) {
    touch("rec.video.mp4");
    touch("rec.video.2.mp4");
    auto e = entry();
    // Two of the seven entries survive. Segment 1 is the file without a number, and its start of
    // -5 is raised to 0. Entry 3 has no file on disk, and the others have no usable number.
    e["video_segments"] = json::array({{{"n", 1}, {"at_ms", -5}, {"video_ms", nullptr}},
                                       {{"n", 2}, {"at_ms", 900}, {"video_ms", 1200}},
                                       {{"n", 3}, {"at_ms", 10}},
                                       {{"n", 0}},
                                       {{"n", 10001}},
                                       {{"n", 2.0}},
                                       "junk"});
    auto m = recovery::read_manifest(e, file);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->segments.size(), 2u);
    EXPECT_EQ(m->segments[0].at_ms, 0);
    EXPECT_FALSE(m->segments[0].video_ms);
    EXPECT_EQ(m->segments[1].path, env.root() / "rec.video.2.mp4");
    EXPECT_EQ(m->segments[1].video_ms, 1200);
    // These entries lack "at_ms" and run backwards; the result is one segment over the first video
    // file, not an empty list.
    e["video_segments"] = json::array({{{"n", 2}}, {{"n", 1}}});
    m = recovery::read_manifest(e, file);
    ASSERT_EQ(m->segments.size(), 1u);
    EXPECT_EQ(m->segments[0].path, env.root() / "rec.video.mp4");
    // Without the key the tracks count as separate; an explicit false turns that off.
    EXPECT_TRUE(m->separate_tracks);
    e["video_separate"] = false;
    EXPECT_FALSE(recovery::read_manifest(e, file)->separate_tracks);
}

TEST_F(Manifest, CameraThatCannotBeRebuiltLosesItsSegmentsButNotTheJoinedFile) {
    touch("rec.video.mp4");
    touch("rec.camera.1.mp4");
    touch("rec.camera.mp4");
    auto e = entry();
    e["camera_offset_ms"] = 120;
    e["camera_device"] = "/dev/video0";
    e["camera_segments"] = json::array({{{"n", 1}, {"at_ms", 0}}});
    e["camera_size"] = {1280, 720};
    auto m = recovery::read_manifest(e, file);
    ASSERT_TRUE(m && m->camera);
    EXPECT_EQ(m->camera->width, 1280u);
    EXPECT_EQ(m->camera->offset_ms, 120);
    // A size needs both width and height. Reading a manifest also changes the disk: when the
    // camera is refused, its numbered segments are deleted, which is why the good entry is read
    // first.
    e["camera_size"] = {1280};
    m = recovery::read_manifest(e, file);
    EXPECT_FALSE(m->camera);
    EXPECT_FALSE(fs::exists(env.root() / "rec.camera.1.mp4"));
    EXPECT_TRUE(fs::exists(env.root() / "rec.camera.mp4"));
}

TEST_F(Manifest, DeleteWorkFilesKeepsTheRecordingAndTheJoinedCamera) {
    for (const char* name : {"rec.video.mp4", "rec.video.2.mp4", "rec.video.ffmpeg.log", "rec.camera.1.mp4",
                             "rec.mic48.pcm", "rec.sys48.pcm", "rec.camera.mp4", "rec.wav"})
        touch(name);
    recovery::delete_work_files(file);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(env.root()))
        if (e.is_regular_file()) left.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before comparing.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"rec.camera.mp4", "rec.wav"}));
    // A recording with no work files must pass without throwing.
    recovery::delete_work_files(env.root() / "none.wav");
}

}  // namespace
