#pragma once
// Stray fragments of the far side of a call: when the other party adds up to
// under two seconds of speech next to the user's own, they count as not heard
// and their phrases and voices are dropped before anything is made of them.
#include <vector>

#include "calls/call_voices.h"
#include "diar/call_cluster.h"

namespace calls {

// Changes both lists in place, keeping their order; voices are renumbered to
// the phrases that stay. Logs one line when it drops anything, in the words
// of a call or, when `is_call` is false, of a screen recording (whose far
// side is the computer's sound).
void check_other_side_silent(std::vector<LivePhrase>& phrases, std::vector<diar::PhraseVoice>& voices, bool is_call);

}  // namespace calls
