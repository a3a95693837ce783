#pragma once

namespace lib {

// "старт Velmora v<version> (x86_64)".
const char* start_line();

// The first steps of the application's setup: crash and panic logging in
// place before anything else starts, the start line, the prompt migration.
void setup_logging_and_settings();

}  // namespace lib
