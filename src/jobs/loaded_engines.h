#pragma once
// What AppState's engines slot holds: the loaded recognition pipeline.
#include "pipeline/engines.h"

namespace jobs {

struct LoadedEngines {
    pipeline::Pipeline pipeline;
};

}  // namespace jobs
