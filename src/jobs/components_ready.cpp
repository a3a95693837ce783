/*
 * Passes the component set on to the models subsystem and returns its answer.
 */
#include "jobs/components_ready.h"

namespace jobs {

bool components_ready(models::ComponentSet set) { return models::components_present(set); }

}  // namespace jobs
