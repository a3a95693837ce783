#pragma once
// The host's side of its line protocol. The protocol (and the stream mode's
// audio) owns the original standard output; the plug-in's own prints are sent
// to standard error, so they never mix into lines or samples, and nothing a
// plug-in prints can pass for one of the host's lines.
#include <cstddef>
#include <string_view>

namespace vst_host {

// Moves standard output aside for the protocol; call once, before any plug-in loads.
void take_protocol_output();
// Writes all bytes to the protocol output; false once its reader is gone.
bool write_protocol(const char* data, std::size_t size);

void print_line(std::string_view line);
// Writes "vl-error: <message>" and returns the exit code of a failed run (2):
// on the protocol output, or on standard error where that carries audio.
int report_error(std::string_view message, bool protocol_carries_audio);

}  // namespace vst_host
