/*
 * Builds the bodies as strings in two steps: the piece and finish functions each make one chunk,
 * then ndjson or sse joins the chunks with a line feed after each. Ollama chunks stay JSON values
 * until ndjson dumps them, while SSE chunks are already text.
 */
#include "support/llm_streams.h"

namespace testsupport {

using nlohmann::json;

std::string ndjson(const std::vector<json>& lines) {
    std::string out;
    for (const auto& line : lines) out += line.dump() + "\n";
    return out;
}

json ollama_piece(const std::string& content, const std::string& thinking) {
    json message = {{"role", "assistant"}, {"content", content}};
    if (!thinking.empty()) message["thinking"] = thinking;
    return {{"message", message}, {"done", false}};
}

json ollama_done(const std::string& reason, int prompt_tokens) {
    return {{"message", {{"role", "assistant"}, {"content", ""}}},
            {"done", true},
            {"done_reason", reason},
            {"prompt_eval_count", prompt_tokens}};
}

std::string sse(const std::vector<std::string>& lines) {
    std::string out;
    // Adds a single line feed, so the blank line that ends an event must be passed as an empty
    // string.
    for (const auto& line : lines) out += line + "\n";
    return out;
}

std::string sse_piece(const std::string& content, const std::string& reasoning) {
    // An explicit object: with both arguments empty it dumps as {} and not as null.
    json delta = json::object();
    if (!content.empty()) delta["content"] = content;
    if (!reasoning.empty()) delta["reasoning_content"] = reasoning;
    return "data: " + json{{"choices", json::array({{{"index", 0}, {"delta", delta}}})}}.dump();
}

std::string sse_finish(const std::string& reason) {
    return "data: " +
           json{{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", reason}}})}}
                   .dump();
}

}  // namespace testsupport
