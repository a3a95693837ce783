#pragma once
// The capture panel's microphone: the list to choose from and the level meter
// that runs while the panel is open and the microphone switch is on.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "lib/result.h"

namespace capture {

struct MicDevice {
    std::string id;
    std::string name;
    bool is_default = false;
};

// The sound server's microphones (its outputs' monitors left out), the default
// one first. A source without a description is "Микрофон".
lib::Result<std::vector<MicDevice>> list_microphones();
// Default first, the others in the server's order.
std::vector<MicDevice> default_first(std::vector<MicDevice> devices);

// {"devices": [{id, name, default}], "picked": the chosen id or ""}.
lib::Result<nlohmann::json> mic_devices_json();
// Stores the chosen microphone ("" = the default) and restarts the panel's meter.
// Errors: "такого микрофона нет", the list's or the settings' text.
lib::Status choose_microphone(lib::App& app, const std::string& id);

// A held peak that loses a quarter per 512-sample block.
class HeldPeak {
public:
    // Folds one block in and returns the held level.
    float add_block(std::span<const float> block);
    // The level as the panel gets it: two decimals in 32-bit floats, null when not finite.
    nlohmann::json shown() const;

private:
    float level_ = 0.0f;
};

// Stops the running meter, then (with the microphone switch on) starts a new
// one in the background.
void start_mic_meter(lib::App& app);
// Returns once the running meter's capture has ended. A meter still opening
// in the background stops itself when it is open.
void stop_mic_meter();
// Waits for the meters still opening: a test's next environment must not
// change under them.
void wait_mic_meter_starters_for_tests();

}  // namespace capture
