/*
 * Calls the AI and Ollama commands by name through the dispatcher and checks the answer or error
 * text together with what is left in the configuration, the transcript files, the log and the
 * recorded events. The launch record, the request slot and the wait clock are shared by the whole
 * process, so the fixture resets them around each test. Tests that need a server use a loopback
 * HTTP server or a fake Ollama, and the waits for its start run on a fake clock instead of real
 * time.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "config/config.h"
#include "history/entries.h"
#include "llm/providers.h"
#include "llm/wait_clock.h"
#include "llm_run/request_slot.h"
#include "ollama/server.h"
#include "support/command_call.h"
#include "support/event_recorder.h"
#include "support/fake_clock.h"
#include "support/fake_ollama.h"
#include "support/http_server.h"
#include "support/llm_streams.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using nlohmann::json;
using namespace testsupport;

class AiCommands : public TempEnvTest {
protected:
    void SetUp() override {
        ensure_process_states();
        ollama::forget_launch_for_tests();
    }
    // Frees the slot that StatusAndCancel takes by hand. The fake clock is a local of the test
    // body and is gone by now, so its pointer must not stay installed.
    void TearDown() override {
        llm_run::end_request();
        llm::set_wait_clock_for_tests(nullptr);
    }
};

TEST_F(AiCommands, SetLlmKeyKeepsTheKeyOutOfEverythingReadable) {
    const std::string key = "sk-very-secret-key-42";
    // Provider names are matched with their case: "Polza" is unknown, "polza" is accepted.
    EXPECT_EQ(call_command("set_llm_key", {{"provider", "Polza"}, {"key", key}}).error(), "Неизвестный провайдер");
    const auto stored = call_command("set_llm_key", {{"provider", "polza"}, {"key", " " + key + "\n"}});
    ASSERT_TRUE(stored.resolved()) << stored.error();
    EXPECT_TRUE(stored.value().is_null());
    // The file must not hold the key as plain text, yet the value under polza_enc can be turned
    // back: resolve_endpoint below returns the original, without the space and the newline it was
    // sent with.
    EXPECT_EQ(read_text(config::config_path()).find(key), std::string::npos);
    EXPECT_FALSE(config::load()["ai"]["keys"]["polza_enc"].get<std::string>().empty());
    EXPECT_EQ(call_command("get_config").answer.json.find("keys"), std::string::npos);
    for (const auto& line : log_entries()) EXPECT_EQ(line.find(key), std::string::npos) << line;
    const auto endpoint = llm::resolve_endpoint(config::load(), "polza", std::nullopt);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->key, key);
    EXPECT_EQ(call_command("set_llm_key", {{"provider", "custom"}, {"key", key}}).error(), "Не задан адрес сервера");
    // The general setter refuses this address path too, although the text of the error speaks of
    // the key.
    EXPECT_EQ(call_command("set_config_value", {{"key", "ai.polza.base_url"}, {"value", "http://evil/v1"}}).error(),
              "ключ сохраняется отдельной командой");
}

TEST_F(AiCommands, PromptsSave) {
    // The nested braces build a JSON object, not a list, and null is not a list either. Both are
    // refused before anything is written, so the configuration still has no "ai" section.
    EXPECT_EQ(call_command("ai_prompts_save", {{"prompts", {{"id", "x"}}}}).error(), "Ожидался список промптов");
    EXPECT_EQ(call_command("ai_prompts_save", {{"prompts", nullptr}}).error(), "Ожидался список промптов");
    EXPECT_FALSE(config::load().contains("ai"));
    // Overrides are stored and returned exactly as given, even one with a blank body. Hiding
    // "summary" moves it to hidden_prompts, and the default prompt is then "actions".
    const json overrides = json::array({{{"id", "summary"}, {"hidden", true}}, {{"id", "mine"}, {"body", " "}}});
    const auto saved = call_command("ai_prompts_save", {{"prompts", overrides}});
    ASSERT_TRUE(saved.resolved()) << saved.error();
    EXPECT_EQ(saved.value()["prompt_overrides"], overrides);
    EXPECT_EQ(saved.value()["prompts"].size(), 13u);
    EXPECT_EQ(saved.value()["hidden_prompts"][0]["id"], "summary");
    EXPECT_EQ(saved.value()["default_prompt"], "actions");
    EXPECT_EQ(config::load()["ai"]["prompts"], overrides);
}

TEST_F(AiCommands, StatusAndCancel) {
    EXPECT_EQ(call_command("ai_status").value(), (json{{"running", false}, {"gen", 0}}));
    EXPECT_TRUE(call_command("ai_cancel").value().is_null());
    const auto guard = llm_run::begin_request("k", "chat", 9);
    ASSERT_TRUE(guard);
    // Cancelling only raises the flag that the guard shares with the running work. The slot stays
    // taken until the request itself ends, so the status still reports running with gen 9.
    EXPECT_TRUE(call_command("ai_cancel").value().is_null());
    EXPECT_TRUE(guard->cancel->load());
    EXPECT_EQ(call_command("ai_status").value()["running"], true);
    EXPECT_EQ(call_command("ai_status").value()["gen"], 9);
}

TEST_F(AiCommands, ClearingTheChatAndTheSummary) {
    std::filesystem::create_directories(history::transcripts_dir());
    const auto file = history::transcripts_dir() / "e.json";
    // Here "ai" is a string instead of an object. Clearing must replace it with an empty object
    // rather than fail on it.
    ASSERT_TRUE(history::save_entry(file, {{"key", "/r/a.wav"}, {"ai", "broken"}}));
    ASSERT_TRUE(call_command("ai_summary_clear", {{"key", "/r/a.wav"}}).resolved());
    EXPECT_EQ(json::parse(read_text(file))["ai"], json::object());
    ASSERT_TRUE(history::save_entry(
            file,
            {{"key", "/r/a.wav"}, {"ai", {{"chat", json::array({1})}, {"summary", {{"text", "s"}}}, {"model", "m"}}}}));
    // The two commands clear differently: the chat stays as an empty array, while the summary
    // member is removed. The model survives both.
    ASSERT_TRUE(call_command("ai_chat_clear", {{"key", "/r/a.wav"}}).resolved());
    EXPECT_EQ(json::parse(read_text(file))["ai"],
              (json{{"chat", json::array()}, {"summary", {{"text", "s"}}}, {"model", "m"}}));
    ASSERT_TRUE(call_command("ai_summary_clear", {{"key", "/r/a.wav"}}).resolved());
    EXPECT_EQ(json::parse(read_text(file))["ai"], (json{{"chat", json::array()}, {"model", "m"}}));
    const auto before = read_text(file);
    EXPECT_EQ(call_command("ai_chat_clear", {{"key", "/r/other.wav"}}).error(), "запись не найдена");
    EXPECT_EQ(read_text(file), before);
}

TEST_F(AiCommands, HwProbeAnswersAllMembers) {
    const auto answer = call_command("hw_probe").value();
    // Only the presence of the members is checked, because their values depend on the machine; the
    // amount of RAM is the one figure that must be above zero everywhere.
    for (const char* member : {"gpu", "vram", "vram_label", "ram", "ram_label", "cores", "budget", "budget_label",
                               "vram_free", "vram_free_label", "local_ok", "verdict", "note"})
        EXPECT_TRUE(answer.contains(member)) << member;
    EXPECT_GT(answer["ram"].get<std::uint64_t>(), 0u);
}

TEST_F(AiCommands, PullChecksTheName) {
    EventRecorder events;
    // The third name has 200 letters and a trailing space, so it is still 200 long after trimming.
    // An empty, a blank and an overlong name share one error, and none of them may raise an event.
    for (const std::string& name : std::vector<std::string>{"", "   ", std::string(200, 'a') + " "})
        EXPECT_EQ(call_command("ollama_pull", {{"model", name}}).error(), "не указана модель");
    EXPECT_TRUE(events.all().empty());
}

TEST_F(AiCommands, PullAndRemoveThroughTheDispatcher) {
    HttpServer server;
    server.route("/api/tags", HttpReply::ok(R"({"models":[]})"));
    server.route("/api/pull", HttpReply::ok(ndjson({{{"status", "pulling manifest"}}, {{"status", "success"}}})));
    // The replies are served in turn, one for each ollama_remove below: 200 gives null, 404 the
    // "already gone" error and 500 an error with the HTTP status.
    server.route("/api/delete", {HttpReply::code(200), HttpReply::code(404), HttpReply::code(500)});
    // The configured address ends in /v1 while the routes above start at /api, so the suffix has
    // to be dropped for these calls.
    config::update([&](config::Config& s) { config::set_path(s, "ai.ollama.base_url", server.url("/v1")); });
    EventRecorder events;
    ASSERT_TRUE(call_command("ollama_pull", {{"model", "  qwen3:4b-instruct "}}).value().is_null());
    // The command can answer before the pull has ended, so the loop waits for the final event, at
    // most 500 times 10 ms, or 5 seconds.
    for (int i = 0; i < 500 && events.payloads("ollama:pull-done").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const json done = {{"error", ""}, {"model", "qwen3:4b-instruct"}, {"ok", true}};
    EXPECT_EQ(events.payloads("ollama:pull-done"), std::vector<json>{done});
    EXPECT_EQ(events.payloads("ollama:pull").back()["note"], "Готово");

    EXPECT_TRUE(call_command("ollama_remove", {{"model", "m"}}).value().is_null());
    EXPECT_EQ(call_command("ollama_remove", {{"model", "m"}}).error(), "такой модели уже нет");
    EXPECT_EQ(call_command("ollama_remove", {{"model", "m"}}).error(), "не удалось удалить: HTTP 500");
}

// Forty steps of 250 ms put 10 seconds of fake time between the two wakes while the server is
// still silent. The second caller must join the first launch: both report started, but there is
// one process and one log line.
TEST_F(AiCommands, TwoWakesTenSecondsApartStartOneServer) {
    FakeClock clock;
    llm::set_wait_clock_for_tests(&clock);
    FakeOllama fake(env, FakeOllama::Mode::WaitsForGo);
    auto first = std::async(std::launch::async, [] { return call_command("ollama_wake"); });
    for (int step = 0; step < 40; ++step) {
        // The clock moves only once the waking thread is asleep on it, which ties each step to one
        // of its sleeps.
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        clock.advance(std::chrono::milliseconds(250));
    }
    auto second = std::async(std::launch::async, [] { return call_command("ollama_wake"); });
    // Two sleepers prove that the second caller is waiting as well. If the server were released
    // sooner, that caller could find it already up and report started as false.
    ASSERT_TRUE(clock.wait_for_sleepers(2));
    fake.go();
    // From here the callers finish one by one, so the loop no longer waits for a number of
    // sleepers. The real 20 ms pause gives the server process time to come up and answer.
    while (first.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready ||
           second.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        clock.advance(std::chrono::milliseconds(250));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(first.get().value(), (json{{"installed", true}, {"reachable", true}, {"started", true}}));
    EXPECT_EQ(second.get().value(), (json{{"installed", true}, {"reachable", true}, {"started", true}}));
    ASSERT_EQ(fake.starts().size(), 1u);
    EXPECT_EQ(log_entries_starting("INFO ollama: не отвечала, запускаю").size(), 1u);
    // Detached: the server is not the program's child and lives on by itself.
    EXPECT_TRUE(FakeOllama::alive(fake.starts()[0]));
    EXPECT_EQ(call_command("ollama_wake").value(),
              (json{{"installed", true}, {"reachable", true}, {"started", false}}));
}

TEST_F(AiCommands, WakeFailures) {
    struct Case {
        FakeOllama::Mode mode;
        std::string error;
    };
    const std::vector<Case> cases = {
            {FakeOllama::Mode::Silent, "Ollama запустилась, но так и не ответила. Откройте её сами и повторите"},
            {FakeOllama::Mode::NotRunnable, "Не удалось запустить Ollama: No such file or directory"},
    };
    for (const auto& c : cases) {
        // Each case gets its own environment and no launch record, so the outcome of the first
        // mode cannot affect the second.
        TempEnv fresh;
        ensure_process_states();
        // Nothing in this test advances the clock by hand, so the wait for the silent server has
        // to run out by itself.
        FakeClock clock(FakeClock::Mode::Automatic);
        llm::set_wait_clock_for_tests(&clock);
        ollama::forget_launch_for_tests();
        FakeOllama fake(fresh, c.mode);
        const auto answer = call_command("ollama_wake").value();
        EXPECT_EQ(answer, (json{{"error", c.error}, {"installed", true}, {"reachable", false}, {"started", false}}));
        // The clock dies with this iteration and must be uninstalled before that.
        llm::set_wait_clock_for_tests(nullptr);
    }
}

TEST_F(AiCommands, WakeOfARemoteAddressStartsNothing) {
    config::update(
            [](config::Config& s) { config::set_path(s, "ai.ollama.base_url", "http://user:pw@10.255.255.1:11434"); });
    // With PATH leading nowhere, an Ollama installed on the test machine cannot be found through
    // it. The error names only host and port: the user and password in the configured address must
    // not appear in it.
    env.set_env("PATH", "/nonexistent");
    const auto answer = call_command("ollama_wake").value();
    EXPECT_EQ(answer["error"], "Ollama на 10.255.255.1:11434 не отвечает — проверьте, что она там запущена");
    EXPECT_EQ(answer["reachable"], false);
}

}  // namespace
