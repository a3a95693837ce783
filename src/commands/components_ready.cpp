/*
 * Passes the question on to models::components_present and keeps no state.
 */
#include "commands/components_ready.h"

namespace commands {

bool components_ready(models::ComponentSet set) { return models::components_present(set); }

}  // namespace commands
