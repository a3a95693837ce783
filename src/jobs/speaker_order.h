#pragma once
// A new result's speakers numbered as the listener meets them: the first voice
// heard is speaker 0 ("Спикер 1"), the microphone owner, when known, stays
// first. The clustering's own order (talk time) means nothing to a reader.
#include "jobs/job_steps.h"

namespace jobs {

// Renumbers the lines' speakers, the voices and `me` together.
void number_speakers_by_appearance(Transcript& result);

}  // namespace jobs
