// Kept apart: Xlib's internal header defines macros (min, max, Data) that
// would clash with ordinary code.
#include "platform/x11_link.h"

#include <X11/Xlibint.h>

namespace platform::x11 {

XID client_of(Display* display, Window window) { return window & ~display->resource_mask; }

}  // namespace platform::x11
