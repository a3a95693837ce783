/*
 * Checks that shell::open_in_explorer hands a folder to the default file manager and reports an
 * error when there is none. Both tests point the XDG search directories into a temporary folder;
 * only the first sets up a recording file manager there.
 */
#include "shell/opener.h"

#include <gtest/gtest.h>

#include "support/file_manager.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;

// The folder opens in the desktop's default file manager, here a recording stand-in.
TEST(Opener, OpensAFolderWithSpacesInTheDefaultFileManager) {
    testsupport::TempEnv env;
    const testsupport::StandInFileManager files(env);
    env.set_env("XDG_DATA_DIRS", (env.root() / "data").string());
    env.set_env("XDG_CONFIG_DIRS", (env.root() / "config").string());

    const fs::path folder = env.root() / "Мои записи" / "с пробелом";
    fs::create_directories(folder);
    const auto status = shell::open_in_explorer(folder);
    ASSERT_TRUE(status) << status.error();
    const auto opened = files.opened();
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
    // The folder itself exists, so the error can only concern opening it.
    const auto status = shell::open_in_explorer(env.root());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().rfind("не удалось открыть ", 0), 0u);
}

}  // namespace
