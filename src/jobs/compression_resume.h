#pragma once
// Settles, at start-up, the compressions the previous run left unfinished:
// a complete work file becomes the finished video, an incomplete one is
// deleted and its compression queued again.
#include <vector>

#include "compress/journal.h"
#include "lib/app.h"

namespace jobs {

// One entry; `orphan` marks a work file found in the watched folder rather
// than in the journal.
void compression_resume(lib::App& app, const compress::Entry& entry, bool orphan);

// The body of the thread "vl-compress-resume": the journal's entries in their
// order, then the orphans.
void resume_compressions(std::vector<compress::Entry> journal, std::vector<compress::Entry> found);

}  // namespace jobs
