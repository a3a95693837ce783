#pragma once
// A VST 3 effect in this process: the module and its factory, the component
// with its processor and controller wired to this host's objects, set up for
// 48 kHz stereo blocks and driven block by block.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/result.h"
#include "vst_host/host/plugin_instance.h"
#include "vst_host/vst3/host_objects.h"

namespace vst_host {

// A bundle folder's library (Contents/x86_64-linux/<name>.so); any other path unchanged.
std::filesystem::path vst3_library_path(const std::filesystem::path& plugin);

struct Vst3Module {
    vst3::Ref<vst3::IPluginFactory> factory;
    vst3::Ref<vst3::HostApp> host;
    void* library = nullptr;
};

lib::Result<Vst3Module> load_vst3_module(const std::string& path);
// ModuleExit, then the factory and the host object; the library stays loaded.
void release_vst3_module(Vst3Module& module);

class Vst3Plugin : public PluginInstance {
public:
    std::uint32_t latency() override;
    lib::Status process(std::span<const float> in_left, std::span<const float> in_right, std::span<float> out_left,
                        std::span<float> out_right, std::uint32_t frames, bool offline) override;
    void stop() override;

    std::vector<std::uint32_t> input_channels;
    std::vector<std::uint32_t> output_channels;
    vst3::Ref<vst3::IComponent> component;
    vst3::Ref<vst3::IAudioProcessor> processor;
    vst3::Ref<vst3::ComponentHandler> handler;
    vst3::Ref<vst3::EventList> events;
    vst3::Ref<vst3::ParamChanges> output_changes;
    vst3::Ref<vst3::IEditController> controller;
    vst3::Ref<vst3::IConnectionPoint> component_point;
    vst3::Ref<vst3::IConnectionPoint> controller_point;
    std::int64_t position = 0;
    bool separate_controller = false;
    bool active = false;
};

lib::Result<std::unique_ptr<Vst3Plugin>> create_vst3_plugin(vst3::IPluginFactory* factory, vst3::HostApp* host,
                                                            const std::string& class_id);
lib::Status setup_vst3(Vst3Plugin& plugin, bool offline);

using ParamEdits = std::vector<std::pair<vst3::ParamID, vst3::ParamValue>>;
lib::Status vst3_process_block(Vst3Plugin& plugin, std::span<const float> in_left, std::span<const float> in_right,
                               std::span<float> out_left, std::span<float> out_right, std::uint32_t frames,
                               const ParamEdits& edits, bool offline);

}  // namespace vst_host
