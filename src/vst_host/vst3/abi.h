/*
 * Gives the compiler the VST 3 calling contract, so that host and plug-in can call each other's
 * objects through virtual tables. A factory creates components and controllers, queryInterface
 * leads from one interface of an object to another, and plain structs such as ProcessData carry
 * audio and parameters between them. The order of virtual methods decides their table slots and
 * the order of struct fields their offsets; neither may change, and no method may be inserted.
 * Objects are reference counted and end through release, never through delete.
 */
#pragma once
// The VST 3 interfaces this host uses, in their Linux (non-COM) form: plain
// C++ tables, result codes of the non-COM build and ids stored in the byte
// order they are written. Declared here from the published layout.
#include <cstdint>
#include <cstring>

namespace vst_host::vst3 {

using tresult = std::int32_t;
using TBool = std::uint8_t;
using char16 = char16_t;
using TUID = char[16];
using FIDString = const char*;
using ParamID = std::uint32_t;
using ParamValue = double;
using SpeakerArrangement = std::uint64_t;

inline constexpr tresult kResultOk = 0;
// Shares the value 0 with kResultOk, so success must be tested by comparison: a bare truth test
// would read kResultFalse, 1, as true.
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kOutOfMemory = 6;
inline constexpr tresult kNoInterface = -1;

// An interface id from its four 32-bit words, each written high byte first.
struct Iid {
    char bytes[16];
    // Shifting makes the result independent of the machine's byte order: 0x7A4D811C is always
    // stored as 7A 4D 81 1C.
    constexpr Iid(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
        : bytes{char(a >> 24), char(a >> 16), char(a >> 8),  char(a),       char(b >> 24), char(b >> 16),
                char(b >> 8),  char(b),       char(c >> 24), char(c >> 16), char(c >> 8),  char(c),
                char(d >> 24), char(d >> 16), char(d >> 8),  char(d)} {}
    // A null id matches nothing; any other pointer must lead to 16 readable bytes. Ids may contain
    // zero bytes, so string comparison would stop early.
    bool matches(const char* id) const { return id && std::memcmp(bytes, id, 16) == 0; }
};

// The ids are compared byte for byte, so one wrong digit makes an interface look unsupported.
inline constexpr Iid kFUnknownIid{0x00000000, 0x00000000, 0xC0000000, 0x00000046};
inline constexpr Iid kPluginFactoryIid{0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F};
inline constexpr Iid kPluginFactory2Iid{0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB};
inline constexpr Iid kPluginFactory3Iid{0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931};
inline constexpr Iid kComponentIid{0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802};
inline constexpr Iid kAudioProcessorIid{0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D};
inline constexpr Iid kEditControllerIid{0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E};
inline constexpr Iid kConnectionPointIid{0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1};
inline constexpr Iid kComponentHandlerIid{0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6};
inline constexpr Iid kHostApplicationIid{0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5};
inline constexpr Iid kMessageIid{0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613};
inline constexpr Iid kAttributeListIid{0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4};
inline constexpr Iid kBStreamIid{0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B};
inline constexpr Iid kEventListIid{0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44};
inline constexpr Iid kParameterChangesIid{0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D};
inline constexpr Iid kParamValueQueueIid{0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA};
inline constexpr Iid kPlugViewIid{0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29};
inline constexpr Iid kPlugFrameIid{0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3};
inline constexpr Iid kPlugViewContentScaleSupportIid{0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F};
inline constexpr Iid kRunLoopIid{0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389};

// These three methods fill the first slots of every interface below. There is no virtual
// destructor on purpose of the layout: one would add slots and shift all that follow.
class FUnknown {
public:
    // On success obj receives a pointer that carries its own reference, which the caller must
    // release.
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual std::uint32_t addRef() = 0;
    // Returns the count left; after the caller's last release the object must not be touched.
    virtual std::uint32_t release() = 0;
};

class IPluginBase : public FUnknown {
public:
    // Comes before other use of the object; terminate is its counterpart before the final release.
    // The context is the host's own object, from which the plug-in can query IHostApplication.
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;
};

// The texts are fixed arrays that a plug-in may fill to the last byte, so they need a bounded read
// such as fixed_string with the array's size.
struct PFactoryInfo {
    char vendor[64];
    char url[256];
    char email[128];
    std::int32_t flags;
};

struct PClassInfo {
    // Raw bytes, not text; class_id_hex makes the printable form.
    TUID cid;
    std::int32_t cardinality;
    char category[32];
    char name[64];
};

struct PClassInfo2 {
    // The first four fields repeat PClassInfo. They take 16 + 4 + 32 + 64 = 116 bytes, so
    // classFlags follows at offset 116 without padding.
    TUID cid;
    std::int32_t cardinality;
    char category[32];
    char name[64];
    std::uint32_t classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

class IPluginFactory : public FUnknown {
public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual std::int32_t countClasses() = 0;
    // Valid indexes run from 0 to countClasses() - 1.
    virtual tresult getClassInfo(std::int32_t index, PClassInfo* info) = 0;
    // Although typed as strings, cid and iid point to 16 raw bytes each and have no terminating
    // zero. The object returned in obj already holds a reference for the caller.
    virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
};

// Extends the table of IPluginFactory: seven slots come before getClassInfo2. An older factory has
// no such slot, so this interface must be obtained with its own id and not by a cast.
class IPluginFactory2 : public IPluginFactory {
public:
    virtual tresult getClassInfo2(std::int32_t index, PClassInfo2* info) = 0;
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    // The record is passed as an opaque pointer; the declaration also keeps setHostContext in its
    // right slot.
    virtual tresult getClassInfoUnicode(std::int32_t index, void* info) = 0;
    virtual tresult setHostContext(FUnknown* context) = 0;
};

class IBStream : public FUnknown {
public:
    // numBytesRead reports how much arrived, which can be less than numBytes at the end of the
    // stream.
    virtual tresult read(void* buffer, std::int32_t numBytes, std::int32_t* numBytesRead) = 0;
    virtual tresult write(void* buffer, std::int32_t numBytes, std::int32_t* numBytesWritten) = 0;
    virtual tresult seek(std::int64_t pos, std::int32_t mode, std::int64_t* result) = 0;
    virtual tresult tell(std::int64_t* pos) = 0;
};

// Incomplete types are enough here, since they appear only as references in method signatures.
struct BusInfo;
struct RoutingInfo;

// Media type and direction are both plain integers, so the compiler can't catch a swap:
// getBusCount(kAudio, kOutput) passes 0, 1, while 1, 0 would count event inputs.
enum : std::int32_t { kAudio = 0, kEvent = 1 };
enum : std::int32_t { kInput = 0, kOutput = 1 };

class IComponent : public IPluginBase {
public:
    // Writes 16 bytes, the id of the class to create when the edit controller is a separate
    // object.
    virtual tresult getControllerClassId(TUID classId) = 0;
    virtual tresult setIoMode(std::int32_t mode) = 0;
    virtual std::int32_t getBusCount(std::int32_t type, std::int32_t dir) = 0;
    virtual tresult getBusInfo(std::int32_t type, std::int32_t dir, std::int32_t index, BusInfo& bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult activateBus(std::int32_t type, std::int32_t dir, std::int32_t index, TBool state) = 0;
    // Buses are arranged and activated, and processing set up, while the component is inactive; 1
    // then switches it on.
    virtual tresult setActive(TBool state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    // The stream written here is also what IEditController::setComponentState takes, to bring the
    // controller in line with the component.
    virtual tresult getState(IBStream* state) = 0;
};

struct ProcessSetup {
    std::int32_t processMode;
    std::int32_t symbolicSampleSize;
    // The upper limit for ProcessData::numSamples in later calls.
    std::int32_t maxSamplesPerBlock;
    double sampleRate;
};

struct AudioBusBuffers {
    std::int32_t numChannels;
    // One bit per channel, the lowest for channel 0: a silent stereo bus has the value 3.
    std::uint64_t silenceFlags;
    // Points to numChannels pointers, each to one channel's samples.
    float** channelBuffers32;
};

struct ProcessContext {
    // A bit set that tells which of the optional fields below are valid.
    std::uint32_t state;
    double sampleRate;
    std::int64_t projectTimeSamples;
    std::int64_t systemTime;
    std::int64_t continousTimeSamples;
    double projectTimeMusic;
    double barPositionMusic;
    double cycleStartMusic;
    double cycleEndMusic;
    double tempo;
    std::int32_t timeSigNumerator;
    std::int32_t timeSigDenominator;
    // The three chord fields take 1 + 1 + 2 bytes, which leaves the next 32-bit field aligned
    // without a gap.
    std::uint8_t chordKeyNote;
    std::uint8_t chordRootNote;
    std::int16_t chordMask;
    std::int32_t smpteOffsetSubframes;
    std::uint32_t frameRateFramesPerSecond;
    std::uint32_t frameRateFlags;
    std::int32_t samplesToNextClock;
};

// The changes of one parameter within one block. Offsets count samples from the start of the
// block, and values are normalized to 0 through 1.
class IParamValueQueue : public FUnknown {
public:
    virtual ParamID getParameterId() = 0;
    virtual std::int32_t getPointCount() = 0;
    virtual tresult getPoint(std::int32_t index, std::int32_t* sampleOffset, ParamValue* value) = 0;
    virtual tresult addPoint(std::int32_t sampleOffset, ParamValue value, std::int32_t* index) = 0;
};

class IParameterChanges : public FUnknown {
public:
    virtual std::int32_t getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(std::int32_t index) = 0;
    // The id is passed by pointer, and index receives the position of the queue in the list.
    virtual IParamValueQueue* addParameterData(const ParamID* id, std::int32_t* index) = 0;
};

struct Event;

class IEventList : public FUnknown {
public:
    virtual std::int32_t getEventCount() = 0;
    virtual tresult getEvent(std::int32_t index, Event& e) = 0;
    virtual tresult addEvent(Event& e) = 0;
};

struct ProcessData {
    std::int32_t processMode;
    std::int32_t symbolicSampleSize;
    std::int32_t numSamples;
    // Counts buses, not channels: one stereo input is numInputs 1 with two channels in inputs[0].
    std::int32_t numInputs;
    std::int32_t numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

inline constexpr std::int32_t kRealtime = 0;
inline constexpr std::int32_t kOffline = 2;
inline constexpr std::int32_t kSample32 = 0;
// An arrangement has one bit per speaker: left is 1 and right is 2, together 3.
inline constexpr SpeakerArrangement kStereo = 3;

// Implemented by the same plug-in object as IComponent and reached through queryInterface. The
// usual order is setupProcessing, IComponent::setActive(1), setProcessing(1), then process for
// each block, and the reverse to stop.
class IAudioProcessor : public FUnknown {
public:
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, std::int32_t numIns, SpeakerArrangement* outputs,
                                       std::int32_t numOuts) = 0;
    virtual tresult getBusArrangement(std::int32_t dir, std::int32_t index, SpeakerArrangement& arr) = 0;
    // Answers with a result code, so support is kResultTrue, which is 0.
    virtual tresult canProcessSampleSize(std::int32_t symbolicSampleSize) = 0;
    virtual std::uint32_t getLatencySamples() = 0;
    virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData& data) = 0;
    virtual std::uint32_t getTailSamples() = 0;
};

// Implemented by the host and called by the controller. A user's gesture is one beginEdit, any
// number of performEdit calls and one endEdit, all with the same id.
class IComponentHandler : public FUnknown {
public:
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(std::int32_t flags) = 0;
};

// Holds edges: left 10 and right 410 make a width of 400.
struct ViewRect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

// Declared ahead because IPlugView and IPlugFrame name each other.
class IPlugFrame;

class IPlugView : public FUnknown {
public:
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    // parent is the native window handle that type describes, so the type should be checked with
    // isPlatformTypeSupported first. removed must be called before that window goes away.
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16 key, std::int16_t keyCode, std::int16_t modifiers) = 0;
    virtual tresult onKeyUp(char16 key, std::int16_t keyCode, std::int16_t modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* newSize) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
};

class IPlugFrame : public FUnknown {
public:
    // The view asks for a new size here; the host resizes its window and then confirms through
    // IPlugView::onSize.
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
};

// An optional interface that is queried from the view.
class IPlugViewContentScaleSupport : public FUnknown {
public:
    virtual tresult setContentScaleFactor(float factor) = 0;
};

class IEditController : public IPluginBase {
public:
    // Takes the component's state, whereas setState takes the controller's own; mixing the two up
    // feeds a stream to the wrong reader.
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual std::int32_t getParameterCount() = 0;
    virtual tresult getParameterInfo(std::int32_t paramIndex, void* info) = 0;
    // No size is passed: the standard fixes the buffer at 128 characters.
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, char16* string) = 0;
    virtual tresult getParamValueByString(ParamID id, char16* string, ParamValue& valueNormalized) = 0;
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    // The caller owns the returned view and must release it; null means that there is no such
    // view.
    virtual IPlugView* createView(FIDString name) = 0;
};

class IMessage;

class IConnectionPoint : public FUnknown {
public:
    // Links one direction only, so component and controller each need a call with the other.
    virtual tresult connect(IConnectionPoint* other) = 0;
    virtual tresult disconnect(IConnectionPoint* other) = 0;
    virtual tresult notify(IMessage* message) = 0;
};

// Out values the plug-in passes by reference arrive as pointers here (the same
// binary form), so a null one can be refused.
class IAttributeList : public FUnknown {
public:
    using AttrID = const char*;
    virtual tresult setInt(AttrID id, std::int64_t value) = 0;
    virtual tresult getInt(AttrID id, std::int64_t* value) = 0;
    virtual tresult setFloat(AttrID id, double value) = 0;
    virtual tresult getFloat(AttrID id, double* value) = 0;
    virtual tresult setString(AttrID id, const char16* string) = 0;
    // The size is in bytes, not characters: room for 128 characters is 256.
    virtual tresult getString(AttrID id, char16* string, std::uint32_t sizeInBytes) = 0;
    virtual tresult setBinary(AttrID id, const void* data, std::uint32_t sizeInBytes) = 0;
    // Hands out a pointer to the stored bytes, not a copy, so it must not be freed by the caller.
    virtual tresult getBinary(AttrID id, const void** data, std::uint32_t* sizeInBytes) = 0;
};

class IMessage : public FUnknown {
public:
    virtual FIDString getMessageID() = 0;
    virtual void setMessageID(FIDString id) = 0;
    // The list belongs to the message and is not to be used after it.
    virtual IAttributeList* getAttributes() = 0;
};

class IHostApplication : public FUnknown {
public:
    virtual tresult getName(char16* name) = 0;
    // Lets a plug-in obtain host-made objects such as messages and attribute lists; both ids are
    // 16 raw bytes.
    virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;
};

// The editor's run loop on Linux: the plug-in hands the host descriptors to
// watch and timers to fire on the window's thread.
class IEventHandler : public FUnknown {
public:
    virtual void onFDIsSet(int fd) = 0;
};

class ITimerHandler : public FUnknown {
public:
    virtual void onTimer() = 0;
};

class IRunLoop : public FUnknown {
public:
    virtual tresult registerEventHandler(IEventHandler* handler, int fd) = 0;
    // Takes no descriptor, so the handler's address is all that identifies what to remove.
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult registerTimer(ITimerHandler* handler, std::uint64_t milliseconds) = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
};

}  // namespace vst_host::vst3
