#pragma once

namespace telemetry {

// The start-up usage ping; decides by itself (telemetry.enabled) whether to send.
void ping();

}  // namespace telemetry
