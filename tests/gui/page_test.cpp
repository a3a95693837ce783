// The main window's page inside the product's shell: served from the
// executable, with the bridge, a command, an event and a refused command;
// and a tooltip that goes once its control is pressed and stays away over
// what the press opened below it, however the pointer stirs on the control.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gui/probe_steps.h"
#include "shell/acl.h"
#include "support/temp_env.h"
#include "test_paths.h"

// After the program's own headers: Xlib's macros would clash with their names.
#include "gui/gui_support.h"
#include "gui/x_windows.h"

namespace {

class Page : public testsupport::TempEnvTest {};

TEST_F(Page, MainWindowPageTalksToTheNativeSide) {
    guitest::X x;
    ASSERT_NE(x.display(), nullptr);
    const auto out = env.root() / "probe.log";
    guitest::Background probe(std::vector<std::string>{VELMORA_PAGE_PROBE}, env.root(), out);
    nlohmann::json tip;
    ASSERT_TRUE(guitest::eventually([&] {
        auto steps = guitest::probe_steps(testsupport::read_text(out));
        return steps.count("tip") && (tip = steps["tip"], true);
    })) << testsupport::read_text(out);
    const Window main = x.find("Velmora");
    ASSERT_NE(main, 0u);
    const guitest::Box window = x.box(main);
    const int px = window.x + static_cast<int>(tip["x"].get<double>() + tip["w"].get<double>() / 2);
    const int py = window.y + static_cast<int>(tip["y"].get<double>() + tip["h"].get<double>() / 2);
    // The pointer comes to rest on the control: its tooltip shows.
    x.move(px - 20, py);
    x.move(px, py);
    ASSERT_TRUE(guitest::eventually([&] { return guitest::tooltip_shown(x); }, std::chrono::seconds(10)))
            << "no tooltip over the control";
    x.click(px, py);
    EXPECT_TRUE(guitest::eventually([&] { return !guitest::tooltip_shown(x); }, std::chrono::seconds(5)))
            << "the tooltip stayed after the press";
    for (int stir = 0; stir < 6; ++stir) {
        x.move(px + stir % 2, py);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        EXPECT_FALSE(guitest::tooltip_shown(x)) << "the tooltip came back over the opened menu, " << stir;
    }
    testsupport::write_text(env.root() / "tip.done", "");
    ASSERT_EQ(probe.wait(std::chrono::seconds(30)), 0) << testsupport::read_text(out);
    auto steps = guitest::probe_steps(testsupport::read_text(out));
    EXPECT_EQ(steps["load"]["href"], "vl://localhost/index.html");
    EXPECT_EQ(steps["load"]["label"], "main");
    EXPECT_EQ(steps["load"]["text"], "Velmora");
    EXPECT_EQ(steps["invoke"], nlohmann::json({{"pending", nullptr}}));
    EXPECT_EQ(steps["event"], nlohmann::json::array({{{"n", 1}, {"text", "привет"}}}));
    EXPECT_EQ(steps["refused"], nlohmann::json({{"error", shell::acl_refusal("plugin:updater|check")}}));
}

}  // namespace
