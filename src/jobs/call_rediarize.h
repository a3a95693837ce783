#pragma once
// Splitting the speakers of a call recording again at once, from the phrases
// and voices kept beside it, without decoding or recognising anything.
#include <cstdint>
#include <optional>
#include <string>

#include "jobs/app_state.h"
#include "lib/result.h"

namespace jobs {

inline constexpr const char* kOneVoiceOnly =
        "В этой записи звучит только один голос — разделять некого. Похоже, звук созвона писался не с того "
        "устройства вывода, и собеседник в файл не попал.";

// Nothing when the file has no call voice record with clustering vectors (the
// other ways apply then); else false once the transcript was rewritten and
// job:done emitted, or the reason it was not.
std::optional<lib::Result<bool>> rediarize_call(AppState& state, const std::string& file,
                                                std::optional<std::uint32_t> count);

}  // namespace jobs
