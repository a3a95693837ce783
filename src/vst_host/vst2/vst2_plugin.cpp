/*
 * Loads a VST2 library, checks the effect it creates and runs audio through it. load_vst2 turns a
 * class id into a unique id, has open_vst2_module call the library's entry, and wraps an accepted
 * effect in a Vst2Plugin, which is then used in the order start, process, stop. The plug-in talks
 * back through vst2_host_callback, which carries no host pointer, so both sides meet in the single
 * object behind callback_state.
 */
#include "vst_host/vst2/vst2_plugin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/dylib.h"

namespace vst_host {
namespace {

constexpr std::size_t kOwnBuffers = 64;
constexpr char kClassPrefix[] = "56535432";
constexpr char kNotFound[] = "Плагин не найден — выберите его заново.";

// A frozen transport: tempo 120 in 4/4 with the position at 0, the same on every call. It is
// static because the callback gives out its address.
const vst2::TimeInfo kTimeInfo = {0.0, kSampleRate, 0.0, 0.0, 120.0, 0.0, 0.0, 0.0, 4, 4, 0, 0, 0, 0x2402};

// Takes upper case only; vst2_unique_id raises the letters first.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

HostCallbackState& callback_state() {
    // Built on first use, and only once even if threads race to it.
    static HostCallbackState state;
    return state;
}

std::intptr_t vst2_host_callback(vst2::AEffect*, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                 void* ptr, float) {
    auto& state = callback_state();
    switch (opcode) {
        case vst2::audioMasterAutomate:
            // The release store lets a reader that loads the flag with acquire also see what this
            // thread wrote before it.
            state.changed.store(true, std::memory_order_release);
            return 0;
        case vst2::audioMasterVersion:
            return 2400;
        case vst2::audioMasterCurrentId:
            // A shell asks this while its entry runs, to know which of its plug-ins to create.
            return state.requested_shell_id.load();
        case vst2::audioMasterGetTime:
            return reinterpret_cast<std::intptr_t>(&kTimeInfo);
        case vst2::audioMasterIOChanged:
            return 1;
        case vst2::audioMasterSizeWindow:
            if (index >= 1 && value >= 1) {
                // Width and height must change together, hence a lock and not two atomics. A newer
                // request replaces one not yet taken; sizes below 1 are dropped, though the answer
                // stays 1.
                std::lock_guard hold(state.size_lock);
                state.size_request = std::pair<int, int>(index, static_cast<int>(value));
            }
            return 1;
        case vst2::audioMasterGetSampleRate:
            return 48000;
        case vst2::audioMasterGetBlockSize:
            return kMaxBlock;
        case vst2::audioMasterGetCurrentProcessLevel:
            // Process level 4 means offline, 2 means the realtime audio thread.
            return state.offline.load() ? 4 : 2;
        case vst2::audioMasterGetAutomationState:
            return 1;
        case vst2::audioMasterGetVendorString:
        case vst2::audioMasterGetProductString:
            // Eight bytes: seven letters and the terminating zero.
            if (ptr) std::memcpy(ptr, "Velmora", 8);
            return 1;
        case vst2::audioMasterGetVendorVersion:
            return 1;
        case vst2::audioMasterCanDo: {
            if (!ptr) return 0;
            const auto* asked = static_cast<const char*>(ptr);
            // Any other ability, known or not, is answered with 0.
            return std::strcmp(asked, "sendVstTimeInfo") == 0 || std::strcmp(asked, "sizeWindow") == 0 ? 1 : 0;
        }
        case vst2::audioMasterGetLanguage:
            return 1;
        case vst2::audioMasterUpdateDisplay:
            state.changed.store(true, std::memory_order_release);
            return 1;
        case vst2::audioMasterBeginEdit:
            return 1;
        case vst2::audioMasterEndEdit:
            state.changed.store(true, std::memory_order_release);
            return 1;
        default:
            return 0;
    }
}

lib::Result<vst2::AEffect*> open_vst2_module(const std::string& path, std::int32_t shell_id) {
    auto library = platform::load_library(path);
    if (!library) return lib::fail("Плагин не загрузился: " + library.error());
    auto entry = platform::find_symbol(*library, "VSTPluginMain");
    // Older libraries export their entry as main, so it is tried second.
    if (!entry) entry = platform::find_symbol(*library, "main");
    if (!entry) return lib::fail("Это не плагин VST2: нет VSTPluginMain.");
    // Must be stored before the entry is called, because a shell may query it from inside that
    // call.
    callback_state().requested_shell_id = shell_id;
    auto* effect = reinterpret_cast<vst2::EntryFn>(*entry)(vst2_host_callback);
    if (!effect) return lib::fail("Плагин не создался.");
    // The magic is compared first: without it the other fields can't be taken for an AEffect.
    if (effect->magic != vst2::kMagic || !effect->dispatcher) return lib::fail("Это не плагин VST2.");
    return effect;
}

std::optional<std::int32_t> vst2_unique_id(const std::string& class_id) {
    std::string id = class_id;
    for (char& c : id) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (id.size() != 32 || id.compare(0, 8, kClassPrefix) != 0) return std::nullopt;
    if (id.find_first_not_of('0', 16) != std::string::npos) return std::nullopt;
    // std::stoul would accept a sign, leading spaces or 0x and throw on other text, so all eight
    // characters are checked beforehand.
    if (!std::all_of(id.begin() + 8, id.begin() + 16, is_hex)) return std::nullopt;
    // Digits 41424344 give 1094861636. FFFFFFFF gives -1, since ids use all 32 bits.
    return static_cast<std::int32_t>(std::stoul(id.substr(8, 8), nullptr, 16));
}

std::string vst2_class_id(std::int32_t unique_id) {
    char digits[9];
    // The unsigned cast prints -1 as FFFFFFFF, always eight digits plus the zero in digits[9].
    // vst2_unique_id reads the result back to the same number.
    std::snprintf(digits, sizeof digits, "%08X", static_cast<std::uint32_t>(unique_id));
    return std::string(kClassPrefix) + digits + "0000000000000000";
}

lib::Result<std::unique_ptr<Vst2Plugin>> load_vst2(const std::string& path, const std::string& class_id) {
    const auto wanted = vst2_unique_id(class_id);
    if (!wanted) return lib::fail(kNotFound);
    auto effect = open_vst2_module(path, *wanted);
    if (!effect) return lib::fail(effect.error());
    auto* e = *effect;
    // Until a Vst2Plugin owns the effect nothing else closes it, so each refusal after this point
    // sends effClose itself.
    const auto refuse = [e](const char* message) -> lib::Result<std::unique_ptr<Vst2Plugin>> {
        e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);
        return lib::fail(message);
    };
    e->dispatcher(e, vst2::effOpen, 0, 0, nullptr, 0.0f);
    // Still being a shell means that it did not create the plug-in asked for through the callback.
    if (e->dispatcher(e, vst2::effGetPlugCategory, 0, 0, nullptr, 0.0f) == vst2::kCategoryShell) {
        return refuse("Набор плагинов не отдал выбранный плагин — выберите его заново.");
    }
    if (e->uniqueID != *wanted) return refuse("Плагин не создал выбранный класс — выберите его заново.");
    if (!e->processReplacing) return refuse("Плагин слишком старый: не умеет обрабатывать звук без накопления.");
    // process uses the first input and output buffer without a check, so both must exist.
    if (e->numInputs <= 0 || e->numOutputs <= 0) {
        return refuse("Это не эффект: у плагина нет входа или выхода звука.");
    }
    // From here the Vst2Plugin closes the effect, at the latest in its destructor.
    return std::make_unique<Vst2Plugin>(e);
}

Vst2Plugin::Vst2Plugin(vst2::AEffect* effect) : effect_(effect) {
    const auto declared_in = static_cast<std::size_t>(std::max(effect->numInputs, 0));
    const auto declared_out = static_cast<std::size_t>(std::max(effect->numOutputs, 0));
    // Channels past our own buffers share one extra buffer per direction:
    // silence to read, scratch to write.
    inputs_.assign(std::min(declared_in, kOwnBuffers + 1), std::vector<float>(kMaxBlock, 0.0f));
    outputs_.assign(std::min(declared_out, kOwnBuffers + 1), std::vector<float>(kMaxBlock, 0.0f));
    // With 70 declared inputs there are 65 buffers: pointers 0 to 63 get their own and 64 to 69
    // all point to the last. The buffers must not be resized later, or these pointers would
    // dangle.
    for (std::size_t i = 0; i < declared_in; ++i) input_ptrs_.push_back(inputs_[std::min(i, kOwnBuffers)].data());
    for (std::size_t i = 0; i < declared_out; ++i) output_ptrs_.push_back(outputs_[std::min(i, kOwnBuffers)].data());
}

std::intptr_t Vst2Plugin::dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                                   float opt) const {
    return effect_->dispatcher ? effect_->dispatcher(effect_, opcode, index, value, ptr, opt) : 0;
}

void Vst2Plugin::start(bool offline) {
    // Set first, so that a plug-in asking for the process level during the calls below gets the
    // right answer.
    callback_state().offline = offline;
    dispatch(vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(kSampleRate));
    dispatch(vst2::effSetBlockSize, 0, kMaxBlock);
    // Value 0 selects 32-bit samples, matching the float buffers.
    dispatch(vst2::effSetProcessPrecision, 0, 0);
    // Resuming comes after rate, block size and precision, as plug-ins prepare their buffers for
    // those values at this point.
    dispatch(vst2::effMainsChanged, 0, 1);
    dispatch(vst2::effStartProcess);
    started_ = true;
}

std::uint32_t Vst2Plugin::latency() {
    // A negative delay counts as 0, and kMaxLatency caps a huge one.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(effect_->initialDelay, 0, kMaxLatency));
}

lib::Status Vst2Plugin::process(std::span<const float> in_left, std::span<const float> in_right,
                                std::span<float> out_left, std::span<float> out_right, std::uint32_t frames, bool) {
    // The channel buffers hold kMaxBlock samples, so no copy may go further. The four spans must
    // hold at least n.
    const std::size_t n = std::min(frames, kMaxBlock);
    if (inputs_.size() == 1) {
        // A mono effect gets the average of both sides: 0.8 and 0.4 give 0.6.
        for (std::size_t i = 0; i < n; ++i) inputs_[0][i] = (in_left[i] + in_right[i]) * 0.5f;
    } else {
        std::copy_n(in_left.begin(), n, inputs_[0].begin());
        std::copy_n(in_right.begin(), n, inputs_[1].begin());
        // Cleared for every block because the plug-in gets writable pointers and may have left
        // data here.
        for (std::size_t b = 2; b < inputs_.size(); ++b) std::fill_n(inputs_[b].begin(), n, 0.0f);
    }
    // A channel the plug-in doesn't write then comes out silent, not as the previous block.
    for (auto& buffer : outputs_) std::fill_n(buffer.begin(), n, 0.0f);
    effect_->processReplacing(effect_, input_ptrs_.data(), output_ptrs_.data(), static_cast<std::int32_t>(n));
    std::copy_n(outputs_[0].begin(), n, out_left.begin());
    // A mono output is copied to both sides.
    std::copy_n(outputs_[outputs_.size() >= 2 ? 1 : 0].begin(), n, out_right.begin());
    return {};
}

void Vst2Plugin::stop() {
    // The plug-in may free its record on effClose, so a second call, such as the destructor's
    // after an explicit stop, must not reach it.
    if (closed_) return;
    if (started_) {
        // Undoes start in reverse order; an effect that was never started is only closed.
        dispatch(vst2::effStopProcess);
        dispatch(vst2::effMainsChanged, 0, 0);
    }
    dispatch(vst2::effClose);
    closed_ = true;
}

}  // namespace vst_host
