/*
 * Checks what becomes of a recording's history entry once recording is over: a screen video is
 * attached to it, an interrupted call is closed with the length of its WAV, and a new entry is
 * labelled from the recent recordings. The fixture's tests write an entry as JSON into the
 * transcripts folder, call the history function with a fake app, then read the same file back and
 * compare the events sent. The durations are measured on small WAV files built byte by byte. The
 * open request and the recent recordings are reached through free functions, not through the
 * fixture, so what one step leaves there can be seen by the next.
 */
#include "history/recordings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "calls/recent_recordings.h"
#include "config/config.h"
#include "history/entries.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/temp_env.h"
#include "video_edit/open_request.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
using testsupport::write_text;

// A PCM WAV header for `frames` frames and the data bytes.
void write_wav(const fs::path& path, std::uint32_t rate, std::uint16_t channels, std::uint32_t frames,
               bool extra_chunk = false) {
    const std::uint16_t bits = 16;
    // Bytes of sound: 48000 frames of 2 channels at 2 bytes a sample make 192,000. With 0 channels
    // it is 0, and the data chunk stays empty.
    const std::uint32_t data = frames * channels * (bits / 8);
    std::string b = "RIFF";
    // Both writers put the lowest byte first, as WAV has it: 48000 is 0xBB80 and goes out as 80 BB
    // 00 00.
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
    };
    const auto u16 = [&](std::uint16_t v) {
        for (int i = 0; i < 2; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
    };
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the fmt chunk and 8 of the
    // data header make 36, then the data. The extra chunk adds 12: its header of 8, 3 bytes and 1
    // of padding.
    u32(36 + data + (extra_chunk ? 12 : 0));
    b += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * bits / 8);
    u16(static_cast<std::uint16_t>(channels * bits / 8));
    u16(bits);
    if (extra_chunk) {
        b += "LIST";
        // The size given is the odd 3, though 4 bytes follow. A reader that skips by the size
        // alone lands one byte early and does not find "data".
        u32(3);
        b += "abc";
        b.push_back(0);  // padding to an even size
    }
    b += "data";
    u32(data);
    b.append(data, '\0');
    write_text(path, b);
}

class Recordings : public testsupport::TempEnvTest {
protected:
    // Takes out a request held from before, so that the cases expecting none see only what they
    // caused themselves.
    void SetUp() override {
        (void)video_edit::take_open_request();
        app.add_window("main");
    }
    fs::path dir() const { return history::transcripts_dir(); }
    void settings(const json& s) { write_text(config::config_path(), s.dump()); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events.all()) out.push_back(e.name);
        return out;
    }
    testsupport::FakeApp app;
    testsupport::EventRecorder events;
};

TEST_F(Recordings, AttachingAVideoRemovesPendingMarkersAndTellsThePages) {
    const json base = {
            {"key", "/rec/a.mkv"}, {"video_pending", true}, {"video_planned", true}, {"video_lead_ms", {{"mic", 1}}}};
    // video_one_file set to true gives the ready event even with the editor setting on. The number
    // 1 is not taken for true and leads to the editor, as false does. With the setting off, or
    // with an empty video path, the pages only hear that the entry changed.
    const struct {
        json patch;
        bool open_editor;
        std::vector<std::string> events;
        bool pending_open;
    } cases[] = {
            {{{"video", "/rec/a.mp4"}, {"video_one_file", true}},
             true,
             {"history:added", "video:one_file_ready"},
             false},
            {{{"video", "/rec/a.mp4"}, {"video_one_file", false}}, true, {"history:added", "video:open_editor"}, true},
            {{{"video", "/rec/a.mp4"}, {"video_one_file", 1}}, true, {"history:added", "video:open_editor"}, true},
            {{{"video", "/rec/a.mp4"}}, false, {"history:added"}, false},
            {{{"video", ""}, {"video_mode", "screen"}}, true, {"history:added"}, false},
    };
    for (const auto& c : cases) {
        write_text(dir() / "a.json", base.dump());
        settings({{"recording", {{"open_editor", c.open_editor ? 1 : 0}}}});
        // A recorder of its own for each case, so that the list of names and the first payload
        // belong to this case alone.
        testsupport::EventRecorder rec;
        history::attach_screen_video(app, "/rec/a.mkv", c.patch);
        std::vector<std::string> got;
        for (const auto& e : rec.all()) got.push_back(e.name);
        EXPECT_EQ(got, c.events) << c.patch.dump();
        // Both pending markers are gone, while video_lead_ms, which no patch mentions, has to stay
        // as it was.
        json expected = {{"key", "/rec/a.mkv"}, {"video_lead_ms", {{"mic", 1}}}};
        for (const auto& [k, v] : c.patch.items()) expected[k] = v;
        EXPECT_EQ(json::parse(read_text(dir() / "a.json")), expected);
        EXPECT_EQ(rec.payloads("history:added").at(0), expected);
        if (c.events.size() > 1 && c.events[1] == "video:one_file_ready") {
            EXPECT_EQ(rec.payloads("video:one_file_ready")[0], json({{"key", "/rec/a.mkv"}, {"path", "/rec/a.mp4"}}));
        }
        if (c.pending_open) {
            EXPECT_EQ(rec.payloads("video:open_editor")[0], json({{"key", "/rec/a.mkv"}}));
        }
        // Taking the request also clears it for the next round: the third case leaves one, and the
        // fourth expects none.
        EXPECT_EQ(video_edit::take_open_request().has_value(), c.pending_open) << c.patch.dump();
    }
}

// With no entry under the key, one INFO line says that the entry was deleted while the video was
// being put together, and no page is told.
TEST_F(Recordings, AttachingToAGoneEntryOnlyLogs) {
    history::attach_screen_video(app, "/rec/none.mkv", {{"video", "/v.mp4"}});
    EXPECT_TRUE(events.all().empty());
    EXPECT_EQ(testsupport::log_entries(),
              std::vector<std::string>{"INFO запись экрана: строку удалили, пока собирался ролик"});
}

TEST_F(Recordings, InterruptedCallGetsItsWavDuration) {
    const fs::path wav = env.root() / "call.wav";
    write_wav(wav, 48000, 2, 48000, true);  // 96,000 samples
    write_text(dir() / "a.json",
               json({{"key", wav.string()}, {"created_at", 7}, {"in_progress", true}, {"kind", "call"}}).dump());
    history::mark_interrupted_call(app, wav);
    const json e = json::parse(read_text(dir() / "a.json"));
    EXPECT_EQ(e["in_progress"], false);
    EXPECT_EQ(e["interrupted"], true);
    // 48000 frames at a rate of 48000 give 1.0; dividing the 96,000 samples instead would give
    // 2.0. The chunk placed before the data has to be skipped to get there.
    EXPECT_EQ(e["duration_sec"], 1.0);
    EXPECT_EQ(e["created_at"], 7);
    EXPECT_EQ(events.payloads("history:added").size(), 1u);

    // A key written differently is not found; a missing WAV gives 0.
    write_text(dir() / "b.json", json({{"key", "/rec//gone.wav"}, {"in_progress", true}}).dump());
    history::mark_interrupted_call(app, "/rec/gone.wav");
    EXPECT_EQ(json::parse(read_text(dir() / "b.json"))["in_progress"], true);
    write_text(dir() / "c.json", json({{"key", "/rec/gone2.wav"}, {"in_progress", true}}).dump());
    history::mark_interrupted_call(app, "/rec/gone2.wav");
    EXPECT_EQ(json::parse(read_text(dir() / "c.json"))["duration_sec"], 0.0);
}

TEST(WavDuration, FramesOverRate) {
    testsupport::TempEnv env;
    const fs::path wav = env.root() / "a.wav";
    write_wav(wav, 16000, 1, 24000);
    EXPECT_EQ(*history::wav_duration(wav), 1.5f);
    // A rate of 0 counts as 1 and is not divided by: 3 frames give 3 seconds.
    write_wav(wav, 0, 1, 3);
    EXPECT_EQ(*history::wav_duration(wav), 3.0f);
    // Without channels a frame has no size, so there is no duration at all, not a duration of 0.
    write_wav(wav, 8000, 0, 0);
    EXPECT_FALSE(history::wav_duration(wav));
    write_text(wav, "RIFF....WAVE");
    EXPECT_FALSE(history::wav_duration(wav));
    EXPECT_FALSE(history::wav_duration(env.root() / "none.wav"));
    // A FIFO or a device in a track's place answers at once, as no track.
    ASSERT_EQ(::mkfifo((env.root() / "fifo.wav").c_str(), 0600), 0);
    // Opening a FIFO to read normally waits for a writer, and none comes here; /dev/zero can be
    // read without end.
    fs::create_symlink("/dev/zero", env.root() / "zero.wav");
    for (const char* name : {"fifo.wav", "zero.wav"}) {
        const auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(history::wav_duration(env.root() / name)) << name;
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2)) << name;
    }
}

TEST(RecentRecordings, TwentyKeptOldestMatchLabels) {
    for (int i = 0; i < 21; ++i)
        calls::set_last_recording("/rec/" + std::to_string(i) + ".wav", "App" + std::to_string(i), "app.exe",
                                  std::nullopt);
    ASSERT_EQ(calls::recent_recordings().size(), 20u);
    json entry = {{"kind", "file"}};
    // The twenty-first recording pushed out the first, so nothing matches and the entry keeps its
    // kind.
    calls::label_call_entry(entry, "/rec/0.wav");
    EXPECT_EQ(entry, json({{"kind", "file"}}));
    // Two recordings now share this path. The label comes from the older one, App5, and the newer
    // one's video is not put on the entry. The doubled slash in the path asked for does not
    // prevent the match.
    calls::set_last_recording("/rec/5.wav", "Newer", "n.exe", "/rec/5.mp4");
    calls::label_call_entry(entry, "/rec//5.wav");
    EXPECT_EQ(entry, json({{"kind", "call"}, {"call_app", "App5"}, {"call_exe", "app.exe"}}));
    calls::set_last_recording("/rec/v.wav", "V", "v.exe", "/rec/v.mp4");
    json other;
    calls::label_call_entry(other, "/rec/v.wav");
    EXPECT_EQ(other["video"], "/rec/v.mp4");
}

}  // namespace
