/*
 * Sends audio to the engine thread and blocks the caller until an answer, a broken-off request or
 * the time limit. The public functions all end in recognize_polling, which queues the request with
 * a fresh reply channel through submit, then waits on that channel in steps and runs the caller's
 * wait_step between them.
 */
#include "live_asr/recognize.h"

#include <memory>
#include <string>

namespace live_asr {
namespace {

using Clock = std::chrono::steady_clock;

std::string late_text(std::chrono::seconds limit) {
    return "распознавание не уложилось в " + std::to_string(limit.count()) + " с";
}

lib::Result<std::shared_ptr<ReplyChannel>> submit(LiveAsr& live, std::vector<float> audio) {
    // Shared with the request, so the engine thread can still use the channel after the caller has
    // given up and returned.
    auto reply = std::make_shared<ReplyChannel>();
    if (!live.send(Recognize{reply, std::move(audio)})) return lib::fail("поток распознавания не отвечает");
    return reply;
}

// Waits on the reply until `until`; nothing when the time passed first.
std::optional<Answer> wait_reply(ReplyChannel& reply, Clock::time_point until) {
    // Rounded up: with 0.3 ms left, rounding down would wait 0 ms and spin until the time came.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    auto answer = reply.recv_for(std::max(left, std::chrono::milliseconds(0)));
    if (answer) return answer;
    if (reply.finished()) return Answer(lib::fail("поток распознавания оборвался"));
    return std::nullopt;
}

}  // namespace

Answer recognize_timed(LiveAsr& live, std::vector<float> audio, std::chrono::seconds limit) {
    return recognize_polling(live, std::move(audio), limit,
                             std::chrono::duration_cast<std::chrono::milliseconds>(limit), [] {});
}

Answer recognize_polling(LiveAsr& live, std::vector<float> audio, std::chrono::seconds limit,
                         std::chrono::milliseconds step, const std::function<void()>& wait_step) {
    if (audio.empty()) return std::vector<asr::Word>{};
    auto reply = submit(live, std::move(audio));
    if (!reply) return lib::fail(reply.error());
    // The limit counts from the send, so time queued behind other requests and time spent in
    // wait_step both use it up.
    const auto deadline = Clock::now() + limit;
    for (;;) {
        auto answer = wait_reply(**reply, std::min(Clock::now() + step, deadline));
        if (answer) {
            (*reply)->close();
            return std::move(*answer);
        }
        if (Clock::now() >= deadline) {
            // A late answer finds the channel closed and is dropped.
            (*reply)->close();
            return lib::fail(late_text(limit));
        }
        wait_step();
    }
}

}  // namespace live_asr

namespace asr_worker {

live_asr::Answer recognize_with_timeout(live_asr::LiveAsr& live, std::vector<float> audio,
                                        const std::function<void()>& wait_step) {
    return live_asr::recognize_polling(live, std::move(audio), kPhraseLimit, std::chrono::milliseconds(50), wait_step);
}

}  // namespace asr_worker
