/*
 * Describes the memory shared with a VST2 plug-in and the numbers exchanged through its two call
 * directions. The library's entry takes a HostCallback and returns an AEffect; the host then
 * drives the effect through the function pointers in that record, while the plug-in calls back
 * with audioMaster opcodes. Field order, widths and opcode values are a binary contract, so
 * changing one breaks plug-ins that are already built.
 */
#pragma once
// The VST 2.4 binary interface as this host uses it: the effect record, the
// callback type, the time record and the opcode numbers. Declared here from
// the published layout; no vendor header is involved.
#include <cstdint>

namespace vst_host::vst2 {

struct AEffect;

using HostCallback = std::intptr_t (*)(AEffect*, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                       void* ptr, float opt);
using Dispatcher = std::intptr_t (*)(AEffect*, std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                                     float opt);
using ProcessFn = void (*)(AEffect*, float** inputs, float** outputs, std::int32_t frames);
using SetParameterFn = void (*)(AEffect*, std::int32_t index, float value);
using GetParameterFn = float (*)(AEffect*, std::int32_t index);
using EntryFn = AEffect* (*)(HostCallback);

// The plug-in allocates and fills this record; the host holds a pointer to it. Natural alignment
// is assumed, so on x86-64 four bytes of padding follow magic.
struct AEffect {
    std::int32_t magic;
    Dispatcher dispatcher;
    ProcessFn process_accumulating;
    SetParameterFn setParameter;
    GetParameterFn getParameter;
    // Counts are signed and come from the plug-in, so they need a range check before they size
    // anything.
    std::int32_t numPrograms;
    std::int32_t numParams;
    std::int32_t numInputs;
    std::int32_t numOutputs;
    std::int32_t flags;
    std::intptr_t reserved1;
    std::intptr_t reserved2;
    // Delay in samples that the effect adds; Vst2Plugin::latency clamps it.
    std::int32_t initialDelay;
    std::int32_t realQualities;
    std::int32_t offQualities;
    float ioRatio;
    void* object;
    void* user;
    std::int32_t uniqueID;
    std::int32_t version;
    // Overwrites the outputs, where process_accumulating adds to them. It may be null in old
    // plug-ins, which load_vst2 refuses.
    ProcessFn processReplacing;
    void* processDoubleReplacing;
    char future[56];
};

// Handed out by address in answer to audioMasterGetTime, so it must outlive the callback.
struct TimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    std::int32_t timeSigNumerator;
    std::int32_t timeSigDenominator;
    std::int32_t smpteOffset;
    std::int32_t smpteFrameRate;
    std::int32_t samplesToNextClock;
    std::int32_t flags;
};

// Edges, not a size: width is right minus left.
struct ERect {
    std::int16_t top;
    std::int16_t left;
    std::int16_t bottom;
    std::int16_t right;
};

inline constexpr std::int32_t kMagic = 0x56737450;  // 'VstP'
// Flags are single bits to be tested with a mask: 1 << 5 is 32, 1 << 8 is 256.
inline constexpr std::int32_t kFlagHasEditor = 1 << 0;
inline constexpr std::int32_t kFlagProgramChunks = 1 << 5;
inline constexpr std::int32_t kFlagIsSynth = 1 << 8;

// Dispatcher opcodes.
enum : std::int32_t {
    // The meaning of index, value, ptr and opt depends on the opcode; effMainsChanged, for one,
    // takes 1 in value to resume and 0 to suspend.
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effGetChunk = 23,
    effSetChunk = 24,
    effGetPlugCategory = 35,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effShellGetNextPlugin = 70,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetProcessPrecision = 77,
};

// Callback opcodes the host answers.
enum : std::int32_t {
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterGetTime = 7,
    audioMasterIOChanged = 13,
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetAutomationState = 24,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterCanDo = 37,
    audioMasterGetLanguage = 38,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
};

// Answers to effGetPlugCategory. A shell is a container that holds several plug-ins.
inline constexpr std::intptr_t kCategoryShell = 10;
inline constexpr std::intptr_t kCategorySynth = 2;
inline constexpr std::intptr_t kCategoryGenerator = 11;

}  // namespace vst_host::vst2
