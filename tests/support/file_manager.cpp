/*
 * Registers a shell script as the handler for folders and reads back what it was asked to open.
 * The script writes its arguments to a record file, whose mere existence tells ran() that it was
 * started, and opened() polls for that file before reading it.
 */
#include "support/file_manager.h"

#include <chrono>
#include <thread>

namespace testsupport {
namespace fs = std::filesystem;

StandInFileManager::StandInFileManager(const TempEnv& env) : record_(env.root() / "opened.txt") {
    const fs::path script = env.root() / "file-manager.sh";
    // Written aside and moved in, so the record is never seen half written.
    write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record_.string() + ".part' && mv '" + record_.string() +
                               ".part' '" + record_.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    write_text(env.root() / "data" / "applications" / "test-files.desktop",
               "[Desktop Entry]\nType=Application\nName=Files\nExec=" + script.string() +
                       " %U\nMimeType=inode/directory;\n");
    write_text(env.root() / "config" / "mimeapps.list", "[Default Applications]\ninode/directory=test-files.desktop\n");
}

bool StandInFileManager::ran() const { return fs::exists(record_); }

std::string StandInFileManager::opened() const {
    // 300 rounds of 50 ms make up the time limit; a record that is already there skips the wait.
    for (int i = 0; i < 300 && !ran(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ran() ? read_text(record_) : std::string();
}

}  // namespace testsupport
