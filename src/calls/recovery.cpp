#include "calls/recovery.h"

namespace recovery {

// Rebuilding recordings comes with the recording engine.
void recover_recordings(lib::App&, std::vector<nlohmann::json>, std::vector<nlohmann::json>) {}

}  // namespace recovery
