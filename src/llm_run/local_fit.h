#pragma once
// Whether the configured local model fits the graphics card's free memory.
#include <nlohmann/json.hpp>

#include "platform/hardware.h"

namespace llm_run {

// {"checked": false} when no verdict can be made; never starts Ollama.
nlohmann::json ai_local_fit(const platform::HardwareRoots& roots = {});

}  // namespace llm_run
