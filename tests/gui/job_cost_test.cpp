// The job screen of a long transcription in the real WebKitGTK window on
// software GL: while the job runs (the placeholder, the progress, the lines
// streaming in), what every thread of every web process spends stays within a
// quarter of one core, and a click on the side panel's switch is answered
// within 100 ms.
#include <gtest/gtest.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "gui/gui_support.h"
#include "gui/probe_steps.h"
#include "support/asr_models.h"
#include "support/speech.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kCostPercent = 25;
constexpr double kAnswerMs = 100;

class JobCost : public testsupport::TempEnvTest {};

// Real time: the web processes' cost and the clicks' waits while a job runs.
TEST_F(JobCost, ARunningJobCostsAQuarterOfACoreAndAnswersClicksAtOnce) {
    const fs::path program = env.root() / "program";
    testsupport::place_ready_components(program, env.data_dir() / "models");
    testsupport::write_text(env.data_dir() / "config.json",
                            nlohmann::json{{"onboarding", {{"completed", true}}},
                                           {"model", {{"asr_model", testsupport::kSpeechModel}}},
                                           {"ui", {{"notes_seen", VELMORA_VERSION_LINE}}}}
                                    .dump());
    env.set_env("VELMORA_TEST_MODELS", program.string());
    env.set_env("ORT_DYLIB_PATH", VELMORA_ORT_LIBRARY);
    env.set_env("LIBGL_ALWAYS_SOFTWARE", "1");
    // Two hours of a two-person talk: the job runs minutes past the measurement.
    const fs::path talk = env.root() / "Долгая встреча.wav";
    testsupport::write_long_meeting(talk);

    const fs::path out = env.root() / "probe.out";
    guitest::Background probe({VELMORA_JOB_COST_PROBE, talk.string()}, env.root(), out);
    ASSERT_EQ(probe.wait(400s), 0) << testsupport::read_text(out);
    auto steps = guitest::probe_steps(testsupport::read_text(out));
    ASSERT_EQ(steps["cost"]["status"], "processing") << steps["cost"] << " the job ended inside the measurement";
    std::printf("job screen: %s\nclicks: %s\n", steps["cost"].dump().c_str(), steps["clicks"].dump().c_str());
    EXPECT_LE(steps["cost"]["percent"].get<double>(), kCostPercent) << steps["cost"];
    ASSERT_EQ(steps["clicks"].size(), 6u) << steps["clicks"];
    // The page's own time: a loaded machine's waits for a processor left out (answer_waits.h).
    for (const auto& click : steps["clicks"])
        EXPECT_LE(click["painted"].get<double>() - click["waited"].get<double>(), kAnswerMs) << steps["clicks"];
}

}  // namespace
