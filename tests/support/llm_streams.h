#pragma once
// Bodies that language-model servers stream: Ollama's NDJSON chat and pull
// lines, and OpenAI-compatible server-sent events, for the loopback servers.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

// One JSON value per line.
std::string ndjson(const std::vector<nlohmann::json>& lines);
// An Ollama chat line: an answer piece and/or a reasoning piece.
nlohmann::json ollama_piece(const std::string& content, const std::string& thinking = "");
nlohmann::json ollama_done(const std::string& reason = "stop", int prompt_tokens = 0);

// Raw SSE lines joined with line feeds (comments, ids and event names as given).
std::string sse(const std::vector<std::string>& lines);
// "data: {...}" carrying an answer piece and/or a reasoning piece.
std::string sse_piece(const std::string& content, const std::string& reasoning = "");
std::string sse_finish(const std::string& reason);

}  // namespace testsupport
