/*
 * Sends one chat request and waits for its whole answer on behalf of a caller that must stay able
 * to cancel. request_in_thread copies the job into a detached thread, which runs complete() and
 * leaves the result in a channel that both sides own. The caller sleeps on that channel and leaves
 * with the result, with an error if the thread ended without one, or with the cancel text.
 * complete() can also be called directly, and then it blocks until the exchange is over.
 */
#include "llm_run/request_once.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "lib/text.h"
#include "lib/threads.h"
#include "llm/wait_clock.h"
#include "logs/log.h"

namespace llm_run {
namespace {

using Json = nlohmann::json;
using llm::LlmError;
using Outcome = lib::Result<llm::ChatReply, LlmError>;

// A whole answer; the streamed one has a larger allowance of its own.
constexpr std::uint64_t kAnswerCap = 4u << 20;

// Carries the one result from the thread; closed when the thread ends.
struct ReplyChannel {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<Outcome> outcome;
    bool closed = false;
};

// Closes the channel however the thread's body ends.
struct Closer {
    std::shared_ptr<ReplyChannel> channel;
    ~Closer() {
        // The flag changes under the lock, so a waiter can't check it, miss the wake-up and then
        // go to sleep.
        std::lock_guard lock(channel->lock);
        channel->closed = true;
        channel->changed.notify_all();
    }
};

// Null for a non-object or a missing key, which lets lookups chain without exceptions. The pointer
// points into v and lives only as long as v does.
const Json* at(const Json& v, const char* name) {
    if (!v.is_object()) return nullptr;
    const auto it = v.find(name);
    return it == v.end() ? nullptr : &*it;
}

}  // namespace

Outcome complete(const OnceJob& job) {
    const auto& endpoint = job.endpoint;
    net::Request request = llm::whole_answer_request(endpoint.base_url, endpoint.is_ollama ? 600 : 300, kAnswerCap);
    request.method = "POST";
    request.url = llm::chat_url(endpoint);
    llm::add_key(request, endpoint);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = llm::request_body(endpoint.is_ollama, job.model, job.messages, false, job.options).dump();
    auto sent = llm::send_request(endpoint, request, job.cancel);
    if (!sent) return lib::fail(sent.error());
    if (sent->status < 200 || sent->status > 299) {
        logs::warn("llm " + llm::url_host(endpoint.base_url) + " -> " + std::to_string(sent->status));
        return lib::fail(llm::classify_http_error(sent->status, sent->body));
    }
    // Comes before parsing, so that a reply over the cap gets its own error and not the one for
    // unreadable JSON.
    if (auto too_long = llm::oversized(request, *sent)) return lib::fail(std::move(*too_long));
    // With exceptions turned off, bad JSON comes back as a discarded value.
    const Json value = Json::parse(sent->body, nullptr, false);
    if (value.is_discarded()) return lib::fail(LlmError::other("Сервер ответил не тем, что мы умеем читать"));
    const Json* content = nullptr;
    const Json* tokens = nullptr;
    bool length = false;
    if (endpoint.is_ollama) {
        if (const Json* m = at(value, "message")) content = at(*m, "content");
        tokens = at(value, "prompt_eval_count");
        const Json* reason = at(value, "done_reason");
        length = reason && reason->is_string() && *reason == "length";
    } else {
        const Json* choices = at(value, "choices");
        const Json* first = choices && choices->is_array() && !choices->empty() ? &(*choices)[0] : nullptr;
        if (first)
            if (const Json* m = at(*first, "message")) content = at(*m, "content");
        if (const Json* usage = at(value, "usage")) tokens = at(*usage, "prompt_tokens");
        const Json* reason = first ? at(*first, "finish_reason") : nullptr;
        length = reason && reason->is_string() && *reason == "length";
    }
    const std::string answer = content && content->is_string() ? content->get<std::string>() : std::string();
    // White space alone counts as no answer, yet a real answer is returned untrimmed. ai_test
    // looks for this message by its words.
    if (text::trim(answer).empty()) return lib::fail(LlmError::other("Модель вернула пустой ответ"));
    llm::ChatReply reply{std::nullopt, answer, length};
    // Left unset when the server gives no usable count; the summarizer then draws no conclusion
    // about a cut prompt.
    if (tokens && tokens->is_number_unsigned()) reply.prompt_tokens = tokens->get<std::uint64_t>();
    return reply;
}

Outcome request_in_thread(const llm::LlmEndpoint& endpoint, const std::string& model,
                          const std::vector<llm::ChatMessage>& messages, const llm::ChatOptions& options,
                          const llm::CancelFlag& cancel) {
    if (cancel && cancel->load()) return lib::fail(LlmError::other(llm::kCancelledText));
    // Shared ownership lets the caller return on a cancel while the thread still has a channel to
    // write to.
    auto channel = std::make_shared<ReplyChannel>();
    OnceJob job{endpoint, model, messages, options, cancel};
    try {
        lib::spawn_thread("vl-llm-once", [channel, job = std::move(job)] {
            Closer closer{channel};
            auto outcome = complete(job);
            std::lock_guard lock(channel->lock);
            // No notify is needed here: the lock goes first, then closer's destructor takes it
            // again and wakes the waiter.
            channel->outcome.emplace(std::move(outcome));
        }).detach();
    } catch (const std::exception& e) {
        return lib::fail(LlmError::other(std::string("не запустить запрос: ") + e.what()));
    }
    std::unique_lock lock(channel->lock);
    while (true) {
        // Checked before sleeping, since the thread may have finished before this lock was taken.
        if (!channel->outcome && !channel->closed)
            llm::wait_clock().wait_for(channel->changed, lock, std::chrono::milliseconds(200));
        // The result is looked at before the closed flag and the cancel flag, so an answer that
        // has already arrived wins over both.
        if (channel->outcome) return std::move(*channel->outcome);
        if (channel->closed) return lib::fail(LlmError::other("запрос к модели оборвался"));
        // The detached thread isn't joined; whatever it stores later stays unread in the channel.
        if (cancel && cancel->load()) return lib::fail(LlmError::other(llm::kCancelledText));
    }
}

}  // namespace llm_run
