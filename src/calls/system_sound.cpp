#include "calls/system_sound.h"

#include "config/config.h"
#include "logs/log.h"

namespace calls {
namespace {

audio_in::Capture open_whole_computer(const SystemSoundRequest& request) {
    auto opened = audio_in::spawn_capture(request.chunks, std::nullopt, {audio_in::SourceKind::System, 0});
    if (opened) return std::move(*opened);
    logs::warn("созвон: системный звук недоступен: " + opened.error());
    return {};
}

}  // namespace

audio_in::Capture open_system_sound(const SystemSoundRequest& request) {
    const auto kind = request.target.kind;
    if (kind == CaptureTarget::Kind::Audio && request.reopen &&
        config::get_f64(config::load(), "calls.app_audio_only", 0) >= 0.5)
        logs::warn("созвон: звук " + request.exe + " молчит — пишем весь звук системы");
    if (kind != CaptureTarget::Kind::Window) return open_whole_computer(request);

    auto program =
            audio_in::spawn_capture(request.chunks, std::nullopt, {audio_in::SourceKind::Program, request.target.pid});
    if (program) return std::move(*program);
    logs::warn("созвон: звук программы не открылся (" + program.error() + ") — пишем весь звук системы");
    if (request.fallback) request.fallback->store(true);
    emit_warning(request.note, "audio_fallback", "Звук программы не взялся — пишется весь звук компьютера.");
    return open_whole_computer(request);
}

}  // namespace calls
