#pragma once
// The voice vector of every speaker of a transcript, kept in its history
// entry under "voices", so that a speaker of an older transcript can still
// become a saved voice after the in-memory cache has forgotten it.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace jobs {

// [components...]: each the exact 32-bit value, null when not finite.
nlohmann::json vector_json(const std::vector<float>& vector);

// Replaces "voices" of the entry whose key names the same file as `key`.
// Nothing is read or written when every vector is empty; no entry is no
// error. A failed write is logged, never returned.
void save_voice_prints(const std::string& key, const std::vector<std::vector<float>>& voices);

}  // namespace jobs
