#pragma once
// A VST2 effect in this process: the library's entry point called with this
// host's callback, the effect opened, checked, started and driven block by block.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/result.h"
#include "vst_host/host/plugin_instance.h"
#include "vst_host/vst2/abi.h"

namespace vst_host {

// What the callback answers and what the plug-in signals through it; one per
// process, as the host serves one plug-in.
struct HostCallbackState {
    std::atomic<std::int32_t> requested_shell_id{0};
    std::atomic<bool> changed{false};
    std::atomic<bool> offline{false};
    std::mutex size_lock;
    std::optional<std::pair<int, int>> size_request;
};
HostCallbackState& callback_state();

std::intptr_t vst2_host_callback(vst2::AEffect* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                 void* ptr, float opt);

// Loads the library and calls its entry with `shell_id` as the id a shell is asked for.
lib::Result<vst2::AEffect*> open_vst2_module(const std::string& path, std::int32_t shell_id);

// The unique id a pseudo class id ("56535432" + 8 hex digits + 16 zeros) names.
std::optional<std::int32_t> vst2_unique_id(const std::string& class_id);
std::string vst2_class_id(std::int32_t unique_id);

class Vst2Plugin : public PluginInstance {
public:
    explicit Vst2Plugin(vst2::AEffect* effect);
    // Closes an effect that a failed run left open, so it frees what it holds.
    ~Vst2Plugin() override { stop(); }
    std::intptr_t dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0, void* ptr = nullptr,
                           float opt = 0.0f) const;
    vst2::AEffect* effect() const { return effect_; }

    // Sample rate, block size, precision, resume, start; with the process level asked.
    void start(bool offline);
    std::uint32_t latency() override;
    lib::Status process(std::span<const float> in_left, std::span<const float> in_right, std::span<float> out_left,
                        std::span<float> out_right, std::uint32_t frames, bool offline) override;
    void stop() override;

private:
    vst2::AEffect* effect_;
    // One buffer per declared channel: a plug-in reads every pointer it declared.
    std::vector<std::vector<float>> inputs_;
    std::vector<std::vector<float>> outputs_;
    std::vector<float*> input_ptrs_;
    std::vector<float*> output_ptrs_;
    bool started_ = false;
    bool closed_ = false;
};

lib::Result<std::unique_ptr<Vst2Plugin>> load_vst2(const std::string& path, const std::string& class_id);

}  // namespace vst_host
