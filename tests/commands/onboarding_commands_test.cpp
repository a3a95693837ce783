// The first-run wizard's commands against a private data folder: what the
// status reports, and how skipping, finishing and restarting change config.json.
#include <gtest/gtest.h>

#include <string>

#include "jobs/app_state.h"
#include "hardware/hardware.h"
#include "lib/app.h"
#include "lib/state_store.h"
#include "models/models_fixture.h"
#include "support/app_states.h"
#include "support/command_call.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/media.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::call_command;

// Gives the wizard's commands what they reach through globals: fresh app states and a fake app.
// The tests then compare config.json, the log and the watch counter before and after a command.
class OnboardingCommands : public modeltest::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        testsupport::ensure_process_states();
        testsupport::reset_app_states();
        lib::set_app(&testsupport::make_fake_app());
    }
    void TearDown() override {
        // The global app pointer is cleared before the base class takes its own setup down, so no
        // later test meets this one's app.
        lib::set_app(nullptr);
        HubTest::TearDown();
    }

    fs::path config_file() const { return env.data_dir() / "config.json"; }
    void write_config(const json& settings) const { testsupport::write_text(config_file(), settings.dump()); }
    json stored() const { return json::parse(testsupport::read_text(config_file())); }
    // Uses EXPECT and not ASSERT because a gtest ASSERT returns without a value and so cannot
    // stand in a function that returns json.
    json status() {
        const auto out = call_command("onboarding_status");
        EXPECT_TRUE(out.resolved()) << out.answer.json;
        return out.value();
    }
    // A counter that the commands raise to restart the folder watch; the tests read it before and
    // after a call.
    std::uint64_t generation() const { return lib::states().get<jobs::AppState>().watch_generation.load(); }

    // The chosen recognition model (the default one), the diarisation models and ffmpeg.
    void install_components(bool asr = true) {
        // With asr false just the recognition model is left out, so a refusal can be traced to
        // that one missing component.
        if (asr)
            for (const char* f :
                 {"v4_rnnt_encoder.int8.onnx", "v4_rnnt_decoder.onnx", "v4_rnnt_joint.onnx", "v4_rnnt_e2e_vocab.txt"})
                place(std::string("asr/tolvik-ml_gigaam-v4-rnnt-onnx/") + f, modeltest::blob(64, f[3]));
        for (const char* f : {"segmentation-3.0.onnx", "3dspeaker_speech_eres2netv2_sv_zh-cn_16k-common.onnx",
                              "wespeaker_en_voxceleb_resnet34_LM.onnx"})
            place(std::string("diarization/") + f, modeltest::blob(64, f[0]));
        // Scripts that do nothing but exit with 0 are enough for the tools to count as present.
        // yt-dlp is left out on purpose: the status test adds it itself, and the finish test
        // relies on its absence.
        for (const char* tool : {"ffmpeg", "ffprobe"}) testsupport::write_script(path_dir, tool, "exit 0");
    }
};

TEST_F(OnboardingCommands, StatusReadsTheSettingsAndTheDisk) {
    // needed and returning are not opposites: settings without the onboarding key give false for
    // both. A completed of 1 counts as done and 0.4 as not done. A device that is no string, or a
    // model that is no object, reads as "auto", while an empty device string is passed on as it
    // is.
    const struct {
        json settings;
        bool needed;
        bool returning;
        std::string device;
    } cases[] = {
            // Settings without the key are traces of earlier use: no wizard.
            {json{{"model", {{"device", ""}}}}, false, false, ""},
            {json{{"model", {{"device", "cuda"}}}}, false, false, "cuda"},
            {json{{"model", {{"device", 1}}}}, false, false, "auto"},
            {json{{"model", "cpu"}}, false, false, "auto"},
            {json{{"onboarding", {{"completed", 1}}}}, false, true, "auto"},
            {json{{"onboarding", {{"completed", 0.4}}}}, true, false, "auto"},
            {json{{"onboarding", {{"completed", true}}}}, false, true, "auto"},
            {json{{"onboarding", {{"completed", false}}}}, true, false, "auto"},
    };
    for (const auto& c : cases) {
        // Each row overwrites the file, and the status has to follow it, with nothing kept from
        // the row before.
        write_config(c.settings);
        const json s = status();
        EXPECT_EQ(s["needed"], c.needed) << c.settings;
        EXPECT_EQ(s["returning"], c.returning) << c.settings;
        EXPECT_EQ(s["device"], c.device) << c.settings;
        EXPECT_EQ(s["platform"], "linux");
    }

    // No file at all means a first run, so the wizard is due, unlike a file that merely lacks the
    // key.
    fs::remove(config_file());
    const auto out = call_command("onboarding_status", commands::Body(commands::Bytes{}));
    ASSERT_TRUE(out.resolved());
    // Asked from the machine itself, so the expected text holds with and without a graphics card.
    const std::string gpu = hardware::gpu_name();
    // ordered_json keeps the order of insertion, where plain json would sort the keys; the
    // comparison below is on text, so the order counts.
    nlohmann::ordered_json expected;
    expected["needed"] = true;
    expected["returning"] = false;
    expected["components"] = {{"asr", false}, {"diar", false}, {"ffmpeg", false}, {"ytdlp", false}};
    expected["gpu"] = {{"name", gpu}, {"available", !gpu.empty()}};
    expected["device"] = "auto";
    expected["platform"] = "linux";
    EXPECT_EQ(out.answer.json, expected.dump()) << "members in the order the pages were written against";

    install_components();
    testsupport::write_script(path_dir, "yt-dlp", "exit 0");
    // The brackets around the json value keep the commas in its braces from splitting the macro's
    // arguments.
    EXPECT_EQ(status()["components"], (json{{"asr", true}, {"diar", true}, {"ffmpeg", true}, {"ytdlp", true}}));
    EXPECT_FALSE(fs::exists(config_file())) << "the status writes nothing";
}

TEST_F(OnboardingCommands, SkipCreatesTheSettingsAndRestartsTheWatch) {
    // Read before the call, since the check below asks for growth and not for a fixed number.
    const auto before = generation();
    const auto out = call_command("onboarding_skip", commands::Body(commands::Bytes{}));
    ASSERT_TRUE(out.resolved()) << out.answer.json;
    EXPECT_EQ(out.answer.json, "null");
    // There was no file before, so the command creates one holding the onboarding section and
    // nothing else.
    EXPECT_EQ(stored(), (json{{"onboarding", {{"completed", true}, {"version", VELMORA_VERSION}}}}));
    EXPECT_GT(generation(), before) << "the folder watch was restarted";
    EXPECT_EQ(testsupport::log_entries_starting("INFO первый запуск"),
              std::vector<std::string>{"INFO первый запуск: мастер закрыт, настройка отложена"});
    const json s = status();
    EXPECT_FALSE(s["needed"]);
    EXPECT_TRUE(s["returning"]);
}

TEST_F(OnboardingCommands, FinishNeedsTheComponentsButNotYtdlp) {
    // The ui section has no part in the wizard; it is there to show that finishing keeps foreign
    // settings.
    write_config(json{{"onboarding", {{"completed", false}}}, {"ui", {{"x", 1}}}});
    install_components(false);
    // The recognition model is missing, which is enough for a refusal: the file and the log stay
    // as they were.
    EXPECT_EQ(call_command("onboarding_finish").error(), "Компоненты ещё не готовы");
    EXPECT_EQ(stored()["onboarding"]["completed"], false) << "nothing is written";
    EXPECT_TRUE(testsupport::log_entries_starting("INFO первый запуск").empty());

    // The refusal left the command free for the next click.
    install_components();
    // Taken after the refusal, so the growth seen later belongs to the finish that went through.
    const auto before = generation();
    const auto out = call_command("onboarding_finish");
    ASSERT_TRUE(out.resolved()) << out.answer.json;
    EXPECT_EQ(stored(),
              (json{{"onboarding", {{"completed", true}, {"version", VELMORA_VERSION}}}, {"ui", {{"x", 1}}}}));
    EXPECT_GT(generation(), before);
    EXPECT_EQ(testsupport::log_entries_starting("INFO первый запуск"),
              std::vector<std::string>{"INFO первый запуск: мастер пройден"});
    // yt-dlp was never installed, yet the finish above succeeded.
    EXPECT_FALSE(status()["components"]["ytdlp"]);
}

TEST_F(OnboardingCommands, RestartMakesTheWizardDueAgain) {
    ASSERT_TRUE(call_command("onboarding_skip").resolved());
    // Skipping raises the counter too, so it is read after the skip; otherwise the exact step of
    // one could not be checked.
    const auto before = generation();
    ASSERT_TRUE(call_command("onboarding_restart").resolved());
    // The version is emptied and its key stays, so the section keeps the shape that skipping gave
    // it.
    EXPECT_EQ(stored()["onboarding"], (json{{"completed", false}, {"version", ""}}));
    EXPECT_EQ(generation(), before + 1) << "the running watcher is told to stop";
    const json s = status();
    EXPECT_FALSE(s["returning"]);
    EXPECT_TRUE(s["needed"]);
}

// The wizard ends though its end cannot be saved: the run holds it, and
// the file is left as it is.
TEST_F(OnboardingCommands, AnUnreadableSettingsFileIsLeftAloneAndTheWizardStillEnds) {
    // A folder in place of the file cannot be read, and is no absence either.
    fs::create_directories(config_file());
    // Finishing still checks the components here, so without them it would be refused before the
    // saving is tried.
    install_components();
    ASSERT_TRUE(call_command("onboarding_finish").resolved());
    EXPECT_FALSE(status()["needed"]);
    ASSERT_TRUE(call_command("onboarding_restart").resolved());
    EXPECT_TRUE(status()["needed"]);
    ASSERT_TRUE(call_command("onboarding_skip").resolved());
    EXPECT_FALSE(status()["needed"]);
    EXPECT_TRUE(fs::is_directory(config_file()));
    // Three commands in a row run into the same unreadable path, and together they may leave one
    // warning.
    EXPECT_EQ(testsupport::log_entries_starting("WARN config.json сейчас не читается (").size(), 1u)
            << testsupport::log_text();
}

}  // namespace
