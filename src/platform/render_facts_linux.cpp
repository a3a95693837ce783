#include "platform/render_facts.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace platform {
namespace {

// The GL renderer a GLES 2 context on `display` reports.
std::optional<std::string> renderer_of(EGLDisplay display) {
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return std::nullopt;
    std::optional<std::string> name;
    const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(display, wanted, &config, 1, &count) && count == 1) {
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, version);
        EGLSurface surface =
                context == EGL_NO_CONTEXT ? EGL_NO_SURFACE : eglCreatePbufferSurface(display, config, size);
        if (surface != EGL_NO_SURFACE && eglMakeCurrent(display, surface, surface, context)) {
            if (const GLubyte* text = glGetString(GL_RENDERER)) name = reinterpret_cast<const char*>(text);
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    }
    // The display stays initialised: terminating it unloads the driver, whose
    // own allocations are then reported as lost by the leak checker. The
    // facts are asked once per process.
    eglReleaseThread();
    return name;
}

// The hardware acceleration policy every view of the program has (it sets
// none: WebKitGTK's default), unless WebKit's environment switch turns
// compositing off. Read from the property's default: a settings object would
// need the display, and this may run without one.
bool views_may_use_gl() {
    if (const char* off = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"); off && *off && std::string_view(off) != "0")
        return false;
    auto* settings_class = static_cast<GObjectClass*>(g_type_class_ref(WEBKIT_TYPE_SETTINGS));
    const GParamSpec* policy = g_object_class_find_property(settings_class, "hardware-acceleration-policy");
    const bool allowed = policy && G_IS_PARAM_SPEC_ENUM(policy) &&
                         G_PARAM_SPEC_ENUM(policy)->default_value != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    g_type_class_unref(settings_class);
    return allowed;
}

// Mesa's surfaceless platform reaches the driver without the display server.
EGLDisplay surfaceless_display() {
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!extensions || !std::strstr(extensions, "EGL_MESA_platform_surfaceless")) return EGL_NO_DISPLAY;
    const auto get_display =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    return get_display ? get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr) : EGL_NO_DISPLAY;
}

// The early probe asks only the surfaceless platform: a connection of the
// driver's to the X server while GTK opens its own now and then left GTK
// without a display, and the program did not start. Asked once per process,
// by whichever thread comes first.
const std::optional<std::string>& surfaceless_renderer() {
    static const std::optional<std::string> name = renderer_of(surfaceless_display());
    return name;
}

// Drivers without that platform are asked on the default display, by the
// views' setup, once GTK has its own connection.
const std::optional<std::string>& egl_renderer() {
    static const std::optional<std::string> name =
            surfaceless_renderer() ? surfaceless_renderer() : renderer_of(eglGetDisplay(EGL_DEFAULT_DISPLAY));
    return name;
}

RenderFacts ask_render_facts() {
    RenderFacts facts;
    facts.gl_compositing = views_may_use_gl();
    facts.renderer = egl_renderer();
    facts.software = !facts.gl_compositing || !facts.renderer || software_renderer(*facts.renderer);
    return facts;
}

}  // namespace

void start_render_facts_probe() {
    try {
        std::thread([] { (void)surfaceless_renderer(); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the first render_facts() loads the driver itself.
    }
}

RenderFacts render_facts() {
    static const RenderFacts facts = ask_render_facts();
    return facts;
}

bool software_renderer(std::string_view renderer) {
    std::string lower(renderer);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    constexpr std::array<std::string_view, 6> kSoftware = {"llvmpipe",    "softpipe", "swrast",
                                                           "swiftshader", "software", "basic render"};
    return std::any_of(kSoftware.begin(), kSoftware.end(),
                       [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

}  // namespace platform
