// A file the system refuses to write is told in the user's words, whichever
// command met it: real faults (a read-only disk, a full disk, a folder without
// the right to write), made in a child process's own mount namespace so the
// machine's folders stay as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "history/entries.h"
#include "platform/process.h"
#include "record_files/lookup.h"
#include "storage/write_failure.h"
#include "support/command_call.h"
#include "support/fake_app.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
using testsupport::write_text;

// One step travels from the parent test to its child process in these variables: the fault's name,
// the folder it hits, the command, its JSON body, and the path where the answer goes. kFault is
// also the switch: while it is unset the child test skips itself, so an ordinary run of the whole
// binary mounts nothing.
constexpr const char* kFault = "VELMORA_TEST_FILE_FAULT";
constexpr const char* kFolder = "VELMORA_TEST_FILE_FAULT_FOLDER";
constexpr const char* kCommand = "VELMORA_TEST_FILE_FAULT_COMMAND";
constexpr const char* kBody = "VELMORA_TEST_FILE_FAULT_BODY";
constexpr const char* kAnswer = "VELMORA_TEST_FILE_FAULT_ANSWER";

// Call it straight after the failed call, since a later library call may overwrite errno.
std::string errno_text() { return std::strerror(errno); }

// Root writes through permission bits: the child gives up that power.
bool drop_file_override() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface spreads the capabilities over two 32-bit words, so the kernel
    // fills an array of two.
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        // The word is cap / 32 and the bit cap % 32: CAP_FOWNER, number 3, clears bit 3 (mask 8)
        // of data[0]. Both sets must lose it, because the kernel refuses an effective capability
        // that is no longer permitted.
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Puts the fault on `folder`; an empty text on success, else why not.
std::string make_fault(const std::string& fault, const fs::path& folder) {
    // From here on mounts belong to this process and disappear when it ends. Without the privilege
    // the call fails, and the text returned here ends as a skipped test in the parent.
    if (::unshare(CLONE_NEWNS) != 0) return "unshare: " + errno_text();
    // A new namespace keeps the propagation of the old one, so under a shared root the mounts
    // below would also show up on the machine. Making the whole tree private must therefore come
    // before the first of them.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private mounts: " + errno_text();
    if (fault == "readonly") {
        // Only a mount point can be remounted, so the folder is first bound onto itself. The
        // read-only flag needs the second call, since a plain bind ignores it, and MS_BIND there
        // limits it to this one mount instead of the whole file system.
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return "bind: " + errno_text();
        if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return "read-only: " + errno_text();
    } else if (fault == "full") {
        // The folder's files go onto a small disk of their own, which is then filled.
        std::map<fs::path, std::string> files;
        // The contents are read before the tmpfs covers the folder and hides them. Subfolders are
        // not carried over.
        for (const auto& e : fs::directory_iterator(folder))
            if (e.is_regular_file()) files[e.path()] = read_text(e.path());
        // The original files stay untouched beneath this mount, so whatever the command removes or
        // rewrites here is gone with the child.
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0) return "tmpfs: " + errno_text();
        for (const auto& [path, bytes] : files) write_text(path, bytes);
        std::ofstream filler(folder / ".filler", std::ios::binary);
        const std::string block(4096, 'x');
        // Flushing after each block makes the full disk show up in the loop condition rather than
        // in a buffer. 256 KiB is 64 blocks of 4096 bytes, less what the copied files take, so the
        // loop ends after 64 rounds at most.
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    } else if (fault == "denied") {
        // Mode 0555 allows listing and entering but no creating, renaming or removing inside.
        // Unlike the mounts, it changes the real folder, which is why the parent sets 0755 again
        // after each run.
        if (::chmod(folder.c_str(), 0555) != 0) return "chmod: " + errno_text();
        if (!drop_file_override()) return "capset: " + errno_text();
    }
    // A fault name without a branch above also ends here and counts as made, so a new fault needs
    // its own branch.
    return {};
}

// The child: makes the fault, then calls the command as a window does and
// writes down the answer.
TEST(FileFaultChild, CallsTheCommand) {
    const char* fault = std::getenv(kFault);
    if (!fault) GTEST_SKIP() << "runs only as the child of FileErrorTexts";
    // The fault comes before the process states and the command: the mount namespace and the
    // capabilities are changed for the calling thread, and only threads started afterwards inherit
    // them.
    const std::string made = make_fault(fault, std::getenv(kFolder));
    json outcome;
    if (!made.empty()) {
        // A machine that cannot make the fault is reported as data, not as a failure, so the
        // parent can tell it from a wrong answer.
        outcome = {{"unsupported", made}};
    } else {
        testsupport::ensure_process_states();
        testsupport::FakeApp app;
        const auto r = testsupport::call_command(std::getenv(kCommand), json::parse(std::getenv(kBody)));
        // The answer is stored as the command's raw JSON text, so a true answer reaches the parent
        // as the string "true" and not as a boolean.
        outcome = {{"rejected", r.rejected()}, {"answer", r.answer.json}};
        if (r.rejected()) outcome["error"] = r.error();
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // child exits.
    std::ofstream(std::getenv(kAnswer)) << outcome.dump();
}

// Runs this same test binary again for each fault, because a process cannot easily take back a
// changed namespace or dropped capabilities. The parent stays as it was and can check the folders
// afterwards.
class FileErrorTexts : public testsupport::TempEnvTest {
protected:
    // What the command answered with the fault on the folder.
    json run(const std::string& fault, const fs::path& folder, const std::string& command, const json& body) {
        const fs::path answer = env.root() / "answer.json";
        // The path is the same for each run. An answer left by the previous step would otherwise
        // pass for that of a child that died before writing its own. It lies directly in the root,
        // outside the folders that get a fault.
        fs::remove(answer);
        env.set_env(kFault, fault);
        env.set_env(kFolder, folder.string());
        env.set_env(kCommand, command);
        env.set_env(kBody, body.dump());
        env.set_env(kAnswer, answer.string());
        platform::ChildSpec launch;
        launch.program = fs::read_symlink("/proc/self/exe");
        launch.args = {"--gtest_filter=FileFaultChild.CallsTheCommand"};
        auto child = platform::spawn_child(launch);
        // The child got its copy of the environment when it was started, so the variables can go
        // at once. If they stayed, FileFaultChild would also run its fault inside the parent
        // process.
        for (const char* name : {kFault, kFolder, kCommand, kBody, kAnswer}) env.set_env(name, std::nullopt);
        EXPECT_TRUE(child) << child.error();
        if (!child) return json();
        EXPECT_TRUE(platform::wait_child(child->pid));
        // Null stands for a child that never started or wrote nothing; the caller's is_object
        // check turns it into a failure.
        if (!fs::exists(answer)) return json();
        return json::parse(read_text(answer));
    }
};

TEST_F(FileErrorTexts, EveryCommandSaysWhyInRussian) {
    testsupport::ensure_process_states();
    // A history entry whose Markdown copy lies in a folder of its own, a
    // recording the editor knows, a picture to import, a bug reports folder.
    const fs::path copies = env.root() / "copies";
    write_text(copies / "встреча.md", "old");
    const fs::path transcripts = env.data_dir() / "transcripts";
    const std::string key = (record_files::calls_dir() / "созвон.wav").string();
    write_text(key, "wav");
    write_text(env.root() / "videos" / "Экран.mp4", "video");
    const json entry = {{"key", key},
                        {"created_at", 7},
                        {"video", (env.root() / "videos" / "Экран.mp4").string()},
                        {"file", "/m/встреча.mp4"},
                        {"app_md", (copies / "встреча.md").string()},
                        {"utterances", json::array()},
                        {"names", json::array()}};
    write_text(transcripts / "7-e.json", entry.dump());
    // The eight bytes are the PNG signature; what follows is not real image data.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of png";
    write_text(env.root() / "picked" / "p.png", png);
    fs::create_directories(env.data_dir() / "bugreports");
    const fs::path autostart = env.root() / "config" / "autostart";
    fs::create_directories(autostart);
    const json lines = json::array({{{"start", 0.5}, {"end", 1.0}, {"text", "привет"}, {"speaker", nullptr}}});

    // One command together with the folder its write lands in. The fault hits that folder alone,
    // so the other files the command uses stay writable.
    struct Step {
        const char* what;
        fs::path folder;
        std::string command;
        json body;
        std::string said;        // the error up to the reason
        bool needs_room = true;  // a full disk stops it
    };
    const std::vector<Step> steps = {
            {"Markdown copy after an edit", copies, "update_history",
             json{{"key", key}, {"utterances", lines}, {"names", json::array()}},
             "История сохранена, но файлы расшифровки обновлены не полностью: не удалось обновить " +
                     (copies / "встреча.md").string() + ": "},
            {"the entry file of a deletion", transcripts, "delete_history", json{{"key", key}, {"createdAt", 7}},
             "Запись не удалилась из Истории: ", false},
            {"the picture copy of an editor import", record_files::calls_dir(), "video_bg_import",
             json{{"key", key}, {"from", (env.root() / "picked" / "p.png").string()}}, "Картинка не скопировалась: "},
            {"the local copy of a bug report", env.data_dir() / "bugreports", "send_bug_report",
             json{{"text", "не работает"}, {"includeLogs", false}, {"screenshots", json::array()}},
             "не удалось создать локальный отчёт: "},
            {"the start at login", autostart, "set_autostart", json{{"enabled", true}}, ""},
    };
    // The expected error is the step's own beginning plus one of these reasons. A refused deletion
    // on a read-only disk reads "Запись не удалилась из Истории: диск доступен только для чтения";
    // the start at login has no beginning, so its error is the bare reason.
    const std::pair<const char*, const char*> faults[] = {
            {"readonly", "диск доступен только для чтения"},
            {"full", "на диске не осталось места"},
            {"denied", "нет прав на запись"},
    };
    for (const auto& step : steps) {
        for (const auto& [fault, reason] : faults) {
            SCOPED_TRACE(std::string(step.what) + ", " + fault);
            const json outcome = run(fault, step.folder, step.command, step.body);
            ASSERT_TRUE(outcome.is_object());
            // The skip leaves the whole test, not just this step.
            if (outcome.contains("unsupported"))
                GTEST_SKIP() << "no mount namespace here: " << outcome["unsupported"].get<std::string>();
            if (!step.needs_room && std::string(fault) == "full") {
                // A removal takes no room: the entry goes (from the child's copy of the folder).
                EXPECT_EQ(outcome["answer"], "true") << outcome.dump();
            } else {
                EXPECT_TRUE(outcome["rejected"].get<bool>()) << outcome.dump();
                // If the command unexpectedly succeeded there is no error field; the empty default
                // makes the comparison fail instead of throwing.
                EXPECT_EQ(outcome.value("error", ""), step.said + reason);
            }
            ::chmod(step.folder.c_str(), 0755);
        }
    }
    // Nothing was lost on the way: the entry and its copy are still there.
    EXPECT_TRUE(fs::exists(transcripts / "7-e.json"));
    EXPECT_TRUE(fs::exists(copies / "встреча.md"));
}

// The words for each reason the system gives, for writing, reading and removing.
TEST(FileErrorReasons, RussianForEveryCase) {
    // Only EACCES and ENOENT depend on the operation. ENOENT means a missing folder when writing,
    // a missing file when reading, and a file already gone when removing; the other codes use one
    // text for all three.
    const struct {
        int code;
        const char *write, *read, *remove;
    } cases[] = {
            {EACCES, "нет прав на запись", "нет прав на чтение", "нет прав на запись"},
            {ENOSPC, "на диске не осталось места", "на диске не осталось места", "на диске не осталось места"},
            {EROFS, "диск доступен только для чтения", "диск доступен только для чтения",
             "диск доступен только для чтения"},
            {ENAMETOOLONG, "слишком длинное имя файла или путь — сократите имя или выберите папку ближе к корню диска",
             "слишком длинное имя файла или путь — сократите имя или выберите папку ближе к корню диска",
             "слишком длинное имя файла или путь — сократите имя или выберите папку ближе к корню диска"},
            {ENOENT, "папки нет", "файла нет", "файла уже нет"},
            {EISDIR, "на месте файла лежит папка", "на месте файла лежит папка", "на месте файла лежит папка"},
            {EDQUOT, "исчерпана дисковая квота", "исчерпана дисковая квота", "исчерпана дисковая квота"},
            {EXDEV, "файл и его новое место на разных дисках", "файл и его новое место на разных дисках",
             "файл и его новое место на разных дисках"},
            {ESTALE, "сетевой диск потерял этот файл — подключите диск заново",
             "сетевой диск потерял этот файл — подключите диск заново",
             "сетевой диск потерял этот файл — подключите диск заново"},
            {EINVAL, "файловая система не принимает такую операцию или имя",
             "файловая система не принимает такую операцию или имя",
             "файловая система не принимает такую операцию или имя"},
    };
    for (const auto& c : cases) {
        const std::error_code ec(c.code, std::generic_category());
        EXPECT_EQ(storage::write_reason(ec), c.write) << c.code;
        EXPECT_EQ(storage::read_reason(ec), c.read) << c.code;
        EXPECT_EQ(storage::remove_reason(ec), c.remove) << c.code;
    }
    // Every reason the system can give reaches the user in Russian.
    for (int code = 1; code < 134; ++code) {
        // The loop covers codes 1 to 133, far more than the table names, so codes without a text
        // of their own are checked too.
        const std::string said = storage::read_reason(std::error_code(code, std::generic_category()));
        // A Latin letter would betray the system's English message. In the default C locale
        // isalpha accepts only ASCII letters, so the bytes of Cyrillic text pass; the cast matters
        // because a negative char is not a valid argument.
        EXPECT_FALSE(std::any_of(said.begin(), said.end(),
                                 [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
                << code << ": " << said;
    }
}

}  // namespace
