/*
 * Builds an effect from a factory and a class id, prepares it for audio and shuts it down.
 * create_vst3_plugin initializes the component, finds the controller in the same object or creates
 * a separate one, and connects the two. setup_vst3 must follow before processing, since it settles
 * the channel layout and switches the plug-in on. stop() undoes these steps, guided by the active
 * and separate_controller flags and the stored connection points.
 */
#include "vst_host/vst3/vst3_plugin.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "vst_host/plugin_text.h"

namespace vst_host {
namespace {

using namespace vst3;

// Caps the buses handled in each direction: a plug-in reporting 40 inputs is set up with 16.
constexpr std::int32_t kMaxBuses = 16;

// Two hex digits make one byte, in text order: characters 6 and 7 being "1F" set out[3] to 31. The
// form is checked first because std::stoi throws on text that is not a number.
bool parse_class_id(const std::string& text, TUID out) {
    if (!is_class_id(text)) return false;
    for (int i = 0; i < 16; ++i) out[i] = static_cast<char>(std::stoi(text.substr(i * 2, 2), nullptr, 16));
    return true;
}

// Returns an empty Ref unless the call succeeds and also delivers an object. T must be the
// interface that iid names, since the cast from void* checks nothing.
template <class T>
Ref<T> create(IPluginFactory* factory, const char* cid, const Iid& iid) {
    void* obj = nullptr;
    if (factory->createInstance(cid, iid.bytes, &obj) != kResultOk || !obj) return {};
    return Ref<T>(static_cast<T*>(obj));
}

// Hands a copy of the component's state to a separate controller.
void share_component_state(Vst3Plugin& plugin) {
    // getState leaves this stream positioned after the bytes it wrote. The controller therefore
    // gets a second stream over the same bytes, which starts at 0.
    Ref<MemoryStream> state(new MemoryStream);
    if (plugin.component->getState(state.get()) != kResultOk) return;
    Ref<MemoryStream> copy(new MemoryStream(state->bytes()));
    plugin.controller->setComponentState(copy.get());
}

// An arrangement is a bit mask with one bit per speaker, so the number of set bits is the channel
// count: 0b11 gives 2. An empty arrangement counts as 1.
std::vector<std::uint32_t> channel_counts(IAudioProcessor* processor, std::int32_t dir, std::int32_t buses) {
    std::vector<std::uint32_t> counts;
    for (std::int32_t i = 0; i < buses; ++i) {
        SpeakerArrangement arrangement = 0;
        processor->getBusArrangement(dir, i, arrangement);
        counts.push_back(std::max(1, std::popcount(arrangement)));
    }
    return counts;
}

}  // namespace

lib::Result<std::unique_ptr<Vst3Plugin>> create_vst3_plugin(IPluginFactory* factory, HostApp* host,
                                                            const std::string& class_id) {
    TUID cid;
    if (!parse_class_id(class_id, cid)) return lib::fail("Неверный номер класса плагина.");
    auto plugin = std::make_unique<Vst3Plugin>();
    plugin->component = create<IComponent>(factory, cid, kComponentIid);
    if (!plugin->component) {
        return lib::fail("Плагин не создал свой класс — возможно, нет лицензии или он требует другую программу.");
    }
    // The component must be initialized before it is asked for its other interfaces or its
    // controller.
    if (plugin->component->initialize(host) != kResultOk) return lib::fail("Плагин не запустился (initialize).");
    plugin->processor = query<IAudioProcessor>(plugin->component.get(), kAudioProcessorIid);
    if (!plugin->processor) return lib::fail("Это не звуковой эффект: у плагина нет обработки звука.");

    // A plug-in built as one object answers for the controller here; otherwise the component names
    // a class to create.
    plugin->controller = query<IEditController>(plugin->component.get(), kEditControllerIid);
    plugin->separate_controller = !plugin->controller;
    TUID controller_cid = {};
    if (plugin->separate_controller && plugin->component->getControllerClassId(controller_cid) == kResultOk &&
        std::any_of(std::begin(controller_cid), std::end(controller_cid), [](char b) { return b != 0; })) {
        plugin->controller = create<IEditController>(factory, controller_cid, kEditControllerIid);
        // A controller that fails to start is dropped and the effect goes on without one.
        // separate_controller stays true then, so later code tests the controller as well.
        if (plugin->controller && plugin->controller->initialize(host) != kResultOk) plugin->controller.reset();
    }
    plugin->handler = Ref<ComponentHandler>(new ComponentHandler);
    if (plugin->controller) plugin->controller->setComponentHandler(plugin->handler.get());
    if (plugin->controller && plugin->separate_controller) {
        auto component_point = query<IConnectionPoint>(plugin->component.get(), kConnectionPointIid);
        auto controller_point = query<IConnectionPoint>(plugin->controller.get(), kConnectionPointIid);
        // Both halves must offer a connection point. The pair is stored only once connected, which
        // tells stop() that there is something to disconnect.
        if (component_point && controller_point) {
            component_point->connect(controller_point.get());
            controller_point->connect(component_point.get());
            plugin->component_point = std::move(component_point);
            plugin->controller_point = std::move(controller_point);
        }
    }
    plugin->events = Ref<EventList>(new EventList);
    plugin->output_changes = Ref<ParamChanges>(new ParamChanges);
    // A combined object already knows its own state, so only a separate controller is given it.
    if (plugin->controller && plugin->separate_controller) share_component_state(*plugin);
    return plugin;
}

// The order matters: arrangements, buses and processing setup are settled while the plug-in is
// inactive, then setActive comes before setProcessing.
lib::Status setup_vst3(Vst3Plugin& plugin, bool offline) {
    IComponent* component = plugin.component.get();
    IAudioProcessor* processor = plugin.processor.get();
    const std::int32_t ins = std::min(component->getBusCount(kAudio, kInput), kMaxBuses);
    const std::int32_t outs = std::min(component->getBusCount(kAudio, kOutput), kMaxBuses);
    if (ins < 1 || outs < 1) return lib::fail("Это не эффект: у плагина нет входа или выхода звука.");
    std::vector<SpeakerArrangement> in_arr(ins, kStereo);
    std::vector<SpeakerArrangement> out_arr(outs, kStereo);
    // Stereo is proposed for every bus first. If that is refused, each bus is asked for its own
    // arrangement and those are proposed back; the second answer is not checked.
    if (processor->setBusArrangements(in_arr.data(), ins, out_arr.data(), outs) != kResultOk) {
        for (std::int32_t i = 0; i < ins; ++i) processor->getBusArrangement(kInput, i, in_arr[i]);
        for (std::int32_t i = 0; i < outs; ++i) processor->getBusArrangement(kOutput, i, out_arr[i]);
        processor->setBusArrangements(in_arr.data(), ins, out_arr.data(), outs);
    }
    // Read back after the negotiation, so the counts follow what the plug-in reports rather than
    // what was proposed.
    plugin.input_channels = channel_counts(processor, kInput, ins);
    plugin.output_channels = channel_counts(processor, kOutput, outs);
    // Only the first bus in each direction is switched on; with ins = 2, bus 1 is explicitly
    // switched off.
    for (std::int32_t i = 0; i < ins; ++i) component->activateBus(kAudio, kInput, i, i == 0);
    for (std::int32_t i = 0; i < outs; ++i) component->activateBus(kAudio, kOutput, i, i == 0);
    if (processor->canProcessSampleSize(kSample32) != kResultOk) {
        return lib::fail("Плагин не умеет обрабатывать звук в 32 битах.");
    }
    // kMaxBlock is the largest block the plug-in is told to expect, so no later block may be
    // longer.
    ProcessSetup setup{offline ? kOffline : kRealtime, kSample32, static_cast<std::int32_t>(kMaxBlock), kSampleRate};
    if (processor->setupProcessing(setup) != kResultOk) return lib::fail("Плагин не принял 48 кГц стерео.");
    if (component->setActive(true) != kResultOk) return lib::fail("Плагин не включился (setActive).");
    // Set only after setActive has succeeded, so stop() does not deactivate a plug-in that was
    // never active.
    plugin.active = true;
    processor->setProcessing(true);
    return {};
}

// The plug-in's own figure is capped at kMaxLatency, so callers can rely on that bound.
std::uint32_t Vst3Plugin::latency() { return std::min(processor->getLatencySamples(), kMaxLatency); }

lib::Status Vst3Plugin::process(std::span<const float> in_left, std::span<const float> in_right,
                                std::span<float> out_left, std::span<float> out_right, std::uint32_t frames,
                                bool offline) {
    return vst3_process_block(*this, in_left, in_right, out_left, out_right, frames, {}, offline);
}

// Needs a component. Processing ends before deactivation, the reverse of setup_vst3.
void Vst3Plugin::stop() {
    if (active) {
        processor->setProcessing(false);
        component->setActive(false);
        active = false;
    }
    if (component_point && controller_point) {
        // Moving the points out empties the members before the plug-in is called; the locals
        // release them when the block ends.
        auto component_side = std::move(component_point);
        auto controller_side = std::move(controller_point);
        component_side->disconnect(controller_side.get());
        controller_side->disconnect(component_side.get());
    }
    if (controller) {
        // Detaches the handler first, so the controller no longer holds it when it is terminated.
        controller->setComponentHandler(nullptr);
        // In a combined plug-in the controller is the component itself, and terminating both would
        // end the same object twice.
        if (separate_controller) controller->terminate();
    }
    component->terminate();
}

}  // namespace vst_host
