/*
 * Installs, refreshes and removes the desktop entries that offer transcription and compression in
 * the file manager, all under a temporary data folder. The entries are read back as text and
 * checked by key, and also by the system validator. Refreshing changes entries only when they are
 * installed and the program does not run from a build folder. The log is compared as a whole, so
 * an extra line fails a test too.
 */
#include "context_menu/context_menu.h"

#include <gtest/gtest.h>

#include "platform/desktop_entry.h"
#include "storage/fsutil.h"
#include "support/log_lines.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using testsupport::log_entries;

class ContextMenuTest : public testsupport::TempEnvTest {
protected:
    // Only the path matters: the tests look for it in the `Exec` lines and never start the
    // program. The base class is constructed first, so `env` is ready here.
    const fs::path exe = env.root() / "opt" / "velmora";
    // Call it only while the entry is installed, because the result of the read is used without a
    // check.
    std::string entry_text(const fs::path& path) { return *fsutil::read_file(path); }
};

TEST_F(ContextMenuTest, VerbsAreValidDesktopFilesWithOneActionPerVerb) {
    const auto count = context_menu::install(exe);
    ASSERT_TRUE(count) << count.error();
    // The same number stands in the log line of `refresh`, so a change to the list of extensions
    // touches both expectations.
    EXPECT_EQ(*count, 28);
    EXPECT_TRUE(context_menu::is_installed());
    for (const auto& path : {context_menu::transcribe_entry_path(), context_menu::compress_entry_path()}) {
        EXPECT_EQ(path.parent_path(), env.root() / "data" / "applications");
        const auto validated = testsupport::run_process({"/usr/bin/desktop-file-validate", path.string()});
        EXPECT_EQ(validated.exit_code, 0) << path << validated.out << validated.err;
    }
    const auto transcribe = entry_text(context_menu::transcribe_entry_path());
    EXPECT_EQ(platform::desktop_value(transcribe, "Desktop Action transcribe", "Exec"),
              exe.string() + " --ctx transcribe %f");
    const auto types = *platform::desktop_value(transcribe, "Desktop Entry", "MimeType");
    for (const char* type : {"video/mp4", "video/x-matroska", "audio/mpeg", "audio/x-wav", "audio/flac"})
        EXPECT_NE(types.find(type), std::string::npos) << type;

    const auto compress = entry_text(context_menu::compress_entry_path());
    EXPECT_EQ(platform::desktop_value(compress, "Desktop Entry", "Actions"),
              "compress-480;compress-720;compress-1080;");
    for (const char* height : {"480", "720", "1080"}) {
        // The action group is spelled with a hyphen but the `--ctx` argument with an underscore:
        // 720 gives `compress-720` and `compress_720`.
        EXPECT_EQ(platform::desktop_value(compress, std::string("Desktop Action compress-") + height, "Exec"),
                  exe.string() + " --ctx compress_" + height + " %f");
    }
    EXPECT_EQ(platform::desktop_value(compress, "Desktop Entry", "MimeType")->find("audio/"), std::string::npos)
            << "compression is offered for video only";
}

TEST_F(ContextMenuTest, RefreshRewritesOnlyInstalledVerbs) {
    // Must come before any install: it shows that a refresh never creates entries and stays silent
    // when there are none.
    context_menu::refresh(exe);
    EXPECT_FALSE(context_menu::is_installed());
    EXPECT_TRUE(log_entries().empty());

    // Installing with another program path gives the refresh something to rewrite; with the same
    // path, the check below would pass even if nothing were written.
    ASSERT_TRUE(context_menu::install(env.root() / "old" / "velmora"));
    context_menu::refresh(exe);
    EXPECT_NE(entry_text(context_menu::transcribe_entry_path()).find(exe.string() + " --ctx"), std::string::npos);
    EXPECT_EQ(log_entries(), std::vector<std::string>{"INFO контекст-меню обновлено (28 расширений)"});
    context_menu::remove();
    EXPECT_FALSE(context_menu::is_installed());
}

TEST_F(ContextMenuTest, BuildOutputFolderLeavesTheInstalledVerbs) {
    ASSERT_TRUE(context_menu::install(exe));
    const auto before = entry_text(context_menu::transcribe_entry_path());
    // Mixed case in the folder names shows that the check ignores case here as well.
    context_menu::refresh(fs::path("/src/Target/x86_64/Debug/velmora"));
    EXPECT_EQ(entry_text(context_menu::transcribe_entry_path()), before);
    EXPECT_EQ(log_entries(),
              std::vector<std::string>{"INFO контекст-меню: сборка из target — меню установленной копии не трогаю"});
}

TEST(ContextMenuPaths, BuildOutputRule) {
    // A `target` folder must be followed, at any depth, by `debug` or `release`. The reverse
    // order, or `target` alone, is an ordinary install location.
    EXPECT_TRUE(context_menu::is_build_output("/w/target/release/velmora"));
    EXPECT_TRUE(context_menu::is_build_output("/w/TARGET/x/DEBUG/velmora"));
    EXPECT_FALSE(context_menu::is_build_output("/w/release/target/velmora"));
    EXPECT_FALSE(context_menu::is_build_output("/opt/target/velmora"));
}

}  // namespace
