/*
 * Checks how selectors such as `video` and `export:1` turn into files of a record, and how its
 * export list is read. The fixture writes a call WAV, its history entry and a JSON list of
 * exports, and the functions under test find them all from the key. Exports whose file is gone are
 * skipped before counting, so an index refers to the shortened list.
 */
#include "record_files/targets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "history/entries.h"
#include "record_files/lookup.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::write_text;

class Targets : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        key = (record_files::calls_dir() / "созвон.wav").string();
        write_text(key, "wav");
        video = env.root() / "v" / "Экран.mp4";
        write_text(video, "video");
        write_text(history::transcripts_dir() / "e.json", json{{"key", key}, {"video", video.string()}}.dump());
        for (const char* name : {"new.mp4", "old.gif", "sound.wav"}) write_text(env.root() / "x" / name, "x");
        // `deleted.mp4` is listed but never written. Without it `new.mp4` is 0, `old.gif` is 1 and
        // `sound.wav` is 2.
        const json list = {(env.root() / "x" / "new.mp4").string(), (env.root() / "x" / "deleted.mp4").string(),
                           (env.root() / "x" / "old.gif").string(), (env.root() / "x" / "sound.wav").string()};
        write_text(record_files::calls_dir() / "созвон.exports.json", list.dump());
    }
    std::string key;
    fs::path video;
};

TEST_F(Targets, SelectorsNameTheVideoAndTheExistingExports) {
    const auto x = [&](const char* name) { return std::optional<fs::path>(env.root() / "x" / name); };
    // A plus sign is accepted before the index; a minus, a space, letters or no digits are not.
    // The last number is 2 to the power of 64, one more than 64 bits hold: wrapped round it would
    // be 0 and open `new.mp4`.
    const struct {
        std::string what;
        std::optional<fs::path> file;
    } cases[] = {
            {"video", video},
            {"export:0", x("new.mp4")},
            {"export:+1", x("old.gif")},
            {"export:2", x("sound.wav")},
            {"export:3", std::nullopt},
            {"export:-1", std::nullopt},
            {"export:", std::nullopt},
            {"export:+", std::nullopt},
            {"export:x", std::nullopt},
            {"export: 1", std::nullopt},
            {"Video", std::nullopt},
            {"export:18446744073709551616", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(record_files::open_target(key, c.what), c.file) << c.what;

    EXPECT_EQ(record_files::file_names(key),
              json({{"video", "Экран.mp4"}, {"exports", {"new.mp4", "old.gif", "sound.wav"}}}));
    fs::remove(video);
    EXPECT_EQ(record_files::open_target(key, "video"), std::nullopt);
    // An unknown key is no error here: the page gets a null video and an empty list.
    EXPECT_EQ(record_files::file_names("/nowhere.wav"), json({{"video", nullptr}, {"exports", json::array()}}));
    // The same file name in another folder does not borrow this record's list.
    EXPECT_TRUE(record_files::list_exports("/elsewhere/созвон.wav").empty());
}

TEST_F(Targets, OnlyVideosOpenAndRefusalsLogNothing) {
    // Index 2 exists but is a sound file, index 9 names nothing, and the two refusals read
    // differently.
    EXPECT_EQ(record_files::open_record_file(key, "export:2").error(), "Этот файл отсюда не открыть.");
    EXPECT_EQ(record_files::open_record_file(key, "export:9").error(), record_files::kFileGone);
    EXPECT_EQ(record_files::reveal_target(key, "export:9").error(), record_files::kFileGone);
    EXPECT_TRUE(testsupport::log_entries_starting("INFO история:").empty());
}

// An export list that is no file of ours lists nothing, is refused at once
// and set aside with a line, once: the next export writes a fresh one.
TEST_F(Targets, AnExportListOfAnotherKindIsSetAsideOnce) {
    const fs::path list = record_files::export_list_path(key);
    const fs::path elsewhere = env.root() / "elsewhere.json";
    // A valid list naming an existing file, so an empty result can come only from the link and not
    // from the content.
    write_text(elsewhere, json({(env.root() / "x" / "new.mp4").string()}).dump());
    const struct {
        const char* what;
        std::function<void()> lay_out;
    } kinds[] = {
            {"a FIFO", [&] { ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0); }},
            {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", list); }},
            {"a link out of the folder", [&] { fs::create_symlink(elsewhere, list); }},
            {"a sparse file of 200 MB",
             [&] {
                 write_text(list, "[");
                 // Grows the file to 209,715,200 bytes that read as zeros, without writing them
                 // out.
                 fs::resize_file(list, 200ull << 20);
             }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        // `remove` deletes a link itself and not its target, so each kind starts with neither a
        // list nor a set-aside copy.
        fs::remove(list);
        fs::remove(list.string() + ".broken");
        kind.lay_out();
        const auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(record_files::list_exports(key).empty());
        // By now the list has been moved away, so the second call must find nothing and add no
        // warning.
        EXPECT_TRUE(record_files::list_exports(key).empty());
        // An ordinary open of a FIFO waits for a writer and /dev/zero never ends, so the kind of
        // file has to be settled before its content is read.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
        // `symlink_status` looks at the link itself; a plain `exists` would answer for the target.
        EXPECT_FALSE(fs::exists(fs::symlink_status(list)));
        EXPECT_TRUE(fs::exists(fs::symlink_status(list.string() + ".broken")));
    }
    // Four kinds with two calls each leave four lines, one for each list set aside.
    EXPECT_EQ(testsupport::log_entries_starting("WARN список выгрузок записи не читается (").size(), 4u);
}

}  // namespace
