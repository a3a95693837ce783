// The final mixing's pure parts: the concat list, the audio graph and the
// command, the free name, the deadline and the burn-in graph.
#include <gtest/gtest.h>

#include "calls/ffmpeg_timed.h"
#include "calls/mix_segments.h"
#include "record_files/record_files.h"
#include "support/temp_env.h"
#include "video_export/burn_webcam.h"
#include "video_export/concat_list.h"

namespace {

namespace fs = std::filesystem;
using calls::RecordedSegment;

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
    EXPECT_EQ(graph.graph,
              "[1:a]adelay=120:all=1,apad=whole_dur=65.250,atrim=end=65.250,asplit[m0][s0];[m0]aformat=channel_"
              "layouts=stereo[x0];[2:a]atrim=start=0.040,asetpts=PTS-STARTPTS,volume=1.50,apad=whole_dur=65.250,"
              "atrim=end=65.250,asplit[m1][s1];[m1]aformat=channel_layouts=stereo[x1];[x0][x1]amix=inputs=2:"
              "normalize=0,alimiter=limit=0.95[mix]");
    ASSERT_EQ(graph.streams.size(), 3u);
    EXPECT_EQ(graph.streams[1], (std::pair<std::string, std::string>{"[s1]", "Звук компьютера"}));
    EXPECT_EQ(graph.streams[2], (std::pair<std::string, std::string>{"[s0]", "Микрофон"}));
    m.one_file = true;
    EXPECT_EQ(calls::audio_graph(m, 1.0f, 1.0f).streams.size(), 1u);
    m.sys.reset();
    m.separate_tracks = true;
    m.one_file = false;
    const auto alone = calls::audio_graph(m, 0.0f, 1.0f);
    EXPECT_TRUE(alone.graph.ends_with(",aformat=channel_layouts=stereo[x0];[x0]anull[mix]")) << alone.graph;
    EXPECT_NE(alone.graph.find("volume=0.00,"), std::string::npos);
}

TEST(MixArguments, SegmentsTracksAndSilence) {
    auto m = two_tracks();
    m.segments.push_back({2, 6000, 3000, "/r/a.video.2.mp4"});
    const auto args = calls::mix_arguments(m, "/r/a.video.concat.txt", "/v/.a.mp4.part", 1.0f, 1.0f);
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
    EXPECT_EQ(args[at("-disposition:a:2") + 1], "0");
    EXPECT_EQ(args[at("-disposition:a:0") + 1], "default");
    EXPECT_EQ(args.back(), "file:/v/.a.mp4.part");

    calls::RecordingManifest silent;
    silent.video_work_file = "/r/a.video.mp4";
    silent.segments = {{1, 0, std::nullopt, "/r/a.video.mp4"}};
    const auto quiet = calls::mix_arguments(silent, "/r/a.video.mp4", "/v/.a.part", 1.0f, 1.0f);
    EXPECT_EQ(quiet, (std::vector<std::string>{"-y", "-hide_banner", "-loglevel", "error", "-i", "file:/r/a.video.mp4",
                                               "-map", "0:v:0", "-c:v", "copy", "-c:a", "aac", "-b:a", "160k", "-f",
                                               "mp4", "file:/v/.a.part"}));
}

TEST(MixFiles, WorkFilesListedOnce) {
    auto m = two_tracks();
    m.clean_mic_file = "/r/a.mic48.clean.pcm";
    m.camera = calls::CameraPlan{{{1, 0, 900, "/r/a.camera.1.mp4"}}, "cam", 0, 640, 480};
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
    const auto second_camera = record_files::camera_paths(env.root() / "Экран (2).mp4").second;
    fs::create_directories(second_camera.parent_path());
    testsupport::write_text(second_camera, "{}");
    EXPECT_EQ(calls::free_video_path(wanted, false), env.root() / "Экран (2).mp4");
    EXPECT_EQ(calls::free_video_path(wanted, true), env.root() / "Экран (3).mp4");
}

TEST(TimedRun, DeadlineAndErrorLine) {
    EXPECT_EQ(recording::ffmpeg_deadline_ms(90 * 60'000), 600'000);
    EXPECT_EQ(recording::ffmpeg_deadline_ms(3 * 3'600'000), 1'080'000);
    EXPECT_EQ(recording::ffmpeg_deadline_ms(-5), 600'000);
    EXPECT_EQ(recording::last_error_line("first\r\n  last one \r\n\n  \n", 200), "last one");
    EXPECT_EQ(recording::last_error_line("\xff\xfe bad", 3), "\xef\xbf\xbd\xef\xbf\xbd ");
    const auto failed = recording::run_ffmpeg_timed({"-hide_banner", "-i", "file:/nonexistent/x.mp4"}, 0);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("сборка видео: ")) << failed.error();
    EXPECT_NE(failed.error().find("No such file"), std::string::npos) << failed.error();
}

TEST(BurnIn, LookAndGraph) {
    using video_export::webcam_look;
    const auto defaults = webcam_look(nlohmann::json::object());
    EXPECT_EQ(video_export::webcam_graph(defaults, 1080),
              "[1:v]crop='min(iw,ih)':'min(iw,ih)',scale=280:280,format=yuva420p,geq=lum='p(X,Y)':cb='p(X,Y)':cr='p("
              "X,Y)':a='if(lte(hypot(X-W/2,Y-H/2),W/2),255,0)'[c];[0:v][c]overlay=x='32+(main_w-overlay_w-64)*1.0000'"
              ":y='32+(main_h-overlay_h-64)*1.0000':eof_action=pass[out]");
    EXPECT_NE(video_export::webcam_graph(defaults, 720).find("scale=188:188"), std::string::npos);
    const auto odd = webcam_look({{"webcam", {{"size", 80}, {"margin", 15}, {"at", {0.5}}, {"shape", "квадрат"}}}});
    EXPECT_EQ(odd.size, 50);
    EXPECT_EQ(odd.margin, 10);
    EXPECT_EQ(odd.x, 0.5);
    EXPECT_EQ(odd.y, 1);
    EXPECT_TRUE(video_export::webcam_graph(odd, 100).starts_with("[1:v]scale=-2:50,format=yuva420p[c]"));
    EXPECT_TRUE(webcam_look({{"webcam", {{"shape", 3}}}}).circle);
    EXPECT_EQ(webcam_look({{"webcam", {{"at", {-1, 2}}}}}).x, 0);
    EXPECT_NE(video_export::webcam_graph(defaults, 4).find("scale=2:2"), std::string::npos);
}

}  // namespace
