#pragma once
#include <vector>

#include "compress/journal.h"

namespace commands {

// Resumes interrupted compressions: those taken from the journal at start-up
// and partial outputs found in the watched folder. Until the job queue exists
// the entries are only kept: they go back into the journal, so the next start
// offers them again.
void compression_resume(std::vector<compress::Entry> journal, std::vector<compress::Entry> found);

}  // namespace commands
