#pragma once
// Removing a model from the local Ollama and downloading one with progress.
#include <string>

#include "lib/result.h"

namespace ollama {

// Asks Ollama to delete the model (the name as given); never starts Ollama.
lib::Status remove(const std::string& name);

// Ollama's error text as a sentence for the user.
std::string explain_pull_error(const std::string& text);
// The note shown for a progress line's status.
std::string pull_note(const std::string* status);

// Wakes Ollama if needed, pulls the model and reports through "ollama:pull"
// and exactly one "ollama:pull-done".
void pull_thread(const std::string& name);

// Checks the name and starts pull_thread on a thread of its own.
lib::Status start_pull(const std::string& model);

}  // namespace ollama
