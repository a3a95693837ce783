#pragma once
// Downloads of whole model sets into their folders: a Whisper model, a
// transducer model, a GigaAM model (v4 RNNT or v3 CTC) and the diarisation
// models. Each fetches only what is missing, sends "models:progress" while it
// works and checks at the end that the set the engine needs is on disk. A
// present file that the manifest pins is verified first; a damaged one is
// moved aside and fetched again.
#include <filesystem>
#include <string_view>

#include "lib/result.h"
#include "models/catalog.h"

namespace models {

// Each returns the model folder, or the text to show the user. The repository
// id must pass repo_path; otherwise nothing is fetched.
lib::Result<std::filesystem::path> download_whisper(std::string_view id);
lib::Result<std::filesystem::path> download_transducer(std::string_view id);
lib::Result<std::filesystem::path> download_gigaam(std::string_view id);

// The download for the id's family: Whisper, GigaAM (v4 or v3) or transducer.
lib::Result<std::filesystem::path> download_asr_model(std::string_view id);

// The segmentation model and both speaker embedders, whichever are missing.
lib::Result<DiarFiles> download_diarization();

}  // namespace models
