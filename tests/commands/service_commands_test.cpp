/*
 * Runs the service commands through call_command, the same dispatcher path for each, and checks
 * the answer together with what the command left behind. The fixture gives every test its own
 * temporary environment, a fake app and a local HTTP server. Tests register replies with
 * server.route, call a command, then read server.requests(), the report folders, the asset scope
 * or the log. Some of the state is shared by the whole process, so SetUp prepares it before any
 * command runs and TearDown takes back the app pointer and the Notion address.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lib/base64.h"
#include "config/config.h"
#include "shell/asset_scope.h"
#include "lib/state_store.h"
#include "sinks/notion.h"
#include "support/app_states.h"
#include "support/command_call.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/http_server.h"
#include "support/log_lines.h"
#include "support/temp_env.h"
#include "updater/pending_update.h"

namespace {

namespace fs = std::filesystem;
using testsupport::call_command;
using testsupport::HttpReply;
using testsupport::HttpServer;
using testsupport::read_text;
using testsupport::write_text;

// Only the eight signature bytes are real and the rest is filler, so this passes a check of the
// leading bytes but is no decodable picture. The whole string is 48 bytes long.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'p');
const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + std::string(40, 'j');

class ServiceCommands : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        // With no session bus address, sealing a secret cannot depend on a desktop keyring of the
        // machine that runs the tests.
        env.set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        testsupport::ensure_process_states();
        testsupport::reset_app_states();
        // The process keeps a bare pointer to a member of this fixture. TearDown must clear it, or
        // it would dangle once the test object is destroyed.
        lib::set_app(&app);
        shell::clear_asset_scope();
    }
    void TearDown() override {
        lib::set_app(nullptr);
        // The override lives outside the fixture. Left in place, it would send a later test to a
        // server that no longer exists.
        sinks::set_notion_api_base_for_tests(std::nullopt);
    }
    // The base address ends in a slash on purpose: the tests expect requests at /api/plan-votes,
    // so joining must not give a double slash. This rewrites the whole config, so call it before
    // commands that store something there.
    void use_service() { write_config({{"service", {{"base_url", server.url("/api/")}}}}); }
    void write_config(const nlohmann::json& settings) { write_text(env.data_dir() / "config.json", settings.dump()); }
    std::string config_text() { return read_text(env.data_dir() / "config.json"); }
    fs::path file(const std::string& name, const std::string& bytes) {
        const auto path = env.root() / "shots" / name;
        write_text(path, bytes);
        return path;
    }
    // The error_code overload turns a missing bugreports folder into an empty list instead of an
    // exception, which lets a test expect zero folders before any report was made. The order of
    // the entries is unspecified.
    std::vector<fs::path> report_folders() {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(env.data_dir() / "bugreports", ec)) out.push_back(e.path());
        return out;
    }
    testsupport::FakeApp app;
    HttpServer server;
};

TEST_F(ServiceCommands, SinkTestsThroughTheDispatcher) {
    // rfind with position 0 is a "starts with" test: it gives 0 only when the message begins with
    // this text. The rest of the message is left open.
    EXPECT_EQ(call_command("notion_test", {{"parentPage", 5}})
                      .error()
                      .rfind("invalid args `parentPage` for command `notion_test`: invalid type: integer `5`", 0),
              0u);
    EXPECT_EQ(call_command("notion_test", {{"parentPage", "x"}}).error(), "не задан Integration Secret");
    {
        // store_sealed is called with sealed_lock held. The inner block ends the lock before the
        // next command runs.
        std::lock_guard lock(config::sealed_lock());
        ASSERT_TRUE(config::store_sealed(sinks::kNotionToken, "secret_tok"));
    }
    sinks::set_notion_api_base_for_tests(server.url("/v1"));
    // The route exists only under the dashed 8-4-4-4-12 form, while the command below gets the
    // same 32 hex digits without dashes. The title comes back only if the command inserts the
    // dashes itself.
    server.route("/v1/pages/0123abcd-4567-89ef-0123-456789abcdef",
                 HttpReply::ok(R"({"properties": {"title": {"type": "title", "title": [{"plain_text": "Итоги"}]}}})"));
    EXPECT_EQ(call_command("notion_test", {{"parentPage", "0123abcd456789ef0123456789abcdef"}}).value(), "Итоги");

    EXPECT_EQ(call_command("webhook_test", nlohmann::json::object()).error(),
              "invalid args `url` for command `webhook_test`: command webhook_test missing required key url");
    // The scheme is checked as well as the presence of the key: mailto:x is a well-formed argument
    // but is still refused.
    EXPECT_EQ(call_command("webhook_test", {{"url", "mailto:x"}}).error(),
              "Адрес должен начинаться с http:// или https://");
    // 201 rather than 200 shows that another success code is accepted and that the code itself
    // appears in the answer.
    server.route("/hook", HttpReply::code(201));
    EXPECT_EQ(call_command("webhook_test", {{"url", server.url("/hook")}}).value(),
              "Сценарий ответил 201 — связь есть");
}

TEST_F(ServiceCommands, PlanVotes) {
    // No config has been written yet, so the command has to stop at the missing service address.
    EXPECT_EQ(call_command("fetch_plan_votes").error(), "адрес сервиса Velmora не настроен");
    use_service();
    // Bad entries are dropped one by one and do not spoil the list: "calls" goes because its votes
    // are a string, and 3 because it is no object. Zero votes is a valid count and stays.
    server.route("/api/plan-votes",
                 HttpReply::ok(R"([{"plan_key": "hw", "votes": 12}, {"plan_key": "calls", "votes": "x"}, 3,
                                   {"plan_key": "dictate", "votes": 0}])"));
    EXPECT_EQ(call_command("fetch_plan_votes").value(),
              nlohmann::json::parse(R"([{"plan_key": "hw", "votes": 12}, {"plan_key": "dictate", "votes": 0}])"));

    server.route("/api/plan-votes/mine", HttpReply::ok(R"(["calls", 5, "hw"])"));
    EXPECT_EQ(call_command("fetch_my_plan_votes").value(), nlohmann::json({"calls", "hw"}));
    // The test never writes device_id, so finding it here means a command created and saved it.
    // Later requests must carry this same value.
    const auto device = config::get_str(config::load(), "device_id");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->size(), 32u);
    EXPECT_EQ(server.requests().back().target, "/api/plan-votes/mine?device_id=" + *device);

    // One path serves both directions and the method carries the choice: voted true sends PUT,
    // voted false sends DELETE. An empty 204 reply counts as success.
    server.route("/api/plan-votes/calls", HttpReply::code(204));
    EXPECT_TRUE(call_command("set_plan_vote", {{"planKey", "calls"}, {"voted", true}}).resolved());
    EXPECT_EQ(server.requests().back().method, "PUT");
    EXPECT_TRUE(call_command("set_plan_vote", {{"planKey", "calls"}, {"voted", false}}).resolved());
    EXPECT_EQ(server.requests().back().method, "DELETE");
    EXPECT_EQ(server.requests().back().target, "/api/plan-votes/calls?device_id=" + *device);
    // The same installation keeps its id.
    EXPECT_EQ(config::get_str(config::load(), "device_id"), device);

    // The count is taken before the refused calls and compared after them, which shows that a bad
    // key or a missing argument is caught before anything is sent. The keys cover a capital
    // letter, a path step, an empty string and 5000 characters.
    const auto sent = server.requests().size();
    for (const std::string& key : {std::string("Calls"), std::string("hw/../x"), std::string(), std::string(5000, 'h')})
        EXPECT_EQ(call_command("set_plan_vote", {{"planKey", key}, {"voted", true}}).error(),
                  "неизвестный пункт планов");
    EXPECT_EQ(call_command("set_plan_vote", {{"planKey", "hw"}}).error(),
              "invalid args `voted` for command `set_plan_vote`: command set_plan_vote missing required key voted");
    EXPECT_EQ(server.requests().size(), sent);

    // Registering the path again replaces its earlier reply. An error status and a 200 with a
    // broken body must give different messages.
    server.route("/api/plan-votes", HttpReply::code(500));
    EXPECT_EQ(call_command("fetch_plan_votes").error(), "сервис ответил 500 Internal Server Error");
    server.route("/api/plan-votes", HttpReply::ok("{not json"));
    EXPECT_EQ(call_command("fetch_plan_votes").error(), "сервис прислал непонятный ответ");
}

TEST_F(ServiceCommands, BugReportIsKeptLocallyAndUploaded) {
    use_service();
    server.route("/api/bug-reports", HttpReply::code(201));
    const auto shot = file("экран.png", kPng);
    const auto out = call_command("send_bug_report",
                                  {{"text", "Всё сломалось"}, {"includeLogs", true}, {"screenshots", {shot.string()}}});
    ASSERT_TRUE(out.resolved()) << out.error();
    // Comparing the whole object also proves that a successful upload adds no other keys, unlike
    // the failed one in the next test, which also reports folder and opened.
    EXPECT_EQ(out.value(), nlohmann::json({{"sent", true}, {"error", nullptr}}));
    // The local copy is kept even though the upload succeeded.
    ASSERT_EQ(report_folders().size(), 1u);
    const auto folder = report_folders().front();
    EXPECT_EQ(read_text(folder / "report.txt"), "Всё сломалось");
    EXPECT_EQ(read_text(folder / "экран.png"), kPng);
    // app.log is here because includeLogs was true; the next test passes false and expects no such
    // file.
    EXPECT_TRUE(fs::exists(folder / "app.log"));

    const auto seen = server.requests().back();
    EXPECT_EQ(seen.method, "POST");
    const auto body = nlohmann::json::parse(seen.body);
    EXPECT_EQ(body["text"], "Всё сломалось");
    EXPECT_EQ(body["platform"], "linux");
    EXPECT_EQ(body["screenshots"][0]["name"], "экран.png");
    // Screenshots travel as base64 inside the JSON body, so decoding must give back exactly the
    // bytes of the file.
    EXPECT_EQ(lib::base64_decode(body["screenshots"][0]["data"].get<std::string>()).value(), kPng);
    EXPECT_EQ(testsupport::log_entries_starting("INFO баг-репорт отправлен").size(), 1u);
}

TEST_F(ServiceCommands, BugReportWithoutNetworkStaysLocal) {
    // Nothing listens on this port, so the connection fails at once without a real network.
    write_config({{"service", {{"base_url", "http://127.0.0.1:" + std::to_string(testsupport::closed_port())}}}});
    const auto out = call_command("send_bug_report",
                                  {{"text", "x"}, {"includeLogs", false}, {"screenshots", nlohmann::json::array()}});
    // A failed upload is still a resolved call, because the report was saved. The failure is told
    // through sent and error in the value.
    ASSERT_TRUE(out.resolved());
    EXPECT_EQ(out.value()["sent"], false);
    EXPECT_FALSE(out.value()["error"].get<std::string>().empty());
    ASSERT_EQ(report_folders().size(), 1u);
    EXPECT_EQ(out.value()["folder"], report_folders().front().string());
    EXPECT_EQ(out.value()["opened"], false) << "no file manager here to show it";
    EXPECT_FALSE(fs::exists(report_folders().front() / "app.log"));
    EXPECT_EQ(testsupport::log_entries_starting("WARN баг-репорт не отправился: ").size(), 1u);
}

TEST_F(ServiceCommands, BugReportRefusalsWriteNothing) {
    use_service();
    const auto png = file("a.png", kPng);
    const auto fake = file("b.png", "just text, not a picture");
    // PNG bytes under a .jpg name: the content is a real signature, yet the file is refused
    // because it does not match the extension.
    const auto renamed = file("c.jpg", kPng);
    // The signature is right, so only the size can cause the refusal: 20 × 1024 × 1024 filler
    // bytes after the 48 of kPng.
    const auto big = file("big.png", kPng + std::string(20971520, '0'));
    // Each case breaks one rule and leaves the other arguments valid, so the expected message can
    // come only from that rule. The limits are passed by one: 20001 characters against 20 000, and
    // six screenshots against five. Six copies of one path still count as six.
    const struct {
        nlohmann::json args;
        std::string error;
    } cases[] = {
            {{{"text", std::string(20001, 'a')}, {"includeLogs", false}, {"screenshots", nlohmann::json::array()}},
             "текст отчёта длиннее 20 000 символов"},
            {{{"text", "x"}, {"includeLogs", false}, {"screenshots", std::vector<std::string>(6, png.string())}},
             "можно приложить не больше 5 скриншотов"},
            {{{"text", "x"}, {"includeLogs", false}, {"screenshots", {fake.string()}}},
             "скриншот «b.png» — не картинка PNG, JPEG, WebP или BMP"},
            {{{"text", "x"}, {"includeLogs", false}, {"screenshots", {renamed.string()}}},
             "скриншот «c.jpg» — не картинка PNG, JPEG, WebP или BMP"},
            {{{"text", "x"}, {"includeLogs", false}, {"screenshots", {(env.root() / "gone.png").string()}}},
             "скриншот «gone.png» не найден"},
            {{{"text", "x"}, {"includeLogs", false}, {"screenshots", {big.string()}}},
             "скриншот «big.png» больше 20 МБ"},
            {{{"text", "x"}, {"includeLogs", "yes"}, {"screenshots", nlohmann::json::array()}},
             "invalid args `includeLogs` for command `send_bug_report`: invalid type: string \"yes\", expected a "
             "boolean"},
            {{{"text", "x"}, {"includeLogs", false}, {"screenshots", {1}}},
             "invalid args `screenshots` for command `send_bug_report`: invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(call_command("send_bug_report", c.args).error(), c.error) << c.args;
    // 20 000 Cyrillic letters are within the limit (characters, not bytes).
    std::string cyrillic;
    // Each letter takes two bytes in UTF-8, so the text is 40 000 bytes but 20 000 characters. A
    // limit counted in bytes would refuse it.
    for (int i = 0; i < 20000; ++i) cyrillic += "ж";
    server.route("/api/bug-reports", HttpReply::code(200));
    EXPECT_EQ(report_folders().size(), 0u);
    EXPECT_TRUE(call_command("send_bug_report",
                             {{"text", cyrillic}, {"includeLogs", false}, {"screenshots", nlohmann::json::array()}})
                        .resolved());
    // The single request belongs to the accepted report, so none of the refused ones reached the
    // server.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ServiceCommands, ScreenshotPreviewOnlyForRealPictures) {
    const auto fake = file("note.png", "plain text");
    EXPECT_EQ(call_command("bug_screen_preview", {{"path", fake.string()}}).error(),
              "скриншот «note.png» — не картинка PNG, JPEG, WebP или BMP");
    // A refused file must not become readable by the page, so the scope is checked and not just
    // the error.
    EXPECT_FALSE(shell::asset_in_scope(fake));
    // The upper-case extension must be recognised too. Here the extension and the leading bytes
    // agree, and the path enters the scope.
    const auto jpeg = file("shot.JPEG", kJpeg);
    EXPECT_TRUE(call_command("bug_screen_preview", {{"path", jpeg.string()}}).resolved());
    EXPECT_TRUE(shell::asset_in_scope(jpeg));
}

TEST_F(ServiceCommands, ACheckForUpdatesSaysTheyComeFromTheSystemsPackagesAndFetchesNothing) {
    // The recorder has to exist before the command is called, or an early event could be missed.
    testsupport::EventRecorder events;
    EXPECT_EQ(call_command("check_update_now").answer.json, "null");
    const auto said = [&] { return events.payloads("update:error").size() == 1; };
    // The event may come after the command has answered, so this polls for at most 2000 × 5 ms,
    // about ten seconds, and stops once it is there. On a timeout the next check fails and shows
    // what was recorded.
    for (int i = 0; i < 2000 && !said(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(events.payloads("update:error"),
              (std::vector<nlohmann::json>{{{"message", "устанавливаются через пакеты вашей системы"}}}));
    for (const char* stage : {"update:downloading", "update:ready", "update:installing", "update:none"})
        EXPECT_TRUE(events.payloads(stage).empty()) << stage;
    {
        // The lock is held while the slot is read and released before the update commands below
        // are called.
        auto& pending = lib::states().get<updater::PendingUpdate>();
        std::lock_guard lock(pending.downloaded_lock);
        EXPECT_EQ(pending.downloaded, nullptr);
    }
    EXPECT_EQ(call_command("get_update_status").value(),
              (nlohmann::json{{"stage", "idle"}, {"version", ""}, {"notes", ""}}));
    // With nothing downloaded, applying is refused, and the last check confirms that the app was
    // not asked to exit.
    EXPECT_EQ(call_command("apply_update").error(), "обновление ещё не скачано");
    EXPECT_EQ(call_command("update_busy_reason").value(), "");
    EXPECT_TRUE(app.exit_requests().empty());
}

}  // namespace
