#include "platform/sound_out.h"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace platform {
namespace {

lib::Status failure(const char* step, int error) { return lib::fail(std::string(step) + ": " + pa_strerror(error)); }

class PulseStream final : public SoundStream {
public:
    explicit PulseStream(pa_simple* stream) : stream_(stream) {}
    ~PulseStream() override { pa_simple_free(stream_); }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    lib::Status write(std::span<const float> samples) override {
        int error = 0;
        if (pa_simple_write(stream_, samples.data(), samples.size_bytes(), &error) < 0)
            return failure("запись в звуковой поток", error);
        return {};
    }

    lib::Status flush() override {
        int error = 0;
        if (pa_simple_flush(stream_, &error) < 0) return failure("сброс звукового потока", error);
        return {};
    }

    std::optional<std::chrono::microseconds> latency() override {
        int error = 0;
        const pa_usec_t usec = pa_simple_get_latency(stream_, &error);
        if (usec == static_cast<pa_usec_t>(-1)) return std::nullopt;
        return std::chrono::microseconds(usec);
    }

private:
    pa_simple* stream_;
};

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

lib::Result<std::unique_ptr<SoundStream>> open_sound_stream(std::uint32_t rate, std::uint8_t channels,
                                                            const std::string& name, std::chrono::milliseconds buffer) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, rate, channels};
    const auto bytes = static_cast<std::uint32_t>(pa_usec_to_bytes(
            static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(buffer).count()), &format));
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = bytes;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Velmora", PA_STREAM_PLAYBACK, nullptr, name.c_str(), &format, nullptr,
                                      &attr, &error);
    if (!stream) return lib::fail(failure("звуковой сервер недоступен", error).error());
    return std::unique_ptr<SoundStream>(std::make_unique<PulseStream>(stream));
}

}  // namespace platform
