// The GL renderer is asked while GTK opens its display at start-up; a second
// connection to the X server at that moment now and then left GTK without a
// display, and the program did not start. The renderer is asked without one.
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/render_facts.h"

namespace {

namespace fs = std::filesystem;

// Sockets of this process connected to an X server (its socket is named
// /tmp/.X11-unix/X<n>, abstract or not).
int x_server_connections() {
    int count = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        sockaddr_un peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(std::stoi(fd.path().filename().string()), reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
            peer.sun_family != AF_UNIX || size <= sizeof(sa_family_t))
            continue;
        // An abstract name starts with a zero byte.
        const std::string path(peer.sun_path + (peer.sun_path[0] == '\0' ? 1 : 0));
        if (path.starts_with("/tmp/.X11-unix/X")) ++count;
    }
    return count;
}

TEST(RenderFactsDisplay, TheRendererIsAskedWithoutAConnectionToTheDisplayServer) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    const int before = x_server_connections();
    platform::start_render_facts_probe();
    const auto facts = platform::render_facts();
    // This machine has Mesa's software rasteriser and no GPU.
    ASSERT_TRUE(facts.renderer.has_value());
    EXPECT_NE(facts.renderer->find("llvmpipe"), std::string::npos) << *facts.renderer;
    EXPECT_TRUE(facts.software);
    EXPECT_EQ(x_server_connections(), before);
}

}  // namespace
