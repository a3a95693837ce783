/*
 * Checks the desktop entry that starts the program at login, from switching it on and off to
 * repairing an entry that lacks the flag, and the quoting its command line needs. The fixture
 * works in a temporary environment and writes entries by hand where a test needs an existing one.
 * The last test covers the text helpers alone, without files.
 */
#include "autostart/autostart.h"

#include <gtest/gtest.h>

#include "platform/desktop_entry.h"
#include "support/log_lines.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using testsupport::log_entries;

class AutostartTest : public testsupport::TempEnvTest {
protected:
    // The directory name contains a space on purpose, so the command has to be quoted.
    const fs::path exe = env.root() / "opt" / "Velmora 3" / "velmora";
    fs::path entry() { return env.root() / "config" / "autostart" / "velmora.desktop"; }
    void write_entry(const std::string& exec) {
        testsupport::write_text(entry(), "[Desktop Entry]\nType=Application\nName=Velmora\nExec=" + exec + "\n");
    }
};

TEST_F(AutostartTest, EntryIsAValidDesktopFileStartingWithTheFlag) {
    EXPECT_FALSE(*autostart::is_enabled());
    ASSERT_TRUE(autostart::enable(exe));
    EXPECT_EQ(autostart::entry_path(), entry());
    EXPECT_TRUE(*autostart::is_enabled());
    EXPECT_EQ(autostart::entry_command(), "\"" + exe.string() + "\" --autostart");
    const auto validated = testsupport::run_process({"/usr/bin/desktop-file-validate", entry().string()});
    EXPECT_EQ(validated.exit_code, 0) << validated.out << validated.err;
    ASSERT_TRUE(autostart::disable());
    EXPECT_FALSE(*autostart::is_enabled());
}

TEST_F(AutostartTest, EntryOfThisProgramWithoutTheFlagIsRewritten) {
    write_entry(platform::exec_arg(exe.string()));
    autostart::rewrite_run_key(exe);
    EXPECT_EQ(autostart::entry_command(), "\"" + exe.string() + "\" --autostart");
    EXPECT_EQ(log_entries(), std::vector<std::string>{"INFO автозапуск: запись переписана с флагом --autostart"});
}

TEST_F(AutostartTest, OtherEntriesAreLeftAlone) {
    // The first entry names another program, the second already carries the flag; neither may
    // change.
    for (const std::string& exec :
         std::vector<std::string>{"/elsewhere/velmora", platform::exec_arg(exe.string()) + " --autostart"}) {
        write_entry(exec);
        autostart::rewrite_run_key(exe);
        EXPECT_EQ(autostart::entry_command(), exec);
    }
    fs::remove(entry());
    autostart::rewrite_run_key(exe);
    EXPECT_FALSE(fs::exists(entry())) << "never created on its own";
    EXPECT_TRUE(log_entries().empty());
}

TEST(DesktopEntry, ExecArgumentsAreQuotedAndEscapedTwice) {
    EXPECT_EQ(platform::exec_arg("/usr/bin/velmora"), "/usr/bin/velmora");
    EXPECT_EQ(platform::exec_arg("/a b/v"), "\"/a b/v\"");
    // Inside the quotes, dollar sign, quote, backtick and backslash each get a backslash.
    EXPECT_EQ(platform::exec_arg("/a$b\"c`d\\e"), "\"/a\\$b\\\"c\\`d\\\\e\"");
    // A single percent sign would begin a field code in Exec.
    EXPECT_EQ(platform::exec_arg("50%"), "50%%");
    // The second layer doubles each backslash again, two becoming four; desktop_value undoes this
    // layer when reading.
    EXPECT_EQ(platform::escape_value("\"/a\\\\b\""), "\"/a\\\\\\\\b\"");
    const std::string text = platform::desktop_file_text({{"Desktop Entry", {{"Exec", "\"/a\\\\b\" x"}}}});
    EXPECT_EQ(platform::desktop_value(text, "Desktop Entry", "Exec"), "\"/a\\\\b\" x");
    EXPECT_FALSE(platform::desktop_value(text, "Desktop Action x", "Exec"));
}

}  // namespace
