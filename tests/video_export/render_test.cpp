// Real exports through Debian's ffmpeg: the files are probed and their pixels read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "record_files/tracks.h"
#include "support/event_recorder.h"
#include "support/export_job.h"
#include "support/log_lines.h"
#include "support/media.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "support/x_display.h"
#include "video_export/intake.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::TempEnvTest;

// The frames are counted by decoding the streams, not taken from the header. In ffprobe's JSON
// nb_read_frames, sample_rate and duration are strings, while width, height and channels are
// numbers, and the expectations below follow that.
json probe(const fs::path& file) {
    const auto r = testsupport::run_process(
            {"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-show_entries",
             "stream=codec_type,codec_name,width,height,sample_rate,channels,nb_read_frames:format=duration", "-of",
             "json", file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::parse(r.out);
}

// The RGB of one pixel of the given output frame of a 400×300 export.
std::array<int, 3> pixel(const fs::path& file, int frame, int x, int y) {
    constexpr int kWidth = 400, kHeight = 300;
    // The frame number counts from 0, and the backslash keeps the comma inside the filter's
    // expression. The picture is scaled to 400×300 whatever its own size, so coordinates for
    // smaller exports are given on that grid: x = 360 is x = 288 in a picture 320 wide.
    const auto r = testsupport::run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", file.string(), "-vf",
                                             "select=eq(n\\," + std::to_string(frame) + ")", "-frames:v", "1", "-s",
                                             "400x300", "-pix_fmt", "rgb24", "-f", "rawvideo", "-"});
    EXPECT_EQ(r.out.size(), std::size_t(kWidth * kHeight * 3)) << r.err;
    // Three bytes a pixel make 360,000 for the frame. Anything else, such as nothing at all for a
    // frame past the end, returns −1 values that match neither colour test.
    if (r.out.size() != std::size_t(kWidth * kHeight * 3)) return {-1, -1, -1};
    const auto at = static_cast<std::size_t>((y * kWidth + x) * 3);
    // Plain char may be signed, in which case bright values from 128 up would come out negative
    // without the cast.
    return {static_cast<unsigned char>(r.out[at]), static_cast<unsigned char>(r.out[at + 1]),
            static_cast<unsigned char>(r.out[at + 2])};
}

// The canvas of an animated WebP, from its VP8X chunk (ffprobe reports 0×0 for these).
std::pair<int, int> webp_canvas(const fs::path& file) {
    const auto b = testsupport::read_text(file);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(b.substr(8, 8), "WEBPVP8X");
    // Reads a 24-bit little-endian number. The chunk stores width and height less one, at bytes 24
    // and 27, so a width of 160 is found as 159 and one is added back.
    const auto u24 = [&](std::size_t at) {
        return int(static_cast<unsigned char>(b[at])) | int(static_cast<unsigned char>(b[at + 1])) << 8 |
               int(static_cast<unsigned char>(b[at + 2])) << 16;
    };
    return {u24(24) + 1, u24(27) + 1};
}

// The wide margins allow for the colours shifting a little in lossy encoding and in the conversion
// to RGB and back.
bool reddish(std::array<int, 3> c) { return c[0] > 180 && c[1] < 90 && c[2] < 90; }

class ExportRender : public TempEnvTest {
protected:
    fs::path folder = env.root() / "rec";
    fs::path out_dir = env.root() / "out";
    void SetUp() override {
        fs::create_directories(out_dir);
        fs::create_directories(folder);
    }
    json settings_with_out_dir() { return {{"video", {{"export_dir", out_dir.string()}}}}; }
    // Takes an export from settings to final status: the config is written first, then the job is
    // queued and awaited. A job refused at intake is recorded as a failure and returned as null,
    // as there is no id to wait for.
    json run(const fs::path& video, json job) {
        testsupport::write_text(env.data_dir() / "config.json", settings_with_out_dir().dump());
        const auto id = video_export::start_job(std::move(job), testsupport::test_services(video));
        EXPECT_TRUE(id) << (id ? "" : id.error());
        if (!id) return nullptr;
        return testsupport::wait_final(*id);
    }
};

TEST_F(ExportRender, Mp4WithSoundHasTheEditedLengthAndStageSize) {
    const auto video = folder / "call.mp4";
    testsupport::make_recording(video, 3, 320, 240, 30, 1);
    auto job = testsupport::plain_job("k", "mp4", 30, 320, 240, 0);
    // The first segment keeps 800 ms and the second squeezes 1000 ms into 500, so 1300 ms remain:
    // 39 frames at 30 fps.
    job["segments"] = json::array({json::array({0, 800}), json::array({1000, 2000, 500})});
    const auto done = run(video, job);
    ASSERT_EQ(done["state"], "done") << done.dump();
    const fs::path file = done["path"].get<std::string>();
    // The result is named after the recording with a suffix, and goes to the folder from the
    // settings, not beside the source.
    EXPECT_EQ(file, out_dir / "call · правка.mp4");
    EXPECT_EQ(done["bytes"], fs::file_size(file));
    const auto p = probe(file);
    const double duration = std::stod(p["format"]["duration"].get<std::string>());
    // Allows one video frame and 30 ms more, since sound is encoded in blocks that need not end
    // with the picture.
    EXPECT_NEAR(duration, 1.3, 1.0 / 30 + 0.03);
    bool saw_video = false, saw_audio = false;
    for (const auto& s : p["streams"]) {
        if (s["codec_type"] == "video") {
            saw_video = true;
            EXPECT_EQ(s["width"], 320);
            EXPECT_EQ(s["height"], 240);
            EXPECT_EQ(s["nb_read_frames"], "39");
        } else if (s["codec_type"] == "audio") {
            saw_audio = true;
            EXPECT_EQ(s["sample_rate"], "48000");
            EXPECT_EQ(s["channels"], 2);
        }
    }
    EXPECT_TRUE(saw_video && saw_audio);
    // The work folder went with the run.
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_FALSE(e.path().filename().string().starts_with(".velmora-export-"));
}

TEST_F(ExportRender, ThreeStreamsMixWithTheMicVolumeAndMusic) {
    const auto video = folder / "call.mp4";
    testsupport::make_recording(video, 2, 160, 120, 25, 3);
    // The music lies beside the recording and bears its name, the form in which intake accepts a
    // music file. At 3 s it is longer than the 1 s block that plays from it.
    testsupport::make_clip(folder / "call.video-music-1.wav", 3);
    auto job = testsupport::plain_job("k", "mp4", 25, 160, 120, 2000);
    job["volume"] = {{"mic", 150}};
    job["music"] = json::array({{{"file", "call.video-music-1.wav"},
                                 {"at_ms", 500},
                                 {"len_ms", 1000},
                                 {"volume", 80},
                                 {"fade_in_ms", 200},
                                 {"duck", true}}});
    const auto done = run(video, job);
    ASSERT_EQ(done["state"], "done") << done.dump();
    const auto p = probe(done["path"].get<std::string>());
    EXPECT_NEAR(std::stod(p["format"]["duration"].get<std::string>()), 2.0, 0.08);
    // The recording's three sound streams and the music have become one, which with the picture
    // makes two.
    EXPECT_EQ(p["streams"].size(), 2u);
}

// The loudest sample of a file's sound, 0..32767.
int sound_peak(const fs::path& file) {
    const auto r = testsupport::run_process(
            {"/usr/bin/ffmpeg", "-v", "error", "-i", file.string(), "-vn", "-ac", "1", "-f", "s16le", "-"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    int peak = 0;
    // Two bytes make a sample, and the condition leaves out an odd byte at the end. Copying the
    // bytes needs no alignment, but it takes the host to be little-endian like the s16le format.
    for (std::size_t i = 0; i + 1 < r.out.size(); i += 2) {
        std::int16_t v;
        std::memcpy(&v, r.out.data() + i, 2);
        peak = std::max(peak, std::abs(int(v)));
    }
    return peak;
}

TEST_F(ExportRender, FilterChainsShapeTheExportedSound) {
    const auto video = folder / "call.mp4";
    testsupport::make_recording(video, 2, 160, 120, 25, 3);
    auto job = testsupport::plain_job("k", "mp4", 25, 160, 120, 2000);
    // Exporting a single track means that the chain given for it below acts on all the sound that
    // is measured.
    job["audio"] = "sys";
    const auto plain = run(video, job);
    ASSERT_EQ(plain["state"], "done") << plain.dump();
    const int plain_peak = sound_peak(plain["path"].get<std::string>());
    // Removed so that the second export finds the output folder as the first one did.
    fs::remove(plain["path"].get<std::string>());
    // 15 dB down through two stages: a gain and an equaliser lowering every band; the switched-off gain stays out.
    job["filters"] = {{"sys", json::array({{{"id", "h"}, {"type", "gain"}, {"db", -10}},
                                           {{"id", "e"}, {"type", "eq"}, {"low", -5}, {"mid", -5}, {"high", -5}},
                                           {{"id", "off"}, {"type", "gain"}, {"db", 20}, {"on", false}}})}};
    const auto filtered = run(video, job);
    ASSERT_EQ(filtered["state"], "done") << filtered.dump();
    const int filtered_peak = sound_peak(filtered["path"].get<std::string>());
    // The unfiltered sound must be loud enough for the ratio of two peaks to mean something.
    EXPECT_GT(plain_peak, 2000);
    // −15 dB is a factor of 10^(−0.75), about 0.178. Without the equaliser the ratio would be
    // about 0.316, and with the switched-off gain applied about 1.78, both far outside the
    // tolerance.
    EXPECT_NEAR(double(filtered_peak) / plain_peak, std::pow(10, -15.0 / 20), 0.03);
}

// A recording of the X display as the screen recorder makes it (x11grab,
// 4:4:4 H.264 at the desktop's size) exports at a smaller stage.
TEST_F(ExportRender, AnX11grabRecordingOfTheDisplayExports) {
    testsupport::XDisplay display(env);
    // The window gives the grab something to show and stays open until ffmpeg has finished
    // recording.
    const auto window = display.open_window("Окно для записи");
    const auto video = folder / "screen.mp4";
    // The display is grabbed without end, so it is the 2 s limit on the output that stops the
    // recording. No pixel format is named, which leaves libx264 to take over the full colour
    // resolution of the screen.
    testsupport::make_media({"-f",
                             "x11grab",
                             "-video_size",
                             "1920x1080",
                             "-framerate",
                             "25",
                             "-i",
                             display.name(),
                             "-f",
                             "lavfi",
                             "-i",
                             "sine=sample_rate=48000:duration=2",
                             "-t",
                             "2",
                             "-c:v",
                             "libx264",
                             "-preset",
                             "ultrafast",
                             "-c:a",
                             "aac",
                             "-f",
                             "mp4",
                             "file:" + video.string()});
    testsupport::XDisplay::close_window(window);
    auto job = testsupport::plain_job("k", "mp4", 25, 960, 540, 2000);
    // The camera row is in source pixels and covers the whole desktop, while the stage is half as
    // wide and half as high. The export therefore has to scale the picture down.
    job["camera"] = json::array({json::array({0, 0, 0, 1920, 1080})});
    const auto done = run(video, job);
    ASSERT_EQ(done["state"], "done") << done.dump();
    const auto p = probe(done["path"].get<std::string>());
    EXPECT_NEAR(std::stod(p["format"]["duration"].get<std::string>()), 2.0, 0.08);
    ASSERT_EQ(p["streams"].size(), 2u);
    EXPECT_EQ(p["streams"][0]["width"], 960);
    EXPECT_EQ(p["streams"][0]["height"], 540);
    EXPECT_EQ(p["streams"][0]["nb_read_frames"], "50");
}

// The sound of a file as mono 48 kHz samples in -1..1.
std::vector<float> mono_samples(const fs::path& file) {
    // The rate is forced to 48 kHz because tone_level turns seconds into sample positions with
    // that number.
    const auto r = testsupport::run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", file.string(), "-vn", "-ac", "1",
                                             "-ar", "48000", "-f", "s16le", "-"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<float> out(r.out.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::int16_t v;
        std::memcpy(&v, r.out.data() + 2 * i, 2);
        out[i] = float(v) / 32768.0f;
    }
    return out;
}

// The amplitude of one tone between two times (Goertzel).
double tone_level(const std::vector<float>& samples, double hz, double from_s, double to_s) {
    // The times become sample positions, 0.8 s being 38,400. A range that is empty or runs past
    // the end gives −1, a value no measured level can have.
    const auto first = static_cast<std::size_t>(from_s * 48000), last = static_cast<std::size_t>(to_s * 48000);
    if (last > samples.size() || first >= last) return -1;
    const double w = 2 * M_PI * hz / 48000, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = first; i < last; ++i) {
        // The recurrence acts as a resonator tuned to the one frequency; its last two values are
        // enough to work out the tone's strength, so no full spectrum is needed.
        const double s0 = samples[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    // Rounding can push a power near zero slightly below it, hence the clamp before the root.
    // Scaling by 2 / n makes a pure sine of amplitude A read as A, whatever the length of the
    // range.
    return 2 * std::sqrt(std::max(power, 0.0)) / double(last - first);
}

// The music (440 Hz) plays from 0.5 to 1.5 s over the voice (300 Hz); ducked,
// it is pressed down under the voice while it plays, and absent around it.
TEST_F(ExportRender, DuckedMusicIsPressedUnderTheVoiceWhereItPlays) {
    const auto video = folder / "call.mp4";
    testsupport::make_recording(video, 2, 160, 120, 25, 1);
    testsupport::make_clip(folder / "call.video-music-1.wav", 3);
    std::map<bool, double> music_level;
    // The two exports differ in the duck flag alone, so a difference in the music's level comes
    // from the ducking.
    for (const bool duck : {false, true}) {
        auto job = testsupport::plain_job("k", "mp4", 25, 160, 120, 2000);
        job["music"] = json::array({{{"file", "call.video-music-1.wav"},
                                     {"at_ms", 500},
                                     {"len_ms", 1000},
                                     {"volume", 100},
                                     {"duck", duck}}});
        const auto done = run(video, job);
        ASSERT_EQ(done["state"], "done") << done.dump();
        const auto samples = mono_samples(done["path"].get<std::string>());
        fs::remove(done["path"].get<std::string>());
        // The range starts 0.3 s into the music, when the ducking has had time to act, and ends
        // 0.1 s before the music does. Its 0.6 s hold 264 whole periods of 440 Hz and 180 of 300
        // Hz, so the voice does not leak into the music's reading.
        music_level[duck] = tone_level(samples, 440, 0.8, 1.4);
        EXPECT_GT(tone_level(samples, 300, 0.8, 1.4), 0.02) << "the voice plays on";
        EXPECT_LT(tone_level(samples, 440, 0.05, 0.45), 0.005) << "no music before its block";
        EXPECT_LT(tone_level(samples, 440, 1.6, 1.9), 0.005) << "no music after its block";
    }
    // Checked first, because a mix without any music would satisfy the comparison below. Ducked,
    // the music must lose more than half its amplitude, about 6 dB.
    EXPECT_GT(music_level[false], 0.02);
    EXPECT_LT(music_level[true], 0.5 * music_level[false]);
}

bool bluish(std::array<int, 3> c) { return c[2] > 180 && c[0] < 90 && c[1] < 90; }

TEST_F(ExportRender, CameraBubbleComesFromTheCameraFile) {
    const auto video = folder / "call.mp4";
    testsupport::make_recording(video, 2, 320, 240, 25, 1);
    auto job = testsupport::plain_job("k", "mp4", 25, 320, 240, 2000);
    // The bubble fills the top-left 64×48 of a 320×240 stage. On pixel's 400×300 grid that is
    // 80×60, so 40,30 is its centre and 200,150, the centre of the stage, is well outside.
    job["webcam"] = {{"x", 0},
                     {"y", 0},
                     {"w", 64},
                     {"h", 48},
                     {"crop", json::array({0, 0, 160, 120})},
                     {"mask_png", testsupport::png_data_url(64, 48, true, "white")}};
    // Without the camera file the export goes on without the bubble.
    const auto bare = run(video, job);
    ASSERT_EQ(bare["state"], "done") << bare.dump();
    // Also shows that the recording itself is not blue at this point, without which the check with
    // the camera file would prove nothing.
    EXPECT_FALSE(bluish(pixel(bare["path"].get<std::string>(), 10, 40, 30)));
    fs::remove(bare["path"].get<std::string>());

    const auto [camera, side] = record_files::camera_paths(video);
    // From here on the same job finds a camera file: the clip and its info are written where
    // record_files looks for them. The clip lasts 3 s, longer than the 2 s export, and its info
    // states the same 160×120 that the crop asks for.
    fs::create_directories(camera.parent_path());
    testsupport::make_media({"-f", "lavfi", "-i", "color=c=blue:s=160x120:r=25:d=3", "-c:v", "libx264", "-pix_fmt",
                             "yuv420p", camera.string()});
    ASSERT_TRUE(record_files::write_camera_info(side, {160, 120, 0, ""}));
    const auto done = run(video, job);
    ASSERT_EQ(done["state"], "done") << done.dump();
    const fs::path file = done["path"].get<std::string>();
    EXPECT_TRUE(bluish(pixel(file, 10, 40, 30)));
    EXPECT_FALSE(bluish(pixel(file, 10, 200, 150))) << "only inside the bubble";

    // A crop beyond the camera frame drops the camera with a warning.
    fs::remove(file);
    // From x = 100 a crop 160 wide would reach 260, beyond the 160 of the camera frame.
    job["webcam"]["crop"] = json::array({100, 0, 160, 120});
    const auto outside = run(video, job);
    ASSERT_EQ(outside["state"], "done") << outside.dump();
    EXPECT_FALSE(bluish(pixel(outside["path"].get<std::string>(), 10, 40, 30)));
    // The count of one also shows that the two exports before this gave no such warning.
    EXPECT_EQ(testsupport::log_entries_starting(
                      "WARN выгрузка: кусок кадра камеры Rect { x: 100, y: 0, w: 160, h: 120 } за кадром 160×120")
                      .size(),
              1u);
}

TEST_F(ExportRender, GifAndWebpCarryEveryFrameAtTheStageSize) {
    const auto video = folder / "clip.mp4";
    testsupport::make_recording(video, 2, 320, 240, 30, 1);
    for (const std::string format : {"gif", "webp"}) {
        auto job = testsupport::plain_job("k", format, 10, 160, 120, 1000);
        // The crop jumps to the middle quarter of the source at frame 5, half way through the ten
        // frames, so both formats have to carry a change of picture.
        job["camera"] = json::array({json::array({0, 0, 0, 320, 240}), json::array({5, 80, 60, 160, 120})});
        const auto done = run(video, job);
        ASSERT_EQ(done["state"], "done") << done.dump();
        const fs::path file = done["path"].get<std::string>();
        EXPECT_EQ(file.extension(), "." + format);
        if (format == "webp") {
            EXPECT_EQ(webp_canvas(file), std::make_pair(160, 120));
            // An ANMF chunk holds one frame of an animation, so finding it tells the file from a
            // still WebP.
            EXPECT_NE(testsupport::read_text(file).find("ANMF"), std::string::npos) << "animated";
            continue;
        }
        const auto p = probe(file);
        // The recording has sound, but the GIF must have the picture stream alone.
        ASSERT_EQ(p["streams"].size(), 1u);
        EXPECT_EQ(p["streams"][0]["codec_name"], "gif");
        EXPECT_EQ(p["streams"][0]["width"], 160);
        EXPECT_EQ(p["streams"][0]["height"], 120);
        EXPECT_EQ(p["streams"][0]["nb_read_frames"], "10");
    }
}

TEST_F(ExportRender, SpritesStandWhereTheirKeysPutThem) {
    const auto video = folder / "blue.mp4";
    testsupport::make_media({"-f", "lavfi", "-i", "color=c=blue:s=320x240:r=30:d=2", "-f", "lavfi", "-i",
                             "sine=sample_rate=48000:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                             "aac", "-shortest", "-f", "mp4", "file:" + video.string()});
    auto job = testsupport::plain_job("k", "mp4", 30, 400, 300, 2000);
    // The 320×240 video sits in the middle of a 400×300 stage and leaves a green border, 40 pixels
    // at the sides and 30 above and below.
    job["content"] = {{"x", 40}, {"y", 30}, {"w", 320}, {"h", 240}};
    job["camera"] = json::array({json::array({0, 0, 0, 320, 240})});
    job["backdrop_png"] = testsupport::png_data_url(400, 300, false, "green");
    // A key holds until the next one, without gliding between them. The 32-pixel cursor at 20,20
    // has its centre at 36,36 and after frame 30, at 300,200, its centre is at 316,216. Frames 5
    // and 40 lie on either side of that jump.
    job["cursor"] = {{"png", testsupport::png_data_url(32, 32, true, "red")},
                     {"track", json::array({json::array({0, 20, 20, 32, 1}), json::array({30, 300, 200, 32, 1})})}};
    job["chrome"] = {{"png", testsupport::png_data_url(400, 10, true, "white")}, {"x", 0}, {"y", 0}};
    job["blur"] = json::array({json::array({0, 60, 0, 0, 64, 64, 1, 8})});
    // The spot runs from frame 10 to 20, clear of both frames that are read. It and the blur take
    // part so that all the layers are rendered together.
    job["spot"] = {{"runs", json::array({json::array({10, 20, 100, 100, 40, 40, 50, -1})})}};
    const auto done = run(video, job);
    ASSERT_EQ(done["state"], "done") << done.dump();
    const fs::path file = done["path"].get<std::string>();
    EXPECT_TRUE(reddish(pixel(file, 5, 36, 36)));
    EXPECT_FALSE(reddish(pixel(file, 5, 316, 216)));
    EXPECT_TRUE(reddish(pixel(file, 40, 316, 216)));
    EXPECT_FALSE(reddish(pixel(file, 40, 36, 36)));
    // Row 4 is within the chrome strip, which is 10 pixels high, and above the video, which starts
    // at 30.
    const auto chrome = pixel(file, 40, 200, 4);
    EXPECT_GT(chrome[1], 200) << "the white chrome lies over the backdrop";
}

// A zoom into the red top-left quarter of a half red, half blue picture,
// ramped over 24 frames in and out as the editor does: one ffmpeg run, and
// the picture zoomed exactly while the rows say.
TEST_F(ExportRender, RampedZoomsRenderInOnePartAndZoomWhereTheRowsSay) {
    const auto video = folder / "halves.mp4";
    testsupport::make_media({"-f",        "lavfi",
                             "-i",        "color=c=red:s=320x240:r=30:d=4",
                             "-f",        "lavfi",
                             "-i",        "sine=sample_rate=48000:duration=4",
                             "-vf",       "drawbox=x=160:y=0:w=160:h=240:color=blue:t=fill",
                             "-c:v",      "libx264",
                             "-pix_fmt",  "yuv420p",
                             "-c:a",      "aac",
                             "-shortest", "-f",
                             "mp4",       "file:" + video.string()});
    auto job = testsupport::plain_job("k", "mp4", 30, 320, 240, 4000);
    json camera = json::array({json::array({0, 0, 0, 320, 240})});
    // Crops are even, as the editor sends them.
    const auto crop = [](int frame, int step) {
        // Dividing first and doubling afterwards keeps the sizes even: step 1 gives 314×236 and
        // step 24 gives 160×120, exactly the red quarter.
        return json::array({frame, 0, 0, 320 - 2 * (80 * step / 24), 240 - 2 * (60 * step / 24)});
    };
    for (int k = 1; k <= 24; ++k) camera.push_back(crop(10 + k, k));
    // The zoom grows over frames 11 to 34, holds, and shrinks over 71 to 94, where step 0 restores
    // the full picture.
    for (int k = 1; k <= 24; ++k) camera.push_back(crop(70 + k, 24 - k));
    job["camera"] = camera;
    const auto done = run(video, job);
    ASSERT_EQ(done["state"], "done") << done.dump();
    // The 49 camera rows must not cut the export, and its 120 frames are far below the limit of 60
    // s a part.
    EXPECT_EQ(testsupport::log_entries_starting("INFO выгрузка: 1 кусков").size(), 1u);
    const fs::path file = done["path"].get<std::string>();
    const auto p = probe(file);
    EXPECT_NEAR(std::stod(p["format"]["duration"].get<std::string>()), 4.0, 1.0 / 30 + 0.03);
    for (const auto& s : p["streams"])
        if (s["codec_type"] == "video") {
            EXPECT_EQ(s["nb_read_frames"], "120");
        }
    struct Look {
        int frame;
        bool zoomed;
    };
    // The frames are taken before the zoom, two frames after it is complete, during the hold, and
    // after it has ended.
    for (const auto& [frame, zoomed] : {Look{5, false}, Look{36, true}, Look{60, true}, Look{100, false}}) {
        SCOPED_TRACE(frame);
        // On the 400-wide grid x = 360 is nine tenths across. Unzoomed that is column 288 of the
        // source, in the blue half; zoomed it is column 144, left of the border at 160 and so red.
        // The point 20,20 is red either way.
        const auto right = pixel(file, frame, 360, 150);
        EXPECT_EQ(reddish(right), zoomed);
        EXPECT_EQ(bluish(right), !zoomed);
        EXPECT_TRUE(reddish(pixel(file, frame, 20, 20)));
    }
}

// Parts of two frames at 60 fps, each a duration the container can only keep
// in whole milliseconds: joined, the picture ends with the sound.
TEST_F(ExportRender, ManyPartsKeepPictureAndSoundWithinOneFrame) {
    const auto video = folder / "call.mp4";
    testsupport::make_recording(video, 2, 160, 120, 60, 1);
    auto job = testsupport::plain_job("k", "mp4", 60, 160, 120, 1000);
    json runs = json::array();
    // The webcam runs cut the parts without the test adding a webcam. They touch, so the 60 frames
    // give 29 inner cuts and 30 parts, the number expected in the log.
    for (int f = 0; f < 60; f += 2) runs.push_back(json::array({f, f + 2, -1}));
    job["webcam_runs"] = runs;
    const auto done = run(video, job);
    ASSERT_EQ(done["state"], "done") << done.dump();
    EXPECT_EQ(testsupport::log_entries_starting("INFO выгрузка: 30 кусков").size(), 1u);
    const auto p = probe(done["path"].get<std::string>());
    std::map<std::string, double> length;
    for (const auto& s : p["streams"]) {
        // Each stream is asked for its own duration, because the duration of the whole file would
        // hide one stream ending before the other.
        const auto r = testsupport::run_process({"/usr/bin/ffprobe", "-v", "error", "-select_streams",
                                                 s["codec_type"] == "video" ? "v" : "a", "-show_entries",
                                                 "stream=duration", "-of", "csv=p=0", done["path"].get<std::string>()});
        length[s["codec_type"].get<std::string>()] = std::stod(r.out);
        if (s["codec_type"] == "video") {
            EXPECT_EQ(s["nb_read_frames"], "60");
        }
    }
    ASSERT_EQ(length.size(), 2u);
    // The streams are compared with each other and the picture with the intended second, so an
    // error shared by both would not pass. One frame at 60 fps is about 16.7 ms.
    EXPECT_NEAR(length["video"], length["audio"], 1.0 / 60);
    EXPECT_NEAR(length["video"], 1.0, 1.0 / 60);
}

// The animated WebP encoder tells no output time until it ends; the bar
// still moves through its pass. The pass lasts a few of ffmpeg's
// half-second reports on a fast machine too: one shorter than a report
// gives none but the last.
TEST_F(ExportRender, WebpProgressMovesThroughItsFinalPass) {
    const auto video = folder / "clip.mp4";
    testsupport::make_recording(video, 12, 320, 240, 30, 1);
    // Created before the export starts, as the progress to be examined is sent while run is still
    // waiting.
    testsupport::EventRecorder events;
    const auto done = run(video, testsupport::plain_job("k", "webp", 30, 320, 240, 12000));
    ASSERT_EQ(done["state"], "done") << done.dump();
    std::vector<double> within;
    for (const auto& e : events.payloads("video:export"))
        if (e["state"] == "running" && e["pct"].is_number() && e["pct"] > 0.46 && e["pct"] < 0.99)
            within.push_back(e["pct"]);
    EXPECT_FALSE(within.empty()) << "no progress between the parts' 45 % and the end";
}

}  // namespace
