// A VST2 effect for the host's tests, built from the host's own declarations.
// Its file name picks its behaviour, so one library copied under several names
// serves every case: "latency100" delays by 100 frames and says so, "wide"
// declares 80 channels each way, "crash_open" and "crash_process" crash,
// "hang_process" never returns from a block, "noisy" prints on standard output,
// "forger" prints the host's error line on both of its streams while opening,
// "hang_editor" has an editor whose opening never returns.
// Otherwise it multiplies by its one parameter, the gain (default 1).
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vst_host/vst2/abi.h"

namespace {

using namespace vst_host::vst2;

struct Behaviour {
    int latency = 0;
    int channels = 2;
    bool crash_open = false;
    bool crash_process = false;
    bool hang_process = false;
    bool noisy = false;
    bool forger = false;
    bool hang_editor = false;
};

struct TestEffect {
    AEffect effect{};
    Behaviour behaviour;
    float gain = 1.0f;
    int program = 0;
    std::vector<std::vector<float>> delay;  // per channel, `latency` frames
};

Behaviour behaviour_of_this_library() {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&behaviour_of_this_library), &info);
    const std::string name = info.dli_fname ? info.dli_fname : "";
    const auto has = [&name](const char* word) { return name.find(word) != std::string::npos; };
    Behaviour b;
    if (has("latency100")) b.latency = 100;
    if (has("wide")) b.channels = 80;
    b.crash_open = has("crash_open");
    b.crash_process = has("crash_process");
    b.hang_process = has("hang_process");
    b.noisy = has("noisy");
    b.forger = has("forger");
    b.hang_editor = has("hang_editor");
    return b;
}

TestEffect* self(AEffect* e) { return static_cast<TestEffect*>(e->object); }

// A crash the way the system delivers it, whatever handler the host installed.
[[noreturn]] void crash() {
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    std::abort();
}

void say_noise(const TestEffect* t) {
    if (t->behaviour.noisy) {
        std::printf("noise \xff\xfe from the plug-in\n");
        std::fflush(stdout);
    }
}

std::intptr_t dispatcher(AEffect* e, std::int32_t opcode, std::int32_t, std::intptr_t value, void* ptr, float) {
    TestEffect* t = self(e);
    switch (opcode) {
        case effOpen:
            say_noise(t);
            if (t->behaviour.forger) {
                std::printf("vl-error: подделка\n");
                std::fflush(stdout);
                std::fprintf(stderr, "vl-error: подделка\n");
            }
            if (t->behaviour.crash_open) crash();
            return 0;
        case effClose:
            delete t;
            return 0;
        case effSetProgram:
            t->program = static_cast<int>(value);
            return 0;
        case effGetProgram:
            return t->program;
        case effGetEffectName:
            std::strcpy(static_cast<char*>(ptr), "Test Gain");
            return 1;
        case effGetVendorString:
            std::strcpy(static_cast<char*>(ptr), "Velmora Tests");
            return 1;
        case effGetPlugCategory:
            return 1;  // effect
        case effEditOpen:
            while (t->behaviour.hang_editor) ::pause();
            return 0;
        default:
            return 0;
    }
}

void set_parameter(AEffect* e, std::int32_t index, float value) {
    if (index == 0) self(e)->gain = value;
}

float get_parameter(AEffect* e, std::int32_t index) { return index == 0 ? self(e)->gain : 0.0f; }

void process(AEffect* e, float** inputs, float** outputs, std::int32_t frames) {
    TestEffect* t = self(e);
    say_noise(t);
    if (t->behaviour.crash_process) crash();
    while (t->behaviour.hang_process) ::pause();
    // Every declared channel is touched, as a real plug-in may do.
    for (int c = 0; c < t->behaviour.channels; ++c) {
        for (int i = 0; i < frames; ++i) {
            const float in = inputs[c][i] * t->gain;
            auto& line = t->delay[c];
            if (line.empty()) {
                outputs[c][i] = in;
            } else {
                outputs[c][i] = line.front();
                line.erase(line.begin());
                line.push_back(in);
            }
        }
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(HostCallback host) {
    if (!host || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    auto* t = new TestEffect;
    t->behaviour = behaviour_of_this_library();
    t->delay.assign(t->behaviour.channels, std::vector<float>(t->behaviour.latency, 0.0f));
    AEffect& e = t->effect;
    e.magic = kMagic;
    e.dispatcher = dispatcher;
    e.setParameter = set_parameter;
    e.getParameter = get_parameter;
    e.numPrograms = 1;
    e.numParams = 1;
    e.numInputs = t->behaviour.channels;
    e.numOutputs = t->behaviour.channels;
    e.initialDelay = t->behaviour.latency;
    e.object = t;
    e.uniqueID = 0x564C7470;  // 'VLtp'
    e.processReplacing = process;
    if (t->behaviour.hang_editor) e.flags |= kFlagHasEditor;
    return &e;
}
