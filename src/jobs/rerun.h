#pragma once
// Redoing work on a transcribed file: `regenerate` queues a full new
// transcription, with the configured model or one chosen for this run;
// `rediarize` re-splits the speakers from the words recognised before when
// they are at hand (a call recording's kept phrases and voices, the words in
// memory, or in a fresh word file), else queues the file like `regenerate` does.
#include <cstdint>
#include <optional>
#include <string>

#include "jobs/app_state.h"
#include "lib/app.h"
#include "lib/result.h"

namespace jobs {

inline constexpr const char* kSourceMissing = "исходный файл не найден — возможно, перемещён";
inline constexpr const char* kAlreadyInWork = "этот файл уже в работе";
inline constexpr const char* kStillRunning = "файл ещё обрабатывается — переопределить спикеров можно после окончания";

// A word file older than this many whole seconds is stale.
inline constexpr std::int64_t kWordsMaxAgeSeconds = 864000;

inline constexpr const char* kModelNotInstalled = "эта модель не скачана — сначала скачай её";

// A given model recognises this one run; the configured model stays as it is.
lib::Status regenerate(lib::App& app, AppState& state, const std::string& file,
                       const std::optional<std::string>& model = std::nullopt);

// False: the speakers are being split again; true: a full transcription was
// queued instead. A count is asked for only when above 0.
lib::Result<bool> rediarize(lib::App& app, AppState& state, const std::string& file,
                            std::optional<std::int64_t> num_speakers);

// Puts the word file of `file` into the words cache when it belongs to that
// exact key and holds words; a stale one is deleted instead.
void load_words_from_disk(AppState& state, const std::string& file);

}  // namespace jobs
