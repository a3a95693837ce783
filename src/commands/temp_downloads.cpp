#include "commands/temp_downloads.h"

namespace commands {

// The temporary downloads belong to the web-link intake, which decides what is
// old; until it is in place there is nothing of ours to remove.
void clean_temp_downloads() {}

}  // namespace commands
