#pragma once
// The Markdown copies of a finished transcript: one in the program's
// transcripts folder, and one in the user's knowledge-base folder. Shared by
// file jobs and call recordings.
#include <filesystem>
#include <string>
#include <vector>

#include "lib/result.h"
#include "transcript/utterance.h"

namespace sinks {

// "Расшифровки" of the data folder.
std::filesystem::path transcripts_folder();

// Writes a new copy into the transcripts folder, named from `naming`; an
// existing file is never replaced.
lib::Result<std::filesystem::path> save_app_md(const std::filesystem::path& source,
                                               const std::vector<transcript::Utterance>& lines,
                                               const std::vector<std::string>& names, double duration_sec,
                                               const std::string& naming);

// Writes a new copy into `folder` (created when missing) named from the title.
lib::Result<std::filesystem::path> save_kb_copy(const std::filesystem::path& folder, const std::string& title,
                                                const std::vector<transcript::Utterance>& lines,
                                                const std::vector<std::string>& names, double duration_sec);

}  // namespace sinks
