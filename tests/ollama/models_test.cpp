/*
 * Checks removing and pulling Ollama models against a local HTTP server whose replies are set per
 * case. Removal returns its outcome to the caller, while a pull reports through events: a run of
 * progress notes, then one closing event with the success flag and error text. The server's
 * address goes into the configuration before each test, and the recorder collects the events that
 * the assertions read.
 */
#include "ollama/models.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/event_recorder.h"
#include "support/http_server.h"
#include "support/llm_streams.h"
#include "support/temp_env.h"

namespace {

using nlohmann::json;
using namespace testsupport;

class OllamaModels : public TempEnvTest {
protected:
    HttpServer server;
    EventRecorder events;
    void SetUp() override {
        server.route("/api/tags", HttpReply::ok(R"({"models":[]})"));
        // The address ends in /v1/ while the routes lie under /api/, so that ending must be
        // dropped when a request is built.
        config::update([&](config::Config& s) { config::set_path(s, "ai.ollama.base_url", server.url("/v1/")); });
    }
};

TEST_F(OllamaModels, RemoveAnswersByStatus) {
    const std::vector<std::pair<HttpReply, std::string>> cases = {
            {HttpReply::code(200), ""},
            {HttpReply::code(404), "такой модели уже нет"},
            {HttpReply::code(500), "не удалось удалить: HTTP 500"}};
    for (const auto& [reply, error] : cases) {
        server.route("/api/delete", reply);
        const auto removed = ollama::remove(" qwen3 ");
        // Success is mapped to an empty string so that one comparison covers both outcomes.
        EXPECT_EQ(removed ? "" : removed.error(), error);
    }
    const auto seen = server.requests().back();
    EXPECT_EQ(seen.method, "DELETE");
    // The model name is sent as given, with its spaces.
    EXPECT_EQ(json::parse(seen.body), (json{{"model", " qwen3 "}}));
    EXPECT_EQ(seen.headers.at("user-agent"), "Velmora/3.8.0");
}

TEST_F(OllamaModels, RemoveNeverStartsAStoppedServer) {
    config::update([](config::Config& s) {
        config::set_path(s, "ai.ollama.base_url", "http://127.0.0.1:" + std::to_string(closed_port()));
    });
    const auto removed = ollama::remove("m");
    ASSERT_FALSE(removed);
    // rfind with position 0 only matches at the start, so this is a prefix test; the rest of the
    // message is left open.
    EXPECT_EQ(removed.error().rfind("Ollama не отвечает: ", 0), 0u);
}

TEST_F(OllamaModels, PullReportsNotesAndOneDone) {
    server.route("/api/pull", HttpReply::ok(ndjson({{{"status", "pulling manifest"}},
                                                    {{"status", "pulling abc"}, {"completed", 10}, {"total", 100}},
                                                    {{"status", "verifying sha256 digest"}},
                                                    {{"status", "writing manifest"}},
                                                    {{"status", "success"}}})));
    // The call returns only when the pull is over, so the events can be read right after it.
    ollama::pull_thread("qwen3:4b-instruct");
    const auto progress = events.payloads("ollama:pull");
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress[0]["note"], "Начинаю…");
    // The first event already carries the known size of this model, before a total has come from
    // the server.
    EXPECT_EQ(progress[0]["total"], 2'497'293'803u);
    EXPECT_EQ(progress[1]["note"], "Смотрю, что качать…");
    EXPECT_EQ(progress.back()["note"], "Готово");
    // The stream names a total of 100, far below the known size. The reported total must not
    // shrink to it, or the bar would jump.
    for (const auto& p : progress) EXPECT_GE(p["total"].get<std::uint64_t>(), 2'497'293'803u);
    const json done = {{"model", "qwen3:4b-instruct"}, {"ok", true}, {"error", ""}};
    EXPECT_EQ(events.payloads("ollama:pull-done"), std::vector<json>{done});
    EXPECT_EQ(json::parse(server.requests().back().body), (json{{"model", "qwen3:4b-instruct"}, {"stream", true}}));
}

TEST_F(OllamaModels, PullFailures) {
    const std::string long_error(500, 'z');
    // Failures come as a status, as an error line inside a 200 stream, or as a stream that ends
    // without "success". The disk-space text is recognised despite its capitals, and an unknown
    // error is cut from 500 to 200 characters.
    const std::vector<std::pair<HttpReply, std::string>> cases = {
            {HttpReply::code(404, R"({"error":"pull model manifest: file does not exist"})"),
             "Такой модели нет в реестре Ollama"},
            {HttpReply::code(400, "{}"), "Имя модели написано неверно"},
            {HttpReply::ok(ndjson({{{"status", "pulling x"}}, {{"error", "Not Enough Space on device"}}})),
             "На диске не хватило места"},
            {HttpReply::ok(ndjson({{{"error", long_error}}})), long_error.substr(0, 200)},
            {HttpReply::ok(ndjson({{{"status", "pulling x"}, {"completed", 5}}})),
             "Загрузка оборвалась: Ollama закрылась или перезапустилась. Запустите её и скачайте модель ещё раз"},
    };
    for (const auto& [reply, error] : cases) {
        server.route("/api/pull", reply);
        // Events pile up over the rows, so the growth by one shows that each pull closes exactly
        // once.
        const auto before = events.payloads("ollama:pull-done").size();
        ollama::pull_thread("m");
        const auto done = events.payloads("ollama:pull-done");
        ASSERT_EQ(done.size(), before + 1);
        EXPECT_EQ(done.back()["ok"], false);
        EXPECT_EQ(done.back()["error"], error);
    }
}

TEST(OllamaPullNotes, ByStatus) {
    // "pulling manifest" has its own note, and one letter less falls back to the general pulling
    // note, so the special text has to be tested before the general one. A missing status is
    // passed as a null pointer and gets the same note as an unknown one.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
            {"pulling manifest", "Смотрю, что качать…"},
            {"pulling manifes", "Скачиваю…"},
            {"pulling 1a2b", "Скачиваю…"},
            {"verifying digest", "Проверяю целостность…"},
            {"writing manifest", "Записываю…"},
            {"success", "Готово"},
            {"done", "Работаю…"},
            {std::nullopt, "Работаю…"},
            {"removing unused", "Работаю…"}};
    for (const auto& [status, note] : cases)
        EXPECT_EQ(ollama::pull_note(status ? &*status : nullptr), note) << status.value_or("-");
}

}  // namespace
