#pragma once
// The objects a VST 3 plug-in receives from this host: the application
// object, the component handler that collects the editor's edits, the empty
// event list, the parameter changes of one block and a memory stream.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vst_host/vst3/messages.h"

namespace vst_host::vst3 {

class HostApp final : public RefCounted<HostApp, IHostApplication, kHostApplicationIid> {
public:
    tresult getName(char16* name) override;
    tresult createInstance(TUID cid, TUID iid, void** obj) override;
};

class ComponentHandler final : public RefCounted<ComponentHandler, IComponentHandler, kComponentHandlerIid> {
public:
    using Edit = std::pair<ParamID, ParamValue>;
    tresult beginEdit(ParamID) override { return kResultOk; }
    tresult performEdit(ParamID id, ParamValue valueNormalized) override;
    tresult endEdit(ParamID) override;
    tresult restartComponent(std::int32_t) override;

    // The edits since the last take, one per parameter in first-edit order.
    std::vector<Edit> take_edits() { return std::exchange(edits_, {}); }
    bool take_changed() { return changed_.exchange(false); }

private:
    std::vector<Edit> edits_;
    std::atomic<bool> changed_{false};
};

class EventList final : public RefCounted<EventList, IEventList, kEventListIid> {
public:
    std::int32_t getEventCount() override { return 0; }
    tresult getEvent(std::int32_t, Event&) override { return kResultFalse; }
    tresult addEvent(Event&) override { return kResultOk; }
};

class ParamChanges final : public RefCounted<ParamChanges, IParameterChanges, kParameterChangesIid> {
public:
    ~ParamChanges() { clear(); }
    std::int32_t getParameterCount() override { return static_cast<std::int32_t>(queues_.size()); }
    IParamValueQueue* getParameterData(std::int32_t index) override;
    IParamValueQueue* addParameterData(const ParamID* id, std::int32_t* index) override;
    // Appends a queue, taking over the caller's reference.
    void adopt(ParamValueQueue* queue) { queues_.push_back(queue); }
    // Releases every queue.
    void clear();

private:
    std::vector<ParamValueQueue*> queues_;
};

class MemoryStream final : public RefCounted<MemoryStream, IBStream, kBStreamIid> {
public:
    static constexpr std::int64_t kMaxBytes = 268'435'456;
    MemoryStream() = default;
    explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

    tresult read(void* buffer, std::int32_t numBytes, std::int32_t* numBytesRead) override;
    tresult write(void* buffer, std::int32_t numBytes, std::int32_t* numBytesWritten) override;
    tresult seek(std::int64_t pos, std::int32_t mode, std::int64_t* result) override;
    tresult tell(std::int64_t* pos) override;

    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
    std::int64_t position_ = 0;
};

}  // namespace vst_host::vst3
