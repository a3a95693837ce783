#pragma once
// Entries another program writes into the history folder while this one
// runs (a sync, a second copy of the folder's owner) reach an open History
// as the program's own do: through "history:added" and "history:removed".

namespace history {

// Starts watching the history folder for the rest of the process; the
// pages are told a moment after a burst of changes settles. Once only.
void watch_outside_entries();

}  // namespace history
