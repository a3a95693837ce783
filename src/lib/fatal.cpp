#include "lib/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace lib {

void fatal_startup(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    // Other threads may already run: leave without running static destructors.
    std::_Exit(101);
}

}  // namespace lib
