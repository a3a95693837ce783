/*
 * Declares containers that copy what a plug-in sets and, for message ids and binary data, lend
 * pointers to the stored copy. A message owns one attribute list, whose single map holds integers,
 * floats, strings and binary blocks alike. The frame does its own reference counting, and its
 * queryInterface also answers for a run loop that it borrows.
 */
#pragma once
// What a plug-in's two halves send each other through the host (messages and
// their attribute lists), the queue that carries one parameter's changes into
// a block, and the frame through which an editor view resizes its window.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "vst_host/vst3/ref_counted.h"

namespace vst_host::vst3 {

class AttributeList final : public RefCounted<AttributeList, IAttributeList, kAttributeListIid> {
public:
    // Counted in UTF-16 units without the terminator; setString cuts at this length, whereas
    // setBinary rejects data above kMaxBinary.
    static constexpr std::size_t kMaxStringUnits = 1'048'576;
    static constexpr std::uint32_t kMaxBinary = 0x10000000;

    tresult setInt(AttrID id, std::int64_t value) override;
    tresult getInt(AttrID id, std::int64_t* value) override;
    tresult setFloat(AttrID id, double value) override;
    tresult getFloat(AttrID id, double* value) override;
    tresult setString(AttrID id, const char16* string) override;
    tresult getString(AttrID id, char16* string, std::uint32_t sizeInBytes) override;
    tresult setBinary(AttrID id, const void* data, std::uint32_t sizeInBytes) override;
    tresult getBinary(AttrID id, const void** data, std::uint32_t* sizeInBytes) override;

private:
    using Value = std::variant<std::int64_t, double, std::u16string, std::string>;
    // Defined in messages.cpp, so it can be used only there; T must be one of the types in Value.
    template <class T>
    const T* find(AttrID id) const;
    // One id has one value of one type at a time. Text is held as u16string and binary data as
    // string, which is how find() tells them apart.
    std::unordered_map<std::string, Value> values_;
};

class HostMessage final : public RefCounted<HostMessage, IMessage, kMessageIid> {
public:
    HostMessage();
    ~HostMessage();
    // The pointer is valid until the next setMessageID or the end of the message.
    FIDString getMessageID() override { return id_.c_str(); }
    // Null is replaced first, because assigning a null pointer to std::string is undefined.
    void setMessageID(FIDString id) override { id_ = id ? id : ""; }
    // Lends the list without adding a reference; a caller that keeps it beyond the message must
    // call addRef.
    IAttributeList* getAttributes() override { return attributes_; }

private:
    std::string id_;
    // Owned: created with one reference in the constructor and released in the destructor.
    AttributeList* attributes_;
};

class ParamValueQueue final : public RefCounted<ParamValueQueue, IParamValueQueue, kParamValueQueueIid> {
public:
    explicit ParamValueQueue(ParamID id) : id_(id) {}
    ParamID getParameterId() override { return id_; }
    std::int32_t getPointCount() override { return static_cast<std::int32_t>(points_.size()); }
    tresult getPoint(std::int32_t index, std::int32_t* sampleOffset, ParamValue* value) override;
    tresult addPoint(std::int32_t sampleOffset, ParamValue value, std::int32_t* index) override;

private:
    ParamID id_;
    std::vector<std::pair<std::int32_t, ParamValue>> points_;
};

// The plug frame also offers the run loop an editor on Linux needs.
class PlugFrame final : public IPlugFrame {
public:
    using Resize = std::function<void(int width, int height)>;
    PlugFrame(Resize resize, IRunLoop* run_loop) : resize_(std::move(resize)), run_loop_(run_loop) {}

    tresult queryInterface(const TUID iid, void** obj) override;
    std::uint32_t addRef() override { return ++refs_; }
    std::uint32_t release() override;
    tresult resizeView(IPlugView* view, ViewRect* newSize) override;

private:
    // Starts at one for the creator, who must release it.
    std::atomic<std::uint32_t> refs_{1};
    Resize resize_;
    // Borrowed and possibly null; the frame neither retains nor releases it, so it must outlive
    // the frame.
    IRunLoop* run_loop_;
};

}  // namespace vst_host::vst3
