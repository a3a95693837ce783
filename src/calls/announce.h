#pragma once
// A found call meets the user's rule: ask through the pill, record by itself,
// or leave it, honouring the snooze and an earlier "Не писать".
#include <cstdint>
#include <functional>
#include <string>

#include "calls/calls.h"
#include "config/config.h"
#include "lib/app.h"
#include "lib/result.h"

namespace calls {

struct FoundCall {
    std::string exe;  // the rules' name form
    std::string name;
    bool started_at_launch = false;
    bool pending_quiet = false;
};

// Starts a call recording of (display name, exe), with the call window's video
// when asked (that start falls back to sound by itself).
using CallStarter = std::function<lib::Status(const std::string& name, const std::string& exe, bool with_video)>;

// Runs on the detector thread. An automatic start that fails asks instead,
// with the failure in the prompt.
void announce_call(Calls& calls, lib::App& app, const config::Config& settings, const FoundCall& call,
                   std::int64_t unix_now, const CallStarter& start);

}  // namespace calls
