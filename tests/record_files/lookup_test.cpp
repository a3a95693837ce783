/*
 * Checks how a record's key, a path, is resolved into a video, a base path and a title. The
 * entries are JSON files in a temporary transcripts folder; the lookup finds one by its `key`
 * field and remembers it. A lower-case `.wav` in the calls folder takes the video its entry names,
 * while a video key goes the imported way and gets a base name in the edit folder. Because of the
 * cache, a test that rewrites an entry clears it before resolving again, unless the cache itself
 * is being tested.
 */
#include "record_files/lookup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "history/entries.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::write_text;

class Lookup : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        // The cache outlives the fixture, so a record remembered by an earlier test could
        // otherwise answer in this one.
        record_files::clear_record_cache();
        fs::create_directories(record_files::calls_dir());
    }
    void TearDown() override { record_files::clear_record_cache(); }
    // `file` is just the name of the JSON file; the record is identified by `key` inside it. Using
    // the same name again replaces the earlier entry.
    void add_entry(const std::string& file, const json& entry) {
        write_text(history::transcripts_dir() / file, entry.dump());
    }
    std::string call_wav(const std::string& name) { return (record_files::calls_dir() / name).string(); }
};

TEST_F(Lookup, RecordingsMadeByTheProgram) {
    const std::string wav = call_wav("созвон.wav");
    add_entry("a.json", {{"key", wav}, {"video", "/videos/Экран.mp4"}});
    const auto rec = record_files::resolve_recording(wav);
    ASSERT_TRUE(rec.ok()) << rec.error();
    EXPECT_EQ(rec->base, fs::path(wav));
    EXPECT_EQ(rec->video, fs::path("/videos/Экран.mp4"));
    // The title is the stem of the video, not of the WAV that serves as key and base.
    EXPECT_EQ(rec->title, "Экран");
    EXPECT_FALSE(rec->imported);

    const struct {
        std::string name;
        json entry;
        std::string error;
    } failures[] = {
            {"gone.wav", nullptr, record_files::kNotInHistory},
            {"none.wav", {{"kind", "call"}}, record_files::kNoVideo},
            {"number.wav", {{"video", 3}}, record_files::kNoVideo},
            {"empty.wav", {{"video", ""}}, record_files::kNoVideo},
            {"relative.wav", {{"video", "clip.mp4"}}, record_files::kNoVideo},
            // Upper case is not a call WAV: it goes the imported way, and its video ends that.
            {"LOUD.WAV", {{"video", "/v/x.mp4"}}, record_files::kNotOurs},
    };
    for (const auto& f : failures) {
        const std::string key = call_wav(f.name);
        // A null entry writes no history file at all, which is what tells `kNotInHistory` from
        // `kNoVideo`.
        if (!f.entry.is_null()) {
            json entry = f.entry;
            entry["key"] = key;
            add_entry(f.name + ".json", entry);
        }
        const auto got = record_files::resolve_recording(key);
        ASSERT_FALSE(got.ok()) << f.name;
        EXPECT_EQ(got.error(), f.error) << f.name;
    }
}

TEST_F(Lookup, ImportedVideosChooseTheirCopy) {
    const fs::path media = env.root() / "media";
    write_text(media / "talk.mkv", "original");
    write_text(media / "talk.small.mp4", "copy");
    // With both files present, H.265 keeps the original and av1 takes the copy. With one present,
    // that one is chosen in both cases tried. With neither, av1 still yields the path of the copy,
    // so a successful result does not prove that the video exists.
    const struct {
        std::string tech;
        bool original_there, copy_there;
        std::string chosen;
    } cases[] = {
            {"H.265", true, true, "talk.mkv"},        {"av1", true, true, "talk.small.mp4"},
            {"HE VC", false, true, "talk.small.mp4"}, {"av1", true, false, "talk.mkv"},
            {"av1", false, false, "talk.small.mp4"},
    };
    for (const auto& c : cases) {
        const std::string key = (media / "talk.mkv").string();
        const std::string tag = c.tech + std::to_string(c.original_there) + std::to_string(c.copy_there);
        // A missing file is played by a `gone` path, while the key stays `talk.mkv` throughout:
        // the choice goes by `file` and `compressed`, not by the key.
        const fs::path original = media / (c.original_there ? "talk.mkv" : "gone.mkv");
        const fs::path copy = media / (c.copy_there ? "talk.small.mp4" : "gone.small.mp4");
        // The cases share one key and one entry file, so without this the first answer would be
        // repeated for the others.
        record_files::clear_record_cache();
        add_entry("talk.json", {{"key", key},
                                {"kind", "file"},
                                {"file", original.string()},
                                {"compressed", copy.string()},
                                {"compress_tech", c.tech}});
        const auto rec = record_files::resolve_recording(key);
        ASSERT_TRUE(rec.ok()) << tag;
        // `chosen` tells the role, not the literal name: in the last case `talk.small.mp4` stands
        // for the copy, whose path is `gone.small.mp4`.
        const bool want_original = c.chosen == "talk.mkv";
        EXPECT_EQ(rec->video, want_original ? original : copy) << tag;
        EXPECT_TRUE(rec->imported);
        EXPECT_EQ(rec->title, original.stem().string()) << tag;
        EXPECT_EQ(rec->base.parent_path(), record_files::video_edit_dir());
    }
}

TEST_F(Lookup, ImportedBaseNamesAreSafe) {
    // Characters such as `:`, `|` and `?` are dropped and 70 letters are cut to 60. A stem with
    // nothing left falls back to "Видео". In the last case only the final dot goes; the space
    // before it and the inner dot stay.
    const struct {
        std::string stem;
        std::string safe;
    } cases[] = {
            {"a:b|c?", "abc"},
            {std::string(70, 'x'), std::string(60, 'x')},
            {"...", "Видео"},
            {"   ", "Видео"},
            {"Встреча . .", "Встреча . "},
    };
    for (const auto& c : cases) {
        const std::string key = "/media/" + c.stem + ".mp4";
        record_files::clear_record_cache();
        add_entry("entry.json", {{"key", key}});
        const auto rec = record_files::resolve_recording(key);
        ASSERT_TRUE(rec.ok()) << c.stem;
        const std::string name = rec->base.filename().string();
        // Takes off the tail by its length in bytes, not by its text: 4 for the spaced middle dot,
        // 12 for the characters after it and 4 for `.wav`. A name of 23 bytes thus leaves the 3 of
        // "abc".
        EXPECT_EQ(name.substr(0, name.size() - std::string(" · 123456789abc.wav").size()), c.safe) << c.stem;
        EXPECT_TRUE(name.ends_with(".wav"));
        EXPECT_EQ(rec->video, fs::path(key));
    }
}

TEST_F(Lookup, ForeignEntriesAreRefused) {
    // Each entry is in the history under the very key asked for, so the refusal comes from what it
    // holds: a call kept outside the calls folder, a key with a separate video, a key that is no
    // video file, an empty key.
    const json entries[] = {
            {{"key", "/m/a.mp4"}, {"kind", "call"}},
            {{"key", "/m/a.mp4"}, {"video", "/m/b.mp4"}},
            {{"key", "/m/a.mp3"}},
            {{"key", ""}},
    };
    for (const auto& e : entries) {
        record_files::clear_record_cache();
        add_entry("entry.json", e);
        const auto got = record_files::resolve_recording(e["key"].get<std::string>());
        ASSERT_FALSE(got.ok()) << e.dump();
        EXPECT_EQ(got.error(), record_files::kNotOurs) << e.dump();
    }
}

TEST_F(Lookup, TheCacheSparesRepeatedScansAndAnExactKeyWins) {
    const std::string key = call_wav("c.wav");
    add_entry("one.json", {{"key", key}, {"video", "/v/one.mp4"}});
    ASSERT_EQ(record_files::resolve_recording(key)->video, fs::path("/v/one.mp4"));
    // Rewritten without clearing the cache: the old answer below shows that the file was not read
    // again.
    add_entry("one.json", {{"key", key}, {"video", "/v/two.mp4"}});
    EXPECT_EQ(record_files::resolve_recording(key)->video, fs::path("/v/one.mp4"));
    record_files::clear_record_cache();
    EXPECT_EQ(record_files::resolve_recording(key)->video, fs::path("/v/two.mp4"));

    // The same file named through a link is a fallback; the exact key wins over it.
    fs::create_directory_symlink(record_files::calls_dir(), env.root() / "calls-link");
    // The prefix puts this file ahead of `one.json` in name order, so a scan that settled for the
    // first match could pick the wrong entry.
    add_entry("0-linked.json", {{"key", (env.root() / "calls-link" / "c.wav").string()}, {"video", "/v/linked.mp4"}});
    EXPECT_EQ((*record_files::load_record(key))["video"], "/v/two.mp4");
    // Asked by the linked path, it is the linked entry that matches exactly, and the same rule now
    // favours it.
    EXPECT_EQ((*record_files::load_record((env.root() / "calls-link" / "c.wav").string()))["video"], "/v/linked.mp4");
}

TEST_F(Lookup, EditDirErrorCreatesTheFolderOnlyWhenAsked) {
    const auto path = env.root() / "work" / "edits" / "clip.mp4";
    // Despite the name, a true status means success. The last field asks for the folder to be
    // made; without it a missing folder is no error.
    ASSERT_TRUE(record_files::edit_dir_error({path, {}, {}, false}));
    EXPECT_FALSE(fs::exists(path.parent_path()));
    ASSERT_TRUE(record_files::edit_dir_error({path, {}, {}, true}));
    EXPECT_TRUE(fs::is_directory(path.parent_path()));

    // A regular file in the middle of the path makes creating the folder fail whatever the user's
    // rights are.
    write_text(env.root() / "work" / "blocker", "");
    const auto status =
            record_files::edit_dir_error({env.root() / "work" / "blocker" / "sub" / "clip.mp4", {}, {}, true});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().rfind("Папка правки не создалась: ", 0), 0u);
}

}  // namespace
