// The main window's page inside the product's shell: served from the
// executable, with the bridge, a command, an event and a refused command.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/acl.h"
#include "gui/probe_steps.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {

class Page : public testsupport::TempEnvTest {};

TEST_F(Page, MainWindowPageTalksToTheNativeSide) {
    const auto probe = testsupport::run_process({VELMORA_PAGE_PROBE});
    ASSERT_EQ(probe.exit_code, 0) << probe.out << probe.err;
    auto steps = guitest::probe_steps(probe.out);
    EXPECT_EQ(steps["load"]["href"], "vl://localhost/index.html");
    EXPECT_EQ(steps["load"]["label"], "main");
    EXPECT_EQ(steps["load"]["text"], "Velmora");
    EXPECT_EQ(steps["invoke"], nlohmann::json({{"pending", nullptr}}));
    EXPECT_EQ(steps["event"], nlohmann::json::array({{{"n", 1}, {"text", "привет"}}}));
    EXPECT_EQ(steps["refused"], nlohmann::json({{"error", shell::acl_refusal("plugin:updater|check")}}));
}

}  // namespace
