#include "commands/call.h"

namespace commands {
namespace {

// A stray byte that is not UTF-8 in one text must not cost the whole answer.
std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Reply::Reply(Sink sink) : sink_(std::move(sink)) {}

Reply::Reply(Reply&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        if (sink_) send(Answer{});
        sink_ = std::move(other.sink_);
        other.sink_ = nullptr;
    }
    return *this;
}

Reply::~Reply() {
    if (sink_) send(Answer{});
}

void Reply::send(Answer answer) {
    if (!sink_) return;
    auto sink = std::move(sink_);
    sink_ = nullptr;
    sink(std::move(answer));
}

void Reply::resolve(const nlohmann::json& value) { resolve_json_text(json_text(value)); }

void Reply::resolve_json_text(std::string text) { send(Answer{Answer::Kind::Json, std::move(text), {}}); }

void Reply::resolve_bytes(Bytes bytes) { send(Answer{Answer::Kind::Bytes, {}, std::move(bytes)}); }

void Reply::reject(std::string_view sentence) { reject_value(nlohmann::json(std::string(sentence))); }

void Reply::reject_value(const nlohmann::json& value) { send(Answer{Answer::Kind::Rejected, json_text(value), {}}); }

}  // namespace commands
