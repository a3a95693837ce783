/*
 * Checks the journal of running compressions, a small JSON file that lists source, work file and
 * height, together with the rules that name work files. The journal tests write through
 * journal_write or journal_add, or plant raw text, and read back with journal_read. They also
 * cover removal, both direct and aside, around the exit flag. The naming tests check that a work
 * file name can be built from awkward sources and fits the file system's limit.
 */
#include "compress/journal.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "compress/resume.h"
#include "lib/exit_flags.h"
#include "logs/log.h"
#include "app/run_events.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
using testsupport::TempEnvTest;
using testsupport::write_text;

class CompressJournal : public TempEnvTest {};

TEST_F(CompressJournal, WrittenEntriesReadBack) {
    const fs::path path = compress::journal_path();
    EXPECT_EQ(path, env.data_dir() / "compressing.json");
    // The second entry uses 4294967295, the largest 32-bit unsigned value, and Cyrillic letters,
    // so both the number range and the unescaped text are checked.
    const std::vector<compress::Entry> entries = {
            {"/v/film.mkv", "/v/film_compressed.part.mp4", 720},
            {"/v/Встреча.mov", "/v/Встреча_compressed.part.mp4", 4294967295u},
    };
    compress::journal_write(path, entries);

    // One compact line, keys in their fixed order, letters unescaped.
    EXPECT_EQ(read_text(path),
              R"([{"src":"/v/film.mkv","part":"/v/film_compressed.part.mp4","height":720},)"
              R"({"src":"/v/Встреча.mov","part":"/v/Встреча_compressed.part.mp4","height":4294967295}])");
    EXPECT_EQ(compress::journal_read(path), entries);

    // An empty journal is never written: the file goes.
    compress::journal_write(path, {});
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(compress::journal_read(path).empty());
    compress::journal_write(path, {});  // already missing: no failure
    EXPECT_TRUE(testsupport::log_entries_starting("WARN").empty());
}

TEST_F(CompressJournal, UnusableJournalGivesNoEntries) {
    const fs::path path = compress::journal_path();
    // One bad record voids the whole journal: the valid entry followed by 5 yields nothing, not
    // one entry. 4294967296 is one past the 32-bit range. A repeated key, a fractional height,
    // text after the closing bracket and an array record with too few items are refused as well.
    const char* bodies[] = {
            "",
            "not json",
            R"({"src":"a","part":"b","height":1})",
            R"([{"src":"a","part":"b"}])",
            R"([{"src":1,"part":"b","height":1}])",
            R"([{"src":"a","part":"b","height":-1}])",
            R"([{"src":"a","part":"b","height":4294967296}])",
            R"([{"src":"a","part":"b","height":720.5}])",
            R"([{"src":"a","part":"b","height":720}, 5])",
            R"([{"src":"a","part":"b","height":720,"src":"c"}])",
            R"([{"src":"a","part":"b","height":720}] x)",
            R"([["a","b"]])",
    };
    EXPECT_TRUE(compress::journal_read(path).empty()) << "missing file";
    for (const char* body : bodies) {
        write_text(path, body);
        EXPECT_TRUE(compress::journal_read(path).empty()) << body;
    }
    fs::remove(path);
    // A folder at the journal's path exists but can't be read as a file, and must count as empty
    // too.
    fs::create_directories(path);
    EXPECT_TRUE(compress::journal_read(path).empty()) << "a folder";
}

TEST_F(CompressJournal, FailedWriteIsLogged) {
    // A regular file stands where a folder is needed, so nothing can be created beneath it. The
    // failed write has to end up in the log and not as an exception.
    write_text(env.root() / "blocker", "");
    compress::journal_write(env.root() / "blocker" / "compressing.json", {{"/a.mp4", "/a_c.part.mp4", 720}});
    EXPECT_NE(read_text(logs::log_path()).find("[WARN] журнал сжатий не записан: "), std::string::npos);
}

TEST_F(CompressJournal, ArrayRecordsAndUnknownKeysAreRead) {
    const fs::path path = compress::journal_path();
    // A record may also be an array in the order source, part, height. In an object the keys may
    // come in any order, and an unknown one such as "extra" is skipped.
    write_text(path, R"( [["/v/a.mp4","/v/a_c.part.mp4",480], {"extra":1,"height":720,"part":"/p","src":"/s"}] )");
    const std::vector<compress::Entry> expected = {{"/v/a.mp4", "/v/a_c.part.mp4", 480}, {"/s", "/p", 720}};
    EXPECT_EQ(compress::journal_read(path), expected);
}

TEST_F(CompressJournal, AddReplacesTheSameSourceAndRemoveDeletesTheLast) {
    const fs::path path = compress::journal_path();
    compress::journal_add(path, {"/v/talk.mov", "/v/talk_compressed.part.mp4", 720});
    compress::journal_add(path, {"/v/other.mkv", "/v/other_compressed.part.mp4", 480});
    // The same file written another way replaces the first and goes last.
    compress::journal_add(path, {"/v//./talk.mov", "/v/talk_small.part.mp4", 1080});
    std::vector<compress::Entry> expected = {{"/v/other.mkv", "/v/other_compressed.part.mp4", 480},
                                             {"/v//./talk.mov", "/v/talk_small.part.mp4", 1080}};
    EXPECT_EQ(compress::journal_read(path), expected);

    // Letter case counts: not the same file.
    const auto before = fs::last_write_time(path);
    // journal_remove takes no path and works on compress::journal_path(), the same file the test
    // reads.
    compress::journal_remove("/V/TALK.MOV");
    compress::journal_remove("/v/never.mp4");
    EXPECT_EQ(compress::journal_read(path), expected);
    EXPECT_EQ(fs::last_write_time(path), before) << "nothing removed, nothing rewritten";

    // The stored spelling is "/v//./talk.mov", so this removal succeeds only because sources are
    // compared as paths, not as text. Removing the last entry then deletes the file.
    compress::journal_remove("/v/talk.mov");
    compress::journal_remove("/v/other.mkv");
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(CompressJournal, DamagedJournalIsReplacedByTheNextAdd) {
    const fs::path path = compress::journal_path();
    // The record lacks its height, so the journal reads as empty. The add then starts from an
    // empty list and the damaged record is gone.
    write_text(path, R"([{"src":"/a","part":"/b"}])");
    compress::journal_add(path, {"/n.mp4", "/n_c.part.mp4", 720});
    EXPECT_EQ(read_text(path), R"([{"src":"/n.mp4","part":"/n_c.part.mp4","height":720}])");
}

TEST_F(CompressJournal, RemovalAfterExitKeepsTheEntry) {
    const fs::path path = compress::journal_path();
    compress::journal_add(path, {"/v/a.mp4", "/v/a_c.part.mp4", 720});
    const std::string before = read_text(path);
    // Once the program is exiting, a removal is ignored, so the entry stays for the next start.
    // The flag is global and must be cleared again, or later tests in the same process would see
    // it.
    lib::exiting.store(true);
    compress::journal_remove("/v/a.mp4");
    lib::exiting.store(false);
    EXPECT_EQ(read_text(path), before);
}

// The user's cancel: written aside, it holds across an exit that follows at
// once, and a compression of the same file started after it keeps its
// entry whichever of the two reaches the file first.
TEST_F(CompressJournal, RemovalAsideHoldsAcrossAnExitAndBeforeALaterStart) {
    const fs::path path = compress::journal_path();
    const compress::Entry other{"/v/b.mp4", "/v/b_c.part.mp4", 480};
    compress::journal_add(path, {"/v/a.mp4", "/v/a_c.part.mp4", 720});
    compress::journal_add(path, other);
    lib::exiting.store(true);
    // Unlike journal_remove, this takes effect even with the exit flag set. journal_settle must
    // come before the read, because the removal is carried out aside.
    compress::journal_remove_aside("/v/a.mp4");
    compress::journal_settle();
    lib::exiting.store(false);
    EXPECT_EQ(compress::journal_read(path), std::vector<compress::Entry>{other});

    const compress::Entry again{"/v/b.mp4", "/v/b_again.part.mp4", 360};
    for (int round = 0; round < 20; ++round) {
        // Holding the lock keeps both the removal and the add from the file until they are
        // released together, so either may win. If the removal runs first, the add follows it. If
        // the add runs first, the older removal must spare the newer entry. Twenty rounds give
        // both orders a chance, and from the second round on the previous round's entry is there
        // to be removed.
        std::unique_lock held(compress::journal_lock());
        compress::journal_remove_aside(other.src);
        std::thread start([&] { compress::journal_add(path, again); });
        held.unlock();
        start.join();
        compress::journal_settle();
        ASSERT_EQ(compress::journal_read(path), std::vector<compress::Entry>{again}) << "round " << round;
    }
}

TEST(CompressPaths, WorkFileNames) {
    struct Case {
        const char* source;
        const char* part;
    };
    // Only the last extension is dropped, so archive.tar.mp4 keeps ".tar", and a leading dot
    // belongs to the name. A name that isn't valid UTF-8, or "..", falls back to "video". A bare
    // file name gets "./" as its folder.
    const Case cases[] = {
            {"/v/talk.mov", "/v/talk_compressed.part.mp4"},
            {"/v/archive.tar.mp4", "/v/archive.tar_compressed.part.mp4"},
            {"/v/.hidden", "/v/.hidden_compressed.part.mp4"},
            {"/v/\xff\xfe.mp4", "/v/video_compressed.part.mp4"},
            {"clip.mkv", "./clip_compressed.part.mp4"},
            {"/v/..", "/v/video_compressed.part.mp4"},
            {"/v/noext", "/v/noext_compressed.part.mp4"},
    };
    for (const auto& c : cases) {
        std::string src = c.source;
        EXPECT_EQ(compress::part_path(src, "_compressed"), fs::path(c.part)) << c.source;
    }
}

// A source whose name is as long as the file system allows still gets a work
// file, and its finished name fits too: the stem is cut, never the suffix.
TEST_F(CompressJournal, WorkFileNamesFitBesideTheLongestNames) {
    std::string ya;
    for (int i = 0; i < 125; ++i) ya += "я";  // 250 bytes
    const fs::path dir = env.root() / "videos";
    fs::create_directories(dir);
    struct Case {
        std::string source, suffix, part;
    };
    // The room is 255 bytes less the suffix and ".part.mp4", which takes 9. "_small" leaves 255 -
    // 6 - 9 = 240, exactly 120 two-byte letters. "_сжатый" takes 13 bytes and leaves 233, so the
    // cut falls at 232 to avoid splitting a letter.
    const std::vector<Case> cases = {
            // 255 bytes; 235 bytes of room hold 117 letters.
            {ya + "a.mp4", "_compressed", ya.substr(0, 234) + "_compressed.part.mp4"},
            {ya + "a.mp4", "_small", ya.substr(0, 240) + "_small.part.mp4"},
            {ya + ".mkv", "_сжатый", ya.substr(0, 232) + "_сжатый.part.mp4"},
            // Fits whole: nothing is cut.
            {ya.substr(0, 230) + ".mov", "_compressed", ya.substr(0, 230) + "_compressed.part.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " " + c.suffix);
        ASSERT_LE(c.source.size(), 255u);
        const fs::path part = compress::part_path(dir / c.source, c.suffix);
        EXPECT_EQ(part, dir / c.part);
        EXPECT_LE(part.filename().native().size(), 255u);
        // Really creates the file, so the file system itself confirms that the name fits.
        write_text(part, "x");
        const auto finished = compress::finished_name(part);
        ASSERT_TRUE(finished);
        write_text(dir / *finished, "x");
        EXPECT_TRUE(fs::exists(dir / *finished));
    }
}

TEST(CompressPaths, SameSourceByComponents) {
    EXPECT_TRUE(compress::same_source("/v/talk.mov", "/v//talk.mov"));
    EXPECT_TRUE(compress::same_source("/v/./talk.mov", "/v/talk.mov"));
    EXPECT_FALSE(compress::same_source("/v/talk.mov", "/v/Talk.mov"));
    // A relative path is not resolved against the current folder, so it never equals the absolute
    // one here. Doubled slashes and "." make no difference, but letter case does.
    EXPECT_FALSE(compress::same_source("/v/talk.mov", "v/talk.mov"));
}

}  // namespace
