#pragma once
// The recording file of every recording: the 16 kHz work tracks mixed into
// one 16 kHz mono WAV. Used at the end of a recording and by crash recovery.
#include <filesystem>
#include <optional>

#include "lib/result.h"
#include "screenrec/wav_reader.h"

namespace screenrec {

// Mixes `first` (the microphone, required) and `second` (the other side) with
// their gains into `output`. The mix is written beside it as "<output>.part"
// and renamed into place once its header is final, so `output` is either a
// whole mix or untouched. The tracks are read as far as `length` says; a
// track whose samples cannot be read counts as silence. The seconds written.
lib::Result<float> mix_wav_tracks(const std::filesystem::path& output, const std::filesystem::path& first,
                                  const std::optional<std::filesystem::path>& second, float first_gain,
                                  float second_gain, WavLength length = WavLength::Header);

// The temporary file the mix is written to.
std::filesystem::path mix_part_path(const std::filesystem::path& output);

}  // namespace screenrec
