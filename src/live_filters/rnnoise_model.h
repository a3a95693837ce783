#pragma once
// The noise-suppression model that ffmpeg's arnndn reads, carried inside the
// program and laid out in the data folder for the ffmpeg runs that need it.
#include <filesystem>
#include <string_view>

#include "lib/result.h"

namespace live_filters {

// The model "std.rnnn" and its licence "COPYING", byte for byte.
std::string_view rnnoise_model();
std::string_view rnnoise_licence();

// The folder "rnnoise" of the data folder holding an exact "std.rnnn" (and
// "COPYING"); the model is rewritten only when it differs. Error: one text.
lib::Result<std::filesystem::path> rnnoise_model_path();

}  // namespace live_filters
