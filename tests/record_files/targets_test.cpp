#include "record_files/targets.h"

#include <gtest/gtest.h>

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
        const json list = {(env.root() / "x" / "new.mp4").string(), (env.root() / "x" / "deleted.mp4").string(),
                           (env.root() / "x" / "old.gif").string(), (env.root() / "x" / "sound.wav").string()};
        write_text(record_files::calls_dir() / "созвон.exports.json", list.dump());
    }
    std::string key;
    fs::path video;
};

TEST_F(Targets, SelectorsNameTheVideoAndTheExistingExports) {
    const auto x = [&](const char* name) { return std::optional<fs::path>(env.root() / "x" / name); };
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
    EXPECT_EQ(record_files::file_names("/nowhere.wav"), json({{"video", nullptr}, {"exports", json::array()}}));
    EXPECT_TRUE(record_files::list_exports("/elsewhere/созвон.wav").empty());
}

TEST_F(Targets, OnlyVideosOpenAndRefusalsLogNothing) {
    EXPECT_EQ(record_files::open_record_file(key, "export:2").error(), "Этот файл отсюда не открыть.");
    EXPECT_EQ(record_files::open_record_file(key, "export:9").error(), record_files::kFileGone);
    EXPECT_EQ(record_files::reveal_target(key, "export:9").error(), record_files::kFileGone);
    EXPECT_TRUE(testsupport::log_entries_starting("INFO история:").empty());
}

}  // namespace
