#include "platform/sound_out.h"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace platform {
namespace {

lib::Status failure(const char* step, int error) { return lib::fail(std::string(step) + ": " + pa_strerror(error)); }

}  // namespace

lib::Status play_mono(std::span<const float> samples, std::uint32_t rate, const std::string& name) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, rate, 1};
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Velmora", PA_STREAM_PLAYBACK, nullptr, name.c_str(), &format, nullptr,
                                      nullptr, &error);
    if (!stream) return failure("звуковой сервер недоступен", error);
    lib::Status status;
    if (pa_simple_write(stream, samples.data(), samples.size_bytes(), &error) < 0)
        status = failure("запись в звуковой поток", error);
    else if (pa_simple_drain(stream, &error) < 0)
        status = failure("проигрывание", error);
    pa_simple_free(stream);
    return status;
}

}  // namespace platform
