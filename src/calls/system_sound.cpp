#include "calls/system_sound.h"

#include "calls/call_detect.h"
#include "config/config.h"
#include "logs/log.h"

namespace calls {
namespace {

using audio_in::SourceKind;

audio_in::DeviceWatch computer_watch(const SystemSoundRequest& request) {
    return request.sound ? request.sound->watch(SourceKind::System) : audio_in::DeviceWatch{};
}

struct Opening {
    const SystemSoundRequest& request;
    std::optional<std::string> output;  // the call program's output when not the default
};

audio_in::Capture open_whole_computer(const Opening& opening) {
    auto opened = audio_in::spawn_capture(opening.request.chunks, opening.output, {SourceKind::System, 0},
                                          computer_watch(opening.request));
    if (opened) return std::move(*opened);
    logs::warn("созвон: системный звук недоступен: " + opened.error());
    return {};
}

// One process's sound, else the whole computer's. A program that plays
// nothing yet is heard once it plays; its capture itself takes the whole
// computer's sound if it never does (told by `tell_program_fallback`).
audio_in::Capture open_process(const Opening& opening, std::uint32_t pid) {
    const auto& request = opening.request;
    auto program = audio_in::spawn_capture(request.chunks, opening.output, {SourceKind::Program, pid},
                                           computer_watch(request));
    if (program) return std::move(*program);
    tell_program_fallback(request, program.error());
    return open_whole_computer(opening);
}

// A call: the call program's own sound when the setting asks for it and the
// program plays; else the whole computer's.
audio_in::Capture open_for_call(const Opening& opening) {
    const auto& request = opening.request;
    const bool app_only = config::get_f64(config::load(), "calls.app_audio_only", 0) >= 0.5;
    if (request.reopen) {
        if (app_only) logs::warn("созвон: звук " + request.exe + " молчит — пишем весь звук системы");
        return open_whole_computer(opening);
    }
    if (request.exe.empty() || !app_only) return open_whole_computer(opening);
    const auto pid = call_detect::playing_process(request.exe);
    if (!pid) {
        logs::warn("созвон: у " + request.exe + " нет активной сессии вывода — пишем весь звук системы");
        return open_whole_computer(opening);
    }
    logs::info("созвон: пишем только звук " + request.exe + " (процесс " + std::to_string(*pid) + ")");
    return open_process(opening, *pid);
}

}  // namespace

// Only a window recording tells the pill about the fallback.
void tell_program_fallback(const SystemSoundRequest& request, const std::string& error) {
    logs::warn("созвон: звук программы не открылся (" + error + ") — пишем весь звук системы");
    if (request.target.kind != CaptureTarget::Kind::Window) return;
    if (request.fallback) request.fallback->store(true);
    emit_warning(request.note, "audio_fallback", "Звук программы не взялся — пишется весь звук компьютера.");
}

std::string silent_program_text(std::uint32_t pid) {
    return "звук процесса " + std::to_string(pid) + " не открылся: процесс не вывел звука за " +
           std::to_string(audio_in::kProgramSoundBound.count()) + " с";
}

std::pair<std::optional<std::string>, std::optional<std::string>> call_app_devices(const std::string& exe) {
    if (exe.empty()) return {};
    return {call_detect::app_endpoint_id(exe, call_detect::Flow::Capture),
            call_detect::app_endpoint_id(exe, call_detect::Flow::Render)};
}

audio_in::Capture open_system_sound(const SystemSoundRequest& request) {
    Opening opening{request, std::nullopt};
    if (!request.exe.empty()) opening.output = call_detect::app_endpoint_id(request.exe, call_detect::Flow::Render);
    switch (request.target.kind) {
        case CaptureTarget::Kind::Audio:
            return open_for_call(opening);
        case CaptureTarget::Kind::Window:
            return open_process(opening, request.target.pid);
        case CaptureTarget::Kind::Screen:
        case CaptureTarget::Kind::Region:
            break;
    }
    return open_whole_computer(opening);
}

}  // namespace calls
