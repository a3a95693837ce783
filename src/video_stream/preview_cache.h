#pragma once

namespace preview {

// Upkeep of the preview-copy cache at start-up, on a thread of its own.
void cache_housekeeping();

}  // namespace preview
