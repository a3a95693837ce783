#pragma once
// The saved-voice database: speakers.json in the data folder.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace speakers {

// The embedder whose vectors saved voices carry; voices of any other are dropped.
inline constexpr std::string_view kEmbedderId = "3dspeaker_speech_eres2netv2_sv_zh-cn_16k-common";

// A speaker voice that cannot be remembered: empty, or with a component that
// is not a finite number.
inline constexpr const char* kVoiceNotComputed = "голос этого спикера не посчитан — запомнить его нечем";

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
    // False when the file on disk holds voices that memory lacks and no copy
    // of it was kept (it could not be read, or setting it aside failed):
    // saving then refuses, so those voices are never written over.
    bool readable = true;
    // While the voices on disk are not loaded: why, as the pages say it.
    std::string unreadable;
    std::mutex lock;
};

// Loads the database at start-up from the data folder. An unparsable file is
// copied to "speakers.json.broken", one whose voices another embedder made to
// "speakers.json.other-embedder", before memory starts empty.
void load_db(const std::filesystem::path& data_dir, SpeakerStore& store);

struct Match {
    std::string name;
    float similarity = 0.0f;
};

// The most similar saved voice (cosine, first wins a tie) when it reaches the
// threshold; voices of another vector length never match. The caller holds
// the store's lock for its whole naming pass.
std::optional<Match> best_match(const std::vector<SpeakerRec>& saved, std::span<const float> vector, float threshold);

// (name, count) of every saved voice in list order.
std::vector<std::pair<std::string, std::uint32_t>> list_voices(SpeakerStore& store);
// The same as the pages read it: [{name, count}].
nlohmann::ordered_json list_voices_json(SpeakerStore& store);

// Averages the vector into the voice of that name (ignoring case) or adds a
// new voice; gives the cleaned name. A vector with a non-finite component is
// refused: averaged in, it would spoil the voice for good.
lib::Result<std::string> remember_voice(SpeakerStore& store, std::string_view name, std::span<const float> vector);

// Gives the first voice named `old_name` (ignoring case, not trimmed) the new
// name, merging it into another voice that already bears it; gives the
// cleaned new name.
lib::Result<std::string> rename_voice(SpeakerStore& store, std::string_view old_name, std::string_view new_name);

// Removes every voice named `name`, ignoring case.
lib::Status delete_voice(SpeakerStore& store, std::string_view name);

}  // namespace speakers

namespace voices {

// The saved-voice name rule: trimmed, not empty, at most 100 characters, no control characters.
lib::Result<std::string> clean_name(std::string_view name);

// Full Unicode lower-casing, the same in every locale; names equal ignoring
// case are equal after it.
std::string lower_name(std::string_view name);

// Writes the database (always under the current embedder id); the caller holds store.lock.
lib::Status save_db(const speakers::SpeakerStore& store);

// The file's written form: two-space indentation, shortest float32 numbers.
std::string serialize_db(const speakers::Db& db);

}  // namespace voices
