/*
 * Drops the recogniser and the diarisation models; the recorded model and language stay as they
 * were.
 */
#include "pipeline/engines.h"

namespace pipeline {

void unload_engines(Pipeline& pipeline) {
    pipeline.engine.reset();
    diar::drop_models(pipeline.diariser);
}

}  // namespace pipeline
