#pragma once
// The process-wide states as a fresh start has them, for tests of code that
// looks them up.
namespace testsupport {

// Registers the states on first use and puts every one back to its start value.
void reset_app_states();

}  // namespace testsupport
