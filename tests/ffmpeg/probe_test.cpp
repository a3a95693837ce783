/*
 * Checks how ffprobe's answer becomes a media record, first with files made on the spot, then with
 * hand-written JSON given straight to the parsers. probe_streams and parse_probe insist on a
 * picture, while probe_media and parse_media also take sound alone and then report a width of 0. A
 * refusal is worded by what ffprobe printed as errors: with some text there the user gets one
 * general message, with none the message names what was lacking. The last tests cover how the
 * tools are found and how a path is written for them; they change PATH, the executable path and
 * the current folder, which belong to the whole program.
 */
#include "ffmpeg/probe.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ffmpeg/locate.h"
#include "platform/process.h"
#include "support/log_lines.h"
#include "support/media.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::TempEnvTest;

class Probing : public TempEnvTest {
protected:
    // Only builds the path. A name that no test has made, such as absent.mp4, therefore serves as
    // a missing file.
    fs::path media(const std::string& name) const { return env.root() / "media" / name; }
};

TEST_F(Probing, VideoWithSound) {
    const fs::path clip = media("clip one.mp4");
    testsupport::make_clip(clip, 2.0);
    const auto p = ffmpeg::probe_streams(clip);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->width, 160u);
    EXPECT_EQ(p->height, 120u);
    EXPECT_EQ(p->unscaled_width, 160u);
    // Encoded lengths come in whole frames, so the result may stray a little from the 2000 ms
    // asked for.
    EXPECT_NEAR(double(p->duration_ms), 2000.0, 60.0);
    ASSERT_TRUE(p->stream_duration_ms);
    EXPECT_EQ(p->audio_channels, std::vector<std::uint32_t>{1});
    EXPECT_EQ(p->size_bytes, fs::file_size(clip));
    // probe_duration answers in seconds, while the record keeps milliseconds: 2.0 here against
    // 2000 above.
    EXPECT_NEAR(*ffmpeg::probe_duration(clip), 2.0, 0.06);
}

TEST_F(Probing, RotationAndAspectFromRealFiles) {
    const fs::path plain = media("plain.mp4");
    testsupport::make_media({"-f", "lavfi", "-i", "testsrc=size=320x240:duration=0.2", "-c:v", "libx264", "-preset",
                             "ultrafast", "file:" + plain.string()});
    const fs::path turned = media("turned.mp4");
    // Copying the stream leaves the coded pictures at 320x240 and adds only a note of the quarter
    // turn. The probe has to swap the sides itself, which gives 240x320.
    testsupport::make_media(
            {"-i", "file:" + plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", "file:" + turned.string()});
    const auto t = ffmpeg::probe_streams(turned);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->width, 240u);
    EXPECT_EQ(t->height, 320u);

    const fs::path anamorphic = media("-wide.mkv");
    testsupport::make_media({"-f", "lavfi", "-i", "testsrc=size=1440x1080:duration=0.1", "-vf", "setsar=4/3", "-c:v",
                             "libx264", "-preset", "ultrafast", "file:" + anamorphic.string()});
    const auto a = ffmpeg::probe_streams(anamorphic);
    ASSERT_TRUE(a) << a.error();
    // The pixels are wider than high, so the shown width is 1440 * 4 / 3 = 1920. The height stays,
    // and unscaled_width keeps the 1440 before stretching.
    EXPECT_EQ(a->width, 1920u);
    EXPECT_EQ(a->unscaled_width, 1440u);
    EXPECT_EQ(a->height, 1080u);
    EXPECT_TRUE(a->audio_channels.empty());
}

TEST_F(Probing, AudioOnlyHasADurationButNoPicture) {
    const fs::path clip = media("http:voice.m4a");
    testsupport::make_clip(clip, 1.5);
    const auto p = ffmpeg::probe_streams(clip);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "ffprobe не понял ролик: в файле нет видеодорожки");
    // As a record it is sound alone: no picture, its length and its sound.
    const auto sound = ffmpeg::probe_media(clip);
    ASSERT_TRUE(sound) << sound.error();
    EXPECT_EQ(sound->width, 0u);
    EXPECT_EQ(sound->height, 0u);
    EXPECT_NEAR(double(sound->duration_ms), 1500.0, 60.0);
    EXPECT_EQ(sound->audio_channels, std::vector<std::uint32_t>{1});
    // A song's cover is no picture.
    const fs::path song = media("песня.mp3");
    // The song gets a single MJPEG frame marked attached_pic. ffprobe lists such a cover as a
    // video stream, so the codec type alone cannot tell it from a real picture; the disposition
    // has to be read too.
    testsupport::make_media({"-f",
                             "lavfi",
                             "-i",
                             "sine=duration=1",
                             "-f",
                             "lavfi",
                             "-i",
                             "color=c=red:s=64x64:d=0.04",
                             "-map",
                             "0:a",
                             "-map",
                             "1:v",
                             "-c:v",
                             "mjpeg",
                             "-frames:v",
                             "1",
                             "-disposition:v",
                             "attached_pic",
                             "-id3v2_version",
                             "3",
                             "file:" + song.string()});
    const auto covered = ffmpeg::probe_media(song);
    ASSERT_TRUE(covered) << covered.error();
    EXPECT_EQ(covered->width, 0u);
    EXPECT_NEAR(double(covered->duration_ms), 1000.0, 80.0);
    EXPECT_NEAR(*ffmpeg::probe_duration(clip), 1.5, 0.06);
    // For the same missing file probe_duration only gives no value, while probe_streams gives the
    // general message and leaves ffprobe's own reason in the log.
    EXPECT_FALSE(ffmpeg::probe_duration(media("absent.mp4")));
    const auto missing = ffmpeg::probe_streams(media("absent.mp4"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ffmpeg::kProbeRefused);
    EXPECT_NE(testsupport::log_text().find("No such file or directory"), std::string::npos) << testsupport::log_text();
}

TEST(ProbeParse, StreamAndContainerFields) {
    struct Case {
        const char* what;
        json doc;
        // Sizes as shown, after any turn: 1920x1080 turned by -90 or 270 is expected as 1080x1920,
        // and the unscaled width becomes 1080 with it. A turn of 88 degrees swaps nothing.
        std::uint32_t width, height, unscaled;
        // The container's duration comes first, whether given as text or as a number. With "N/A"
        // or "0" there, the video stream's own is used: "4.0006" is 4000.6 ms and rounds to 4001.
        std::uint64_t duration_ms;
        // One entry for each sound stream, in order. A stream that does not give its channels
        // counts as 2, so 2, 6 and missing become {2, 6, 2}.
        std::vector<std::uint32_t> channels;
    };
    const json v1080 = {{"codec_type", "video"}, {"width", 1920}, {"height", 1080}};
    // base is a copy, so v1080 stays as it is for the next row. update replaces or adds keys at
    // the top level only.
    auto with = [](json base, json extra) {
        base.update(extra);
        return base;
    };
    // In nlohmann's braces a list whose items are all pairs starting with a string becomes an
    // object, and any other list an array. The extra braces around a lone stream keep "streams" an
    // array, so a dropped pair changes the document's shape without a compile error.
    const std::vector<Case> cases = {
            {"phone video turned by side data",
             {{"streams", {with(v1080, {{"side_data_list", {{{"displaymatrix", "x"}}, {{"rotation", -90}}}}})}},
              {"format", {{"duration", "3.5"}}}},
             1080,
             1920,
             1080,
             3500,
             {}},
            {"turned by the rotate tag",
             {{"streams", {with(v1080, {{"tags", {{"rotate", " 270 "}}}})}}, {"format", {{"duration", 1}}}},
             1080,
             1920,
             1080,
             1000,
             {}},
            {"88 degrees is not a quarter turn",
             {{"streams", {with(v1080, {{"side_data_list", {{{"rotation", 88}}}}})}}, {"format", {{"duration", 1}}}},
             1920,
             1080,
             1920,
             1000,
             {}},
            {"aspect 4:3",
             {{"streams",
               {{{"codec_type", "video"}, {"width", 1440}, {"height", 1080}, {"sample_aspect_ratio", "4:3"}}}},
              {"format", {{"duration", "2"}}}},
             1920,
             1080,
             1440,
             2000,
             {}},
            {"aspect 1:1 and 0:1 change nothing",
             {{"streams",
               {{{"codec_type", "video"}, {"width", 1440}, {"height", 1080}, {"sample_aspect_ratio", "0:1"}}}},
              {"format", {{"duration", "2"}}}},
             1440,
             1080,
             1440,
             2000,
             {}},
            {"container N/A, stream 12.5 s",
             {{"streams", {with(v1080, {{"duration", "12.5"}})}}, {"format", {{"duration", "N/A"}}}},
             1920,
             1080,
             1920,
             12500,
             {}},
            {"zero container duration counts as missing",
             {{"streams", {with(v1080, {{"duration", "4.0006"}})}}, {"format", {{"duration", "0"}}}},
             1920,
             1080,
             1920,
             4001,
             {}},
            {"channels 2, 6 and missing",
             {{"streams",
               {v1080,
                {{"codec_type", "audio"}, {"channels", 2}},
                {{"codec_type", "audio"}, {"channels", 6}},
                {{"codec_type", "audio"}}}},
              {"format", {{"duration", "1"}}}},
             1920,
             1080,
             1920,
             1000,
             {2, 6, 2}},
    };
    for (const auto& c : cases) {
        // There is no file behind these documents: the 7 is handed in as the file size and must
        // come back unchanged in the record.
        const auto p = ffmpeg::parse_probe(c.doc.dump(), "", 7);
        ASSERT_TRUE(p) << c.what << ": " << p.error();
        EXPECT_EQ(p->width, c.width) << c.what;
        EXPECT_EQ(p->height, c.height) << c.what;
        EXPECT_EQ(p->unscaled_width, c.unscaled) << c.what;
        EXPECT_EQ(p->duration_ms, c.duration_ms) << c.what;
        EXPECT_EQ(p->audio_channels, c.channels) << c.what;
        EXPECT_EQ(p->size_bytes, 7u);
    }
}

// ffprobe's English reaches the log alone; the user reads what failed.
TEST_F(Probing, RefusalsLogTheErrorOutputAndSayWhatFailed) {
    // Longer than the 300 characters the log entry keeps, so the cut is tested as well.
    const std::string err(400, 'e');
    const json v = {{"codec_type", "video"}, {"width", 1920}, {"height", 1080}};
    // These fail for different reasons: not JSON, no video stream, a width of 1, a negative width,
    // a negative duration. All give the same message, because the error output is not empty.
    const char* bad[] = {
            "not json", R"({"streams":[{"codec_type":"audio"}],"format":{"duration":"1"}})",
            R"({"streams":[{"codec_type":"video","width":1,"height":1080}],"format":{"duration":"1"}})",
            R"({"streams":[{"codec_type":"video","width":-2,"height":1080}],"format":{"duration":"1"}})",
            R"({"streams":[{"codec_type":"video","width":1920,"height":1080}],"format":{"duration":"-3"}})"};
    for (const char* doc : bad) {
        const auto p = ffmpeg::parse_probe(doc, err, 0);
        ASSERT_FALSE(p) << doc;
        EXPECT_EQ(p.error(), ffmpeg::kProbeRefused) << doc;
    }
    // The whole list is compared, so an entry that is missing, doubled or left from elsewhere
    // fails the test: one refusal logs once.
    EXPECT_EQ(testsupport::log_entries_starting("WARN ffprobe не понял ролик: "),
              std::vector<std::string>(std::size(bad), "WARN ffprobe не понял ролик: " + std::string(300, 'e')));
}

// A file ffprobe reads without a complaint may still lack what a record
// needs: the message then says what.
TEST(ProbeParse, ASilentRefusalSaysWhatTheAnswerLacked) {
    struct Case {
        const char* doc;
        bool picture;  // parse_probe, else parse_media
        const char* lacking;
    };
    // A width of 1 counts as no frame size, and a cover alone as neither video nor sound. A
    // missing format and an empty one both end in the message about the duration.
    const Case cases[] = {
            {"", true, "ответ не прочитан"},
            {R"({"format":{"duration":"1"}})", true, "в ответе нет дорожек"},
            {R"({"streams":[{"codec_type":"audio"}],"format":{"duration":"1"}})", true, "в файле нет видеодорожки"},
            {R"({"streams":[{"codec_type":"video","width":1,"height":1080}],"format":{"duration":"1"}})", false,
             "у видеодорожки нет размера кадра"},
            {R"({"streams":[{"codec_type":"video","width":640,"height":360}]})", true, "длительность не указана"},
            {R"({"streams":[{"codec_type":"audio"}],"format":{}})", false, "длительность не указана"},
            {R"({"streams":[{"codec_type":"data"}],"format":{"duration":"1"}})", false,
             "в файле нет ни видео, ни звука"},
            {R"({"streams":[{"codec_type":"video","width":64,"height":64,"disposition":{"attached_pic":1}}],)"
             R"("format":{"duration":"1"}})",
             false, "в файле нет ни видео, ни звука"},
    };
    for (const auto& c : cases) {
        // White space alone must count as silence. If " \n" were taken for error output, these
        // rows would get the general message instead of the specific one.
        const auto p = c.picture ? ffmpeg::parse_probe(c.doc, " \n", 0) : ffmpeg::parse_media(c.doc, "", 0);
        ASSERT_FALSE(p) << c.doc;
        EXPECT_EQ(p.error(), std::string("ffprobe не понял ролик: ") + c.lacking) << c.doc;
    }
    const auto sound = ffmpeg::parse_media(
            R"({"streams":[{"codec_type":"audio","channels":2}],"format":{"duration":"2.5"}})", "", 9);
    ASSERT_TRUE(sound) << sound.error();
    EXPECT_EQ(sound->width, 0u);
    EXPECT_EQ(sound->duration_ms, 2500u);
    EXPECT_EQ(sound->audio_channels, std::vector<std::uint32_t>{2});
}

class Locating : public TempEnvTest {
protected:
    // The override outlives the test that set it, and would go on steering the lookup in later
    // tests if it were not cleared here.
    void TearDown() override { platform::set_executable_path_for_tests(std::nullopt); }
    // A script that only exits with 0 is enough, since what matters is which path is chosen and
    // not what the tool prints.
    fs::path tool(const fs::path& dir, const std::string& name) {
        return testsupport::write_script(dir, name, "exit 0");
    }
};

// ffprobe is taken only from the folder where ffmpeg was found, never by a
// search of its own.
TEST_F(Locating, FfprobeOnlyBesideTheLocatedFfmpeg) {
    const fs::path on_path = env.root() / "pathbin";
    tool(on_path, "ffmpeg");
    tool(on_path, "ffprobe");
    env.set_env("PATH", on_path.string());
    EXPECT_EQ(ffmpeg::ffprobe_path(), on_path / "ffprobe");

    const fs::path app = env.root() / "Apps" / "X";
    platform::set_executable_path_for_tests(app / "velmora");
    // Only ffmpeg is put beside the program. It now wins over the one on PATH, which was the
    // answer a moment ago, so the lookup must not hold on to its first result.
    tool(app / "tools" / "ffmpeg" / "bin", "ffmpeg");
    EXPECT_EQ(*ffmpeg::locate(), app / "tools" / "ffmpeg" / "bin" / "ffmpeg");
    // The ffprobe on PATH still exists, but it lies beside another ffmpeg. Mixing the two could
    // pair tools of different builds.
    EXPECT_FALSE(ffmpeg::ffprobe_path());
    // x.mp4 does not exist either; the missing tool is what gets reported.
    EXPECT_EQ(ffmpeg::probe_streams(on_path / "x.mp4").error(), "ffprobe не найден");
    EXPECT_FALSE(ffmpeg::probe_duration(on_path / "x.mp4"));
}

TEST_F(Locating, FileArgumentIsAbsoluteWithTheFileProtocol) {
    // With the prefix in front, the leading dash cannot be read as an option, nor the later
    // "http:" as a protocol.
    EXPECT_EQ(ffmpeg::file_arg("/v/-i.mp4"), "file:/v/-i.mp4");
    EXPECT_EQ(ffmpeg::file_arg("/v/http://x"), "file:/v/http://x");
    const fs::path before = fs::current_path();
    // A relative name is completed from the current folder, which the whole program shares, so the
    // old one is kept and put back.
    fs::current_path(env.root());
    EXPECT_EQ(ffmpeg::file_arg("-y"), "file:" + (env.root() / "-y").string());
    fs::current_path(before);
}

TEST_F(Locating, EncoderListAndWorkingEncoders) {
    EXPECT_TRUE(ffmpeg::has_encoder("/usr/bin/ffmpeg", "libx264"));
    EXPECT_FALSE(ffmpeg::has_encoder("/usr/bin/ffmpeg", "no_such_encoder_here"));
    // A program that cannot be started counts as one without the encoder, not as an error of its
    // own.
    EXPECT_FALSE(ffmpeg::has_encoder(env.root() / "absent", "libx264"));
    // Being listed does not prove that an encoder runs: a hardware one may lack its device. So
    // this question is asked apart from has_encoder, and with the options to be used.
    EXPECT_TRUE(ffmpeg::encoder_works("/usr/bin/ffmpeg", {"-c:v", "libx264", "-preset", "veryfast"}));
    EXPECT_FALSE(ffmpeg::encoder_works("/usr/bin/ffmpeg", {"-c:v", "no_such_encoder_here"}));
}

}  // namespace
