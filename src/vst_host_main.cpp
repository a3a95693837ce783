// The plug-in host child on its own: the same "--vst-host" command line as
// the program's, in an executable that loads only what hosting a plug-in
// needs (the loader, the X connection of the editors), so that every scan,
// render, stream and editor child starts without the window libraries.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "vst_host/host_main.h"

int main(int argc, char** argv) {
    // As the program does: a dead reader of a pipe is an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() < 2 || args[1] != "--vst-host") {
        std::fprintf(stderr, "usage: %s --vst-host scan|render|stream|edit ...\n",
                     argc > 0 ? argv[0] : "velmora-vst-host");
        return 2;
    }
    return vst_host::host_main({args.begin() + 2, args.end()});
}
