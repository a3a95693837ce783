#include <algorithm>
#include <vector>

#include "vst_host/vst3/vst3_plugin.h"

namespace vst_host {
namespace {

using namespace vst3;

// Zeroed channel buffers of one block and the bus records pointing at them.
struct BlockBuses {
    std::vector<std::vector<float>> channels;
    std::vector<std::vector<float*>> pointers;
    std::vector<AudioBusBuffers> buses;

    BlockBuses(const std::vector<std::uint32_t>& counts, std::size_t frames) {
        for (const auto count : counts) {
            pointers.emplace_back();
            for (std::uint32_t c = 0; c < count; ++c) {
                channels.emplace_back(frames, 0.0f);
                pointers.back().push_back(channels.back().data());
            }
        }
        // Moving a vector keeps its storage, so the pointers taken above hold.
        for (std::size_t b = 0; b < counts.size(); ++b) {
            buses.push_back({static_cast<std::int32_t>(counts[b]), 0, pointers[b].data()});
        }
    }
};

}  // namespace

lib::Status vst3_process_block(Vst3Plugin& plugin, std::span<const float> in_left, std::span<const float> in_right,
                               std::span<float> out_left, std::span<float> out_right, std::uint32_t frames,
                               const ParamEdits& edits, bool offline) {
    const std::size_t n = std::min(frames, kMaxBlock);
    BlockBuses inputs(plugin.input_channels, n);
    BlockBuses outputs(plugin.output_channels, n);
    if (!inputs.buses.empty() && n > 0) {
        auto** first = inputs.buses[0].channelBuffers32;
        if (inputs.buses[0].numChannels == 1) {
            for (std::size_t i = 0; i < n; ++i) first[0][i] = (in_left[i] + in_right[i]) * 0.5f;
        } else {
            std::copy_n(in_left.begin(), n, first[0]);
            for (std::int32_t c = 1; c < inputs.buses[0].numChannels; ++c) std::copy_n(in_right.begin(), n, first[c]);
        }
    }
    Ref<ParamChanges> changes(new ParamChanges);
    for (const auto& [id, value] : edits) {
        // One queue per given pair, in order, even for a repeated id.
        auto* queue = new ParamValueQueue(id);
        std::int32_t index = 0;
        queue->addPoint(0, value, &index);
        changes->adopt(queue);
    }
    ProcessContext context{};
    context.state = 0x2402;
    context.sampleRate = kSampleRate;
    context.projectTimeSamples = plugin.position;
    context.continousTimeSamples = plugin.position;
    context.projectTimeMusic = static_cast<double>(plugin.position) / kSampleRate * 2.0;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    ProcessData data{offline ? kOffline : kRealtime,
                     kSample32,
                     static_cast<std::int32_t>(n),
                     static_cast<std::int32_t>(inputs.buses.size()),
                     static_cast<std::int32_t>(outputs.buses.size()),
                     inputs.buses.data(),
                     outputs.buses.data(),
                     changes.get(),
                     plugin.output_changes.get(),
                     plugin.events.get(),
                     nullptr,
                     &context};
    const tresult result = plugin.processor->process(data);
    plugin.output_changes->clear();
    plugin.position += static_cast<std::int64_t>(n);
    if (result != kResultOk) return lib::fail("Плагин вернул ошибку обработки звука.");
    if (!outputs.buses.empty()) {
        auto** first = outputs.buses[0].channelBuffers32;
        const bool mono = outputs.buses[0].numChannels == 1;
        std::copy_n(first[0], n, out_left.begin());
        std::copy_n(first[mono ? 0 : 1], n, out_right.begin());
    }
    return {};
}

}  // namespace vst_host
