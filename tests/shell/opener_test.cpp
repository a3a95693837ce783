#include "shell/opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using testsupport::read_text;
using testsupport::write_text;

// The folder opens in the desktop's default file manager, here a recording
// stand-in registered through the user's own application associations.
TEST(Opener, OpensAFolderWithSpacesInTheDefaultFileManager) {
    testsupport::TempEnv env;
    const fs::path record = env.root() / "opened.txt";
    const fs::path script = env.root() / "file-manager.sh";
    // Written aside and moved in, so the record is never seen half written.
    write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".part' && mv '" + record.string() +
                               ".part' '" + record.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    write_text(env.root() / "data" / "applications" / "test-files.desktop",
               "[Desktop Entry]\nType=Application\nName=Files\nExec=" + script.string() +
                       " %U\nMimeType=inode/directory;\n");
    write_text(env.root() / "config" / "mimeapps.list", "[Default Applications]\ninode/directory=test-files.desktop\n");
    env.set_env("XDG_DATA_DIRS", (env.root() / "data").string());
    env.set_env("XDG_CONFIG_DIRS", (env.root() / "config").string());

    const fs::path folder = env.root() / "Мои записи" / "с пробелом";
    fs::create_directories(folder);
    const auto status = shell::open_in_explorer(folder);
    ASSERT_TRUE(status) << status.error();
    for (int i = 0; i < 300 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto opened = read_text(record);
    EXPECT_TRUE(opened == "file://" + env.root().string() +
                                  "/%D0%9C%D0%BE%D0%B8%20%D0%B7%D0%B0%D0%BF%D0%B8%D1%81%D0%B8/"
                                  "%D1%81%20%D0%BF%D1%80%D0%BE%D0%B1%D0%B5%D0%BB%D0%BE%D0%BC\n" ||
                opened == folder.string() + "\n")
            << opened;
}

TEST(Opener, ReportsWhenNothingCanOpenTheFolder) {
    testsupport::TempEnv env;
    env.set_env("XDG_DATA_DIRS", (env.root() / "data").string());
    env.set_env("XDG_CONFIG_DIRS", (env.root() / "config").string());
    const auto status = shell::open_in_explorer(env.root());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().rfind("не удалось открыть ", 0), 0u);
}

}  // namespace
