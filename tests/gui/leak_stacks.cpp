// The page roads' process reads pages through the accessibility library,
// built without frame pointers: its allocations are traced the slow way, so
// that a leak's stack reaches the library that made it and the suppressions
// can tell the library's own from ours.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
