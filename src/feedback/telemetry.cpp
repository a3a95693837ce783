#include "feedback/telemetry.h"

namespace telemetry {

// The maker's backend is reached by the service connections; until they are
// in place the ping sends nothing.
void ping() {}

}  // namespace telemetry
