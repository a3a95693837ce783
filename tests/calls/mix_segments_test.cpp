// The final mixing's pure parts: the concat list, the audio graph and the
// command, the free name, the deadline and the burn-in graph.
#include <gtest/gtest.h>

#include "calls/ffmpeg_timed.h"
#include "calls/mix_segments.h"
#include "ffmpeg/probe.h"
#include "record_files/record_files.h"
#include "record_files/tracks.h"
#include "support/log_lines.h"
#include "support/media.h"
#include "support/temp_env.h"
#include "video_export/burn_webcam.h"
#include "video_export/concat_list.h"

namespace {

namespace fs = std::filesystem;
using calls::RecordedSegment;

// The paths name no real files, as the functions given this manifest only build text. The leads
// differ in sign on purpose: the microphone's +120 ms must become a delay and the computer sound's
// -40 ms a cut at the start.
calls::RecordingManifest two_tracks() {
    calls::RecordingManifest m;
    m.video_work_file = "/r/a.video.mp4";
    m.segments = {{1, 0, 5000, "/r/a.video.mp4"}};
    m.output_path = "/v/a.mp4";
    m.mic = calls::WorkTrack{"/r/a.mic48.pcm", 120, 1};
    m.sys = calls::WorkTrack{"/r/a.sys48.pcm", -40, 2};
    m.audio_end_ms = 65250;
    return m;
}

TEST(ConcatList, SlotsOutpointsAndQuotes) {
    const std::vector<RecordedSegment> segments = {
            {1, 0, 4000, "/r/it's.video.mp4"}, {2, 5000, std::nullopt, "/r/b.mp4"}, {3, 5000, 0, "/r/c.mp4"}};
    // A segment's slot runs to the next one's start. The first has 4000 ms of picture in a slot of
    // 5000 - 0 ms, hence outpoint 4.000 and duration 5.000, which keeps the 1 s pause. The second
    // has no known length and a slot of 5000 - 5000 = 0, written as 0.001. The last has no
    // follower and so no duration, and its zero length gives no outpoint. The quote in the name is
    // closed, escaped and reopened.
    EXPECT_EQ(video_export::write_concat_list(segments),
              "ffconcat version 1.0\n"
              "file 'file:/r/it'\\''s.video.mp4'\noutpoint 4.000\nduration 5.000\n"
              "file 'file:/r/b.mp4'\noutpoint 0.001\nduration 0.001\n"
              "file 'file:/r/c.mp4'\n");
    EXPECT_EQ(video_export::write_concat_list({{1, 0, 2500, "/r/a.mp4"}}),
              "ffconcat version 1.0\nfile 'file:/r/a.mp4'\noutpoint 2.500\n");
}

TEST(MixGraph, TwoSourcesKeptApartAndOneAlone) {
    auto m = two_tracks();
    const auto graph = calls::audio_graph(m, 1.0f, 1.5f);
    // Input 0 is the picture, so the tracks are inputs 1 and 2. Cutting 0.040 s off the start
    // needs asetpts to bring the timestamps back to zero. A gain of 1.0 adds no volume filter.
    // apad and atrim bring both tracks to exactly 65.250 s, and asplit is needed because a filter
    // label can be consumed only once: one copy goes to the mix, the other becomes a separate
    // track. amix does not normalize, so the limiter holds down the sum of two loud sides.
    EXPECT_EQ(graph.graph,
              "[1:a]adelay=120:all=1,apad=whole_dur=65.250,atrim=end=65.250,asplit[m0][s0];[m0]aformat=channel_"
              "layouts=stereo[x0];[2:a]atrim=start=0.040,asetpts=PTS-STARTPTS,volume=1.50,apad=whole_dur=65.250,"
              "atrim=end=65.250,asplit[m1][s1];[m1]aformat=channel_layouts=stereo[x1];[x0][x1]amix=inputs=2:"
              "normalize=0,alimiter=limit=0.95[mix]");
    ASSERT_EQ(graph.streams.size(), 3u);
    // The separate tracks follow the mix with the computer's sound first, the reverse of the input
    // order.
    EXPECT_EQ(graph.streams[1], (std::pair<std::string, std::string>{"[s1]", "Звук компьютера"}));
    EXPECT_EQ(graph.streams[2], (std::pair<std::string, std::string>{"[s0]", "Микрофон"}));
    m.one_file = true;
    // A one-file clip carries the mix alone.
    EXPECT_EQ(calls::audio_graph(m, 1.0f, 1.0f).streams.size(), 1u);
    m.sys.reset();
    m.separate_tracks = true;
    m.one_file = false;
    const auto alone = calls::audio_graph(m, 0.0f, 1.0f);
    // With one source nothing is split off, even with separate_tracks set, and anull merely passes
    // the sound on so that the result still bears the label [mix].
    EXPECT_TRUE(alone.graph.ends_with(",aformat=channel_layouts=stereo[x0];[x0]anull[mix]")) << alone.graph;
    // A gain of zero silences the source but keeps it in the graph.
    EXPECT_NE(alone.graph.find("volume=0.00,"), std::string::npos);
}

TEST(MixArguments, SegmentsTracksAndSilence) {
    auto m = two_tracks();
    // A second segment makes the picture come through a concat list, here with absolute paths,
    // which ffmpeg's concat demuxer accepts with -safe 0.
    m.segments.push_back({2, 6000, 3000, "/r/a.video.2.mp4"});
    const auto args = calls::mix_arguments(m, "/r/a.video.concat.txt", "/v/.a.mp4.part", 1.0f, 1.0f);
    // Options before an -i apply to that input. Raw PCM has no header, so its format, rate and
    // channel count must be given ahead of each track.
    const std::vector<std::string> head = {"-y",        "-hide_banner",
                                           "-loglevel", "error",
                                           "-f",        "concat",
                                           "-safe",     "0",
                                           "-i",        "file:/r/a.video.concat.txt",
                                           "-f",        "s16le",
                                           "-ar",       "48000",
                                           "-ac",       "1",
                                           "-i",        "file:/r/a.mic48.pcm"};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), args.begin()));
    const auto at = [&](const std::string& a) { return std::find(args.begin(), args.end(), a) - args.begin(); };
    EXPECT_EQ(args[at("-t") + 1], "65.250");
    // Only the mix is marked default, so a player that honours the mark does not start with one
    // side alone.
    EXPECT_EQ(args[at("-disposition:a:2") + 1], "0");
    EXPECT_EQ(args[at("-disposition:a:0") + 1], "default");
    EXPECT_EQ(args.back(), "file:/v/.a.mp4.part");

    calls::RecordingManifest silent;
    silent.video_work_file = "/r/a.video.mp4";
    silent.segments = {{1, 0, std::nullopt, "/r/a.video.mp4"}};
    const auto quiet = calls::mix_arguments(silent, "/r/a.video.mp4", "/v/.a.part", 1.0f, 1.0f);
    // Without tracks there is no filter graph and no -t, and the lone segment is opened directly.
    // The picture is copied, not encoded again. The explicit -f mp4 is needed because the .part
    // ending tells ffmpeg nothing about the container.
    EXPECT_EQ(quiet, (std::vector<std::string>{"-y", "-hide_banner", "-loglevel", "error", "-i", "file:/r/a.video.mp4",
                                               "-map", "0:v:0", "-c:v", "copy", "-c:a", "aac", "-b:a", "160k", "-f",
                                               "mp4", "file:/v/.a.part"}));
}

TEST(MixFiles, WorkFilesListedOnce) {
    auto m = two_tracks();
    m.clean_mic_file = "/r/a.mic48.clean.pcm";
    m.camera = calls::CameraPlan{{{1, 0, 900, "/r/a.camera.1.mp4"}}, "cam", 0, 640, 480};
    // The main video file is also the first segment, yet appears once. The computer track's clean
    // file is listed although the manifest does not name it.
    EXPECT_EQ(calls::video_part_files(m),
              (std::vector<fs::path>{"/r/a.video.mp4", "/r/a.mic48.pcm", "/r/a.sys48.pcm", "/r/a.mic48.clean.pcm",
                                     "/r/a.sys48.clean.pcm", "/r/a.camera.1.mp4"}));
}

TEST(MixFiles, FreeNameSkipsFilesAndCameraSideFiles) {
    testsupport::TempEnv env;
    const auto wanted = env.root() / "Экран.mp4";
    EXPECT_EQ(calls::free_video_path(wanted, false), wanted);
    testsupport::write_text(wanted, "x");
    EXPECT_EQ(calls::free_video_path(wanted, false), env.root() / "Экран (2).mp4");
    // Only the camera's description is created for "(2)", with no clip of that name. That is
    // enough to make the name taken for a recording with a camera, which moves on to "(3)", while
    // one without a camera may still use "(2)".
    const auto second_camera = record_files::camera_paths(env.root() / "Экран (2).mp4").second;
    fs::create_directories(second_camera.parent_path());
    testsupport::write_text(second_camera, "{}");
    EXPECT_EQ(calls::free_video_path(wanted, false), env.root() / "Экран (2).mp4");
    EXPECT_EQ(calls::free_video_path(wanted, true), env.root() / "Экран (3).mp4");
}

TEST(TimedRun, DeadlineAndErrorLine) {
    // The limit is a tenth of the recording but at least 600,000 ms: 90 minutes would give 540,000
    // and is raised to the floor, while 3 hours give 10,800,000 / 10 = 1,080,000. A negative
    // length also ends at the floor.
    EXPECT_EQ(recording::ffmpeg_deadline_ms(90 * 60'000), 600'000);
    EXPECT_EQ(recording::ffmpeg_deadline_ms(3 * 3'600'000), 1'080'000);
    EXPECT_EQ(recording::ffmpeg_deadline_ms(-5), 600'000);
    EXPECT_EQ(recording::last_error_line("first\r\n  last one \r\n\n  \n", 200), "last one");
    // Each invalid byte turns into U+FFFD, and the limit counts characters, not bytes: two
    // replacements and the space make three characters in seven bytes.
    EXPECT_EQ(recording::last_error_line("\xff\xfe bad", 3), "\xef\xbf\xbd\xef\xbf\xbd ");
    // This one runs the real ffmpeg, whose own words must survive behind the prefix.
    const auto failed = recording::run_ffmpeg_timed({"-hide_banner", "-i", "file:/nonexistent/x.mp4"}, 0);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("сборка видео: ")) << failed.error();
    EXPECT_NE(failed.error().find("No such file"), std::string::npos) << failed.error();
}

TEST(BurnIn, LookAndGraph) {
    using video_export::webcam_look;
    const auto defaults = webcam_look(nlohmann::json::object());
    // The crop makes the camera square and geq clears the alpha beyond the radius W/2, leaving a
    // circle. The position is a share of the free space inside the margins: on a 1920-wide picture
    // x = 32 + (1920 - 280 - 64) × 1 = 1608, so the right edge lies at 1888, again 32 from the
    // border. eof_action=pass lets the screen go on after the camera ends.
    EXPECT_EQ(video_export::webcam_graph(defaults, 1080),
              "[1:v]crop='min(iw,ih)':'min(iw,ih)',scale=280:280,format=yuva420p,geq=lum='p(X,Y)':cb='p(X,Y)':cr='p("
              "X,Y)':a='if(lte(hypot(X-W/2,Y-H/2),W/2),255,0)'[c];[0:v][c]overlay=x='32+(main_w-overlay_w-64)*1.0000'"
              ":y='32+(main_h-overlay_h-64)*1.0000':eof_action=pass[out]");
    // The size follows the picture's height and is kept even, as yuv420p needs: 280 of 1080 and
    // 188 of 720 both fit 26 percent (280.8 and 187.2) taken to the nearest even number.
    EXPECT_NE(video_export::webcam_graph(defaults, 720).find("scale=188:188"), std::string::npos);
    // Values out of range are pulled to the limit, 80 to 50 and 15 to 10. The one-element position
    // sets x and leaves y at its default of 1.
    const auto odd = webcam_look({{"webcam", {{"size", 80}, {"margin", 15}, {"at", {0.5}}, {"shape", "квадрат"}}}});
    EXPECT_EQ(odd.size, 50);
    EXPECT_EQ(odd.margin, 10);
    EXPECT_EQ(odd.x, 0.5);
    EXPECT_EQ(odd.y, 1);
    // This shape needs neither crop nor alpha mask. The height is 50 percent of 100, and -2 lets
    // ffmpeg pick an even width that keeps the proportions.
    EXPECT_TRUE(video_export::webcam_graph(odd, 100).starts_with("[1:v]scale=-2:50,format=yuva420p[c]"));
    // A shape of the wrong type falls back to the default circle instead of throwing.
    EXPECT_TRUE(webcam_look({{"webcam", {{"shape", 3}}}}).circle);
    EXPECT_EQ(webcam_look({{"webcam", {{"at", {-1, 2}}}}}).x, 0);
    // At a height of 4 the share is about one pixel, and 2 is the smallest even size that can be
    // drawn.
    EXPECT_NE(video_export::webcam_graph(defaults, 4).find("scale=2:2"), std::string::npos);
}

}  // namespace

namespace {

// Work files as a recording leaves them, made by real ffmpeg: two screen
// segments with a pause between, both 48 kHz tracks, the clean microphone and
// one camera segment.
class FinalMix : public testsupport::TempEnvTest {
protected:
    fs::path rec() const { return env.data_dir() / "rec.wav"; }
    fs::path out() const { return env.root() / "Видео" / "Экран.mp4"; }

    // Builds the manifest together with the files it names, so a test can change one field or file
    // before mixing. The lengths agree: two pictures of 1500 ms each fill the 3000 ms of
    // audio_end_ms, and the sound and camera files last 3 s as well. Work files lie in the data
    // folder and the clip in another, which lets work_files_gone look at the first alone.
    calls::RecordingManifest made() {
        fs::create_directories(env.data_dir());
        fs::create_directories(out().parent_path());
        const auto dir = env.data_dir();
        const auto picture = [](const fs::path& path, const char* size, const char* seconds) {
            testsupport::make_media({"-f", "lavfi", "-i", std::string("testsrc2=size=") + size + ":rate=30", "-t",
                                     seconds, "-c:v", "libx264", "-pix_fmt", "yuv420p", path.string()});
        };
        // The sound is written as headerless 16-bit samples, so the channel count here must match
        // the one in the manifest's WorkTrack.
        const auto sound = [](const fs::path& path, const char* channels) {
            testsupport::make_media({"-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "3", "-f", "s16le", "-ac",
                                     channels, path.string()});
        };
        picture(dir / "rec.video.mp4", "320x240", "1.5");
        picture(dir / "rec.video.2.mp4", "320x240", "1.5");
        picture(dir / "rec.camera.1.mp4", "160x120", "3");
        sound(dir / "rec.mic48.pcm", "1");
        sound(dir / "rec.sys48.pcm", "2");
        sound(dir / "rec.mic48.clean.pcm", "1");
        calls::RecordingManifest m;
        m.video_work_file = dir / "rec.video.mp4";
        m.segments = {{1, 0, 1500, dir / "rec.video.mp4"}, {2, 1500, 1500, dir / "rec.video.2.mp4"}};
        m.output_path = out();
        m.mic = calls::WorkTrack{dir / "rec.mic48.pcm", 0, 1};
        m.sys = calls::WorkTrack{dir / "rec.sys48.pcm", 0, 2};
        m.clean_mic_file = dir / "rec.mic48.clean.pcm";
        // After the segments come the device name, the offset in milliseconds, the width and the
        // height. The quotes in the name check the escaping in the description file.
        m.camera = calls::CameraPlan{{{1, 0, 3000, dir / "rec.camera.1.mp4"}}, "Камера \"HD\"", -120, 160, 120};
        m.audio_end_ms = 3000;
        return m;
    }
    bool work_files_gone() const {
        for (const auto& e : fs::directory_iterator(env.data_dir())) {
            const auto name = e.path().filename().string();
            if (name.starts_with("rec.")) return false;
        }
        return true;
    }
};

TEST_F(FinalMix, SeparateLayoutKeepsTracksCameraAndCleanCopyBeside) {
    // The planned name is taken on purpose: the clip must move to "(2)" and its side files must
    // follow the new name, with the older file left as it was.
    testsupport::write_text(out(), "an older recording");
    const auto finished = calls::mix_segments(made());
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(*finished, out().parent_path() / "Экран (2).mp4");
    EXPECT_EQ(testsupport::read_text(out()), "an older recording");
    const auto probed = ffmpeg::probe_streams(*finished);
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ(probed->width, 320u);
    // The length is compared loosely because streams end on whole frames: a picture frame at 30
    // per second lasts about 33 ms.
    EXPECT_NEAR(double(probed->duration_ms), 3000, 80);
    // The stereo mix comes first, then the computer's stereo track, then the mono microphone.
    EXPECT_EQ(probed->audio_channels, (std::vector<std::uint32_t>{2, 2, 1}));
    const auto [camera, description] = record_files::camera_paths(*finished);
    EXPECT_TRUE(fs::exists(camera));
    EXPECT_EQ(testsupport::read_text(description),
              R"({"v":1,"w":160,"h":120,"offset_ms":-120,"device":"Камера \"HD\""})");
    const auto [sys, mic] = record_files::audio_track_paths(*finished);
    EXPECT_TRUE(fs::exists(sys));
    EXPECT_TRUE(fs::exists(mic));
    EXPECT_TRUE(fs::exists(record_files::clean_mic_path(*finished)));
    EXPECT_TRUE(work_files_gone());
}

// A capture that fell behind ends its picture before the sound does: the
// clean copy, which starts when the microphone opened, is cut where the
// microphone in the clip is.
TEST_F(FinalMix, TheCleanCopyEndsWithThePictureThatEndedBeforeTheSound) {
    auto m = made();
    // The microphone opened 300 ms before the picture, and the clip ends at 2000 ms. The clean
    // copy keeps those first 300 ms, so it must last 2000 + 300 = 2300 ms out of the 3 s in its
    // work file.
    m.mic->lead_ms = -300;
    m.audio_end_ms = 2000;
    const auto finished = calls::mix_segments(std::move(m));
    ASSERT_TRUE(finished) << finished.error();
    const auto clip = ffmpeg::probe_streams(*finished);
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_NEAR(double(clip->duration_ms), 2000, 80);
    const auto clean = ffmpeg::probe_duration(record_files::clean_mic_path(*finished));
    ASSERT_TRUE(clean);
    EXPECT_NEAR(*clean, 2.3, 0.05);
}

TEST_F(FinalMix, OneFileBurnsTheCameraInAndLeavesNoSideFiles) {
    auto m = made();
    m.one_file = true;
    const auto finished = calls::mix_segments(std::move(m));
    ASSERT_TRUE(finished) << finished.error();
    // Nothing holds the planned name here, so the clip takes it without a number.
    EXPECT_EQ(*finished, out());
    const auto probed = ffmpeg::probe_streams(out());
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ(probed->audio_channels.size(), 1u);
    EXPECT_NEAR(double(probed->duration_ms), 3000, 80);
    // Neither the folder for side files nor the intermediate clip used for burning in may stay
    // beside the result.
    EXPECT_FALSE(fs::exists(out().parent_path() / record_files::kWorkDirName));
    EXPECT_FALSE(fs::exists(out().parent_path() / ".Экран.stage.mp4"));
    EXPECT_EQ(testsupport::log_entries_starting("INFO запись экрана: камера вшита в ролик").size(), 1u);
    EXPECT_TRUE(work_files_gone());
}

// A capture killed before its first fragment: the segment holds its header
// alone. No sound-only file takes the clip's name, and the work files stay.
TEST_F(FinalMix, SegmentsWithoutAFrameAreNoClipAndStay) {
    auto m = made();
    // Overwrites the first segment with an MP4 that has a valid header but no frames: empty_moov
    // writes the header before any picture arrives, and -frames:v 0 lets none through.
    testsupport::make_media({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-frames:v", "0", "-c:v", "libx264",
                             "-pix_fmt", "yuv420p", "-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-f",
                             "mp4", m.video_work_file.string()});
    // The second segment has real frames and would make a clip, so it is dropped from the
    // manifest.
    m.segments.resize(1);
    const auto finished = calls::mix_segments(std::move(m));
    ASSERT_FALSE(finished);
    EXPECT_TRUE(finished.error().starts_with("в записи нет ни одного кадра")) << finished.error();
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_FALSE(fs::exists(out().parent_path() / ".Экран.mp4.part"));
    // The work files are the only copy of the sound when no clip was made, so a failed mix must
    // not delete them.
    EXPECT_TRUE(fs::exists(env.data_dir() / "rec.video.mp4"));
    EXPECT_TRUE(fs::exists(env.data_dir() / "rec.mic48.pcm"));
}

TEST_F(FinalMix, FailedCameraJoinKeepsItsSegmentsAndTheRestGoesOn) {
    auto m = made();
    // The manifest now names a camera file that does not exist, so joining the camera fails while
    // the screen and sound can still be mixed.
    m.camera->segments.front().path = env.data_dir() / "rec.camera.7.mp4";  // not there
    const auto finished = calls::mix_segments(std::move(m));
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_TRUE(fs::exists(*finished));
    // The camera's failure is a warning with the reason in it, not an error of the whole mix.
    EXPECT_EQ(testsupport::log_entries_starting("WARN запись экрана: камера не собралась: сборка видео: ").size(), 1u);
    EXPECT_TRUE(fs::exists(env.data_dir() / "rec.camera.1.mp4"));  // never listed, never touched
    // The screen segments are in the finished clip by now, so they are removed as usual.
    EXPECT_FALSE(fs::exists(env.data_dir() / "rec.video.2.mp4"));
}

}  // namespace
