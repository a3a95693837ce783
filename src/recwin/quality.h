#pragma once
#include "config/config.h"
#include "screenrec/quality_preset.h"

namespace recwin {

// The preset named by recording.quality ("high", "low", "economy" exactly),
// else "medium".
const screenrec::QualityPreset& quality_preset(const config::Config& settings);

}  // namespace recwin
