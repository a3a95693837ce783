#include <gtest/gtest.h>

#include "autostart/autostart.h"
#include "jobs/app_state.h"
#include "context_menu/context_menu.h"
#include "lib/state_store.h"
#include "support/app_states.h"
#include "support/command_call.h"
#include "support/fake_app.h"
#include "support/temp_env.h"

namespace {

using testsupport::call_command;
using testsupport::read_text;
using testsupport::write_text;

class IntegrationCommands : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::ensure_process_states();
        testsupport::reset_app_states();
        lib::set_app(&app);
    }
    void TearDown() override { lib::set_app(nullptr); }
    std::atomic<std::uint64_t>& generation() { return lib::states().get<jobs::AppState>().watch_generation; }
    void write_config(const nlohmann::json& settings) { write_text(env.data_dir() / "config.json", settings.dump()); }
    std::string config_text() { return read_text(env.data_dir() / "config.json"); }
    nlohmann::json config() { return nlohmann::json::parse(config_text()); }
    testsupport::FakeApp app;
};

TEST_F(IntegrationCommands, IntegrationViewFromTheSettings) {
    const struct {
        nlohmann::json settings;
        std::string view;
    } cases[] = {
            {nlohmann::json::object(),
             R"({"autostart":false,"context_menu":false,"watch_folder":"","watch_enabled":false,"compression":false,"compression_height":720})"},
            {{{"watch_folder", "/media/in"}},
             R"({"autostart":false,"context_menu":false,"watch_folder":"/media/in","watch_enabled":true,"compression":false,"compression_height":720})"},
            {{{"watch_folder", "/media/in"}, {"watch_enabled", "yes"}},
             R"({"autostart":false,"context_menu":false,"watch_folder":"/media/in","watch_enabled":false,"compression":false,"compression_height":720})"},
            {{{"watch_folder", 5}, {"watch_enabled", 0.7}},
             R"({"autostart":false,"context_menu":false,"watch_folder":"","watch_enabled":true,"compression":false,"compression_height":720})"},
            {{{"switches", {{"compression", 1}}}, {"compression", {{"height", 1080.7}}}},
             R"({"autostart":false,"context_menu":false,"watch_folder":"","watch_enabled":false,"compression":true,"compression_height":1080})"},
            {{{"switches", {{"compression", 0.4}}}, {"compression", {{"height", 1e12}}}},
             R"({"autostart":false,"context_menu":false,"watch_folder":"","watch_enabled":false,"compression":false,"compression_height":2147483647})"},
            {{{"switches", {{"compression", true}}}, {"compression", {{"height", -1e12}}}},
             R"({"autostart":false,"context_menu":false,"watch_folder":"","watch_enabled":false,"compression":true,"compression_height":-2147483648})"},
    };
    for (const auto& c : cases) {
        write_config(c.settings);
        const auto out = call_command("get_integrations");
        ASSERT_TRUE(out.resolved());
        EXPECT_EQ(out.answer.json, c.view) << c.settings;
    }
}

TEST_F(IntegrationCommands, LogOnEntryAndFileManagerVerbs) {
    EXPECT_TRUE(call_command("set_autostart", {{"enabled", true}}).resolved());
    EXPECT_TRUE(std::filesystem::exists(autostart::entry_path()));
    EXPECT_TRUE(call_command("set_context_menu", {{"enabled", true}}).resolved());
    EXPECT_TRUE(context_menu::is_installed());
    auto view = call_command("get_integrations").value();
    EXPECT_EQ(view["autostart"], true);
    EXPECT_EQ(view["context_menu"], true);

    EXPECT_TRUE(call_command("set_autostart", {{"enabled", false}}).resolved());
    EXPECT_TRUE(call_command("set_context_menu", {{"enabled", false}}).resolved());
    // Removing what is not there is no error.
    EXPECT_TRUE(call_command("set_context_menu", {{"enabled", false}}).resolved());
    view = call_command("get_integrations").value();
    EXPECT_EQ(view["autostart"], false);
    EXPECT_EQ(view["context_menu"], false);
    EXPECT_FALSE(std::filesystem::exists(autostart::entry_path()));
}

TEST_F(IntegrationCommands, CompressionSwitchAndHeight) {
    write_config({{"compression", {{"height", 720}}}, {"other", "kept"}});
    EXPECT_TRUE(call_command("set_compression", {{"value", true}, {"height", 1080}}).resolved());
    EXPECT_EQ(config()["switches"]["compression"], true);
    EXPECT_EQ(config()["compression"]["height"], 1080);
    EXPECT_TRUE(call_command("set_compression", {{"value", false}, {"height", nullptr}}).resolved());
    EXPECT_TRUE(call_command("set_compression", {{"value", true}}).resolved());
    EXPECT_EQ(config()["compression"]["height"], 1080);
    EXPECT_EQ(config()["other"], "kept");
    for (const int height : {480, 720, 2160}) {
        EXPECT_TRUE(call_command("set_compression", {{"value", true}, {"height", height}}).resolved());
        EXPECT_EQ(config()["compression"]["height"], height);
    }
}

TEST_F(IntegrationCommands, BadArgumentsChangeNothing) {
    write_config({{"switches", {{"compression", false}}}, {"watch_folder", "/w"}, {"watch_enabled", false}});
    const std::string before = config_text();
    const struct {
        std::string command;
        nlohmann::json args;
        std::string error;  // the whole text, or its start when it ends with "…"
    } cases[] = {
            {"set_compression", {{"value", true}, {"height", 1440}}, "неподдерживаемая высота сжатия"},
            {"set_compression", {{"value", true}, {"height", 0}}, "неподдерживаемая высота сжатия"},
            {"set_compression",
             {{"height", 720}},
             "invalid args `value` for command `set_compression`: command set_compression missing required key value"},
            {"set_compression",
             {{"value", true}, {"height", -720}},
             "invalid args `height` for command `set_compression`: invalid value: integer `-720`…"},
            {"set_compression",
             {{"value", true}, {"height", 720.5}},
             "invalid args `height` for command `set_compression`: invalid type: floating point `720.5`…"},
            {"set_compression",
             {{"value", "true"}},
             "invalid args `value` for command `set_compression`: invalid type: string…"},
            {"set_autostart", nlohmann::json::object(),
             "invalid args `enabled` for command `set_autostart`: command set_autostart missing required key enabled"},
            {"set_context_menu",
             {{"enabled", 1}},
             "invalid args `enabled` for command `set_context_menu`: invalid type: integer `1`…"},
            {"set_watch_folder",
             {{"folder", nlohmann::json::array({"/x"})}},
             "invalid args `folder` for command `set_watch_folder`: invalid type: sequence…"},
            {"set_watch_folder",
             {{"dir", "/x"}},
             "invalid args `folder` for command `set_watch_folder`: command set_watch_folder missing required key "
             "folder"},
            {"set_watch_enabled",
             {{"enabled", nullptr}},
             "invalid args `enabled` for command `set_watch_enabled`: invalid type: null…"},
    };
    const auto generation_before = generation().load();
    for (const auto& c : cases) {
        const auto out = call_command(c.command, c.args);
        ASSERT_TRUE(out.rejected()) << c.command << " " << c.args;
        if (c.error.ends_with("…"))
            EXPECT_EQ(out.error().rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << out.error();
        else
            EXPECT_EQ(out.error(), c.error);
    }
    const auto raw = call_command("set_watch_folder", commands::Body(commands::Bytes{1, 2}));
    EXPECT_EQ(raw.error(),
              "invalid args `folder` for command `set_watch_folder`: command set_watch_folder expected a "
              "value for key folder but the IPC call used a bytes payload");
    EXPECT_EQ(config_text(), before);
    EXPECT_EQ(generation().load(), generation_before);
    EXPECT_FALSE(std::filesystem::exists(autostart::entry_path()));
}

TEST_F(IntegrationCommands, WatchFolderAndSwitchRestartTheWatch) {
    // Switched off, so the restarts start no watcher thread that could outlive the test.
    write_config({{"watch_enabled", false}});
    auto g = generation().load();
    const auto inbox = env.root() / "Входящие";
    std::filesystem::create_directories(inbox);
    EXPECT_TRUE(call_command("set_watch_folder", {{"folder", inbox.string()}}).resolved());
    EXPECT_EQ(config()["watch_folder"], inbox.string());
    EXPECT_EQ(generation().load(), ++g);
    // A folder that is not there (or a file) is refused: nothing stored, the watch left as it is.
    const std::string missing = (env.root() / "нет такой").string();
    testsupport::write_text(env.root() / "file.mp4", "x");
    for (const std::string& folder : {missing, (env.root() / "file.mp4").string(), std::string(100000, 'x')}) {
        EXPECT_EQ(call_command("set_watch_folder", {{"folder", folder}}).error(), "папка не найдена: " + folder);
        EXPECT_EQ(config()["watch_folder"], inbox.string());
        EXPECT_EQ(generation().load(), g);
    }
    // An empty text clears the choice and stops the watch.
    EXPECT_TRUE(call_command("set_watch_folder", {{"folder", ""}}).resolved());
    EXPECT_EQ(config()["watch_folder"], "");
    ++g;

    // Switched on without a folder: stored, restarted, and the page is told.
    EXPECT_EQ(call_command("set_watch_enabled", {{"enabled", true}}).error(), "папка для слежки не выбрана");
    EXPECT_EQ(config()["watch_enabled"], true);
    EXPECT_EQ(generation().load(), ++g);
    EXPECT_TRUE(call_command("set_watch_enabled", {{"enabled", false}}).resolved());
    EXPECT_EQ(config()["watch_enabled"], false);
    EXPECT_EQ(generation().load(), ++g);
}

}  // namespace
