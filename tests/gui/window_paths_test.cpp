// The main window is the program's, not a browser's, in the real WebKitGTK
// view, worked through the display: a right click on the page shows no menu,
// one in a text field the program's own editing menu in Russian, a reload the
// page asks for leaves it where it is, and Enter in the "Файл, ссылка…" field
// sends the link there.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gui/gui_support.h"
#include "gui/probe_steps.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WindowPaths : public testsupport::TempEnvTest {};

TEST_F(WindowPaths, RightClicksReloadAndEnterInTheLinkField) {
    testsupport::write_text(
            env.data_dir() / "config.json",
            nlohmann::json{{"onboarding", {{"completed", true}}}, {"ui", {{"notes_seen", VELMORA_VERSION_LINE}}}}
                    .dump());
    const fs::path out = env.root() / "probe.out";
    guitest::Background probe({VELMORA_WINDOW_PROBE}, env.root(), out);
    ASSERT_EQ(probe.wait(300s), 0) << testsupport::read_text(out);
    auto steps = guitest::probe_steps(testsupport::read_text(out));
    EXPECT_EQ(steps["page-menu"], nlohmann::json::array()) << steps["page-menu"];
    EXPECT_EQ(steps["field-menu"], nlohmann::json({"Вырезать", "Копировать", "Вставить", "—", "Выделить всё"}))
            << steps["field-menu"];
    EXPECT_EQ(steps["reload"]["same"], true) << steps["reload"];
    EXPECT_EQ(steps["enter"]["field"], "") << steps["enter"];
    EXPECT_EQ(steps["enter"]["rows"].size(), 1u) << steps["enter"];
}

}  // namespace
