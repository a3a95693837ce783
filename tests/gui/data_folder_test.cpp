// The product's data folder has one writer, whatever runtime folder each
// start has (two login sessions, `su`, a shell without a session manager): a
// later start hands over to the running copy, or, when it cannot reach it,
// says so with its pid and ends having written nothing; a copy that died
// holds nothing.
#include <signal.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "config/config.h"
#include "gui/gui_support.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using guitest::Background;
using guitest::eventually;
using guitest::logged;

class DataFolder : public testsupport::TempEnvTest {
protected:
    void SetUp() override { testsupport::write_text(config::config_path(), R"({"onboarding": {"completed": true}})"); }
    // The program with a runtime folder of its own.
    Background start(const std::string& name, std::vector<std::string> args = {}) {
        const fs::path runtime = env.root() / ("runtime-" + name);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        env.set_env("XDG_RUNTIME_DIR", runtime.string());
        args.insert(args.begin(), VELMORA_EXE);
        return Background(args, env.root(), env.root() / (name + ".out"));
    }
    std::string output(const std::string& name) { return testsupport::read_text(env.root() / (name + ".out")); }
    static std::size_t starts() {
        const auto lines = testsupport::log_entries();
        return std::count(lines.begin(), lines.end(), "INFO старт Velmora v3.8.0 (x86_64)");
    }
    std::string holder() { return testsupport::read_text(env.data_dir() / "velmora.lock"); }
};

TEST_F(DataFolder, AStartFromAnotherSessionHandsOverToTheRunningCopy) {
    auto first = start("first", {"--autostart"});
    ASSERT_TRUE(eventually([] { return logged("INFO автозапуск: окно не открываю, жду в трее"); })) << output("first");
    EXPECT_TRUE(holder().starts_with(std::to_string(first.pid()) + "\n")) << holder();

    auto second = start("second");
    EXPECT_EQ(second.wait(60s), 0) << output("second");
    EXPECT_TRUE(eventually([] { return logged("INFO окно поднято: второй запуск приложения"); }))
            << testsupport::log_text();
    EXPECT_EQ(starts(), 1u) << "the second start ran nothing of its own";
    EXPECT_TRUE(first.running());
}

TEST_F(DataFolder, AHolderOutOfReachIsNamedAndADeadOneHoldsNothing) {
    auto first = start("first", {"--autostart"});
    ASSERT_TRUE(eventually([] { return logged("INFO автозапуск: окно не открываю, жду в трее"); })) << output("first");
    // Its runtime folder is gone from under it, as when its session ended.
    fs::remove(env.root() / "runtime-first" / "velmora.sock");
    const std::string settings = testsupport::read_text(config::config_path());

    auto second = start("second");
    EXPECT_EQ(second.wait(60s), 101);
    EXPECT_NE(output("second").find("занята другой запущенной копией (pid " + std::to_string(first.pid()) + ")"),
              std::string::npos)
            << output("second");
    EXPECT_EQ(starts(), 1u);
    EXPECT_TRUE(holder().starts_with(std::to_string(first.pid()) + "\n")) << holder();
    EXPECT_EQ(testsupport::read_text(config::config_path()), settings);
    EXPECT_TRUE(first.running());

    ::kill(first.pid(), SIGKILL);
    EXPECT_TRUE(first.wait(10s));
    auto third = start("third", {"--autostart"});
    EXPECT_TRUE(eventually([] { return starts() == 2; })) << output("third");
    EXPECT_TRUE(eventually([&] { return holder().starts_with(std::to_string(third.pid()) + "\n"); })) << holder();
    EXPECT_TRUE(third.running());
}

}  // namespace
