/*
 * Deletes a model with one blocking request, and downloads one on a detached thread. start_pull
 * checks the name and returns; pull_thread wakes the server if it does not answer, then reads the
 * pull's answer line by line. The line callback sends progress events and records success or
 * failure in locals of pull_thread, which picks the closing event from them after the exchange has
 * returned.
 */
#include "ollama/models.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "events/events.h"
#include "lib/text.h"
#include "lib/threads.h"
#include "llm/errors.h"
#include "llm/wait_clock.h"
#include "ollama/catalog.h"
#include "ollama/server.h"

namespace ollama {
namespace {

using Json = nlohmann::json;

bool starts_with(const std::string& s, std::string_view head) { return s.rfind(head, 0) == 0; }

std::string lower_unicode(const std::string& s) {
    // Ollama's messages are English; ASCII lower case is what matters here.
    return text::lower_ascii(s);
}

void emit_progress(const std::string& model, const std::string& note, std::uint64_t done, std::uint64_t total) {
    events::emit("ollama:pull",
                 {{"done", done},
                  {"model", model},
                  {"note", note},
                  {"pct", total == 0 ? 0.0 : static_cast<double>(done) * 100.0 / static_cast<double>(total)},
                  {"total", total}});
}

void emit_done(const std::string& model, bool ok, const std::string& error) {
    events::emit("ollama:pull-done", {{"error", error}, {"model", model}, {"ok", ok}});
}

// Takes unsigned whole numbers only: a negative, fractional or quoted one counts as absent. The
// contains test must come first, as operator[] on a const object requires the key to exist.
std::optional<std::uint64_t> count(const Json& v, const char* name) {
    if (!v.is_object() || !v.contains(name) || !v[name].is_number_unsigned()) return std::nullopt;
    return v[name].get<std::uint64_t>();
}

}  // namespace

lib::Status remove(const std::string& name) {
    const std::string base = base_url();
    net::Request request = http_request(base, 30);
    request.method = "DELETE";
    request.url = base + "/api/delete";
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = Json{{"model", name}}.dump();
    request.keep_body = false;
    const auto answer = net::exchange(request);
    if (!answer) return lib::fail("Ollama не отвечает: " + answer.error().text);
    if (answer->status >= 200 && answer->status <= 299) return lib::Ok{};
    if (answer->status == 404) return lib::fail("такой модели уже нет");
    return lib::fail("не удалось удалить: HTTP " + std::to_string(answer->status));
}

// Searches a lower-cased copy, so "Not Found" matches as well. Text that matches nothing is
// returned in its own case, cut to 200 characters.
std::string explain_pull_error(const std::string& text) {
    const std::string low = lower_unicode(text);
    if (low.find("file does not exist") != std::string::npos || low.find("not found") != std::string::npos)
        return "Такой модели нет в реестре Ollama";
    if (low.find("no space") != std::string::npos || low.find("not enough space") != std::string::npos)
        return "На диске не хватило места";
    if (low.find("invalid model name") != std::string::npos) return "Имя модели написано неверно";
    return text::first_chars(text, 200);
}

std::string pull_note(const std::string* status) {
    // Must stand before the plain "pulling" test, which would match this status too. The prefix is
    // 16 characters long.
    if (status && text::codepoint_count(*status) >= 16 && starts_with(*status, "pulling manifest"))
        return "Смотрю, что качать…";
    // "success" has exactly 7 characters and still passes this limit.
    if (!status || text::codepoint_count(*status) < 7) return "Работаю…";
    if (starts_with(*status, "pulling")) return "Скачиваю…";
    if (starts_with(*status, "verifying")) return "Проверяю целостность…";
    if (starts_with(*status, "writing")) return "Записываю…";
    if (*status == "success") return "Готово";
    return "Работаю…";
}

void pull_thread(const std::string& name) {
    const std::string base = base_url();
    if (!probe(base)) {
        emit_progress(name, "Запускаю Ollama…", 0, 0);
        // The null flag means this wait cannot be cancelled; it ends when the server answers or
        // launch gives up.
        if (auto woke = launch(base, nullptr); !woke) return emit_done(name, false, woke.error().message);
    }
    const std::uint64_t hint = size_hint(name);
    auto& clock = llm::wait_clock();
    bool started = false, success = false;
    std::optional<std::string> failure;
    // Set one second back so that the first line is past the 400 ms limit and is shown at once.
    auto last_emit = clock.now() - std::chrono::seconds(1);

    // The hour applies to each step, not to the whole download, which may take longer.
    net::Request request = http_request(base, 3600);
    request.method = "POST";
    request.url = base + "/api/pull";
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = Json{{"model", name}, {"stream", true}}.dump();
    request.max_line = std::size_t(-1) / 2;
    request.on_line = [&](const net::Line& line) {
        if (!started) {
            emit_progress(name, "Начинаю…", 0, hint);
            started = true;
        }
        if (!text::is_valid_utf8(line.text)) return false;
        const Json v = Json::parse(line.text, nullptr, false);
        // Parsing without exceptions gives a discarded value for a line that is not JSON; such a
        // line is skipped and the pull goes on.
        if (v.is_discarded()) return true;
        if (v.is_object() && v.contains("error") && v["error"].is_string()) {
            failure = explain_pull_error(v["error"].get<std::string>());
            return false;
        }
        // Points into `v`, so it is valid only until this call of the callback returns.
        const std::string* status = v.is_object() && v.contains("status") && v["status"].is_string()
                                            ? &v["status"].get_ref<const std::string&>()
                                            : nullptr;
        if (status && *status == "success") success = true;
        const std::uint64_t done = count(v, "completed").value_or(0);
        const auto line_total = count(v, "total");
        // With a hint of 2,497,293,803 and a line total of 1,000 the hint stays, so a line that
        // counts a small part does not shrink the total. Without a hint the line's own total is
        // used, and without either it is 0, shown as 0 percent.
        const std::uint64_t total = hint == 0 && line_total ? *line_total : std::max(hint, line_total.value_or(0));
        const auto now = clock.now();
        // Lines at 0, 100 and 450 ms give events at 0 and 450. "success" passes regardless, so the
        // last note is not lost to the limit.
        if (now - last_emit >= std::chrono::milliseconds(400) || (status && *status == "success")) {
            last_emit = now;
            emit_progress(name, pull_note(status), done, total);
        }
        return true;
    };
    const auto answer = net::exchange(request);
    if (!answer) return emit_done(name, false, "Ollama не отвечает: " + answer.error().text);
    if (answer->status < 200 || answer->status > 299) {
        const Json v = Json::parse(answer->body, nullptr, false);
        // The error may come as JSON or as plain text; the latter is cut to 200 characters before
        // it is matched.
        const std::string detail = v.is_object() && v.contains("error") && v["error"].is_string()
                                           ? v["error"].get<std::string>()
                                           : text::first_chars(answer->body, 200);
        return emit_done(name, false,
                         answer->status == 400 ? "Имя модели написано неверно" : explain_pull_error(detail));
    }
    // An answer without a single line still gets its starting event before the closing one.
    if (!started) emit_progress(name, "Начинаю…", 0, hint);
    // Tested before success, so an error line that follows "success" still makes the pull fail.
    if (failure) return emit_done(name, false, *failure);
    if (success) return emit_done(name, true, "");
    emit_done(name, false,
              "Загрузка оборвалась: Ollama закрылась или перезапустилась. Запустите её и скачайте модель ещё раз");
}

lib::Status start_pull(const std::string& model) {
    // Text that is not valid UTF-8 becomes empty and is refused below. The limit of 200 counts the
    // bytes of the name before trimming.
    const std::string trimmed = text::is_valid_utf8(model) ? text::trim(model) : std::string();
    if (trimmed.empty() || model.size() > 200) return lib::fail("не указана модель");
    try {
        // The thread owns a copy of the name, since it outlives this call. Ok therefore means only
        // that the thread started; the outcome arrives as an event.
        lib::spawn_thread("", [trimmed] { pull_thread(trimmed); }).detach();
    } catch (const std::exception& e) {
        return lib::fail(std::string("не удалось запустить загрузку: ") + e.what());
    }
    return lib::Ok{};
}

}  // namespace ollama
