#pragma once
// Saved voices meeting stored transcripts: remembering a transcript speaker's
// voice, putting recognised names in place of automatic labels, and carrying
// a saved voice's new name into the transcripts that list the old one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/entries.h"
#include "lib/result.h"
#include "store/speakers_db.h"

namespace speakers {

inline constexpr const char* kNoVoicePrints =
        "не удалось запомнить голос: отпечатки этой записи не сохранены. "
        "Нажмите «Переопределить спикеров» — они появятся";

// A label the program gave, which a recognised name may replace: after
// trimming, empty, "Вы", "Собеседник", or "Спикер " and ASCII digits.
bool is_auto_label(std::string_view name);

// The voice vector of one speaker of a stored transcript: the cached vector
// when the cache had one, else the one stored in the entry's "voices".
lib::Result<std::vector<float>> speaker_voice(history::Entries& entries,
                                              const std::optional<std::vector<float>>& cached, std::string_view file,
                                              std::uint64_t speaker);

// Remembers one transcript speaker's voice under a name, then relabels the
// stored transcripts; gives the number of other entries changed (the one being
// edited is relabelled too, but the user named that voice there).
lib::Result<std::uint32_t> remember_speaker(SpeakerStore& store, history::Entries& entries,
                                            const std::optional<std::vector<float>>& cached, std::string_view file,
                                            std::uint64_t speaker, std::string_view name);

// Puts the names of recognised saved voices in place of automatic labels in
// every stored transcript; gives the number of entries changed. Each change is
// worked out again from the entry as it is on disk under the history lock.
// An entry whose key is the same path as `uncounted` is changed but not counted.
std::uint32_t relabel_transcripts(SpeakerStore& store, history::Entries& entries, std::string_view uncounted = {});

// Renames (or merges) a saved voice, then replaces the old name with the new
// one in every stored transcript that lists it; gives the number changed.
lib::Result<std::uint32_t> rename_saved_speaker(SpeakerStore& store, history::Entries& entries,
                                                std::string_view old_name, std::string_view new_name);

}  // namespace speakers
