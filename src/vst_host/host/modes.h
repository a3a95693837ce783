#pragma once
// What the host does with a started plug-in: render a file, filter a stream,
// list a library's classes.
#include <filesystem>
#include <string>

#include "lib/result.h"
#include "vst_host/host/plugin_instance.h"

namespace vst_host {

// Raw stereo float frames from `input` to `output`, latency compensated.
lib::Status render_mode(PluginInstance& plugin, const std::filesystem::path& input,
                        const std::filesystem::path& output);
// The same from standard input to the protocol output until the input ends.
lib::Status stream_mode(PluginInstance& plugin);
// Prints "vl-classes: {…}" for the library.
lib::Status scan_mode(const std::string& path);

// Interleaves frames [from, to) of the two channels into `out` (room for
// 2 × (to − from) samples), non-finite samples as 0.0; returns the bytes written.
std::size_t interleave(const float* left, const float* right, std::size_t from, std::size_t to, float* out);

}  // namespace vst_host
