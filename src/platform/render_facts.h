#pragma once
// How the pages' views are drawn: whether WebKitGTK may composite them with GL
// and which GL renderer the display offers. A software rasteriser composites a
// full-window animation on the processor, every frame.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct RenderFacts {
    // The views' hardware acceleration policy lets them composite with GL.
    bool gl_compositing = false;
    // GL_RENDERER of a GLES context on the display; nothing without a usable GL.
    std::optional<std::string> renderer;
    // The views composite on the processor: no GL for them, or a software rasteriser.
    bool software = true;
};

// Asked once per process (a throwaway 1x1 EGL context), then remembered; any thread.
RenderFacts render_facts();

// Starts asking the GL renderer on a thread of its own, without a connection to
// the display server. Loading the driver takes a quarter of a second on a
// machine without a GPU, and the views wait for the answer before their first
// page; started early, it loads while the rest of the program starts.
void start_render_facts_probe();

// Whether a GL_RENDERER names a software rasteriser (llvmpipe, softpipe, swrast, SwiftShader…).
bool software_renderer(std::string_view renderer);

}  // namespace platform
