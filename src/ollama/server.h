#pragma once
// The local Ollama server: its address, whether it answers, starting it when
// it does not, and the client of the program's requests to it.
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "llm/errors.h"
#include "llm/request.h"
#include "net/http.h"

namespace ollama {

// "ai.ollama.base_url" (else the default) without final "/" and "/v1".
std::string base_url();

// A request to Ollama's management interface: `step_seconds` for each wait,
// our user agent, at most 10 redirects.
net::Request http_request(const std::string& base, long step_seconds);

// A status read of Ollama (`path` such as "/api/tags"): 3 s in all and a body
// of at most 2 MiB, so a server that trickles or answers without end cannot
// hold the settings or grow the program. None on a transport failure or a
// status outside 2xx; a body past the cap (logged) reads as one that is not
// JSON (a discarded value): the server runs, its answer is unusable.
std::optional<nlohmann::json> read_status(const std::string& base, const std::string& path);

// Whether /api/tags answers 2xx within 2 s.
bool probe(const std::string& base);

// Starts an installed Ollama (at most once per 45 s) and waits up to 45 s
// for it to answer. A raised flag gives the cancellation text.
lib::Result<void, llm::LlmError> launch(const std::string& base, const llm::CancelFlag& cancel);

// {"reachable", "started", "installed"} and, when it neither answers nor
// starts, "error".
nlohmann::json wake();

// Tests run on clocks of their own: the time of the last start is forgotten.
void forget_launch_for_tests();

}  // namespace ollama
