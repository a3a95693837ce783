#pragma once

namespace commands {

// Removes old entries from the program's temporary download folder; called once at start-up.
void clean_temp_downloads();

}  // namespace commands
