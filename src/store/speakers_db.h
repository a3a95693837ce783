#pragma once
// The saved-voice database: speakers.json in the data folder.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace speakers {

// The embedder whose vectors saved voices carry; voices of any other are dropped.
inline constexpr std::string_view kEmbedderId = "3dspeaker_speech_eres2netv2_sv_zh-cn_16k-common";

struct SpeakerRec {
    std::string name;
    std::vector<float> centroid;
    std::uint32_t count = 1;
};

struct Db {
    std::string embedder;
    std::vector<SpeakerRec> speakers;
};

// Parses speakers.json text: the object form or the [embedder, speakers] array
// form; duplicate keys, wrong kinds, bad names or trailing text fail.
lib::Result<Db> parse_db(std::string_view json_text);

// The in-memory database and the file it is saved to.
struct SpeakerStore {
    std::filesystem::path path;
    Db db;
    // False when the file existed but could not be read: saving then refuses,
    // so a passing read error never overwrites the user's saved voices.
    bool readable = true;
    std::mutex lock;
};

// Loads the database at start-up from the data folder.
void load_db(const std::filesystem::path& data_dir, SpeakerStore& store);

}  // namespace speakers

namespace voices {

// The saved-voice name rule: trimmed, not empty, at most 100 characters, no control characters.
lib::Result<std::string> clean_name(std::string_view name);

// Writes the database (always under the current embedder id); the caller holds store.lock.
lib::Status save_db(const speakers::SpeakerStore& store);

// The file's written form: two-space indentation, shortest float32 numbers.
std::string serialize_db(const speakers::Db& db);

}  // namespace voices
