/*
 * Reads a chat answer line by line while it is being generated and forwards each piece as an
 * event. Both wire formats are first turned into one StreamChunk, and Reading::apply then acts on
 * it without knowing where it came from. Reading collects the text and notes how the stream ended;
 * a false return from its line handler ends the reading. Once the request returns, stream_chat
 * turns that state into a reply, a reply with a note about the break, or an error. A server that
 * answered with one ordinary JSON body is handled by plain_reply.
 */
#include "llm_run/stream_chat.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "lib/text.h"
#include "llm_run/request_slot.h"
#include "logs/log.h"

namespace llm_run {
namespace {

using Json = nlohmann::json;
using llm::LlmError;

constexpr std::uint64_t kBodyAllowance = 8ull << 20;
constexpr std::size_t kLongestLine = 1 << 20;
// Counted in bytes, not characters: Cyrillic letters take two bytes each in UTF-8, so Russian
// reasoning reaches this at about 5,000 letters.
constexpr std::size_t kReasoningBeforeAnswer = 10'000;

// What one line of either format means. A chunk with nothing set is valid and simply lets the
// reading go on.
struct StreamChunk {
    std::optional<std::uint64_t> prompt_tokens;
    std::vector<std::string> reasoning;
    std::optional<std::string> text;
    std::optional<std::string> error;
    bool done = false;
    bool length_stop = false;
};

const Json* member(const Json& v, const char* name) {
    if (!v.is_object()) return nullptr;
    const auto it = v.find(name);
    return it == v.end() ? nullptr : &*it;
}

// Empty strings are treated as missing, so the empty deltas some servers send cause no events.
std::optional<std::string> filled_string(const Json* v) {
    if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
    return v->get<std::string>();
}

const Json* first_choice(const Json& v) {
    const Json* choices = member(v, "choices");
    return choices && choices->is_array() && !choices->empty() ? &(*choices)[0] : nullptr;
}

StreamChunk ollama_chunk(const Json& v) {
    StreamChunk c;
    if (const Json* e = member(v, "error"); e && e->is_string()) {
        c.error = e->get<std::string>();
        return c;
    }
    if (const Json* d = member(v, "done"); d && d->is_boolean()) c.done = d->get<bool>();
    // Takes effect only together with done, since apply() copies it at the end of the stream.
    if (const Json* r = member(v, "done_reason"); r && r->is_string() && *r == "length") c.length_stop = true;
    if (const Json* p = member(v, "prompt_eval_count"); p && p->is_number_unsigned())
        c.prompt_tokens = p->get<std::uint64_t>();
    if (const Json* m = member(v, "message")) {
        if (auto t = filled_string(member(*m, "thinking"))) c.reasoning.push_back(*t);
        c.text = filled_string(member(*m, "content"));
    }
    return c;
}

StreamChunk sse_chunk(const Json& v) {
    StreamChunk c;
    // A null error field is accepted as no error, because a server may send the field with every
    // chunk.
    if (const Json* e = member(v, "error"); e && !e->is_null()) {
        const Json* m = member(*e, "message");
        // The error may be an object with a message or a bare string; any other shape gets the
        // general text.
        c.error = m && m->is_string() ? m->get<std::string>()
                  : e->is_string()    ? e->get<std::string>()
                                      : std::string("ошибка провайдера");
        return c;
    }
    const Json* choice = first_choice(v);
    // A chunk without choices, such as one that carries only usage numbers, comes out empty and is
    // passed over.
    if (!choice) return c;
    // Any non-empty finish_reason ends the stream, but only "length" marks the answer as cut.
    if (auto reason = filled_string(member(*choice, "finish_reason"))) {
        c.done = true;
        c.length_stop = *reason == "length";
    }
    if (const Json* delta = member(*choice, "delta")) {
        // Reasoning may come under either of two names; both are read, and each filled one is
        // forwarded.
        if (auto r = filled_string(member(*delta, "reasoning"))) c.reasoning.push_back(*r);
        if (auto r = filled_string(member(*delta, "reasoning_content"))) c.reasoning.push_back(*r);
        c.text = filled_string(member(*delta, "content"));
    }
    return c;
}

bool blank(const std::string& s) { return text::trim(s).empty(); }

// The state of one streamed answer.
struct Reading {
    AiEventTarget target;
    std::string kind;
    bool is_ollama = false;
    llm::CancelFlag cancel;
    std::string answer;
    // Total over the whole stream, compared with kReasoningBeforeAnswer while there is no answer
    // text.
    std::size_t reasoning_bytes = 0;
    bool reasoning_seen = false;
    std::optional<std::uint64_t> prompt_tokens;
    bool data_seen = false;
    // Lines that came before the first "data:" line, kept for plain_reply in case no such line
    // ever comes.
    std::string raw;
    // Set only by a proper end mark. If it is still false afterwards, with no failure either, the
    // stream broke off and the answer gets a note.
    bool finished = false;
    bool length_stop = false;
    std::optional<LlmError> failure;

    // Returns false so that a caller can record the error and stop the reading in one statement.
    bool fail(LlmError error) {
        failure = std::move(error);
        return false;
    }

    // A read that went wrong: what came so far stands, else the call fails.
    bool broken() {
        // No failure is recorded here: finished stays false, and that is what later adds the note
        // about the lost connection.
        if (!answer.empty()) return false;
        return fail(LlmError::network("Модель перестала отвечать посреди ответа"));
    }

    bool line(const net::Line& line) {
        if (cancel && cancel->load()) return fail(LlmError::other(llm::kCancelledText));
        // A cut line may end inside a character: its length is the verdict.
        if (line.too_long) return fail(LlmError::other("Сервер прислал не поток, а сплошной текст"));
        if (!text::is_valid_utf8(line.text)) return broken();
        std::optional<Json> value;
        if (is_ollama) {
            const std::string trimmed = text::trim(line.text);
            if (trimmed.empty()) return true;
            value = Json::parse(trimmed, nullptr, false);
        } else {
            // The size is checked before the append, so the text may pass the limit by one line at
            // most.
            if (!data_seen && raw.size() < kLongestLine) raw.append(line.text);
            // Other SSE fields and comment lines, such as "event:" or a keep-alive starting with
            // ":", don't carry any answer and are passed over.
            if (line.text.size() < 5 || line.text.substr(0, 5) != "data:") return true;
            const std::string payload = text::trim(line.text.substr(5));
            data_seen = true;
            if (payload == "[DONE]") {
                finished = true;
                return false;
            }
            if (payload.empty()) return true;
            value = Json::parse(payload, nullptr, false);
        }
        // One unreadable line is skipped and the stream goes on.
        if (value->is_discarded()) return true;
        return apply(is_ollama ? ollama_chunk(*value) : sse_chunk(*value));
    }

    bool apply(const StreamChunk& chunk) {
        if (chunk.error) {
            // Masked before it reaches either the log or the caller's error.
            const std::string masked = llm::mask_secrets(*chunk.error);
            if (blank(answer)) return fail(LlmError::other(masked));
            logs::warn("нейронка: ошибка в потоке — " + masked);
            // Text already received is kept: with neither failure nor finished set, the answer is
            // returned with the note about a lost connection.
            return false;
        }
        if (chunk.prompt_tokens) prompt_tokens = chunk.prompt_tokens;
        for (const auto& piece : chunk.reasoning) {
            emit_delta(target, kind, piece, true);
            reasoning_bytes += piece.size();
            reasoning_seen = true;
        }
        // Applies only until the first answer text. For example, 9,990 bytes and a piece of 20
        // make 10,010, which is over 10,000 and stops the reading; exactly 10,000 goes on.
        if (answer.empty() && reasoning_bytes > kReasoningBeforeAnswer) {
            logs::warn("нейронка: размышления пошли по кругу — прерываю");
            return fail(
                    LlmError::other("Модель зациклилась в размышлениях и не дошла до ответа. Выключите "
                                    "«размышления вслух»                  в настройках или возьмите модель без "
                                    "них"));
        }
        if (chunk.text) {
            answer += *chunk.text;
            emit_delta(target, kind, *chunk.text, false);
        }
        // Looked at last, because the closing chunk may still hold text or a token count that has
        // to be taken in first.
        if (chunk.done) {
            finished = true;
            length_stop = chunk.length_stop;
            return false;
        }
        return true;
    }
};

// For a server that ignored the wish for a stream. The body gathered in raw is read as a complete
// reply and its text goes out as one delta, so the pages still get the answer as an event.
lib::Result<llm::ChatReply, LlmError> plain_reply(Reading& r) {
    const Json value = Json::parse(text::trim(r.raw), nullptr, false);
    const Json* choice = value.is_discarded() ? nullptr : first_choice(value);
    const Json* message = choice ? member(*choice, "message") : nullptr;
    const Json* content = message ? member(*message, "content") : nullptr;
    if (content && content->is_string() && !blank(content->get<std::string>())) {
        llm::ChatReply reply;
        reply.text = content->get<std::string>();
        emit_delta(r.target, r.kind, reply.text, false);
        if (const Json* usage = member(value, "usage"))
            if (const Json* p = member(*usage, "prompt_tokens"); p && p->is_number_unsigned())
                reply.prompt_tokens = p->get<std::uint64_t>();
        // choice can't be null here, as content was reached through it.
        const Json* reason = member(*choice, "finish_reason");
        reply.cut = reason && reason->is_string() && *reason == "length";
        return reply;
    }
    if (const Json* e = value.is_discarded() ? nullptr : member(value, "error"); e && !e->is_null()) {
        const Json* m = member(*e, "message");
        return lib::fail(LlmError::other(
                llm::mask_secrets(m && m->is_string() ? m->get<std::string>() : std::string("ошибка провайдера"))));
    }
    return lib::fail(LlmError::other("Модель вернула пустой ответ"));
}

}  // namespace

long stream_step_seconds(const llm::LlmEndpoint& endpoint, const std::vector<llm::ChatMessage>& messages) {
    if (endpoint.is_ollama) return 600;
    std::uint64_t bytes = 0;
    for (const auto& m : messages) bytes += m.content.size();
    // Only whole steps count: 300,000 bytes / 122,880 gives 2, so 240 s. From 983,040 bytes on,
    // the factor stays at 8 and the result at 600 s.
    return 120 + 60 * static_cast<long>(std::min<std::uint64_t>(bytes / 122'880, 8));
}

lib::Result<llm::ChatReply, LlmError> stream_chat(const AiEventTarget& target, const llm::LlmEndpoint& endpoint,
                                                  const std::string& model,
                                                  const std::vector<llm::ChatMessage>& messages,
                                                  const llm::ChatOptions& options, const llm::CancelFlag& cancel) {
    Reading r;
    r.target = target;
    // Read once at the start, so every delta of this answer carries the same kind even if the
    // slot's record is emptied meanwhile.
    r.kind = running_kind();
    r.is_ollama = endpoint.is_ollama;
    r.cancel = cancel;
    if (cancel && cancel->load()) return lib::fail(LlmError::other(llm::kCancelledText));

    net::Request request = llm::http_request(endpoint.base_url, stream_step_seconds(endpoint, messages));
    request.method = "POST";
    request.url = llm::chat_url(endpoint);
    llm::add_key(request, endpoint);
    request.headers.emplace_back("Accept", endpoint.is_ollama ? "application/x-ndjson" : "text/event-stream");
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = llm::request_body(endpoint.is_ollama, model, messages, true, options).dump();
    request.max_body = kBodyAllowance;
    request.max_line = kLongestLine;
    // The handler holds r by reference; r lives in this frame, which send_request returns to
    // before the state is read.
    request.on_line = [&r](const net::Line& line) { return r.line(line); };

    auto sent = llm::send_request(endpoint, request, cancel);
    if (!sent) return lib::fail(sent.error());
    const net::Response& response = *sent;
    if (response.status < 200 || response.status > 299) {
        logs::warn("llm stream " + llm::url_host(endpoint.base_url) + " -> " + std::to_string(response.status));
        return lib::fail(llm::classify_http_error(response.status, response.body));
    }
    // A cancel outranks the broken read it may have caused.
    if (!r.failure && !r.finished && cancel && cancel->load()) r.fail(LlmError::other(llm::kCancelledText));
    // Skipped after a proper end mark: a connection that fails once the answer is complete does it
    // no harm.
    if (!r.failure && !r.finished && response.read_failure) r.broken();
    if (r.failure) return lib::fail(*r.failure);

    if (!blank(r.answer)) {
        // The notes are tried in this order because several causes can hold at once. A stream
        // stopped by the allowance is also unfinished, and would otherwise be blamed on the
        // connection.
        const bool allowance_spent = response.allowance_used;
        if (allowance_spent)
            r.answer += "\n\n— ответ оборван: сервер прислал слишком много данных —";
        else if (r.length_stop)
            r.answer += "\n\n— ответ оборван: модель упёрлась в потолок длины —";
        else if (!r.finished)
            r.answer += "\n\n— ответ оборван: связь с моделью прервалась —";
        // cut covers the two limits only; a lost connection shows just in the note within the
        // text.
        return llm::ChatReply{r.prompt_tokens, r.answer, allowance_spent || r.length_stop};
    }
    if (r.reasoning_seen)
        return lib::fail(
                LlmError::other("Модель всё обдумывала и не успела ответить. Возьмите модель без "
                                "размышлений              или задайте вопрос короче"));
    // A single "data:" line proves it was a stream, and then raw isn't a whole body to parse.
    if (!endpoint.is_ollama && !r.data_seen) return plain_reply(r);
    return lib::fail(LlmError::other("Модель вернула пустой ответ"));
}

}  // namespace llm_run
