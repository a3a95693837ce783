#pragma once
// The recommended local models, what this computer can hold, and the
// catalogue the settings show.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/hardware.h"

namespace ollama {

struct RecommendedModel {
    std::string_view id, label, note;
    std::uint64_t download, base_memory, per_context_token, context_tokens;
};

inline constexpr std::array<RecommendedModel, 2> kRecommended{{
        {"qwen3:4b-instruct", "Qwen3 4B Instruct", "Быстрая, держит суть", 2'497'293'803, 2'665'406'791, 147'456,
         262'144},
        {"gemma4:12b-it-q4_K_M", "Gemma 4 12B", "Точнее в фактах, втрое медленнее", 7'556'508'396, 8'238'703'574,
         16'384, 262'144},
}};

// The download size of a recommended model by name (":latest" aside), else 0.
std::uint64_t size_hint(const std::string& name);

struct GpuMemory {
    std::string gpu;
    std::uint64_t vram = 0;
    // An adapter is there but its driver does not tell its memory.
    bool vram_unknown = false;
    std::uint64_t ram = 0;
    std::uint64_t cpus = 1;
};

GpuMemory gpu_memory(const platform::HardwareRoots& roots = {});
// Free memory of the adapter with the most dedicated memory; 0 when unknown.
std::uint64_t free_vram(const platform::HardwareRoots& roots = {});
// "3,6 ГБ", "11 ГБ".
std::string format_size(std::uint64_t bytes);
// vram × 0.86 with video memory, else a third of the RAM.
std::uint64_t memory_budget(const GpuMemory& hw);

struct InstalledModel {
    std::string name;  // ":latest" removed
    std::uint64_t size = 0;
};

// The answer of "ollama_catalog" from what was read.
nlohmann::json catalog_of(bool reachable, const std::vector<InstalledModel>& installed, const GpuMemory& hw);
// Reads Ollama's list (3 s per step; never starts it) and the hardware.
nlohmann::json catalog(const platform::HardwareRoots& roots = {});

// The answer of "hw_probe".
nlohmann::json hardware_verdict(const GpuMemory& hw, std::uint64_t vram_free);

}  // namespace ollama
