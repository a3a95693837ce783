#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "calls/calls.h"
#include "config/config.h"
#include "lib/state_store.h"
#include "support/command_call.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::call_command;

class CallCommands : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::ensure_process_states();
        if (!lib::states().has<calls::Calls>()) lib::states().manage(std::make_shared<calls::Calls>());
    }
    fs::path config_file() const { return env.data_dir() / "config.json"; }
    json stored() const { return json::parse(testsupport::read_text(config_file())); }
    static json row(const json& status, const std::string& exe) {
        for (const auto& r : status["known_apps"])
            if (r["exe"] == exe) return r;
        return nullptr;
    }
};

TEST_F(CallCommands, SetRuleStoresTheNormalFormAndAnswersTheStatus) {
    const auto out = call_command("set_call_rule", {{"exes", {" Zoom ", "ZOOM.EXE", ""}}, {"rule", "audio"}});
    ASSERT_TRUE(out.resolved()) << out.error();
    EXPECT_EQ(row(out.value(), "zoom.exe"), json({{"exe", "zoom.exe"},
                                                  {"title", "Zoom"},
                                                  {"on", true},
                                                  {"rule", "audio"},
                                                  {"snoozed_until", nullptr}}));
    EXPECT_EQ(stored()["calls"]["rules"], json({{"zoom.exe", "audio"}}));
    EXPECT_EQ(stored()["calls"]["apps"], json({{"zoom.exe", true}}));
}

TEST_F(CallCommands, RefusalsChangeNothing) {
    const std::pair<json, const char*> cases[] = {
            {{{"exes", json::array()}, {"rule", "Audio"}}, "неизвестное правило: Audio"},
            {{{"exes", std::vector<std::string>(65, "a")}, {"rule", "ask"}}, "слишком много программ"},
            {{{"exes", {" "}}, {"rule", "ask"}}, "не указана программа"},
    };
    for (const auto& [args, text] : cases) {
        const auto out = call_command("set_call_rule", args);
        EXPECT_EQ(out.error(), text) << args.dump();
    }
    EXPECT_FALSE(fs::exists(config_file()));
    EXPECT_EQ(call_command("remove_call_app", {{"exes", {"\t"}}}).error(), "не указана программа");
    EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(CallCommands, RemovedProgramsLeaveTheListUntilGivenARuleAgain) {
    ASSERT_TRUE(call_command("remove_call_app", {{"exes", {"Zoom"}}}).resolved());
    const auto out = call_command("remove_call_app", {{"exes", {"zoom.exe"}}});
    ASSERT_TRUE(out.resolved());
    EXPECT_EQ(row(out.value(), "zoom.exe"), nullptr);
    EXPECT_EQ(stored()["calls"]["removed"], json({"zoom.exe"}));
    const auto back = call_command("set_call_rule", {{"exes", {"zoom"}}, {"rule", "video"}});
    ASSERT_TRUE(back.resolved());
    EXPECT_EQ(row(back.value(), "zoom.exe")["rule"], "video");
    EXPECT_EQ(stored()["calls"]["removed"], json::array());
}

TEST_F(CallCommands, AnUnreadableSettingsFileIsReportedAndKept) {
    fs::create_directories(config_file());  // a folder where the file should be
    const auto out = call_command("set_call_rule", {{"exes", {"zoom"}}, {"rule", "ask"}});
    EXPECT_EQ(out.error().rfind("config.json сейчас не читается (", 0), 0u) << out.error();
    EXPECT_TRUE(fs::is_directory(config_file()));
}

TEST_F(CallCommands, ProgramFileNamesFromTheDialog) {
    const std::pair<const char*, const char*> named[] = {
            {"/opt/zoom/Zoom.exe", "zoom.exe"},
            {"/usr/bin/Telegram", "telegram.exe"},
            {"/usr/bin/\xff"
             "app",
             "\xef\xbf\xbd"
             "app.exe"},
    };
    for (const auto& [path, exe] : named)
        EXPECT_EQ(call_command("call_app_id_for_path", {{"path", path}}).value(), exe);
    for (const char* path : {"", "/", "/usr/bin/ "})
        EXPECT_EQ(call_command("call_app_id_for_path", {{"path", path}}).error(), "не разобрал имя программы") << path;
}

}  // namespace
