#include "video_stream/stream_open.h"
#include "video_stream/played_file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ffmpeg/probe.h"
#include "support/log_lines.h"
#include "support/media.h"
#include "support/process.h"
#include "support/speech.h"
#include "support/temp_env.h"
#include "video_stream/hls_encoder.h"
#include "video_stream/hls_serve.h"
#include "video_stream/preview_copy.h"
#include "video_stream/stream_registry.h"

namespace {

namespace fs = std::filesystem;
using testsupport::write_text;

// The arguments of a running process, joined by spaces.
std::string command_line(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// When each stream of a segment starts, by its kind ("video", "audio").
std::map<std::string, std::string> stream_starts(const fs::path& segment, const std::string& body) {
    write_text(segment, body);
    const auto probed = testsupport::run_process({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                                  "stream=codec_type,start_time", "-of", "json", segment.string()});
    std::map<std::string, std::string> starts;
    for (const auto& stream :
         nlohmann::json::parse(probed.out, nullptr, false).value("streams", nlohmann::json::array()))
        starts[stream.value("codec_type", "")] = stream.value("start_time", "");
    return starts;
}

class StreamOpen : public testsupport::TempEnvTest {
protected:
    fs::path media(const std::string& name) { return fs::canonical(env.root()) / name; }
    static video_stream::OpenedStream stream_of(const std::string& file) {
        auto opened = video_stream::open_stream(file);
        EXPECT_TRUE(opened.ok()) << (opened ? "" : opened.error());
        const auto* stream = opened ? std::get_if<video_stream::OpenedStream>(&*opened) : nullptr;
        return stream ? *stream : video_stream::OpenedStream{};
    }
    static host::VideoResponse get(const std::string& sid, const std::string& file) {
        return video_stream::scheme_handler({"/" + sid + "/" + file, {}, "main"});
    }
};

TEST_F(StreamOpen, RefusesWhatIsNoAbsoluteMediaFile) {
    const auto clip = media("clip.mp4");
    write_text(clip, "not read");
    fs::create_directories(media("folder.mp4"));
    write_text(media("notes.txt"), "text");
    const std::string cases[] = {"clip.mp4",          "concat:" + clip.string() + "|" + clip.string(),
                                 media("folder.mp4"), media("notes.txt"),
                                 media("gone.mp4"),   ""};
    for (const auto& file : cases) {
        const auto opened = video_stream::open_stream(file);
        ASSERT_FALSE(opened.ok()) << file;
        EXPECT_EQ(opened.error(), preview::kNoMedia) << file;
    }
    // ffprobe cannot read it: no stream folder is left behind.
    const auto opened = video_stream::open_stream(clip.string());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "ролик не читается");
    EXPECT_FALSE(fs::exists(preview::cache_dir()) && !fs::is_empty(preview::cache_dir()));
}

TEST_F(StreamOpen, AFinishedCopyWinsAndTheSameFileKeepsItsId) {
    const auto clip = media("clip.mp4");
    testsupport::make_clip(clip, 3.0);
    const auto first = stream_of(clip.string());
    EXPECT_EQ(first.sid.size(), 16u);
    EXPECT_EQ(first.ms, 3000u);
    // Through a path with a "." step and a link the same file is the same stream.
    fs::create_directory_symlink(env.root(), media("link"));
    EXPECT_EQ(stream_of((media("link") / "." / "clip.mp4").string()).sid, first.sid);
    const auto stream = video_stream::find_stream(first.sid);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->source, clip);
    EXPECT_EQ(stream->segments, 2u);
    EXPECT_TRUE(stream->dir.filename().string().ends_with("-" + first.sid + ".720p.hls"));
    EXPECT_TRUE(fs::is_regular_file(stream->dir / "index.m3u8"));

    const auto key = preview::cache_key(clip.string());
    ASSERT_TRUE(key.ok());
    write_text(preview::cache_dir() / (*key + ".mp4"), "copy");
    const auto opened = video_stream::open_stream(clip.string());
    ASSERT_TRUE(opened.ok());
    const auto* copy = std::get_if<video_stream::OpenedCopy>(&*opened);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->copy, preview::cache_dir() / (*key + ".mp4"));
}

// A 16-bit mono WAV at 16 kHz whose header says `hours` of sound: all of it
// silence the file system keeps as a hole, so it costs no disk.
void write_long_wav(const fs::path& path, int hours) {
    testsupport::write_wav(path, {});
    const std::uint32_t data = static_cast<std::uint32_t>(hours) * 3600u * 16000u * 2u;
    std::fstream wav(path, std::ios::in | std::ios::out | std::ios::binary);
    const auto put_u32 = [&wav](std::streamoff at, std::uint32_t v) {
        const char bytes[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
        wav.seekp(at);
        wav.write(bytes, 4);
    };
    put_u32(4, 36 + data);
    put_u32(40, data);
    wav.close();
    fs::resize_file(path, 44 + std::uintmax_t{data});
}

// Sound alone has no frames to open and no copy to make: the file itself is
// its sound, answered at once however long it is. A video's sound track MP4
// takes as it is becomes a file of its own; one it does not (PCM) is not
// encoded anew, the video itself is its sound.
TEST_F(StreamOpen, SoundAloneIsItsOwnSoundAndNoCopyIsEncoded) {
    struct Case {
        std::string name;
        std::vector<std::string> codec;
    };
    const Case sounds[] = {{"Диктовка.wav", {"-c:a", "pcm_s16le"}},
                           {"Интервью.mp3", {"-c:a", "libmp3lame"}},
                           {"Лекция.m4a", {"-c:a", "aac"}},
                           {"Заметка.opus", {"-c:a", "libopus"}},
                           {"Песня.flac", {"-c:a", "flac"}}};
    for (const auto& c : sounds) {
        const auto file = media(c.name);
        std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"};
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        args.push_back(file.string());
        testsupport::make_media(args);
        const auto opened = video_stream::open_frames(file.string());
        ASSERT_TRUE(opened.ok()) << c.name << ": " << opened.error();
        EXPECT_TRUE(opened->sid.empty()) << c.name;
        EXPECT_EQ(opened->sound, file) << c.name;
        EXPECT_EQ(opened->width, 0u) << c.name;
        EXPECT_NEAR(double(opened->ms), 2000.0, 80.0) << c.name;
        const auto sound = video_stream::frames_sound(file.string());
        ASSERT_TRUE(sound.ok()) << c.name << ": " << sound.error();
        EXPECT_EQ(*sound, file) << c.name;
    }

    const auto long_wav = media("Шесть часов.wav");
    write_long_wav(long_wav, 6);
    const auto started = std::chrono::steady_clock::now();
    const auto opened = video_stream::open_frames(long_wav.string());
    const auto sound = video_stream::frames_sound(long_wav.string());
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->ms, 6u * 3600u * 1000u);
    ASSERT_TRUE(sound.ok()) << sound.error();
    EXPECT_EQ(*sound, long_wav);
    EXPECT_LT(took, std::chrono::seconds(10));

    const auto pcm_video = media("Экран.mkv");
    testsupport::make_media({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                             "sine=duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le",
                             pcm_video.string()});
    const auto pcm_sound = video_stream::frames_sound(pcm_video.string());
    ASSERT_TRUE(pcm_sound.ok()) << pcm_sound.error();
    EXPECT_EQ(*pcm_sound, pcm_video);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(preview::cache_dir(), ec))
        EXPECT_EQ(entry.path().string().find(".sound."), std::string::npos) << entry.path();

    // Neither picture nor sound: refused with what was missing.
    const auto silent = media("silent.mp4");
    testsupport::make_clip(silent, 1.0);
    const auto mute = video_stream::frames_sound(silent.string());
    ASSERT_FALSE(mute.ok());
    EXPECT_EQ(mute.error(), "в файле нет звука");
    const auto broken = media("Сломан.wav");
    write_text(broken, "RIFF not at all");
    const auto unread = video_stream::open_frames(broken.string());
    ASSERT_FALSE(unread.ok());
    // What ffprobe said, in its English, stays in the log; the player's words name no tool.
    EXPECT_EQ(unread.error(), video_stream::kPlayedNotMedia);
    EXPECT_EQ(testsupport::log_entries_starting("WARN ffprobe не понял ролик: ").size(), 1u) << testsupport::log_text();
}

// A ten-minute video: the encoder cannot reach segment 100 before the seek.
TEST_F(StreamOpen, SegmentsComeFromOneFfmpegThatRestartsOnFarSeeks) {
    const auto clip = media("long clip.mp4");
    testsupport::make_media({"-f", "lavfi", "-i", "color=c=navy:s=160x120:r=5:d=600", "-f", "lavfi", "-i", "sine=d=600",
                             "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-c:a", "aac", "-shortest",
                             clip.string()});
    const auto opened = stream_of(clip.string());
    ASSERT_EQ(opened.ms, 600000u);

    const auto first = get(opened.sid, "seg0.ts");
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_FALSE(first.body.empty());
    EXPECT_EQ(first.body[0], '\x47');  // an MPEG-TS packet

    const auto far = get(opened.sid, "seg100.ts");
    ASSERT_EQ(far.status, 200) << far.body;
    EXPECT_EQ(far.body[0], '\x47');
    // Sound and picture start together, from the start and after a seek alike.
    using Starts = std::map<std::string, std::string>;
    EXPECT_EQ(stream_starts(env.root() / "seg0.ts", first.body),
              (Starts{{"audio", "11.400000"}, {"video", "11.400000"}}));
    EXPECT_EQ(stream_starts(env.root() / "seg100.ts", far.body),
              (Starts{{"audio", "211.400000"}, {"video", "211.400000"}}));
    auto running = testsupport::children_named("ffmpeg");
    ASSERT_EQ(running.size(), 1u);
    EXPECT_NE(command_line(running[0]).find("-ss 200.000 -i file:" + clip.string()), std::string::npos);
    EXPECT_NE(command_line(running[0]).find("-start_number 100 "), std::string::npos);

    const auto back = get(opened.sid, "seg50.ts");
    ASSERT_EQ(back.status, 200) << back.body;
    running = testsupport::children_named("ffmpeg");
    ASSERT_EQ(running.size(), 1u);
    EXPECT_NE(command_line(running[0]).find("-start_number 50 "), std::string::npos);

    const auto lines = testsupport::log_entries_starting("INFO поток для просмотра: перемотка");
    EXPECT_EQ(lines, (std::vector<std::string>{"INFO поток для просмотра: перемотка на 200 с",
                                               "INFO поток для просмотра: перемотка на 100 с"}));
    // Segments already made are served from the folder by any later request.
    EXPECT_EQ(get(opened.sid, "seg0.ts").body, first.body);
}

TEST_F(StreamOpen, WithoutFfmpegEverySegmentRequestFailsWithTheLocateText) {
    const auto clip = media("clip.mp4");
    testsupport::make_clip(clip, 3.0);
    const auto opened = stream_of(clip.string());
    env.set_env("PATH", (env.root() / "empty").string());
    const auto r = get(opened.sid, "seg1.ts");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "ffmpeg не найден (ни data_dir/bin, ни tools/ffmpeg/bin, ни PATH)");
    EXPECT_EQ(testsupport::log_entries_starting("WARN поток для просмотра: кусок 1 не собрался").size(), 1u);
}

// The editor plays a recording and its camera at once: a request of one
// stream never restarts the other's ffmpeg, and a third stream stops the one
// asked for least recently. The stand-in ffmpeg notes its clip and first
// segment beside the stream folders, then makes the segments from there to
// the end, one every 300 ms.
TEST_F(StreamOpen, EachStreamKeepsItsOwnFfmpegAndAThirdStopsTheLeastRecentlyAsked) {
    std::map<std::string, std::string> sid;
    for (const char* name : {"screen.mp4", "camera.mp4", "other.mp4"}) {
        const auto clip = media(name);
        testsupport::make_clip(clip, 20.0);
        sid[name] = stream_of(clip.string()).sid;
    }
    const auto bin = env.root() / "bin";
    testsupport::write_script(bin, "ffprobe", "exec /usr/bin/ffprobe \"$@\"");
    testsupport::write_script(bin, "ffmpeg",
                              "case \"$*\" in *live.m3u8*) ;; *) exec /usr/bin/ffmpeg \"$@\";; esac\n"
                              "while [ $# -gt 1 ]; do\n"
                              "  [ \"$1\" = -i ] && clip=$(basename \"$2\")\n"
                              "  [ \"$1\" = -start_number ] && n=$2\n"
                              "  shift\n"
                              "done\n"
                              "echo \"$clip $n\" >> ../starts.txt\n"
                              "while [ \"$n\" -lt 10 ]; do\n"
                              "  printf G > part; mv part seg$n.ts; n=$((n + 1)); sleep 0.3\n"
                              "done\n");
    testsupport::put_first_on_path(env, bin);
    const auto ask = [&](const std::string& clip, int n) {
        const auto r = get(sid[clip], "seg" + std::to_string(n) + ".ts");
        EXPECT_EQ(r.status, 200) << clip << " " << n << ": " << r.body;
        EXPECT_EQ(r.body, "G") << clip << " " << n;
    };
    ask("screen.mp4", 0);
    ask("camera.mp4", 0);
    ask("screen.mp4", 2);
    ask("other.mp4", 0);
    ask("screen.mp4", 4);
    ask("camera.mp4", 8);
    EXPECT_EQ(testsupport::read_text(preview::cache_dir() / "starts.txt"),
              "screen.mp4 0\ncamera.mp4 0\nother.mp4 0\ncamera.mp4 8\n");
    // The stopped stream's request numbers went with its ffmpeg: only the two running ones keep theirs.
    EXPECT_EQ(video_stream::streams_with_requests(), video_stream::kMaxEncoders);
}

}  // namespace
