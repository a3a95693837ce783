/*
 * Runs the storage helpers against real files in a fresh temporary tree and checks both the
 * returned result and what is left on disk afterwards. The fixture's tests share one pattern: lay
 * out files, links or FIFOs under dir() or its siblings, call a helper, then read the bytes back
 * and often count directory entries, so that a forgotten temporary file shows up as one entry too
 * many. Pure text helpers are checked from tables under a separate suite that needs no fixture.
 * Several tests depend on real time, a child process or racing threads, so their bounds are chosen
 * to hold under any scheduling order.
 */
#include "storage/fsutil.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "lib/text.h"
#include "logs/log.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using testsupport::read_text;
using testsupport::write_text;

// dir() only computes a path and creates nothing. That lets a test hand a missing folder to a
// helper on purpose, as the one for created folders does with write_atomic.
class FsutilTest : public testsupport::TempEnvTest {
protected:
    fs::path dir() const { return env.root() / "work"; }
};

// Whatever lies where a work file should: the reader answers at once, reads
// no more than the bound, and follows a link only when told to, judging the
// kind and the size on what it opened.
TEST_F(FsutilTest, AWorkFileReadsOnlyAsARegularFileWithinTheBound) {
    using fsutil::Links;
    fs::create_directories(dir());
    write_text(dir() / "plain.json", "[1]");
    write_text(dir() / "outside.json", "[2]");
    ASSERT_EQ(::mkfifo((dir() / "fifo.json").c_str(), 0600), 0);
    // An endless device: a reader that trusted the reported size or read to the end would not stop
    // here, so the kind of file has to decide.
    fs::create_symlink("/dev/zero", dir() / "device.json");
    fs::create_symlink(dir() / "outside.json", dir() / "link.json");
    fs::create_symlink(dir() / "fifo.json", dir() / "link-to-fifo.json");
    // A symlink may be made before its target, so these links can name over.json and folder.json,
    // which are created a few lines further down.
    fs::create_symlink(dir() / "over.json", dir() / "link-to-over.json");
    fs::create_symlink(dir() / "folder.json", dir() / "link-to-folder.json");
    fs::create_symlink(dir() / "gone.json", dir() / "dangling.json");
    // A link to itself can't be resolved by the system. Followed, it gives an ordinary error and
    // not a refusal.
    fs::create_symlink(dir() / "loop.json", dir() / "loop.json");
    fs::create_directories(dir() / "folder.json");
    // One byte more than the limit of 1000 used in the table, so an off-by-one in the size check
    // would let it through.
    write_text(dir() / "over.json", std::string(1001, 'x'));
    // Far past the bound but sparse: refused by its size, never read.
    { std::ofstream huge(dir() / "huge.json"); }
    fs::resize_file(dir() / "huge.json", fsutil::kWorkFileLimit + 1);
    // Each row expects either bytes or an error. With bytes empty, refused tells the two kinds of
    // error apart: true for something present that is not acceptable as a work file (a FIFO, a
    // device, an oversized file, an unfollowed link), false for a missing file, a folder or a link
    // that leads nowhere.
    const struct {
        const char* name;
        Links links;
        std::uint64_t limit;
        std::optional<std::string> bytes;
        bool refused;
    } cases[] = {
            {"plain.json", Links::Refuse, 1000, "[1]", false},
            {"missing.json", Links::Refuse, 1000, std::nullopt, false},
            {"fifo.json", Links::Refuse, 1000, std::nullopt, true},
            {"device.json", Links::Refuse, 1000, std::nullopt, true},
            {"link.json", Links::Refuse, 1000, std::nullopt, true},
            {"folder.json", Links::Refuse, 1000, std::nullopt, false},
            {"over.json", Links::Refuse, 1000, std::nullopt, true},
            {"huge.json", Links::Refuse, fsutil::kWorkFileLimit, std::nullopt, true},
            {"plain.json", Links::Follow, 1000, "[1]", false},
            {"link.json", Links::Follow, 1000, "[2]", false},
            {"fifo.json", Links::Follow, 1000, std::nullopt, true},
            {"device.json", Links::Follow, 1000, std::nullopt, true},
            {"link-to-fifo.json", Links::Follow, 1000, std::nullopt, true},
            {"link-to-over.json", Links::Follow, 1000, std::nullopt, true},
            {"link-to-folder.json", Links::Follow, 1000, std::nullopt, false},
            {"dangling.json", Links::Follow, 1000, std::nullopt, false},
            {"loop.json", Links::Follow, 1000, std::nullopt, false},
            {"huge.json", Links::Follow, fsutil::kWorkFileLimit, std::nullopt, true},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.name) + (c.links == Links::Follow ? " followed" : "");
        // Opening a FIFO for reading normally waits for a writer, and none exists here. The clock
        // is read around the call alone, so the two seconds measure the helper and not the setup.
        const auto began = std::chrono::steady_clock::now();
        const auto read = fsutil::read_work_file(dir() / c.name, c.limit, c.links);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2)) << what;
        EXPECT_EQ(read ? std::optional(*read) : std::nullopt, c.bytes) << what;
        if (read) continue;
        // Reached only by failed reads, since error() may not be asked of a result that holds a
        // value.
        EXPECT_EQ(fsutil::is_refused_work_file(read.error()), c.refused) << what << ": " << read.error().message();
    }
    EXPECT_EQ(fsutil::read_work_file(dir() / "missing.json").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(fsutil::read_work_file(dir() / "dangling.json", 1000, Links::Follow).error(),
              std::errc::no_such_file_or_directory);
    // The size is judged on the target: the link itself is a few dozen bytes, while over.json has
    // 1001. An oversized file is both refused and recognisable as too large.
    EXPECT_TRUE(fsutil::is_too_large(fsutil::read_work_file(dir() / "link-to-over.json", 1000, Links::Follow).error()));
}

// A save through a link that is followed lands at its target, beside it, and
// the link stays; a link to nothing or to no regular file is left as it is.
TEST_F(FsutilTest, WriteAtomicThroughAFollowedLinkReplacesItsTarget) {
    const fs::path dotfiles = env.root() / "dotfiles";
    write_text(dotfiles / "settings.json", "old");
    // Mode 0600 is set before the save so that the later check can show the replaced target still
    // has it.
    fs::permissions(dotfiles / "settings.json", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(dir());
    fs::create_symlink(dotfiles / "settings.json", dir() / "settings.json");
    ASSERT_TRUE(fsutil::write_atomic(dir() / "settings.json", "new", fsutil::Links::Follow));
    EXPECT_TRUE(fs::is_symlink(dir() / "settings.json"));
    EXPECT_EQ(read_text(dotfiles / "settings.json"), "new");
    EXPECT_EQ(fs::status(dotfiles / "settings.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // One entry in each folder means the link is alone in dir() and the target alone in dotfiles,
    // so the save left no temporary file on either side.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), fs::directory_iterator()), 1);

    ASSERT_EQ(::mkfifo((dotfiles / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dotfiles / "fifo", dir() / "fifo.json");
    // The target's folder is missing as well. Given a direct path, write_atomic creates missing
    // folders, but through a link it must fail and not build a tree at a place the link merely
    // mentions; the check on "gone" below holds it to that.
    fs::create_symlink(dotfiles / "gone" / "x.json", dir() / "dangling.json");
    for (const char* name : {"fifo.json", "dangling.json"}) {
        EXPECT_FALSE(fsutil::write_atomic(dir() / name, "new", fsutil::Links::Follow)) << name;
        EXPECT_TRUE(fs::is_symlink(dir() / name)) << name;
    }
    EXPECT_EQ(fs::symlink_status(dotfiles / "fifo").type(), fs::file_type::fifo);
    EXPECT_FALSE(fs::exists(dotfiles / "gone"));
    // The place is still reported for a dangling link, so a caller can learn where the link points
    // even though a save there fails.
    EXPECT_EQ(fsutil::write_target(dir() / "dangling.json").place, dotfiles / "gone" / "x.json");

    // A link to a file not made yet, in a folder that is there: made there.
    fs::create_symlink("../dotfiles/new.json", dir() / "new.json");
    // The link's text is relative and is resolved from the folder holding the link: dir() plus
    // "../dotfiles/new.json" is dotfiles/new.json under the root, whatever the current directory
    // is.
    ASSERT_TRUE(fsutil::write_atomic(dir() / "new.json", "first", fsutil::Links::Follow));
    EXPECT_TRUE(fs::is_symlink(dir() / "new.json"));
    EXPECT_EQ(read_text(dotfiles / "new.json"), "first");

    // A work file's save replaces whatever stands at its name, a link included.
    ASSERT_TRUE(fsutil::write_atomic(dir() / "settings.json", "own"));
    // Without Links::Follow the link itself is replaced by a regular file, and its former target
    // keeps the "new" from the first save.
    EXPECT_FALSE(fs::is_symlink(dir() / "settings.json"));
    EXPECT_EQ(read_text(dir() / "settings.json"), "own");
    EXPECT_EQ(read_text(dotfiles / "settings.json"), "new");
}

// An append opens no link and never waits: a FIFO with or without a reader,
// a device or a link in the file's place is refused at once.
TEST_F(FsutilTest, AnAppendTakesOnlyARegularFileAndNeverWaits) {
    fs::create_directories(dir());
    write_text(dir() / "outside", "kept");
    ASSERT_EQ(::mkfifo((dir() / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir() / "read-fifo").c_str(), 0600), 0);
    // O_NONBLOCK lets this open return with no writer present. Holding the read end matters: a
    // non-blocking open for writing fails on a FIFO without a reader but succeeds on one with a
    // reader, so "read-fifo" is refused only if the file type is checked too.
    const int reader = ::open((dir() / "read-fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    fs::create_symlink("/dev/null", dir() / "device");
    fs::create_symlink(dir() / "outside", dir() / "link");
    for (const char* name : {"fifo", "read-fifo", "device", "link"}) {
        const auto began = std::chrono::steady_clock::now();
        const auto appended = fsutil::append_work_file(dir() / name, "line\n");
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2)) << name;
        ASSERT_FALSE(appended) << name;
        EXPECT_TRUE(fsutil::is_refused_work_file(appended.error())) << name << ": " << appended.error().message();
    }
    char got[8];
    // With no writer, read gives 0, or -1 if nothing is available yet; a positive count would mean
    // the refused append had still put bytes into the FIFO.
    EXPECT_LE(::read(reader, got, sizeof got), 0) << "nothing reached the FIFO's reader";
    ::close(reader);
    EXPECT_EQ(read_text(dir() / "outside"), "kept");

    // The first append creates the file and the second adds to its end, so the order of the lines
    // is the order of the calls.
    ASSERT_TRUE(fsutil::append_work_file(dir() / "changes", "a\n"));
    ASSERT_TRUE(fsutil::append_work_file(dir() / "changes", "b\n"));
    EXPECT_EQ(read_text(dir() / "changes"), "a\nb\n");
}

// Neither dir() nor the folders "a" and "b" exist beforehand. The single entry beside the target
// is the target itself, and a second save with empty content must truncate it and not be skipped.
TEST_F(FsutilTest, WriteAtomicCreatesFoldersAndLeavesNoTemporaryFile) {
    const auto target = dir() / "a" / "b" / "x.json";
    ASSERT_TRUE(fsutil::write_atomic(target, "bytes"));
    EXPECT_EQ(read_text(target), "bytes");
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
    ASSERT_TRUE(fsutil::write_atomic(target, ""));
    EXPECT_EQ(read_text(target), "");
}

TEST_F(FsutilTest, WriteAtomicSkipsStaleTemporaryNames) {
    const auto target = dir() / "config.json";
    // Occupy the next few names this process would pick.
    std::vector<fs::path> stale;
    for (int i = 0; i < 3; ++i) {
        stale.push_back(fsutil::next_temp_name(target));
        write_text(stale.back(), "stale");
    }
    ASSERT_TRUE(fsutil::write_atomic(target, "new"));
    EXPECT_EQ(read_text(target), "new");
    // Files found under temporary names are neither reused nor removed, since they could belong to
    // another writer.
    for (const auto& p : stale) EXPECT_EQ(read_text(p), "stale");
}

TEST_F(FsutilTest, WriteAtomicRefusesAPathWithoutFileName) {
    // The two paths fail differently in std::filesystem: "/" has an empty filename(), while a path
    // ending in ".." reports ".." as its filename, so testing for emptiness alone would not catch
    // it.
    for (const fs::path& p : {dir() / "..", fs::path("/")}) {
        const auto status = fsutil::write_atomic(p, "x");
        ASSERT_FALSE(status) << p;
        EXPECT_EQ(status.error().message(), "у файла нет имени");
    }
}

// With process id 4242 the name starts with "config.json.4242-" and ends with ".tmp". The id keeps
// two processes saving the same file apart, and the counter does so for saves within one process.
// The counter's value is left unchecked because it depends on earlier calls.
TEST_F(FsutilTest, TemporaryNameCarriesProcessIdAndCounter) {
    const auto name = fsutil::next_temp_name(dir() / "config.json").filename().string();
    const std::string prefix = "config.json." + std::to_string(::getpid()) + "-";
    EXPECT_EQ(name.rfind(prefix, 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
}

// A writer killed at any moment leaves either the whole old or the whole new content.
TEST_F(FsutilTest, KilledWriterNeverLeavesAPartialFile) {
    const auto target = dir() / "state.json";
    // Large contents of equal length make a kill in mid-write likely, and the different letters
    // expose a mixture that a size check would miss.
    const std::string old_content(300'000, 'o');
    const std::string new_content(300'000, 'n');
    ASSERT_TRUE(fsutil::write_atomic(target, old_content));
    // The fixed seed repeats the same series of delays on each run, though where the kill lands in
    // the child's work still depends on scheduling.
    std::mt19937 rng(42);
    for (int round = 0; round < 40; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child must not leave this loop: returning would run the rest of the test suite a
            // second time in the copied process. Only SIGKILL ends it, which can't be caught, so
            // no cleanup code runs.
            for (;;) {
                fsutil::write_atomic(target, new_content);
                fsutil::write_atomic(target, old_content);
            }
        }
        ::usleep(std::uniform_int_distribution<int>(0, 20'000)(rng));
        ::kill(child, SIGKILL);
        // Waiting for the child before reading means no writer is active any more, so the content
        // examined is exactly what the kill left.
        int status = 0;
        ::waitpid(child, &status, 0);
        const auto content = read_text(target);
        EXPECT_TRUE(content == old_content || content == new_content) << "round " << round << ": " << content.size();
    }
}

// A name or a path as long as the system allows is written whole, with its
// temporary file beside it under a name cut to fit.
TEST_F(FsutilTest, WriteAtomicTakesEveryNameTheSystemAllows) {
    std::string cyrillic;
    for (int i = 0; i < 125; ++i) cyrillic += "я";  // 250 bytes
    // A folder deep enough that a 100-byte name ends at the system's longest path.
    fs::path deep = dir();
    while (deep.native().size() < PATH_MAX - 1 - 101 - 50) deep /= std::string(49, 'd');
    // The last folder takes up the slack so the target's length is exact. With PATH_MAX at 4096
    // the loop stops between 3944 and 3993 bytes, this component brings the path to 3994, and a
    // slash plus 100 letters ends at 4095.
    deep /= std::string(PATH_MAX - 1 - 101 - deep.native().size() - 1, 'e');
    struct Case {
        const char* what;
        fs::path target;
    };
    const std::vector<Case> cases = {
            {"a short name", dir() / "x.json"},
            {"255 bytes of Latin", dir() / (std::string(251, 'a') + ".txt")},
            {"255 bytes of Cyrillic", dir() / (cyrillic + "1.md")},
            {"254 bytes, one Latin letter before the Cyrillic", dir() / ("b" + cyrillic + ".srt").substr(0, 254)},
            {"a path of PATH_MAX - 1 bytes", deep / std::string(100, 'n')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // PATH_MAX counts the closing zero byte, so the longest usable path is one byte shorter.
        ASSERT_LT(c.target.native().size(), static_cast<std::size_t>(PATH_MAX));
        const auto written = fsutil::write_atomic(c.target, "whole");
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(read_text(c.target), "whole");
        // Adding a process id, a counter and ".tmp" to a 255-byte name would exceed the limit on
        // one name, and with the deep path the limit on the whole. The temporary name is therefore
        // shortened, on a letter boundary so that it stays valid UTF-8, but keeps the first eight
        // bytes recognisable.
        const auto temp = fsutil::next_temp_name(c.target);
        EXPECT_LE(temp.filename().native().size(), 255u);
        EXPECT_LT(temp.native().size(), static_cast<std::size_t>(PATH_MAX));
        EXPECT_TRUE(text::is_valid_utf8(temp.filename().string())) << temp;
        EXPECT_TRUE(temp.filename().string().starts_with(c.target.filename().string().substr(0, 8)));
        // The first four cases share dir(), so after the case at index 2 it must hold 3 files. The
        // deep case has to stay last: its folders begin inside dir() and would add an entry to the
        // earlier counts.
        EXPECT_EQ(std::distance(fs::directory_iterator(c.target.parent_path()), fs::directory_iterator()),
                  c.target.parent_path() == dir() ? std::ptrdiff_t(&c - cases.data()) + 1 : 1)
                << "no temporary file left";
    }
}

TEST(FsutilText, FittedNameTable) {
    struct Case {
        std::string name, suffix, fitted;
    };
    const std::string ya = "я";
    std::string long_ya;
    for (int i = 0; i < 127; ++i) long_ya += ya;  // 254 bytes
    // The prefix, the shortened name and the suffix together may fill 255 bytes. "." takes 1 and
    // ".part" takes 5, which leaves 249 for the name; only the name is cut, and an empty one
    // leaves prefix and suffix joined.
    const std::vector<Case> cases = {
            {"clip.mp4", ".part", ".clip.mp4.part"},
            {std::string(255, 'a'), ".part", "." + std::string(249, 'a') + ".part"},
            // Never half a letter: 249 bytes of room hold 124 letters.
            {long_ya, ".part", "." + long_ya.substr(0, 248) + ".part"},
            {"", ".part", "..part"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fsutil::fitted_name("/tmp", ".", c.name, c.suffix), c.fitted);
    }
}

// Thirty tries have twenty-nine pauses between them, which at about 100 ms each gives the lower
// bound of 2900 ms. A missing source is retried like any other failure, and the caller gets the
// system's error in the end. The upper bound leaves room for a slow machine.
TEST_F(FsutilTest, RenameRetryGivesUpAfterThirtyTriesOfAboutThreeSeconds) {
    const auto start = std::chrono::steady_clock::now();
    const auto status = fsutil::rename_retry(dir() / "missing", dir() / "to");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), std::errc::no_such_file_or_directory);
    EXPECT_GE(elapsed, std::chrono::milliseconds(2900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(6000));
}

TEST_F(FsutilTest, RenameRetryLogsTheAttemptThatSucceeded) {
    write_text(dir() / "from", "x");
    const auto target_dir = dir() / "later";
    // The target folder appears only after a while: the first attempts fail.
    std::thread maker([&] {
        // 450 ms is long enough for the first tries to fail and well inside the roughly three
        // seconds that rename_retry keeps going.
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        fs::create_directories(target_dir);
    });
    const auto status = fsutil::rename_retry(dir() / "from", target_dir / "to");
    // The join comes before the assertions because ASSERT_TRUE returns from the test on failure,
    // and destroying a thread that is still joinable ends the process.
    maker.join();
    ASSERT_TRUE(status);
    EXPECT_EQ(read_text(target_dir / "to"), "x");
    // Only the text before the attempt number is matched, as the number varies with timing.
    EXPECT_NE(read_text(logs::log_path()).find("[INFO] файл был занят, переименован с попытки "), std::string::npos);
}

// The number goes before the last extension, so "archive.tar.gz" becomes "archive.tar (2).gz", and
// the search starts at 2 and passes taken names: "clip (2).mp4" exists, so the answer is 3. A
// leading dot counts as the start of an extension here, which leaves ".abc" with an empty stem.
TEST_F(FsutilTest, FreeNameTable) {
    for (const char* taken : {"clip.mp4", "clip (2).mp4", "archive.tar.gz", "notes", ".abc"})
        write_text(dir() / taken, "");
    struct Case {
        const char* wanted;
        const char* result;
    } cases[] = {
            {"clip.mp4", "clip (3).mp4"}, {"archive.tar.gz", "archive.tar (2).gz"},
            {"notes", "notes (2)"},       {".abc", " (2).abc"},
            {"free.txt", "free.txt"},
    };
    for (const auto& c : cases) {
        // free_name reserves nothing, so the same name is still open to write_new right after. The
        // rows don't disturb each other, because no row's result is a name another row asks for.
        EXPECT_EQ(fsutil::free_name(dir(), c.wanted).value(), dir() / c.result) << c.wanted;
        // A new file lands where free_name points, with exactly its bytes.
        const auto written = fsutil::write_new(dir(), c.wanted, c.wanted);
        ASSERT_TRUE(written) << c.wanted;
        EXPECT_EQ(*written, dir() / c.result);
        EXPECT_EQ(read_text(*written), c.wanted);
    }
}

// With " (2)" to " (999)" taken too, the 1000th clash is refused: nothing is
// overwritten and nothing is left behind.
TEST_F(FsutilTest, EveryNameTakenIsRefusedNotOverwritten) {
    write_text(dir() / "x.md", "mine");
    for (int n = 2; n <= 999; ++n) write_text(dir() / ("x (" + std::to_string(n) + ").md"), "mine");
    write_text(env.root() / "from", "new");
    // The plain name and the 998 numbered ones make 999 entries; a partial or temporary file left
    // by any of the three refused calls would raise that.
    const auto count = [&] { return std::distance(fs::directory_iterator(dir()), fs::directory_iterator()); };

    const auto free = fsutil::free_name(dir(), "x.md");
    ASSERT_FALSE(free);
    EXPECT_EQ(free.error(), std::errc::file_exists);
    const auto written = fsutil::write_new(dir(), "x.md", "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::file_exists);
    // A refused move must also leave its source in place, or the only copy of the data would be
    // lost; "from" is read back at the end.
    const auto moved = fsutil::move_to_free_name(env.root() / "from", dir(), "x.md");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), std::errc::file_exists);

    EXPECT_EQ(count(), 999);
    EXPECT_EQ(read_text(dir() / "x.md"), "mine");
    EXPECT_EQ(read_text(dir() / "x (999).md"), "mine");
    EXPECT_EQ(read_text(env.root() / "from"), "new");
}

// Writers racing for one name never replace each other's files: each one
// lands under a name of its own with its own bytes.
TEST_F(FsutilTest, RacingNewFilesEachKeepTheirOwnName) {
    constexpr int kWriters = 8, kRounds = 20;
    fs::create_directories(dir());
    for (int round = 0; round < kRounds; ++round) {
        const std::string name = "r" + std::to_string(round) + ".md";
        std::vector<std::thread> writers;
        // Sized before the threads start and written by each thread only in its own slot, so it
        // needs no lock; the joins make the results visible to the main thread.
        std::vector<fs::path> got(kWriters);
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([&, w] {
                // Even writers create a new file and odd ones move an existing one, so the two
                // ways of claiming a name race against each other too.
                if (w % 2 == 0) {
                    got[w] = fsutil::write_new(dir(), name, std::to_string(w)).value_or(fs::path());
                    return;
                }
                // Sources lie outside dir() under names unique to round and writer, so they
                // neither collide nor enter the final count.
                const fs::path from = env.root() / ("from" + std::to_string(round) + "-" + std::to_string(w));
                write_text(from, std::to_string(w));
                got[w] = fsutil::move_to_free_name(from, dir(), name).value_or(fs::path());
            });
        for (auto& t : writers) t.join();
        // A failed call yields an empty path. Several failures collapse into one set element and
        // break the count; a single one is caught below when its bytes are compared.
        std::set<fs::path> distinct(got.begin(), got.end());
        EXPECT_EQ(distinct.size(), std::size_t(kWriters));
        for (int w = 0; w < kWriters; ++w) EXPECT_EQ(read_text(got[w]), std::to_string(w)) << got[w];
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), kWriters * kRounds);
}

// Units are decimal. Below 1'000'000'000 bytes the size is a whole number of megabytes, at least
// 1, and the unit is chosen before rounding: 999'999'999 stays "1000 МБ". From there on it has one
// decimal after a comma. The exact halves 1.25 and 1.35 become 1,2 and 1,4, so a half goes to the
// even digit.
TEST(FsutilText, HumanSizeTable) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
            {0, "1 МБ"},
            {1'500'000, "2 МБ"},
            {2'499'999, "2 МБ"},
            {999'999'999, "1000 МБ"},
            {1'000'000'000, "1,0 ГБ"},
            {12'345'678'901, "12,3 ГБ"},
            {1'250'000'000, "1,2 ГБ"},
            {1'350'000'000, "1,4 ГБ"},
    };
    for (const auto& c : cases) EXPECT_EQ(fsutil::human_size(c.bytes), c.text) << c.bytes;
}

// A plain path is absolute and has neither a percent placeholder nor an address scheme, even where
// the scheme stands inside an otherwise absolute path, as in the last row.
TEST(FsutilText, PlainFolderPathTable) {
    struct Case {
        const char* path;
        bool ok;
    } cases[] = {
            {"/home/u/Videos", true},
            {"/", true},
            {"Videos", false},
            {"./x", false},
            {"", false},
            {"/home/%USER%/x", false},
            {"file:///home/u", false},
            {"/mnt/smb://x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(fsutil::is_plain_folder_path(c.path), c.ok) << c.path;
}

// The file left behind has this process's id in its name, as after a crash and a reused id. The
// probe must succeed without touching it and remove its own file, which leaves one entry. A
// missing folder is reported and not created, unlike with write_atomic.
TEST_F(FsutilTest, ProbeWritableWritesAFreshProbeEvenWhenAnOldOneExists) {
    fs::create_directories(dir());
    const auto left_behind = dir() / (".velmora-write-test-" + std::to_string(::getpid()));
    write_text(left_behind, "old");
    ASSERT_TRUE(fsutil::probe_writable(dir()));
    EXPECT_EQ(read_text(left_behind), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);

    const auto missing = fsutil::probe_writable(dir() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(dir() / "missing"));
}

// A regular file stands where the folder should be, which fails for any user; a folder with its
// write permission removed would still accept files from root.
TEST_F(FsutilTest, ProbeWritableFailsWhereNoFileCanBeCreated) {
    write_text(dir() / "file", "");
    const auto status = fsutil::probe_writable(dir() / "file");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), std::errc::not_a_directory);
}

TEST_F(FsutilTest, FreeSpaceOfExistingAndMissingPaths) {
    // An error becomes 0 and fails the comparison, so this checks success and a plausible amount
    // at once.
    EXPECT_GT(fsutil::free_space(env.root()).value_or(0), 0u);
    EXPECT_FALSE(fsutil::free_space(env.root() / "missing"));
}

// GLib reads the user dirs once per process, and the suites run a process
// each, so each case is a suite of its own.
using FsutilDesktopFromUserDirs = FsutilTest;
// The file must be written before the first call to desktop_dir in the process, since GLib keeps
// what it read. $HOME expands to the test's own home folder, and the name has a space and
// non-Latin letters to show that it comes through whole.
TEST_F(FsutilDesktopFromUserDirs, DesktopFollowsUserDirs) {
    write_text(env.root() / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
    EXPECT_EQ(fsutil::desktop_dir(), env.root() / "home" / "Рабочий стол");
}

using FsutilDesktopWithoutUserDirs = FsutilTest;
TEST_F(FsutilDesktopWithoutUserDirs, DesktopFallsBackToHome) {
    // With no user-dirs.dirs in the configuration folder, the answer is "Desktop" under the home
    // folder, whether or not that folder exists.
    EXPECT_EQ(fsutil::desktop_dir(), env.root() / "home" / "Desktop");
}

}  // namespace
