// Names a recording's files take, and the main file claimed under a free name.
#include "calls/recording_names.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace {

using calls::clean_app_name;

TEST(RecordingNames, AppNameKeepsLettersDigitsSpaceDashAndDot) {
    // Slashes, underscores, brackets, colons and emoji are dropped, while letters of other scripts
    // stay. Spaces are trimmed at the ends only, so removing the emoji from "Call 🎧 v1.2-rc"
    // leaves two spaces in the middle. A name made up only of dropped characters becomes empty.
    const struct {
        const char* app;
        const char* cleaned;
    } cases[] = {
            {"Zoom/Meeting", "ZoomMeeting"},
            {"  Телемост_2 (beta): ", "Телемост2 beta"},
            {"Call 🎧 v1.2-rc", "Call  v1.2-rc"},
            {"///", ""},
            {"🎉🎉", ""},
            {"?!,;:", ""},
            {"日本語 3", "日本語 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_app_name(c.app), c.cleaned) << c.app;
}

TEST(RecordingNames, EmptyNameStillNamesTheFiles) {
    // With an empty name the main file keeps its separator dot, while the video's name leaves it
    // out.
    EXPECT_EQ(calls::main_file_name("2026-01-02 03-04-05", ""), "2026-01-02 03-04-05 \u00b7 .wav");
    EXPECT_EQ(calls::video_file_name("2026-01-02 03-04-05", ""), "2026-01-02 03-04-05.mp4");
    EXPECT_EQ(calls::video_file_name("2026-01-02 03-04-05", "Zoom"), "2026-01-02 03-04-05 \u00b7 Zoom.mp4");
}

TEST(RecordingNames, WorkTracksAndReplacedExtensions) {
    // Only the last extension is replaced, so "a.b.wav" keeps its "a.b". A leading dot does not
    // start an extension, so ".wav" stays whole and the suffix is added after it. A path without a
    // file name, or with one that is not valid UTF-8, falls back to "call".
    const struct {
        const char* recording;
        const char* suffix;
        const char* track;
    } cases[] = {{"/r/Созвон.wav", "mic", "/r/Созвон.mic.wav"},
                 {"/r/a.b.wav", "sys", "/r/a.b.sys.wav"},
                 {"/r/take", "mic.clean", "/r/take.mic.clean.wav"},
                 {"/r/.wav", "mic", "/r/.wav.mic.wav"},
                 {"/r/", "mic", "/r/call.mic.wav"},
                 {"/r/\xff\xfe.wav", "mic", "/r/call.mic.wav"}};
    for (const auto& c : cases) EXPECT_EQ(calls::track_wav_path(c.recording, c.suffix), c.track) << c.recording;
    EXPECT_EQ(calls::replace_extension("/r/name.wav", "voices.json"), "/r/name.voices.json");
    EXPECT_EQ(calls::replace_extension("/r/name", "voices.json"), "/r/name.voices.json");
    EXPECT_EQ(calls::replace_extension("/r/.wav", "ffmpeg.log"), "/r/.wav.ffmpeg.log");
}

TEST(RecordingNames, SecondRecordingOfTheSameSecondGetsItsOwnFile) {
    testsupport::TempEnv env;
    const auto folder = env.root() / "Созвоны";
    std::filesystem::create_directories(folder);
    const auto first = calls::claim_main_file(folder, "2026 · Zoom.wav");
    // The first claim has already created its file, which is why the same name now yields "(2)".
    const auto second = calls::claim_main_file(folder, "2026 · Zoom.wav");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->filename(), "2026 · Zoom.wav");
    EXPECT_EQ(second->filename(), "2026 · Zoom (2).wav");
    EXPECT_TRUE(std::filesystem::is_regular_file(*second));
    // A missing folder makes the claim fail.
    EXPECT_FALSE(calls::claim_main_file(env.root() / "missing", "a.wav"));
}

}  // namespace
