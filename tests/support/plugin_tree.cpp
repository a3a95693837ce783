/*
 * Points the plug-in host's lookups into a test's own folders, and makes, stores and measures
 * stereo audio. The overrides set by the constructor hold for the whole process until the
 * destructor clears them, so only one PluginTree should live at a time. frames_bytes and frames_of
 * alone know the byte layout; the file functions go through them.
 */
#include "support/plugin_tree.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>

#include "platform/process.h"
#include "test_paths.h"
#include "vst_host/folders.h"

namespace fs = std::filesystem;

namespace testsupport {

PluginTree::PluginTree(TempEnv& env) : env_(env) {
    // Otherwise plug-ins from the environment of whoever runs the tests could turn up in the
    // results.
    env_.set_env("VST_PATH", std::nullopt);
    fs::create_directories(env_.root() / "system");
    vst_host::set_system_root_for_tests(env_.root() / "system");
    platform::set_executable_path_for_tests(fs::path(VELMORA_EXE));
    fs::create_directories(vst2_dir());
    fs::create_directories(vst3_dir());
}

PluginTree::~PluginTree() {
    vst_host::set_system_root_for_tests(std::nullopt);
    platform::set_executable_path_for_tests(std::nullopt);
}

fs::path PluginTree::vst2_dir() const { return env_.root() / "home" / ".vst"; }
fs::path PluginTree::vst3_dir() const { return env_.root() / "home" / ".vst3"; }

fs::path PluginTree::add_test_plugin(const fs::path& folder, const std::string& name) const {
    fs::create_directories(folder);
    fs::copy_file(VELMORA_TEST_VST2, folder / name, fs::copy_options::overwrite_existing);
    return folder / name;
}

fs::path PluginTree::add_copy(const fs::path& folder, const fs::path& installed) const {
    fs::create_directories(folder);
    // Recursive because a bundle is a folder. Without an overwrite option a second copy of the
    // same file throws. `installed` must not end in a slash, or filename() is empty.
    fs::copy(installed, folder / installed.filename(), fs::copy_options::recursive);
    return folder / installed.filename();
}

std::string frames_bytes(const Frames& frames) {
    // Eight bytes a frame, left then right: frame 3 has its left sample at byte 24 and its right
    // at 28.
    std::string bytes(frames.size() * 8, '\0');
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::memcpy(&bytes[i * 8], &frames[i].first, 4);
        std::memcpy(&bytes[i * 8 + 4], &frames[i].second, 4);
    }
    return bytes;
}

Frames frames_of(const std::string& bytes) {
    // Bytes beyond the last whole frame are ignored: 20 bytes give 2 frames.
    Frames frames(bytes.size() / 8);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::memcpy(&frames[i].first, &bytes[i * 8], 4);
        std::memcpy(&frames[i].second, &bytes[i * 8 + 4], 4);
    }
    return frames;
}

void write_frames(const fs::path& file, const Frames& frames) {
    std::ofstream(file, std::ios::binary) << frames_bytes(frames);
}

Frames read_frames(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return frames_of(bytes.str());
}

Frames sine(float amplitude, std::size_t count) {
    Frames frames(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The phase is worked out from i each time, in double, so no rounding error builds up over
        // long signals.
        const float v = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / 48000.0));
        frames[i] = {v, v};
    }
    return frames;
}

double rms_db(const Frames& frames) {
    double sum = 0;
    for (const auto& [l, r] : frames) sum += double(l) * l + double(r) * r;
    // Ten times the logarithm of the mean square equals twenty times that of the RMS. The small
    // addend makes silence -300 dB instead of minus infinity. `frames` must not be empty, or the
    // division gives NaN.
    return 10 * std::log10(sum / (2.0 * frames.size()) + 1e-30);
}

}  // namespace testsupport
