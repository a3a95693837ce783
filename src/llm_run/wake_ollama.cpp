/*
 * Launches a local Ollama server that fails its probe, sending the progress event before the
 * launch begins.
 */
#include "llm_run/wake_ollama.h"

#include "ollama/server.h"

namespace llm_run {

lib::Result<void, llm::LlmError> wake_local_ollama(const AiEventTarget& target, const llm::LlmEndpoint& endpoint,
                                                   const llm::CancelFlag& cancel) {
    // The probe comes last, so cloud services and remote addresses are never probed.
    if (!endpoint.is_ollama || !llm::is_local_url(endpoint.base_url) || ollama::probe(endpoint.base_url)) return {};
    emit_progress(target, "wake", 0, "Запускаю Ollama…", "Запускаю Ollama", "");
    return ollama::launch(endpoint.base_url, cancel);
}

}  // namespace llm_run
