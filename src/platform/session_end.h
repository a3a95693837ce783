#pragma once
// The end of the user's session as signals bring it: logout and shutdown send
// SIGTERM (then SIGKILL after a grace period), a closed terminal SIGHUP, Ctrl+C
// SIGINT.
#include <functional>
#include <string>

namespace platform {

// From now on the first of those signals runs `road` (with the signal's
// number) on a thread of its own; the handler itself only wakes that thread.
// A second signal ends the process at once with 128 + its number. Call once.
void on_session_end(std::function<void(int signal)> road);

// "SIGTERM", "SIGHUP", "SIGINT", else "сигнал N".
std::string signal_name(int signal);

}  // namespace platform
