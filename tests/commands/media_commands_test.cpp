/*
 * Runs the media commands through call_command and checks their answers, events, log lines and the
 * files left on disk. MediaCommands covers admission and pictures: allow_asset puts a file into
 * the asset scope, and the frame commands then open, show and hide frames of a file the scope
 * holds. MakePreview covers viewing copies: the command answers null while a background build goes
 * on, so the tests wait for a preview event before they look at files and counters. The scope, the
 * pause slot and the list of pausable processes are shared by the whole process. The tests
 * therefore clear the scope between them and check that a build gives back the slot it took.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compress/foreground_pause.h"
#include "compress/pause_state.h"
#include "jobs/app_state.h"
#include "ffmpeg/locate.h"
#include "ffmpeg/pausable.h"
#include "ffmpeg/probe.h"
#include "lib/state_store.h"
#include "shell/asset_scope.h"
#include "support/command_call.h"
#include "support/event_recorder.h"
#include "support/log_lines.h"
#include "support/media.h"
#include "support/process.h"
#include "support/running_compression.h"
#include "support/temp_env.h"
#include "video_stream/preview_copy.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::call_command;
using testsupport::write_text;

// One sentence covers a missing file, a folder, a link, a wrong type and a file outside the scope,
// so the answer does not tell which it was.
constexpr const char* kNotFound = "видеофайл не найден — возможно, он был перемещён или удалён";

// Beside two files that may be admitted, the folder holds names that end in .mp4 without being
// plain files: a folder, two links and a pipe. An extension check alone would let them through.
class MediaCommands : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::ensure_process_states();
        shell::clear_asset_scope();
        // Canonical, because a path that passes through a linked folder is refused. If the temp
        // root were itself reached by a link, even the good files would fail.
        root = fs::canonical(env.root());
        media = root / "media";
        write_text(media / "clip.mp4", "video");
        // The upper-case extension shows that the type is recognised whatever the letter case.
        write_text(media / "song.MP3", "audio");
        write_text(media / "notes.txt", "text");
        fs::create_directories(media / "folder.mp4");
        fs::create_symlink(media / "clip.mp4", media / "link.mp4");
        fs::create_symlink("/etc/passwd", media / "passwd.mp4");
        fs::create_directory_symlink(media, root / "linked-folder");
        // Opening a pipe that has no writer blocks the reader, so code that opened the file before
        // looking at its kind would hang here instead of refusing it.
        ASSERT_EQ(::mkfifo((media / "pipe.mp4").c_str(), 0600), 0);
    }
    // A 320×180 screen clip of `seconds`, admitted and opened for frames: its stream id.
    std::string open_screen_clip(int seconds) {
        // The Cyrillic name takes a non-ASCII path through admission, probing and decoding.
        const fs::path clip = media / "Экран.mp4";
        // At 30 frames a second a clip of one second has frames 0 to 29. The frame numbers and
        // play times in the tests below are worked out from this rate.
        testsupport::make_media({"-f", "lavfi", "-i",
                                 "testsrc=size=320x180:rate=30:duration=" + std::to_string(seconds), "-pix_fmt",
                                 "yuv420p", clip.string()});
        // Must come before the open, which refuses a file that the scope does not hold.
        EXPECT_TRUE(call_command("allow_asset", json{{"path", clip.string()}}).resolved());
        const auto opened = call_command("video_frames_open", json{{"file", clip.string()}});
        EXPECT_TRUE(opened.resolved()) << opened.error();
        // A failed open gives an empty id and the expectation above does not stop the test, so
        // callers assert that the id is not empty.
        return opened.resolved() ? opened.value().value("sid", "") : "";
    }
    // The scope outlives the fixture, so a path granted here would otherwise still be held when
    // the next test starts.
    void TearDown() override { shell::clear_asset_scope(); }

    fs::path root;
    fs::path media;
};

// Admission goes file by file: two neighbours are granted one after the other, and the third file
// of the same folder stays outside.
TEST_F(MediaCommands, AnExistingMediaFileEntersTheScopeAlone) {
    for (const char* name : {"clip.mp4", "song.MP3"}) {
        const auto out = call_command("allow_asset", json{{"path", (media / name).string()}});
        ASSERT_TRUE(out.resolved()) << name << ": " << out.error();
        EXPECT_EQ(out.value(), json(nullptr));
        // asset_in_scope gives back the path rather than a bare yes, so this also shows that the
        // granted path was not turned into another one.
        EXPECT_EQ(shell::asset_in_scope(media / name), media / name);
    }
    EXPECT_FALSE(shell::asset_in_scope(media / "notes.txt")) << "the folder is not granted";
}

TEST_F(MediaCommands, EverythingElseGetsTheOneSentenceAndGrantsNothing) {
    const std::string m = media.string();
    // The list mixes wrong kinds, links, unusual spellings of a good file, relative paths and a
    // name of a megabyte. The explicit length 23 keeps the zero byte inside the string: 9 bytes of
    // "/clip.mp4", the zero, then 13 bytes of "/../notes.txt". Without the length the string would
    // end at the zero and name the good file.
    const std::string paths[] = {
            m + "/notes.txt",
            m + "/folder.mp4",
            m + "/missing.mp4",
            m + "/pipe.mp4",
            m + "/link.mp4",
            m + "/passwd.mp4",
            root.string() + "/linked-folder/clip.mp4",
            m + "/folder.mp4/../clip.mp4",
            m + "/./clip.mp4",
            m + "//clip.mp4",
            m + "/clip.mp4/",
            "media/clip.mp4",
            "clip.mp4",
            "",
            m + std::string("/clip.mp4\0/../notes.txt", 23),
            m + "/" + std::string(1 << 20, 'x') + ".mp4",
            "/etc/passwd",
    };
    for (const auto& path : paths) {
        const auto out = call_command("allow_asset", json{{"path", path}});
        // The path is cut to 120 bytes so that a failure on the megabyte name does not flood the
        // output.
        EXPECT_EQ(out.error(), kNotFound) << path.substr(0, 120);
    }
    // Several refused spellings lead to this very file, so it must not have been granted under its
    // plain name either.
    EXPECT_FALSE(shell::asset_in_scope(media / "clip.mp4"));
    EXPECT_FALSE(shell::asset_in_scope("/etc/passwd"));
    EXPECT_TRUE(fs::exists(media / "clip.mp4"));
}

// These refusals come from reading the arguments, before any path is looked at, so they name the
// command and the key instead of giving the not-found sentence.
TEST_F(MediaCommands, ArgumentsAreReadAsForEveryCommand) {
    const std::string prefix = "invalid args `path` for command `allow_asset`: ";
    EXPECT_EQ(call_command("allow_asset").error(), prefix + "command allow_asset missing required key path");
    EXPECT_EQ(call_command("allow_asset", json{{"path", nullptr}}).error(),
              prefix + "invalid type: null, expected a string");
    // The array holds a path that would be admitted by itself; it must not be unwrapped, which the
    // last check of the test confirms.
    EXPECT_EQ(call_command("allow_asset", json{{"path", json::array({(media / "clip.mp4").string()})}}).error(),
              prefix + "invalid type: sequence, expected a string");
    EXPECT_EQ(call_command("allow_asset", commands::Body(commands::Bytes{1})).error(),
              prefix + "command allow_asset expected a value for key path but the IPC call used a bytes payload");
    EXPECT_FALSE(shell::asset_in_scope(media / "clip.mp4"));
}

// The preview's frame commands read only a file the scope holds, as its
// sound command does: a path that leads out of it through ".." or a link
// gets the one sentence, nothing is read or copied, and nothing enters the
// scope.
TEST_F(MediaCommands, FrameCommandsReadOnlyWhatTheScopeHolds) {
    const fs::path given = media / "Диктовка.wav";
    const fs::path outside = root / "Чужое" / "Разговор.mp4";
    // Both clips are real media, so the refusals below come from the scope and not from a file
    // that cannot be read.
    testsupport::make_clip(given, 1.0);
    testsupport::make_clip(outside, 1.0);
    fs::create_symlink(outside, media / "link-out.mp4");
    ASSERT_TRUE(call_command("allow_asset", json{{"path", given.string()}}).resolved());
    // The second and third paths start in the folder of the granted file and lead to the outside
    // clip, one through ".." and one through a link. The bare file name is refused although it
    // matches the granted file, because it is relative.
    const std::string refused[] = {
            outside.string(),
            (media / ".." / "Чужое" / "Разговор.mp4").string(),
            (media / "link-out.mp4").string(),
            (media / "missing.wav").string(),
            "Диктовка.wav",
            "",
    };
    for (const char* command : {"video_frames_open", "video_frames_sound"})
        for (const auto& path : refused)
            EXPECT_EQ(call_command(command, json{{"file", path}}).error(), kNotFound) << command << " " << path;
    // Passes when the cache folder was never made and when it is empty. The exists check has to
    // come first, since is_empty throws on a missing path.
    EXPECT_FALSE(fs::exists(preview::cache_dir()) && !fs::is_empty(preview::cache_dir()));
    EXPECT_FALSE(shell::asset_in_scope(outside));

    // The given file, even through a "." step: sound alone, no frames, itself its sound.
    const auto opened = call_command("video_frames_open", json{{"file", (media / "." / "Диктовка.wav").string()}});
    ASSERT_TRUE(opened.resolved()) << opened.error();
    EXPECT_FALSE(opened.value().contains("sid")) << opened.value();
    // The request had a "." step and the answer has none: the page gets the path in the form in
    // which it was admitted.
    EXPECT_EQ(opened.value()["sound"], given.string());
    EXPECT_EQ(opened.value()["has_sound"], true);
    // The length is in milliseconds: the clip was made 1.0 s long, and 80 ms either way is
    // accepted.
    EXPECT_NEAR(opened.value()["ms"].get<double>(), 1000.0, 80.0);
    const auto sound = call_command("video_frames_sound", json{{"file", given.string()}});
    ASSERT_TRUE(sound.resolved()) << sound.error();
    EXPECT_EQ(sound.value(), (json{{"sound", given.string()}}));
}

// A frame under the page: its arguments read as every command's, a stream
// the page never opened or a frame past the end refused, and a window that
// draws none (no GPU-less view here) refuses it with its reason.
TEST_F(MediaCommands, AFrameUnderThePageIsRefusedWithItsReason) {
    const auto sid = open_screen_clip(1);
    ASSERT_FALSE(sid.empty());
    const json box{{"x", 10}, {"y", 20}, {"w", 320}, {"h", 180}};
    // A complete, valid request. Each refused case below changes or drops one field of it, so the
    // error can be put down to that field.
    const json good{{"sid", sid}, {"n", 3}, {"w", 320}, {"h", 180}, {"at", box}, {"clip", box}};
    const auto with = [&](const char* key, json value) {
        auto args = good;
        args[key] = std::move(value);
        return args;
    };
    auto without_at = good;
    without_at.erase("at");
    // Frame 30 is the first one past the end, as the clip has frames 0 to 29. The last two cases
    // are valid and get as far as the missing window. The others answer with their own reason,
    // which shows that arguments, stream and frame number are checked before the window is asked.
    const std::pair<json, std::string> cases[] = {
            {with("w", 1), "invalid args `w` for command `video_frames_show`: size out of range"},
            {with("h", 9000), "invalid args `h` for command `video_frames_show`: size out of range"},
            {with("at", json{{"x", 0}, {"y", 0}, {"w", -4}, {"h", 2}}),
             "invalid args `at` for command `video_frames_show`: size out of range"},
            {without_at,
             "invalid args `at` for command `video_frames_show`: command video_frames_show missing required key at"},
            {with("sid", "0123456789abcdef"), "поток закрыт"},
            {with("n", 30), "за концом ролика"},
            {with("play", json{{"time", 0}, {"rate", 0}}),
             "invalid args `play` for command `video_frames_show`: time or rate out of range"},
            {with("play", json{{"time", -1}, {"rate", 1}}),
             "invalid args `play` for command `video_frames_show`: time or rate out of range"},
            {with("play", json{{"rate", 1}}),
             "invalid args `play` for command `video_frames_show`: [json.exception.out_of_range.403] key 'time' not "
             "found"},
            {good, "здесь нет окон"},
            {with("play", json{{"time", 0.1}, {"rate", 1}}), "здесь нет окон"},
    };
    for (const auto& [args, error] : cases) EXPECT_EQ(call_command("video_frames_show", args).error(), error) << args;
    // Hiding succeeds even though no picture of this stream was ever drawn.
    EXPECT_TRUE(call_command("video_frames_hide", json{{"sid", sid}}).resolved());
}

// A window that draws pictures under its page as the real one does (only
// those still wanted when it draws them), noting each one's size.
class DrawingWebview : public testsupport::FakeWebview {
public:
    struct Drawn {
        int width, height;
        std::size_t bytes;
        // Lets a test compare a whole list of drawn pictures with the expected one.
        bool operator==(const Drawn&) const = default;
    };
    DrawingWebview() : FakeWebview("main") {}
    lib::Status show_picture_under(const std::string&, platform::PictureUnder picture) override {
        // Played pictures keep arriving after the command has answered, while the test thread
        // reads the list, so both sides take the lock.
        std::lock_guard lock(lock_);
        // A picture without a wanted function is always drawn. One that is no longer wanted is
        // left out of the list but still answered with success, and a picture without pixels
        // counts as 0 bytes.
        if (!picture.wanted || picture.wanted())
            drawn_.push_back({picture.width, picture.height, picture.pixels ? picture.pixels->size() : 0});
        return {};
    }
    std::vector<Drawn> drawn() {
        // Returns a copy made under the lock, so the caller can go through it while more pictures
        // arrive.
        std::lock_guard lock(lock_);
        return drawn_;
    }

private:
    std::mutex lock_;
    std::vector<Drawn> drawn_;
};

// The picture comes at the size the page asked, odd sides too: one pixel
// short, the window would scale every picture it draws.
TEST_F(MediaCommands, AFrameUnderThePageComesAtTheSizeAskedToThePixel) {
    const auto sid = open_screen_clip(1);
    ASSERT_FALSE(sid.empty());
    // Both sides are odd on purpose: rounding to even numbers, common in video scaling, would give
    // 160 or 162 by 90 or 92 and fail the comparison.
    const json box{{"x", 0}, {"y", 0}, {"w", 161}, {"h", 91}};
    auto window = std::make_shared<DrawingWebview>();
    const auto shown =
            call_command("video_frames_show",
                         json{{"sid", sid}, {"n", 3}, {"w", 161}, {"h", 91}, {"at", box}, {"clip", box}}, window);
    ASSERT_TRUE(shown.resolved()) << shown.error();
    // Exactly one picture, with four bytes a pixel and no padding at the row ends: 161 × 91 × 4 =
    // 58,604 bytes.
    EXPECT_EQ(window->drawn(), (std::vector<DrawingWebview::Drawn>{{161, 91, 161u * 91 * 4}}));
}

// Asked to play, the program draws the pictures on until the next ask: one
// picture (a pause) or the picture taken away.
TEST_F(MediaCommands, APlayedPictureGoesOnUntilTheNextAsk) {
    // Four seconds of clip are more than the plays below use up, so a count that stops growing
    // means the play was stopped and not that the clip ran out.
    const auto sid = open_screen_clip(4);
    ASSERT_FALSE(sid.empty());
    const json box{{"x", 0}, {"y", 0}, {"w", 160}, {"h", 90}};
    // Frame and time have to agree: at 30 frames a second, time 0.1 is frame 3 and time 1 is frame
    // 30. A null play leaves the key out, which asks for a single picture.
    const auto ask = [&](std::uint32_t n, json play) {
        json args{{"sid", sid}, {"n", n}, {"w", 160}, {"h", 90}, {"at", box}, {"clip", box}};
        if (!play.is_null()) args["play"] = std::move(play);
        return args;
    };
    auto window = std::make_shared<DrawingWebview>();
    const auto drawn_after = [&](int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return window->drawn().size();
    };

    ASSERT_TRUE(call_command("video_frames_show", ask(3, {{"time", 0.1}, {"rate", 1}}), window).resolved());
    // Half a second at 30 frames a second has room for about 15 pictures. Asking for the first and
    // five more leaves a slow machine plenty of slack.
    EXPECT_GE(drawn_after(500), 1u + 5) << "the first picture and the ones after it";
    ASSERT_TRUE(call_command("video_frames_show", ask(30, nullptr), window).resolved());
    // Counted after the command has answered, so the single picture is already included and any
    // growth would come from the earlier play.
    const auto held = window->drawn().size();
    EXPECT_EQ(drawn_after(300), held) << "one picture stops the play";

    ASSERT_TRUE(call_command("video_frames_show", ask(30, {{"time", 1}, {"rate", 2}}), window).resolved());
    // Counted from held: one picture for the new request and at least five played after it.
    EXPECT_GE(drawn_after(300), held + 1 + 5);
    ASSERT_TRUE(call_command("video_frames_hide", json{{"sid", sid}}, window).resolved());
    const auto hidden = window->drawn().size();
    EXPECT_EQ(drawn_after(300), hidden) << "taken away, the play stops";
}

// ---- make_preview ----

constexpr const char* kNoMedia = "поддерживаемый аудио- или видеофайл не найден";

// Tests start without a cache folder, which lets the refusal test check that none was made. The
// media folder has a Cyrillic name, so source paths are not plain ASCII.
class MakePreview : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::ensure_process_states();
        media = fs::canonical(env.root()) / "Медиа";
        fs::create_directories(media);
    }
    static bool in_work(const fs::path& target) { return preview::preview_in_work(target); }
    // Waits for the `n`-th outcome event of a build, noting how many
    // conversion children were registered as pausable meanwhile.
    bool wait_outcomes(const testsupport::EventRecorder& events, std::size_t n) {
        // 12,000 rounds of 5 ms give a build at least a minute before the wait fails.
        for (int i = 0; i < 12000; ++i) {
            // Sampled before the events are read, so the count is taken even in the round that
            // sees the outcome. The maximum is what the polls caught and is kept for the whole
            // test.
            const std::size_t pausable = ffmpeg::pausable_count();
            most_pausable = std::max(most_pausable, pausable);
            // Failures count as outcomes too, so a broken build ends the wait at once. The number
            // n is the total since the recorder was made: a second build in the same test waits
            // for 2.
            if (events.payloads("preview:ready").size() + events.payloads("preview:error").size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::size_t part_files() const {
        std::size_t n = 0;
        std::error_code ec;
        // If the cache folder does not exist, ec is set, the loop does not run and the result is
        // 0.
        for (auto it = fs::directory_iterator(preview::cache_dir(), ec); !ec && it != fs::directory_iterator(); ++it)
            n += it->path().filename().string().ends_with(".part.mp4");
        return n;
    }

    fs::path media;
    std::size_t most_pausable = 0;
};

TEST_F(MakePreview, OneCopyFromRealMediaWithItsEvents) {
    const fs::path source = media / "Запись экрана (1).mkv";
    // The source is taller than 720 lines and runs at 25 frames a second, so the probe of the copy
    // further down shows that both the size and the rate were converted.
    testsupport::make_media({"-f", "lavfi", "-i", "testsrc=size=1024x768:rate=25:duration=1", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=44100:duration=1", "-c:v", "libx264", "-preset",
                             "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", source.string()});
    // The key changes with the source's modification time, so the expected target has to be worked
    // out before the test alters that time.
    const auto key = preview::cache_key(source.string());
    ASSERT_TRUE(key) << key.error();
    const fs::path target = preview::cache_dir() / (*key + ".mp4");
    // Created before the first request, so that an early event of the build is not missed.
    testsupport::EventRecorder events;

    const auto first = call_command("make_preview", json{{"file", source.string()}});
    const auto second = call_command("make_preview", json{{"file", source.string()}});
    ASSERT_TRUE(first.resolved()) << first.error();
    EXPECT_EQ(first.value(), json(nullptr));
    EXPECT_EQ(second.value(), json(nullptr)) << "a request while the copy is built starts nothing";
    ASSERT_TRUE(wait_outcomes(events, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room for a second build to show itself

    EXPECT_EQ(events.payloads("preview:error"), std::vector<json>{});
    EXPECT_EQ(events.payloads("preview:ready"),
              (std::vector<json>{{{"file", source.string()}, {"path", target.string()}}}));
    const auto progress = events.payloads("preview:progress");
    ASSERT_FALSE(progress.empty());
    for (const auto& p : progress) {
        EXPECT_EQ(p["file"], source.string());
        EXPECT_GE(p["pct"].get<double>(), 0.0);
        // Despite its name, pct is a fraction from 0 to 1.
        EXPECT_LE(p["pct"].get<double>(), 1.0);
    }
    EXPECT_EQ(most_pausable, 1u) << "the one conversion child was pausable while it ran";
    EXPECT_EQ(ffmpeg::pausable_count(), 0u);
    EXPECT_FALSE(in_work(target));
    EXPECT_EQ(part_files(), 0u);
    // A single start line for two requests shows that the second one joined the running build.
    EXPECT_EQ(testsupport::log_entries_starting("INFO копия для просмотра: собираю"),
              std::vector<std::string>{"INFO копия для просмотра: собираю " + source.string()});
    EXPECT_EQ(testsupport::log_entries_starting("INFO копия для просмотра готова за ").size(), 1u);

    // A playable copy: H.264 and AAC, no more than 720 lines, 30 frames a second.
    const auto ffprobe = ffmpeg::locate_ffprobe();
    ASSERT_TRUE(ffprobe) << ffprobe.error();
    const auto probed =
            testsupport::run_process({ffprobe->string(), "-v", "error", "-show_entries",
                                      "stream=codec_name,height,avg_frame_rate", "-of", "csv=p=0", target.string()});
    // One line per stream. Sound has no height, so its line holds just the codec and an empty
    // frame rate of 0/0.
    EXPECT_EQ(probed.out, "h264,720,30/1\naac,0/0\n");

    // Asked again: the copy's path at once, its time moved to now, no new build.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    // Moved 48 hours back so that a refreshed time stands out clearly; the check below asks for a
    // step of more than 47 hours.
    fs::last_write_time(target, old);
    const auto again = call_command("make_preview", json{{"file", source.string()}});
    ASSERT_TRUE(again.resolved()) << again.error();
    // With the copy ready, the answer itself carries the path and no further ready event is sent,
    // so a page has to handle both ways.
    EXPECT_EQ(again.value(), target.string());
    EXPECT_GT(fs::last_write_time(target), old + std::chrono::hours(47));
    EXPECT_EQ(events.payloads("preview:ready").size(), 1u);

    // A changed source gets a copy of its own.
    fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(5));
    const auto changed = call_command("make_preview", json{{"file", source.string()}});
    EXPECT_EQ(changed.value(), json(nullptr));
    ASSERT_TRUE(wait_outcomes(events, 2));
    const auto ready = events.payloads("preview:ready");
    ASSERT_EQ(ready.size(), 2u) << events.payloads("preview:error").size();
    // The source's new time gives a new key and so a second file, while the copy made for the old
    // state stays in place.
    EXPECT_NE(ready[1]["path"], target.string());
    EXPECT_TRUE(fs::is_regular_file(ready[1]["path"].get<std::string>()));
    EXPECT_TRUE(fs::is_regular_file(target));
}

TEST_F(MakePreview, RefusalsStartNothing) {
    testsupport::write_text(media / "notes.txt", "text");
    // The extension begins with an accepted one, so it has to be compared whole and not by its
    // start.
    testsupport::write_text(media / "clip.mp4v", "video");
    fs::create_directories(media / "folder.mp4");
    const std::string prefix = "invalid args `file` for command `make_preview`: ";
    struct Case {
        json args;
        std::string error;
    };
    // The first five are turned down for what the path names, an empty path included. The last
    // three fail earlier, while the argument is read.
    const Case cases[] = {
            {{{"file", (media / "notes.txt").string()}}, kNoMedia},
            {{{"file", (media / "clip.mp4v").string()}}, kNoMedia},
            {{{"file", (media / "folder.mp4").string()}}, kNoMedia},
            {{{"file", (media / "missing.mp4").string()}}, kNoMedia},
            {{{"file", ""}}, kNoMedia},
            {json::object(), prefix + "command make_preview missing required key file"},
            {{{"file", 7}}, prefix + "invalid type: integer `7`, expected a string"},
            {{{"file", nullptr}}, prefix + "invalid type: null, expected a string"},
    };
    testsupport::EventRecorder events;
    for (const auto& c : cases) EXPECT_EQ(call_command("make_preview", c.args).error(), c.error) << c.args.dump();
    EXPECT_TRUE(events.all().empty());
    EXPECT_FALSE(fs::exists(preview::cache_dir()));
}

TEST_F(MakePreview, ABuildThatFailsSaysSoAndLeavesNothingBehind) {
    // The name passes the type check, so the bad content shows up only in the build: the command
    // answers null and the failure comes as an event.
    const fs::path broken = media / "сломан.MP4";
    testsupport::write_text(broken, "not a video at all");
    testsupport::EventRecorder events;
    EXPECT_EQ(call_command("make_preview", json{{"file", broken.string()}}).value(), json(nullptr));
    ASSERT_TRUE(wait_outcomes(events, 1));
    const auto errors = events.payloads("preview:error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["file"], broken.string());
    const std::string message = errors[0]["message"];
    // rfind with start 0 can match only at the beginning, so this is a prefix test; the next check
    // asks for a reason after the prefix.
    EXPECT_EQ(message.rfind("предпросмотр не собрался: ", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("предпросмотр не собрался: ").size());
    // ffmpeg's own lines follow the first one in the log.
    const auto warned = testsupport::log_entries_starting("WARN копия для просмотра не собралась: ");
    ASSERT_EQ(warned.size(), 1u);
    // The message may run over several lines. The log entry begins with the first of them, so it
    // is cut at the line break for the comparison.
    EXPECT_EQ(warned[0], "WARN копия для просмотра не собралась: " + message.substr(0, message.find('\n')));
    EXPECT_EQ(part_files(), 0u);
    EXPECT_TRUE(events.payloads("preview:ready").empty());

    // Without ffmpeg: its absence is the message, and the next request may try again.
    env.set_env("PATH", (env.root() / "empty").string());
    const fs::path clip = media / "clip.wav";
    testsupport::write_text(clip, "RIFF");
    EXPECT_EQ(call_command("make_preview", json{{"file", clip.string()}}).value(), json(nullptr));
    // Waits for 2, because the recorder still holds the failure of the first file.
    ASSERT_TRUE(wait_outcomes(events, 2));
    EXPECT_EQ(events.payloads("preview:error").at(1),
              (json{{"file", clip.string()},
                    {"message", "ffmpeg не найден (ни data_dir/bin, ни tools/ffmpeg/bin, ни PATH)"}}));
    const fs::path target = preview::cache_dir() / (*preview::cache_key(clip.string()) + ".mp4");
    // A target still marked as in work would make the next request look like one that joins a
    // running build, and nothing would start.
    EXPECT_FALSE(in_work(target));
}

// Reads the process id in the pause slot, 0 when it is free. It takes the pause lock itself, so it
// is called before that lock is taken at the end of the next test.
std::uint32_t slot_pid() {
    auto& pause = compress::pause_state();
    std::lock_guard lock(pause.lock);
    return pause.pid;
}

// A recording's hold meets a preview build in every order: the build never
// takes a compression's slot nor clears it, a resume thaws exactly what its
// pause froze, and nothing is left stopped. The stand-in encoder runs until
// the test lets it finish (at most 30 s), so however slowly a loaded machine
// gets to the hold, the encode is still running then.
TEST_F(MakePreview, RecordingHoldsAndBuildsInAnyOrderLeaveNothingStopped) {
    const auto bin = env.root() / "bin";
    const auto finish = env.root() / "finish encoding";
    testsupport::write_script(bin, "ffprobe", "exec /usr/bin/ffprobe \"$@\"");
    // Only a run with -progress is treated as the encode; other calls go on to the real ffmpeg.
    // The encode waits for the finish file, at most 300 × 0.1 s, then creates its last argument,
    // less any "file:" prefix, as an empty output and reports success. The single quotes are
    // needed because the finish path contains a space.
    testsupport::write_script(bin, "ffmpeg",
                              "case \"$*\" in *-progress*)\n"
                              "  for a; do last=$a; done; i=0\n"
                              "  while [ ! -e '" +
                                      finish.string() +
                                      "' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
                                      "  : > \"${last#file:}\"; exit 0;;\n"
                                      "esac\n"
                                      "exec /usr/bin/ffmpeg \"$@\"");
    testsupport::put_first_on_path(env, bin);
    struct Sequence {
        const char* name;
        bool compression;  // a compression holds the slot throughout
        bool hold_first;   // the recording starts before the build
        int holds;         // nested holds of the recording
    };
    // In the first two sequences the build's encoder holds the slot when the recording starts, so
    // it is frozen. In the third the hold comes before the build, and in the fourth the slot
    // belongs to the compression, so the encoder keeps running in both.
    const Sequence sequences[] = {{"build, hold, resume", false, false, 1},
                                  {"build, two holds, two resumes", false, false, 2},
                                  {"hold, build, resume", false, true, 1},
                                  {"compression, build, hold, resume", true, false, 1}};
    int n = 0;
    for (const auto& seq : sequences) {
        SCOPED_TRACE(seq.name);
        // A new name for each pass, so that no copy from an earlier pass can answer the request.
        const fs::path clip = media / ("clip" + std::to_string(n++) + ".mp4");
        testsupport::make_clip(clip, 0.5);
        std::optional<testsupport::RunningCompression> compression;
        if (seq.compression) compression.emplace();
        const std::uint32_t slot = compression ? compression->pid : 0;
        // The build's encoder once registered, and published in a free slot;
        // on a loaded machine its probe of the clip can take seconds, so the
        // wait is as long as the stand-in lives.
        const auto build_pid = [&]() -> std::uint32_t {
            for (int i = 0; i < 3000; ++i) {
                // Without a compression the encoder must be both registered and in the slot, since
                // a hold taken before it is published would not freeze it. With one, the
                // compression's own process is skipped and being registered is enough.
                for (const auto pid : ffmpeg::pausable_snapshot())
                    if (pid != slot && (slot != 0 || slot_pid() == pid)) return pid;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return 0;
        };
        testsupport::EventRecorder events;
        // The file left by the previous pass would let the new encoder finish at once.
        fs::remove(finish);
        // Keeps what each pause returned, because the matching resume has to be given that value.
        std::vector<bool> held;
        if (seq.hold_first) held.push_back(compress::pause_for_recording());
        ASSERT_TRUE(call_command("make_preview", json{{"file", clip.string()}}).resolved());
        const auto pid = build_pid();
        ASSERT_NE(pid, 0u);
        EXPECT_EQ(slot_pid(), slot ? slot : pid);
        if (!seq.hold_first)
            for (int h = 0; h < seq.holds; ++h) held.push_back(compress::pause_for_recording());
        // Only what held the slot when the recording started is stopped.
        const bool build_frozen = !seq.hold_first && !seq.compression;
        // The stand-in's shell may be caught starting its sleep: then its
        // child is the one stopped and the shell waits for it. The shell
        // forks with vfork, and a child caught before its exec still carries
        // the script's name.
        const auto stopped = [pid] {
            bool any = testsupport::process_state(pid) == 'T';
            for (const char* name : {"ffmpeg", "sleep"})
                for (const auto child : testsupport::children_named(name, pid))
                    any = any || testsupport::process_state(child) == 'T';
            return any;
        };
        // The stop takes effect some time after the pause returns, so the test polls for up to 10
        // s.
        for (int i = 0; i < 1000 && build_frozen && !stopped(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // There is no event to wait for when nothing should stop, so a mistaken stop gets 150 ms
        // to show itself.
        if (!build_frozen) std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(stopped(), build_frozen)
                << "pid " << pid << " state " << testsupport::process_state(pid).value_or('?') << " slot " << slot_pid()
                << " frozen " << compress::pause_state().frozen;
        if (compression) {
            EXPECT_EQ(compression->state('T'), 'T');
        }
        while (!held.empty()) {
            // Holds are released last first. With two of them, the first resume leaves one in
            // force and the encoder must still be stopped; the second one thaws it.
            compress::resume_after_recording(held.back());
            held.pop_back();
            if (!held.empty()) {
                EXPECT_EQ(stopped(), build_frozen) << "an inner resume thaws nothing";
            }
        }
        if (compression) {
            EXPECT_NE(compression->state('S'), 'T');
        }
        // Written after the last resume. An encoder left stopped could not notice the file, and
        // the wait below would run out.
        testsupport::write_text(finish, "");
        ASSERT_TRUE(wait_outcomes(events, 1));
        EXPECT_EQ(slot_pid(), slot) << "the build leaves the slot as it found it";
        auto& pause = compress::pause_state();
        std::lock_guard lock(pause.lock);
        EXPECT_EQ(pause.frozen, 0u);
        for (const auto child : testsupport::children_named("sleep")) EXPECT_NE(testsupport::process_state(child), 'T');
    }
}

}  // namespace
