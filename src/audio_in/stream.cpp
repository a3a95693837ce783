/*
 * Opens a capture stream by trying devices in order of preference. Each attempt turns the source,
 * format and bounds into a platform request; a failure either moves on to the next device or ends
 * the open with a text for the user. A program's sound has a single attempt, the computer's sound
 * up to two, and a microphone up to three.
 */
#include "audio_in/stream.h"

#include "audio_in/messages.h"
#include "logs/log.h"

namespace audio_in {
namespace {

using platform::SoundInFailure;

// The deadline is a point in time, not a duration, so successive attempts share it: if the first
// uses three of four seconds, the next has one left. `cancel` is passed on as a plain pointer, so
// the caller's flag must outlive the open.
platform::SoundInRequest request_for(const Source& source, const CaptureFormat& format,
                                     const std::optional<std::string>& device, const OpenBounds& bounds) {
    platform::SoundInRequest request;
    request.kind = source.kind == SourceKind::Mic      ? platform::SoundInKind::Mic
                   : source.kind == SourceKind::System ? platform::SoundInKind::System
                                                       : platform::SoundInKind::Program;
    request.device = device;
    request.pid = source.pid;
    request.rate = format.rate;
    request.channels = format.channels;
    request.deadline = bounds.deadline;
    request.cancel = bounds.cancel;
    return request;
}

// The order of the checks matters. A timeout reads the same for every source, and Program is
// handled before NoDevice so that its text names the process and not a device. The server's own
// text goes out without a prefix.
std::string failure_text(const Source& source, const platform::SoundInError& error) {
    if (error.kind == SoundInFailure::TimedOut) return open_timeout_text(source);
    if (source.kind == SourceKind::Program)
        return fill("звук процесса {} не открылся: {}", {std::to_string(source.pid), error.text});
    if (error.kind == SoundInFailure::NoDevice)
        return fill("нет устройства ({}): {}", {device_side_name(source), error.text});
    if (error.kind == SoundInFailure::NoServer) return error.text;
    return fill("не открылся {}: {}", {device_side_name(source), error.text});
}

// A device of our choosing that does not open is passed over for the next
// choice; a server that does not answer, or time running out, ends the open.
bool worth_another_device(const platform::SoundInError& error) {
    return error.kind == SoundInFailure::NoDevice || error.kind == SoundInFailure::Other;
}

}  // namespace

std::string open_timeout_text(const Source& source) {
    // Quotes the fixed limit, whatever deadline the caller put in the bounds.
    return fill("{} не открылся за {} с", {source_name(source), std::to_string(kOpenLimitSec)});
}

lib::Result<Stream> open_stream(const Source& source, const CaptureFormat& format,
                                const std::optional<std::string>& named_device, const OpenBounds& bounds) {
    // The process id selects the sound here, so no device is sent and there is nothing to fall
    // back to.
    if (source.kind == SourceKind::Program) {
        auto opened = platform::open_sound_in(request_for(source, format, std::nullopt, bounds));
        if (!opened) return lib::fail(failure_text(source, opened.error()));
        logs::info(fill("захват (программа): процесс {} и его дочерние", {std::to_string(source.pid)}));
        return std::move(opened).value();
    }
    const char* side = device_side_name(source);
    if (named_device) {
        auto opened = platform::open_sound_in(request_for(source, format, named_device, bounds));
        if (opened) {
            logs::info(fill("захват ({}): устройство «{}» — то же, что у программы созвона",
                            {side, opened.value()->description()}));
            return std::move(opened).value();
        }
        // For example, NoDevice on a named microphone leads on to the chosen one and then the
        // default, while TimedOut returns here, since the shared deadline leaves no time for
        // another try.
        if (!worth_another_device(opened.error())) return lib::fail(failure_text(source, opened.error()));
        // `quiet` silences only the warnings about devices passed over; a successful open is still
        // logged.
        if (!bounds.quiet)
            logs::warn(fill("захват ({}): устройство звонилки не открылось ({}) — беру обычное",
                            {side, failure_text(source, opened.error())}));
    }
    if (source.kind == SourceKind::Mic) {
        if (auto chosen = mic_device_id()) {
            auto opened = platform::open_sound_in(request_for(source, format, chosen, bounds));
            if (opened) {
                logs::info(fill("захват ({}): устройство «{}»", {side, opened.value()->description()}));
                return std::move(opened).value();
            }
            if (!worth_another_device(opened.error())) return lib::fail(failure_text(source, opened.error()));
            if (!bounds.quiet)
                logs::warn(fill("выбранный микрофон не открылся ({}) — беру системный",
                                {failure_text(source, opened.error())}));
        }
    }
    // With no device in the request, the choice is left to the server. This is the last attempt,
    // so any failure is final, NoDevice included.
    auto opened = platform::open_sound_in(request_for(source, format, std::nullopt, bounds));
    if (!opened) return lib::fail(failure_text(source, opened.error()));
    logs::info(fill("захват ({}): устройство «{}»", {side, opened.value()->description()}));
    return std::move(opened).value();
}

}  // namespace audio_in
