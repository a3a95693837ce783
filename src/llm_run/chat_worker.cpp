/*
 * Answers a question about a transcript on a worker thread. plan_chat fits the transcript and the
 * recent turns into a byte allowance and builds the messages; run_chat wakes a local Ollama,
 * streams the reply, stores the exchange and sends the final event. The job owns its data, and the
 * cancel flag in its guard is shared with whoever stops the request. Each way out of run_chat
 * sends one closing event, and the slot is released after it.
 */
#include "llm_run/chat_worker.h"

#include <chrono>

#include "lib/text.h"
#include "llm_run/ai_events.h"
#include "llm_run/wake_ollama.h"
#include "llm_run/ai_store.h"
#include "llm_run/stream_chat.h"
#include "llm_run/transcript_text.h"
#include "logs/log.h"

namespace llm_run {
namespace {

using Json = nlohmann::json;

constexpr const char* kInstruction =
        "Ты отвечаешь на вопросы по расшифровке разговора. Опирайся только на текст ниже; если ответа в нём нет — так "
        "и скажи.";
constexpr const char* kCutRemark = " Текст приведён не целиком — это его начало.";

// An empty setting means Russian; a value other than "ru" and "en" asks for the transcript's own
// language.
std::string language_rule(const std::string& lang) {
    if (lang.empty() || lang == "ru") return "Пиши ответ целиком на русском языке. Ни одного слова на других языках.";
    if (lang == "en") return "Write the entire answer in English only.";
    return "Пиши ответ на том языке, на котором говорят в расшифровке. Весь ответ — на одном языке.";
}

// The first `limit` bytes, moved back to a character boundary.
std::string cut_to(const std::string& text, std::size_t limit) {
    // `limit` must not exceed the text's size; plan_chat cuts only longer texts. In "да" (4 bytes)
    // a limit of 3 lands inside the second letter and moves back to 2, leaving "д".
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::uint64_t now_seconds() {
    // A system clock set before 1970 gives 0 and not a huge unsigned number.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

}  // namespace

ChatPlan plan_chat(const ChatJob& job) {
    // Counts bytes of transcript and earlier turns; the instructions and the new question come on
    // top. History may take up to half and the transcript gets the rest. With Ollama and three
    // turns of 3,000 bytes, two fit into 8,192, which leaves the transcript 16,384 - 6,000 =
    // 10,384.
    const std::size_t allowance = job.endpoint.is_ollama ? 16'384 : 96'000;
    const std::size_t turns_allowance = allowance / 2;
    std::string transcript =
            joined(transcript_text(job.utterances, job.names, job.options.timestamps, job.options.speakers));

    std::vector<llm::ChatMessage> earlier;
    std::size_t used = 0;
    // The conditional makes a temporary copy, which the reference keeps alive to the end of the
    // function.
    const Json& stored = job.conversation.is_array() ? job.conversation : Json::array();
    // Goes from the newest turn backwards and inserts at the front, so the kept turns end up in
    // their original order.
    for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
        if (!it->is_object() || !it->contains("role") || !it->contains("content") || !(*it)["role"].is_string() ||
            !(*it)["content"].is_string())
            continue;
        if (earlier.size() == 8) break;
        const auto& content = (*it)["content"].get_ref<const std::string&>();
        // Stops instead of skipping the long turn: older ones after a gap would give the model a
        // dialogue with a hole in it.
        if (used + content.size() > turns_allowance) break;
        earlier.insert(earlier.begin(), llm::ChatMessage{(*it)["role"].get<std::string>(), content});
        used += content.size();
    }

    ChatPlan plan;
    // Cannot wrap, as `used` is at most half the allowance.
    const std::size_t budget = allowance - used;
    if (transcript.size() > budget) {
        transcript = cut_to(transcript, budget);
        plan.cut = true;
    }
    plan.transcript_bytes = transcript.size();
    plan.messages.push_back(
            {"system", std::string(kInstruction) + (plan.cut ? kCutRemark : "") + "\n\nРасшифровка:\n" + transcript});
    plan.messages.insert(plan.messages.end(), earlier.begin(), earlier.end());
    // The language rule goes to the model only; it is not part of the text that is stored and
    // shown.
    plan.messages.push_back({"user", job.request_text + "\n\n" + language_rule(job.options.lang)});
    return plan;
}

void run_chat(ChatJob job) {
    // The slot is given back on every path, a fault included, after the last event
    // (which empties its record first).
    struct SlotRelease {
        ~SlotRelease() { end_request(); }
    } const release;
    const AiEventTarget target{job.key, job.guard.gen};
    const auto& endpoint = job.endpoint;
    const auto& cancel = job.guard.cancel;
    if (auto woke = wake_local_ollama(target, endpoint, cancel); !woke) {
        emit_failed(target, "chat", woke.error());
        return;
    }

    const ChatPlan plan = plan_chat(job);
    // Rounded up and at least 1: 1,025 bytes are shown as 2 KB, an empty transcript as 1.
    const std::size_t kb = std::max<std::size_t>(1, (plan.transcript_bytes + 1023) / 1024);
    emit_progress(target, "plan", 0, "", "",
                  "Вопрос по расшифровке: " + std::to_string(kb) + " КБ текста" +
                          (plan.cut ? " — целиком не влезает, беру начало" : "") + ". " + job.model +
                          " прочитает её вместе с последними сообщениями переписки и ответит.");
    emit_progress(target, "final", 0.1, "", "Модель читает расшифровку", "");

    const llm::ChatOptions options{endpoint.is_ollama ? 2048u : 2000u, job.think, true};
    auto reply = stream_chat(target, endpoint, job.model, plan.messages, options, cancel);
    if (!reply) {
        emit_failed(target, "chat", reply.error());
        return;
    }
    // The flag may be raised just as the reply completes. This last look keeps a cancelled
    // exchange out of the stored conversation.
    if (cancel->load()) {
        emit_done(target, "chat", "Отменено", "cancelled");
        return;
    }

    const std::uint64_t at = now_seconds();
    // The displayed text is stored, not the request text, so a later question sends a preset's
    // title as history and not its whole body.
    const Json turns = Json::array({{{"role", "user"}, {"content", job.display_text}, {"at", at}},
                                    {{"role", "assistant"}, {"content", reply->text}, {"at", at}}});
    // The conversation as stored now, so a clear made meanwhile stays cleared.
    const auto stored = ai_store_modify(job.key, [&](Json& ai) {
        Json chat = ai.contains("chat") && ai["chat"].is_array() ? ai["chat"] : Json::array();
        for (const auto& turn : turns) chat.push_back(turn);
        // Trimmed after both turns are added, so the oldest ones make room for them.
        trim_conversation(chat);
        ai["chat"] = std::move(chat);
        ai["provider"] = endpoint.provider;
        ai["model"] = job.model;
    });
    // A failed save is only logged: the user still gets the answer, but the next question will not
    // see this exchange.
    if (!stored) logs::warn("переписка не сохранена: " + stored.error());

    emit_finished({{"key", job.key},
                   {"gen", job.guard.gen},
                   {"kind", "chat"},
                   {"ok", true},
                   {"text", reply->text},
                   {"model", job.model},
                   {"provider", endpoint.provider},
                   {"asked", job.display_text},
                   {"at", at}});
}

}  // namespace llm_run
