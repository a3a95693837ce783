// velmora_long_history DATA_HOME COUNT: makes a heavy user's history of COUNT
// entries in the program's data folder under DATA_HOME, with its index files
// as a finished run leaves them (support/long_history_index.h). A process of its
// own, so that a test's slow tracing of its allocations does not slow the
// making.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "support/long_history_index.h"

int main(int argc, char** argv) {
    const int count = argc == 3 ? std::atoi(argv[2]) : 0;
    if (count <= 0) {
        std::fprintf(stderr, "usage: velmora_long_history DATA_HOME COUNT\n");
        return 2;
    }
    try {
        (void)testsupport::LongHistory::make(argv[1], count);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
