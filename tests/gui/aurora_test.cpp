// The main window's animated background on a display without a GPU (Xvfb,
// software GL), in the real webview with the default settings: it stays on the
// light background, says why, and its web process idles on Home at the cost of
// the same page with the animation switched off, measured beside it. The
// components are in place, so that Home is at rest: no toast of a download
// comes and goes while it is measured.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "gui/probe_steps.h"
#include "support/asr_models.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

// A machine busy with other tests jitters by a few per cent of a core; the
// animation on a software renderer costs whole cores.
constexpr double kAllowedPercent = 10;

class AuroraBackground : public testsupport::TempEnvTest {
protected:
    std::map<std::string, nlohmann::json> run_probe(nlohmann::json ui) {
        const fs::path program = env.root() / "program";
        testsupport::place_ready_components(program, env.data_dir() / "models");
        // Past the first run and this version's notes: Home is what the window shows.
        ui["notes_seen"] = VELMORA_VERSION_LINE;
        testsupport::write_text(env.data_dir() / "config.json",
                                nlohmann::json{{"onboarding", {{"completed", true}}},
                                               {"model", {{"asr_model", testsupport::kSpeechModel}}},
                                               {"ui", ui}}
                                        .dump());
        ::setenv("VELMORA_TEST_MODELS", program.c_str(), 1);
        ::setenv("ORT_DYLIB_PATH", VELMORA_ORT_LIBRARY, 0);
        const auto probe = testsupport::run_process({VELMORA_AURORA_PROBE});
        ::unsetenv("VELMORA_TEST_MODELS");
        EXPECT_EQ(probe.exit_code, 0) << probe.out << probe.err;
        return guitest::probe_steps(probe.out);
    }
};

TEST_F(AuroraBackground, SoftwareGlKeepsTheStillBackgroundAtTheCostOfTheAnimationSwitchedOff) {
    auto off = run_probe({{"background_animation", false}});
    auto on = run_probe(nlohmann::json::object());

    EXPECT_EQ(on["facts"]["facts"]["software"], true) << on["facts"];
    EXPECT_EQ(on["home"]["canvas"], false) << on["home"];
    EXPECT_EQ(on["home"]["soft"], true) << on["home"];
    EXPECT_FALSE(on["home"].value("reason", "").empty()) << on["home"];
    EXPECT_EQ(off["home"]["soft"], true) << off["home"];
    // At rest: nothing came and went over Home while it was measured.
    EXPECT_EQ(on["home"]["toasts"], 0) << on["home"];
    EXPECT_EQ(off["home"]["toasts"], 0) << off["home"];

    const double on_cost = on["home"].value("percent", 1e9), off_cost = off["home"].value("percent", 1e9);
    EXPECT_LE(on_cost, off_cost + kAllowedPercent) << "animation on: " << on_cost << " %, off: " << off_cost << " %";
    EXPECT_EQ(on["minimised"]["visibility"], "hidden") << on["minimised"];
    EXPECT_LE(on["minimised-cpu"].value("percent", 1e9), off_cost + kAllowedPercent) << on["minimised-cpu"];
}

}  // namespace
