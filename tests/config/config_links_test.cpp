// Settings kept as a link into a dotfiles folder, or in a place the user
// cannot change, each in a run of its own as a plain user the test becomes:
// where the bytes land, what the file keeps, what a refusal names, what the
// run goes on with, and that the verdict is logged once.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "config/config.h"
#include "logs/log.h"
#include "support/log_lines.h"
#include "support/plain_user.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
using testsupport::write_text;

using testsupport::kPlainUser;
// Kept on one line, unlike the indented form a save writes, so comparing the file with this text
// also shows whether any save touched it.
const std::string kRead = R"({"onboarding": {"completed": true}, "ui": {"kept": "в dotfiles"}})";

// A failed check in the run's own process, said on its error output.
struct Checks {
    bool ok = true;
    // Goes on after a failure, so one run reports all its broken checks. The run turns ok into its
    // exit code, since a gtest expectation failing in the child process would not reach the
    // parent.
    void operator()(bool holds, const std::string& what) {
        if (holds) return;
        ok = false;
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    }
};

// One case in two halves: root can lay out files the plain user could not, and the run then meets
// them without root's power to ignore modes.
struct Row {
    const char* what;
    // Lays the files out, as root, before the run.
    std::function<void(const fs::path& dotfiles)> lay_out;
    // The run itself, as the plain user.
    std::function<void(const fs::path& dotfiles, Checks& check)> run;
};

// Follows links, so the settings path gives the target's inode. 0 stands for a path that cannot be
// read.
ino_t inode(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
// A failed stat also gives 0, which is root's id, so a check for owner 0 proves something only
// beside one that the file is there.
uid_t owner(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_uid : 0;
}
// Looks at the link itself, so a link whose target does not exist still counts.
bool is_link() { return fs::is_symlink(config::config_path()); }
lib::Status set_kept(const char* value) {
    return config::update([value](config::Config& c) { config::set_path(c, "ui.kept", value); });
}
std::size_t warnings() { return testsupport::log_entries_starting("WARN config.json сейчас не читается (").size(); }

class LinkedSettings : public testsupport::TempEnvTest {
protected:
    // EXPECT_EXIT runs the block in a child process, so the changed user and the settings held in
    // memory end with it, while what it did to the disk stays for the parent to clear. Exit code 1
    // means a failed check, 3 that the user could not be changed. The empty pattern accepts
    // whatever the checks printed.
    void run_row(const Row& row) {
        SCOPED_TRACE(row.what);
        const fs::path dotfiles = env.root() / "dotfiles" / "velmora";
        fs::create_directories(dotfiles);
        // Makes the data folder on the way to logs. The rows need it there, as neither
        // create_symlink nor create_hard_link makes parent folders.
        fs::create_directories(env.data_dir() / "logs");
        row.lay_out(dotfiles);
        EXPECT_EXIT(
                {
                    if (!testsupport::become_plain_user(env.root(), {dotfiles / "theirs.json"})) ::_exit(3);
                    Checks check;
                    row.run(dotfiles, check);
                    ::_exit(check.ok ? 0 : 1);
                },
                ::testing::ExitedWithCode(0), "")
                << testsupport::log_text();
    }
};

TEST_F(LinkedSettings, SavesLandWhereTheLinkLeadsAndRefusalsNameThePlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "becoming a plain user needs root";
    // The rows' lay_out functions hold this by reference, so it must outlive the loop that runs
    // them.
    const auto link_to = [](const fs::path& target) { fs::create_symlink(target, config::config_path()); };
    const Row rows[] = {
            {"a valid target of mode 0600",
             [&](const fs::path& d) {
                 write_text(d / "config.json", kRead);
                 // Replaces the whole mode rather than adding bits, so the file starts at exactly
                 // 0600 whatever the umask gave it.
                 fs::permissions(d / "config.json", fs::perms::owner_read | fs::perms::owner_write);
                 link_to(d / "config.json");
             },
             [](const fs::path& d, Checks& check) {
                 check(set_kept("сохранено").ok(), "the save succeeds");
                 check(is_link(), "the link stays");
                 // Parsed before comparing, since a save rewrites the layout of the whole file.
                 check(config::get_str(json::parse(read_text(d / "config.json")), "ui.kept") == "сохранено",
                       "the bytes land at the target");
                 check((fs::status(d / "config.json").permissions() & fs::perms::all) ==
                               (fs::perms::owner_read | fs::perms::owner_write),
                       "the mode stays 0600");
                 check(owner(d / "config.json") == kPlainUser, "the owner stays");
             }},
            {"a link to a file not made yet in a folder that is there",
             [&](const fs::path& d) { link_to(d / "config.json"); },
             [](const fs::path& d, Checks& check) {
                 // A dangling link whose folder exists counts as no settings yet, not as a failed
                 // read, hence no warning at the end of the row.
                 check(config::load() == json::object(), "a first run's settings");
                 config::update_for_run([](config::Config& c) { config::set_path(c, "onboarding.completed", true); });
                 check(is_link(), "the link stays");
                 check(fs::is_regular_file(d / "config.json"), "the first save makes the target");
                 check(config::get_bool(config::load(), "onboarding.completed", false), "the wizard's end holds");
                 check(warnings() == 0, "nothing to warn of");
             }},
            {"a link into a folder not there", [&](const fs::path& d) { link_to(d / "gone" / "config.json"); },
             [](const fs::path& d, Checks& check) {
                 // Repeated loads would each add a WARN if the verdict were not remembered. The
                 // count at the end covers these twenty, the refused save and the change for the
                 // run.
                 for (int i = 0; i < 20; ++i) check(config::load() == json::object(), "defaults for the run");
                 // The message below asks for error() only when there was a refusal, so an
                 // unexpected success is reported as a failed check.
                 const auto refused = set_kept("x");
                 check(!refused && refused.error() ==
                                           "config.json сейчас не читается (папки " + (d / "gone").string() + " нет)",
                       "the refusal names the missing folder: " + (refused ? "" : refused.error()));
                 // Nothing can be written, yet the next load must show the change: update_for_run
                 // keeps it in memory where update would only refuse.
                 config::update_for_run([](config::Config& c) { config::set_path(c, "onboarding.completed", true); });
                 check(config::get_bool(config::load(), "onboarding.completed", false), "the wizard ends for the run");
                 check(!fs::exists(d / "gone") && is_link(), "nothing is made, the link stays");
                 check(warnings() == 1, "one WARN for the run, not " + std::to_string(warnings()));
             }},
            {"a target in a folder of mode 0555",
             [&](const fs::path& d) {
                 write_text(d / "config.json", kRead);
                 link_to(d / "config.json");
             },
             [](const fs::path& d, Checks& check) {
                 check(config::get_str(config::load(), "ui.kept") == "в dotfiles", "the settings read");
                 // Done after the first load, so the settings are already read. Mode 0555 bars
                 // adding, renaming and removing entries in the folder but leaves its files
                 // readable, so only the save is hit. Changing the mode works because the run's
                 // user owns the folder.
                 fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
                 const auto refused = set_kept("x");
                 check(!refused && refused.error() == "не удалось сохранить " + (d / "config.json").string() +
                                                              ": нет прав на запись",
                       "the refusal names the target: " + (refused ? "" : refused.error()));
                 // A refused update must leave no trace in memory either, or the control would
                 // show a value that was not saved. The change for the run just below is the
                 // opposite case: it stays although its save fails too.
                 check(config::get_str(config::load(), "ui.kept") == "в dotfiles", "the control reads the saved value");
                 check(read_text(d / "config.json") == kRead && is_link(), "the target and the link are as they were");
                 config::update_for_run([](config::Config& c) { config::set_path(c, "ui.notes_seen", "v1"); });
                 check(config::get_str(config::load(), "ui.notes_seen") == "v1",
                       "the start's change holds for the run");
                 // Two saves have failed by now, the refused one and the start's, but the log may
                 // hold just one such line.
                 check(testsupport::log_entries_starting("WARN не удалось сохранить " + (d / "config.json").string())
                                       .size() == 1,
                       "the start's failure is logged once");
             }},
            {"a target of another owner",
             [&](const fs::path& d) {
                 // This is the name run_row hands to become_plain_user, and the file is still
                 // root's when the run checks it.
                 write_text(d / "theirs.json", kRead);
                 link_to(d / "theirs.json");
             },
             [](const fs::path& d, Checks& check) {
                 const auto refused = set_kept("x");
                 check(!refused && refused.error() == "не удалось сохранить " + (d / "theirs.json").string() +
                                                              ": нет прав на запись",
                       "the refusal names the target: " + (refused ? "" : refused.error()));
                 // The matching text proves the file is there, so owner 0 here is really root and
                 // not a failed stat.
                 check(read_text(d / "theirs.json") == kRead && owner(d / "theirs.json") == 0,
                       "their file stays theirs, as it was");
             }},
            {"a hard-linked settings file",
             [&](const fs::path& d) {
                 write_text(d / "config.json", kRead);
                 // Two names for one inode. A save that renamed a new file over the settings path
                 // would split them and leave the dotfiles name with the old bytes.
                 fs::create_hard_link(d / "config.json", config::config_path());
             },
             [](const fs::path& d, Checks& check) {
                 const auto before = inode(d / "config.json");
                 check(set_kept("оба").ok(), "the save succeeds");
                 check(inode(config::config_path()) == before && fs::hard_link_count(d / "config.json") == 2,
                       "written in place: one file, two names");
                 check(config::get_str(json::parse(read_text(d / "config.json")), "ui.kept") == "оба",
                       "the dotfiles name reads the save");
             }},
            {"a target turned into a FIFO between the start and a save",
             [&](const fs::path& d) {
                 write_text(d / "config.json", kRead);
                 link_to(d / "config.json");
             },
             [](const fs::path& d, Checks& check) {
                 check(config::get_str(config::load(), "ui.kept") == "в dotfiles", "the settings read at the start");
                 // The load above has to come first: the run can keep only settings it has already
                 // read.
                 fs::remove(d / "config.json");
                 // A plain blocking open of a FIFO waits for its other end, so a save that opened
                 // the target without looking at its type would hang here instead of being
                 // refused.
                 check(::mkfifo((d / "config.json").c_str(), 0600) == 0, "the FIFO is made");
                 check(!set_kept("x"), "the save is refused");
                 check(is_link() && fs::is_fifo(d / "config.json"), "the link stays a link, the FIFO a FIFO");
                 // Asks about the entry itself, so even a dangling link left under that name would
                 // be noticed.
                 check(!fs::exists(fs::symlink_status(config::config_path().string() + ".broken")),
                       "nothing set aside");
                 // Both values come from the load before the swap. Falling back to defaults here
                 // would, for one, bring the finished wizard back in the middle of a run.
                 check(config::get_bool(config::load(), "onboarding.completed", false) &&
                               config::get_str(config::load(), "ui.kept") == "в dotfiles",
                       "the run keeps every setting it read");
                 check(warnings() == 1, "one WARN for the run, not " + std::to_string(warnings()));
             }},
    };
    for (const auto& row : rows) {
        run_row(row);
        // Undoes the 0555 that one row leaves behind, before the folder is removed.
        fs::permissions(env.root() / "dotfiles" / "velmora", fs::perms::owner_all);
        fs::remove_all(env.root() / "dotfiles");
        // Takes the link and the log along. A log left over would add its warnings to the next
        // row's count.
        fs::remove_all(env.data_dir());
    }
}

// Run as root over the user's own file, a save leaves it the user's.
TEST_F(LinkedSettings, ASaveAsRootKeepsTheUsersOwnership) {
    // No child process here: the save runs as root in the test's own process, so this test too is
    // skipped for other users.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const fs::path target = env.root() / "dotfiles" / "config.json";
    write_text(target, kRead);
    ASSERT_EQ(::chown(target.c_str(), kPlainUser, kPlainUser), 0);
    fs::create_directories(env.data_dir());
    fs::create_symlink(target, config::config_path());
    ASSERT_TRUE(set_kept("root"));
    // A new file made by root and renamed into place would belong to 0 unless the save handed it
    // back.
    EXPECT_EQ(owner(target), kPlainUser);
    EXPECT_TRUE(fs::is_symlink(config::config_path()));
    EXPECT_EQ(config::get_str(json::parse(read_text(target)), "ui.kept"), "root");
}

}  // namespace
