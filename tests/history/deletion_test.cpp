/*
 * Checks what deleting a history entry does to the files around it: the entry's JSON, its word
 * list and transcript, the video and its tracks. Tests write entries straight into a temporary
 * transcripts folder, call delete_entry with a key, an optional creation time and a flag for
 * sending the video to the Trash, then look at the disk and the log. The call yields true for a
 * deletion, false for no match and an error text when the Trash refused something. Tests on the
 * Deletion fixture need a process whose GLib data folder is the temporary one.
 */
#include "history/deletion.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "history/entries.h"
#include "history/paging.h"
#include "lib/siphash.h"
#include "record_files/tracks.h"
#include "support/log_lines.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
using testsupport::write_text;

class WordsPath : public testsupport::TempEnvTest {};

TEST_F(WordsPath, SixteenHexDigitsInTheWordsFolderSameEveryTime) {
    const fs::path a = history::words_path("/rec/a.mp4");
    EXPECT_EQ(a.parent_path(), env.data_dir() / "words");
    const std::string name = a.filename().string();
    // Sixteen hash digits plus the five characters of ".json" make 21. The search below for the
    // first character that is no lower-case hex digit must then stop at 16, the dot.
    ASSERT_EQ(name.size(), 21u);
    EXPECT_EQ(name.substr(16), ".json");
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u);
    EXPECT_EQ(history::words_path("/rec/a.mp4"), a);
    EXPECT_NE(history::words_path("/rec/b.mp4"), a);
    // The terminating byte makes "" and a one-byte key differ from a bare message.
    EXPECT_EQ(history::words_path("").filename().string(), [] {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%016llx.json",
                      static_cast<unsigned long long>(lib::siphash(1, 3, 0, 0, "\xff")));
        return std::string(buf);
    }());
}

// The Trash lives in the data folder GLib read when the process first asked;
// when an earlier test of this process fixed it elsewhere, the test runs again
// in a process of its own.
bool ran_in_fresh_process(const testsupport::TempEnv& env) {
    // GLib keeps its first answer for the life of the process, and this call itself may be the one
    // that fixes it. A match means the test can run here.
    if (fs::path(g_get_user_data_dir()) == env.root() / "data") return false;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The filter is Suite.Name, so the child runs this one test. Its failure is reported here with
    // its output, and the caller must then skip its own body.
    const auto result = testsupport::run_tests_afresh(std::string(info->test_suite_name()) + "." + info->name());
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    return true;
}

// fresh is true when the body has already run in a child process. Each test therefore starts by
// returning on it: here the Trash would be another folder than the one trash() looks in.
class Deletion : public testsupport::TempEnvTest {
protected:
    void SetUp() override { fresh = ran_in_fresh_process(env); }
    fs::path dir() const { return history::transcripts_dir(); }
    fs::path trash() const { return env.root() / "data" / "Trash"; }
    fs::path rec() const { return env.root() / "rec"; }
    void entry(const std::string& name, const json& e) { write_text(dir() / name, e.dump()); }
    std::string trash_info(const std::string& name) const {
        return read_text(trash() / "info" / (name + ".trashinfo"));
    }
    bool in_trash(const std::string& name) const { return fs::exists(trash() / "files" / name); }
    bool fresh = false;
};

// With the flag set, the video and the tracks named after it move to the Trash, while the word
// list, the transcript in the app's own folder and the entry are removed outright. Files that
// merely lie beside the video stay.
TEST_F(Deletion, VideoAndTracksGoToTheTrashDerivedFilesAreRemoved) {
    if (fresh) return;
    const fs::path video = rec() / "call.mp4";
    write_text(video, "video");
    write_text(rec() / ".velmora" / "call.sys.m4a", "sys");
    write_text(rec() / ".velmora" / "call.mic.clean.m4a", "clean");
    write_text(rec() / ".velmora" / "call.video-edit.json", "{}");  // the editor's project stays
    write_text(rec() / "call.camera.mp4", "cam");
    write_text(rec() / "unrelated.mp4", "keep");
    const fs::path app_md = env.data_dir() / "Расшифровки" / "call.md";
    write_text(app_md, "# call");
    const fs::path words = history::words_path(video.string());
    write_text(words, "{}");
    entry("1-call.json",
          {{"key", video.string()}, {"created_at", 1}, {"video", video.string()}, {"app_md", app_md.string()}});

    auto r = history::delete_entry(video.string(), std::nullopt, true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);
    EXPECT_FALSE(fs::exists(dir() / "1-call.json"));
    EXPECT_FALSE(fs::exists(words));
    EXPECT_FALSE(fs::exists(app_md));
    EXPECT_FALSE(fs::exists(video));
    EXPECT_TRUE(fs::exists(rec() / "unrelated.mp4"));
    EXPECT_TRUE(fs::exists(rec() / ".velmora" / "call.video-edit.json"));

    const struct {
        std::string name;
        fs::path from;
        std::string content;
    } moved[] = {{"call.mp4", video, "video"},
                 {"call.sys.m4a", rec() / ".velmora" / "call.sys.m4a", "sys"},
                 {"call.mic.clean.m4a", rec() / ".velmora" / "call.mic.clean.m4a", "clean"},
                 {"call.camera.mp4", rec() / "call.camera.mp4", "cam"}};
    for (const auto& m : moved) {
        ASSERT_TRUE(in_trash(m.name)) << m.name;
        EXPECT_FALSE(fs::exists(m.from)) << m.name;
        EXPECT_EQ(read_text(trash() / "files" / m.name), m.content);
        const std::string info = trash_info(m.name);
        EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u) << info;
        EXPECT_NE(info.find("\nPath=" + m.from.string() + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("\nDeletionDate="), std::string::npos) << info;
    }
    const auto lines = testsupport::log_entries_starting("INFO история: ролик");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "INFO история: ролик " + video.string() + " и его дорожки — в Корзину");
}

// Once the track is out, the hidden folder has nothing left in it and goes as well. In the test
// above the editor's project kept it alive.
TEST_F(Deletion, HiddenFolderLeftEmptyIsRemoved) {
    if (fresh) return;
    const fs::path video = rec() / "v.webm";
    write_text(video, "v");
    write_text(rec() / ".velmora" / "v.mic.m4a", "m");
    entry("a.json", {{"key", video.string()}, {"video", video.string()}});
    ASSERT_TRUE(*history::delete_entry(video.string(), std::nullopt, true));
    EXPECT_TRUE(in_trash("v.webm"));
    EXPECT_TRUE(in_trash("v.mic.m4a"));
    EXPECT_FALSE(fs::exists(rec() / ".velmora"));
}

TEST_F(Deletion, WhichEntryOfAKeyIsDeleted) {
    if (fresh) return;
    // Of entries at times 10 and 20, no time given takes the newest, so a10.json is left; time 10
    // takes exactly that one; time 30 matches nothing and both stay.
    const struct {
        std::optional<std::uint64_t> at;
        bool deleted;
        std::set<std::string> left;
    } cases[] = {{std::nullopt, true, {"a10.json"}}, {10, true, {"b20.json"}}, {30, false, {"a10.json", "b20.json"}}};
    for (const auto& c : cases) {
        fs::remove_all(dir());
        entry("a10.json", {{"key", "/rec/x.mp4"}, {"created_at", 10}});
        entry("b20.json", {{"key", "/rec/x.mp4"}, {"created_at", 20}});
        // The text becomes a JSON string, so this file parses but is no object and has no key. It
        // must neither match nor stop the deletion.
        entry("junk.json", "{");
        auto r = history::delete_entry("/rec/x.mp4", c.at, false);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.deleted);
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(dir()))
            if (e.path().filename() != "junk.json") left.insert(e.path().filename().string());
        EXPECT_EQ(left, c.left);
    }
    fs::remove_all(dir());
    // A missing folder is an ordinary no match, not an error.
    EXPECT_FALSE(*history::delete_entry("/rec/x.mp4", std::nullopt, false));  // no folder
}

// The entries a deletion weighs come from the index; each is read again to
// confirm it, as a scan of the folder would have read it.
TEST_F(Deletion, MatchesAreConfirmedAgainstTheirFilesAsTheyStandNow) {
    if (fresh) return;
    entry("a.json", {{"key", "/rec/old.mp4"}, {"created_at", 5}});
    entry("b.json", {{"key", "/rec/keep.mp4"}, {"created_at", 6}});
    EXPECT_EQ(history::history_total(), 2u);  // indexed with their keys
    // Rewritten behind the index's back with the same size and time: the row
    // still names the old key, the file another.
    const auto when = fs::last_write_time(dir() / "a.json");
    // Old and new key have the same length, so the file's size does not change, and the time is
    // put back. The index has no sign that its row is stale; only reading the file shows it, and
    // the deletion must answer false.
    testsupport::replace_at(dir() / "a.json", json{{"key", "/rec/new.mp4"}, {"created_at", 5}}.dump(), when);
    EXPECT_FALSE(*history::delete_entry("/rec/old.mp4", std::nullopt, false));
    EXPECT_TRUE(fs::exists(dir() / "a.json"));
    // An entry added since the last look is found too.
    entry("c.json", {{"key", "/rec/later.mp4"}, {"created_at", 7}});
    EXPECT_TRUE(*history::delete_entry("/rec/later.mp4", 7, false));
    EXPECT_FALSE(fs::exists(dir() / "c.json"));
    EXPECT_TRUE(fs::exists(dir() / "b.json"));
}

TEST_F(Deletion, AnEntryAlreadyGoneIsNoMatchAndTouchesNothing) {
    if (fresh) return;
    const fs::path words = history::words_path("/rec/x.mp4");
    write_text(words, "{}");
    entry("a.json", {{"key", "/rec/x.mp4"}, {"created_at", 10}});
    entry("b.json", {{"key", "/rec/y.mp4"}, {"created_at", 11}});
    EXPECT_EQ(history::history_total(), 2u);
    ASSERT_TRUE(*history::delete_entry("/rec/x.mp4", 10, false));
    EXPECT_FALSE(fs::exists(words));
    write_text(words, "{}");  // a word list of the key written again since
    // The page still shows it, or another window deleted it first.
    const auto again = history::delete_entry("/rec/x.mp4", 10, false);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    // A call that matches no entry must leave the key's word list alone, though the first call
    // removed it.
    EXPECT_TRUE(fs::exists(words));
    // Removed behind the index's back, between the look and the deletion.
    fs::remove(dir() / "b.json");
    EXPECT_FALSE(*history::delete_entry("/rec/y.mp4", std::nullopt, false));
    EXPECT_EQ(history::history_total(), 0u);
}

TEST_F(Deletion, OfEntriesOfOneKeyAndOneTimeTheFirstListedGoes) {
    if (fresh) return;
    for (const char* name : {"m.json", "c.json", "x.json", "a.json"})
        entry(name, {{"key", "/rec/x.mp4"}, {"created_at", 10}, {"n", name}});
    entry("older.json", {{"key", "/rec/x.mp4"}, {"created_at", 9}});
    // The folder's listing order is unspecified, so it is read from the disk rather than assumed.
    // older.json is left out: with no time given the newest goes first, and its 9 loses to their
    // 10 in all four rounds.
    std::vector<std::string> listed;
    for (const auto& e : fs::directory_iterator(dir()))
        if (e.path().filename() != "older.json") listed.push_back(e.path().filename().string());
    for (const auto& expected : listed) {
        ASSERT_TRUE(*history::delete_entry("/rec/x.mp4", std::nullopt, false));
        EXPECT_FALSE(fs::exists(dir() / expected)) << "listed first of the rest: " << expected;
    }
    EXPECT_TRUE(fs::exists(dir() / "older.json"));
}

// The entry's key is the link and the call names its target. Keys are matched by the file they
// lead to, not only by their text, while the entry with another path must stay.
TEST_F(Deletion, AKeyNamingTheSameFileUnderAnotherNameDeletesIt) {
    if (fresh) return;
    const fs::path real = rec() / "запись.mp4";
    write_text(real, "v");
    const fs::path link = rec() / "ссылка.mp4";
    fs::create_symlink(real, link);
    entry("a.json", {{"key", link.string()}, {"created_at", 3}});
    entry("b.json", {{"key", (rec() / "другая.mp4").string()}, {"created_at", 4}});
    ASSERT_TRUE(*history::delete_entry(real.string(), std::nullopt, false));
    EXPECT_FALSE(fs::exists(dir() / "a.json"));
    EXPECT_TRUE(fs::exists(dir() / "b.json"));
}

TEST_F(Deletion, NotAVideoOrNotAskedStaysInPlace) {
    if (fresh) return;
    const fs::path wav = rec() / "call.wav";
    write_text(wav, "w");
    write_text(rec() / "call.sys.m4a", "s");
    entry("a.json", {{"key", wav.string()}, {"video", wav.string()}});
    ASSERT_TRUE(*history::delete_entry(wav.string(), std::nullopt, true));
    EXPECT_TRUE(fs::exists(wav));
    EXPECT_TRUE(fs::exists(rec() / "call.sys.m4a"));
    EXPECT_EQ(testsupport::log_entries_starting("WARN история: «"),
              std::vector<std::string>{"WARN история: «" + wav.string() + "» не ролик — в Корзину не отправляю"});

    const fs::path mp4 = rec() / "clip.mp4";
    write_text(mp4, "m");
    const fs::path outside_md = env.root() / "docs" / "clip.md";
    write_text(outside_md, "#");
    // app_md points outside the app's data folder, so the deletion leaves it; in the first
    // deletion test the transcript lay inside that folder and was removed.
    entry("b.json", {{"key", mp4.string()}, {"video", mp4.string()}, {"app_md", outside_md.string()}});
    ASSERT_TRUE(*history::delete_entry(mp4.string(), std::nullopt, false));
    EXPECT_TRUE(fs::exists(mp4));
    EXPECT_TRUE(fs::exists(outside_md));  // the user's own copy elsewhere
    EXPECT_FALSE(fs::exists(dir() / "b.json"));
}

TEST_F(Deletion, MissingVideoStillSendsItsTracks) {
    if (fresh) return;
    // The upper-case ending still counts as a video, and the file itself is never written. Its
    // absence does not end the move: the track goes, and the usual line is logged.
    const fs::path video = rec() / "gone.MP4";
    write_text(rec() / ".velmora" / "gone.camera.json", "{}");
    entry("a.json", {{"key", video.string()}, {"video", video.string()}});
    ASSERT_TRUE(*history::delete_entry(video.string(), std::nullopt, true));
    EXPECT_TRUE(in_trash("gone.camera.json"));
    EXPECT_EQ(testsupport::log_entries_starting("INFO история: ролик").size(), 1u);
}

TEST_F(Deletion, VideoTheTrashRefusesKeepsEverything) {
    if (fresh) return;
    const fs::path video = rec() / "locked.mp4";
    write_text(video, "v");
    write_text(rec() / ".velmora" / "locked.sys.m4a", "s");
    const fs::path words = history::words_path(video.string());
    write_text(words, "{}");
    entry("a.json", {{"key", video.string()}, {"video", video.string()}});
    // A plain file where the Trash folder belongs keeps its inner folders from being made, so the
    // move fails. The files checked below survive because the video is tried before anything is
    // removed.
    write_text(trash(), "not a folder");  // the Trash cannot be made

    auto r = history::delete_entry(video.string(), std::nullopt, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Ролик не ушёл в Корзину — возможно, он открыт в плеере. Запись не удалена.");
    EXPECT_TRUE(fs::exists(video));
    EXPECT_TRUE(fs::exists(rec() / ".velmora" / "locked.sys.m4a"));
    EXPECT_TRUE(fs::exists(words));
    EXPECT_TRUE(fs::exists(dir() / "a.json"));
    const auto warns =
            testsupport::log_entries_starting("WARN история: ролик " + video.string() + " не ушёл в Корзину: ");
    EXPECT_EQ(warns.size(), 1u);
}

// A file the system will not move: immutable for root, in a closed folder
// for anyone else. Undone when it goes out of scope.
class Unmovable {
public:
    explicit Unmovable(const fs::path& file) : file_(file) {
        // Root passes over folder rights, so it needs the immutable flag to be stopped. Not every
        // file system takes that flag; when the call fails, immutable_ stays false and held()
        // tells the test to skip.
        if (::geteuid() == 0) {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags |= FS_IMMUTABLE_FL;
                immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            }
            if (fd >= 0) ::close(fd);
        } else {
            fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
            closed_ = true;
        }
    }
    ~Unmovable() {
        // An immutable file cannot be deleted even by root, so clearing the temporary folder would
        // fail if the flag stayed. The flags are read anew and one bit is cleared, which leaves
        // the others as they are.
        if (immutable_) {
            const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) ::close(fd);
        }
        if (closed_) fs::permissions(file_.parent_path(), fs::perms::owner_all);
    }
    bool held() const { return immutable_ || closed_; }

private:
    fs::path file_;
    bool immutable_ = false, closed_ = false;
};

TEST_F(Deletion, TracksTheTrashRefusesKeepTheEntryForAnotherTry) {
    if (fresh) return;
    // A name the desktop's Trash takes only under a shorter one, and the
    // system refuses to move: the track stays with no record left behind.
    const std::string stem(236, 'v');
    // The stem has 236 bytes. With ".mic.clean.m4a" the track's name has 250, and ".trashinfo"
    // would take it to 260, over the limit of 255. The video's 240 and the other track's 244 give
    // 250 and 254, so only this track needs a shorter name.
    const fs::path video = rec() / (stem + ".mp4");
    const fs::path track = rec() / ".velmora" / (stem + ".mic.clean.m4a");
    write_text(video, "v");
    write_text(track, "t");
    write_text(rec() / ".velmora" / (stem + ".sys.m4a"), "s");
    entry("a.json", {{"key", video.string()}, {"video", video.string()}});
    const Unmovable held(track);
    if (!held.held()) GTEST_SKIP() << "this file system keeps no file from moving";

    // The video goes and one track does not. The entry must survive that, because a later call
    // with the same key needs it to find the track left behind.
    const auto r = history::delete_entry(video.string(), std::nullopt, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), history::kTracksLeft);
    EXPECT_TRUE(in_trash(video.filename().string()));
    EXPECT_TRUE(in_trash(stem + ".sys.m4a"));
    EXPECT_TRUE(fs::exists(track)) << "never deleted for good";
    // Two records, for the video and the other track: the refused one must leave none.
    EXPECT_EQ(std::distance(fs::directory_iterator(trash() / "info"), fs::directory_iterator()), 2);
    EXPECT_TRUE(fs::exists(dir() / "a.json"));
    EXPECT_TRUE(testsupport::log_entries_starting("INFO история: ролик " + video.string() + " и его дорожки").empty());
}

// The Trash's record of a file is its name and ".trashinfo": names too long
// for that still go, under a shorter name whose record holds the whole path
// a file manager restores them to.
TEST_F(Deletion, NamesAsLongAsTheSystemAllowsGoToTheTrash) {
    if (fresh) return;
    std::string cyrillic;
    // The letter is two bytes in UTF-8, so this name has 250 + 4 = 254 bytes; the other has 251 +
    // 4 = 255, the longest a usual Linux file system takes.
    for (int i = 0; i < 125; ++i) cyrillic += "я";
    const std::vector<std::string> names = {std::string(251, 'v') + ".mp4", cyrillic + ".mp4"};
    for (const auto& name : names) {
        SCOPED_TRACE(name.size());
        fs::remove_all(trash());
        const fs::path video = rec() / name;
        // A stem of 251 bytes leaves room for four more, too few for an ending such as ".sys.m4a".
        // The paths are therefore asked for, not spelled out, and the mic name is checked against
        // 255.
        const auto [sys, mic] = record_files::audio_track_paths(video);
        write_text(video, "video");
        write_text(sys, "sys");
        write_text(mic, "mic");
        EXPECT_LE(mic.filename().native().size(), 255u);
        entry("a.json", {{"key", video.string()}, {"video", video.string()}});

        const auto r = history::delete_entry(video.string(), std::nullopt, true);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(*r);
        std::set<std::string> restored_to;
        for (const auto& record : fs::directory_iterator(trash() / "info")) {
            const std::string info = read_text(record.path());
            const auto at = info.find("\nPath=");
            ASSERT_NE(at, std::string::npos) << info;
            // at is the newline before "Path=", so the value starts 6 characters on. The search
            // for its end starts at at + 1 to step over that same newline.
            const std::string escaped = info.substr(at + 6, info.find('\n', at + 1) - at - 6);
            char* path = g_uri_unescape_string(escaped.c_str(), nullptr);
            restored_to.insert(path);
            g_free(path);
            // stem() drops ".trashinfo" and leaves the name the file bears in the Trash, shortened
            // or not.
            const fs::path in_files = trash() / "files" / record.path().stem();
            EXPECT_TRUE(fs::exists(in_files)) << in_files;
        }
        EXPECT_EQ(restored_to, (std::set<std::string>{video.string(), sys.string(), mic.string()}));
        EXPECT_FALSE(fs::exists(video));
        EXPECT_FALSE(fs::exists(mic));
    }
}

TEST_F(Deletion, MoveToRecycleBinReportsFailure) {
    if (fresh) return;
    const auto r = history::move_to_recycle_bin((rec() / "absent.mp4").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Система не переместила файл в Корзину (код ", 0), 0u) << r.error();

    // Only a full path: a relative one would follow the current folder.
    write_text(env.root() / "here.mp4", "x");
    const fs::path was = fs::current_path();
    // The file must be reachable by its bare name, so that the refusal can come only from the path
    // being relative. The old folder is restored before the checks, since a failed ASSERT leaves
    // the test at once.
    fs::current_path(env.root());
    const auto relative = history::move_to_recycle_bin("here.mp4");
    fs::current_path(was);
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), "путь не полный, в Корзину не отправляю: here.mp4");
    EXPECT_TRUE(fs::exists(env.root() / "here.mp4"));
}

}  // namespace
