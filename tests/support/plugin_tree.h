#pragma once
// Plug-in folders for the host's tests: the system folders moved into the
// test's home, the program itself as the host, copies of the test plug-in and
// of installed plug-ins, and raw stereo audio in the host's format.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_env.h"

namespace testsupport {

// Points the host's folders into `env` (an empty system root, no VST_PATH)
// and makes the program the host the launcher starts; undone when dropped.
class PluginTree {
public:
    explicit PluginTree(TempEnv& env);
    ~PluginTree();
    PluginTree(const PluginTree&) = delete;
    PluginTree& operator=(const PluginTree&) = delete;

    std::filesystem::path vst2_dir() const;  // ~/.vst
    std::filesystem::path vst3_dir() const;  // ~/.vst3
    // A copy of the test plug-in named `name` in `folder`.
    std::filesystem::path add_test_plugin(const std::filesystem::path& folder, const std::string& name) const;
    // A copy of an installed file or bundle in `folder`.
    std::filesystem::path add_copy(const std::filesystem::path& folder, const std::filesystem::path& installed) const;

private:
    TempEnv& env_;
};

inline constexpr const char* kTestPluginCid = "56535432564C74700000000000000000";

// Interleaved stereo float frames.
using Frames = std::vector<std::pair<float, float>>;
void write_frames(const std::filesystem::path& file, const Frames& frames);
Frames read_frames(const std::filesystem::path& file);
std::string frames_bytes(const Frames& frames);
Frames frames_of(const std::string& bytes);
Frames sine(float amplitude, std::size_t count);
double rms_db(const Frames& frames);

}  // namespace testsupport
