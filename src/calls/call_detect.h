#pragma once
// Who holds the microphone and the speakers now, and whether they are heard:
// the sound server's streams, each named after its program in the one name
// form of the call rules ("zoom" → "zoom.exe", "myapp" → "myapp.exe").
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "calls/detector_state.h"
#include "config/config.h"

namespace call_detect {

enum class Flow { Capture, Render };

// The program's key: a Linux binary of a known program becomes that program's
// name ("telegram-desktop" → "telegram.exe"), any other passes through the
// normal form of the rules.
std::string exe_key(std::string_view binary);

// A web browser's key (its calls wait twice as long).
bool is_browser_exe(std::string_view exe);

// Programs that use sound but never hold calls.
bool is_non_call_app(std::string_view exe);

using Activity = std::map<std::string, calls::AppAudioActivity>;

// Every program but this process with a running stream on a microphone or an
// output, by key; audible when a running output stream peaks above 0.001.
Activity active_call_apps();

// The device of `flow` the program uses, when none of its running streams of
// that flow is on the server's default.
std::optional<std::string> app_endpoint_id(std::string_view exe, Flow flow);

// The first process of the program with a running stream on an output; else
// the program's topmost process above one that holds a microphone.
std::optional<std::uint32_t> playing_process(std::string_view exe);

// The programs that hold a microphone, for the page that adds call programs:
// [{exe, title, known}] sorted by title; `known` = among the call programs of `settings`.
nlohmann::json mic_processes(const config::Config& settings, const Activity& activity);

}  // namespace call_detect
