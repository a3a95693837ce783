#pragma once
// The re-split of a finished transcript among speakers: the audio is decoded
// again, only the speaker separation runs, the words recognised before are
// given to the new speakers and the history entry is rewritten. It reports
// through the same events as a file job, but it is not queued: nothing can
// cancel it and it always runs to its end.
#include <cstdint>
#include <optional>
#include <string>

#include "jobs/app_state.h"

namespace jobs {

struct RediarizeRequest {
    std::optional<std::uint64_t> speakers;  // absent: the diarisation finds the count
    std::string key;                        // the record's key, exactly as the page sent it
    std::string path;                       // the media file
};

inline constexpr const char* kPipelineGone = "пайплайн не загружен";
inline constexpr const char* kWordsGone = "данные распознавания этой записи не загружены — нужна полная перегенерация";
inline constexpr const char* kCompressionPausedNote = "Сжатие на паузе — разбираем голоса";

// The job body, run on a thread of its own. Sends job:start and job:stage,
// then job:done or job:error; never throws.
void rediarize_job(AppState& state, const RediarizeRequest& request);

}  // namespace jobs
