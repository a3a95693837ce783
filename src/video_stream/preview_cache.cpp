#include "video_stream/preview_cache.h"

namespace preview {

// The preview copies come with preview streaming; until then there is no cache to keep.
void cache_housekeeping() {}

}  // namespace preview
