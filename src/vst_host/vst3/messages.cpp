/*
 * Stores what a plug-in attaches to its messages, keeps the points of one parameter, and answers
 * an editor's requests to its frame. Attribute setters copy the value into one map under the UTF-8
 * form of the id, and the getters go through find(), which checks both presence and type. The
 * frame passes size requests to the host's callback and lends out the run loop when it has one.
 */
#include "vst_host/vst3/messages.h"

#include <algorithm>

#include "vst_host/plugin_text.h"

namespace vst_host::vst3 {

// Returns null for a null id, a missing entry or a value of another type, so getInt on an id last
// set by setFloat gives kResultFalse. The pointer refers to the stored value itself.
template <class T>
const T* AttributeList::find(AttrID id) const {
    if (!id) return nullptr;
    const auto it = values_.find(lossy_utf8(id));
    return it == values_.end() ? nullptr : std::get_if<T>(&it->second);
}

tresult AttributeList::setInt(AttrID id, std::int64_t value) {
    if (!id) return kInvalidArgument;
    // Assignment replaces any earlier value under this id, even one of another type.
    values_[lossy_utf8(id)] = value;
    return kResultOk;
}

tresult AttributeList::getInt(AttrID id, std::int64_t* value) {
    const auto* found = find<std::int64_t>(id);
    if (!found || !value) return kResultFalse;
    *value = *found;
    return kResultOk;
}

tresult AttributeList::setFloat(AttrID id, double value) {
    if (!id) return kInvalidArgument;
    values_[lossy_utf8(id)] = value;
    return kResultOk;
}

tresult AttributeList::getFloat(AttrID id, double* value) {
    const auto* found = find<double>(id);
    if (!found || !value) return kResultFalse;
    *value = *found;
    return kResultOk;
}

tresult AttributeList::setString(AttrID id, const char16* string) {
    if (!id || !string) return kInvalidArgument;
    // Copying stops at the terminator or at kMaxStringUnits, so a longer string is cut and still
    // accepted.
    std::u16string units;
    while (units.size() < kMaxStringUnits && string[units.size()] != 0) units.push_back(string[units.size()]);
    values_[lossy_utf8(id)] = std::move(units);
    return kResultOk;
}

tresult AttributeList::getString(AttrID id, char16* string, std::uint32_t sizeInBytes) {
    const auto* found = find<std::u16string>(id);
    if (!found) return kResultFalse;
    if (!string || sizeInBytes < 2) return kInvalidArgument;
    // One unit is kept for the terminator: sizeInBytes 10 with 8 stored units copies 4 and writes
    // the zero at index 4. A cut string still returns kResultOk.
    const std::size_t count = std::min<std::size_t>(sizeInBytes / 2 - 1, found->size());
    std::copy_n(found->data(), count, string);
    string[count] = 0;
    return kResultOk;
}

tresult AttributeList::setBinary(AttrID id, const void* data, std::uint32_t sizeInBytes) {
    // Null data is accepted only with a size of zero.
    if (!id || sizeInBytes > kMaxBinary || (!data && sizeInBytes != 0)) return kInvalidArgument;
    values_[lossy_utf8(id)] = std::string(static_cast<const char*>(data), sizeInBytes);
    return kResultOk;
}

// Lends a pointer into the stored bytes; it holds until this id is set again or the list is
// destroyed.
tresult AttributeList::getBinary(AttrID id, const void** data, std::uint32_t* sizeInBytes) {
    const auto* found = find<std::string>(id);
    if (!found) return kResultFalse;
    if (!data || !sizeInBytes) return kInvalidArgument;
    *data = found->data();
    *sizeInBytes = static_cast<std::uint32_t>(found->size());
    return kResultOk;
}

HostMessage::HostMessage() : attributes_(new AttributeList) {}
// Drops only the message's own reference, so a list the plug-in has retained outlives the message.
HostMessage::~HostMessage() { attributes_->release(); }

tresult ParamValueQueue::getPoint(std::int32_t index, std::int32_t* sampleOffset, ParamValue* value) {
    if (index < 0 || static_cast<std::size_t>(index) >= points_.size() || !sampleOffset || !value) {
        return kResultFalse;
    }
    *sampleOffset = points_[index].first;
    *value = points_[index].second;
    return kResultOk;
}

tresult ParamValueQueue::addPoint(std::int32_t sampleOffset, ParamValue value, std::int32_t* index) {
    // Points stay in call order; nothing sorts them or merges equal offsets.
    points_.emplace_back(sampleOffset, value);
    if (index) *index = static_cast<std::int32_t>(points_.size() - 1);
    return kResultOk;
}

tresult PlugFrame::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (kFUnknownIid.matches(iid) || kPlugFrameIid.matches(iid)) {
        addRef();
        *obj = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
    if (run_loop_ && kRunLoopIid.matches(iid)) {
        // The caller gets a reference to the run loop, a separate object with its own count, so
        // the frame's count stays unchanged.
        run_loop_->addRef();
        *obj = run_loop_;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

std::uint32_t PlugFrame::release() {
    const std::uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

tresult PlugFrame::resizeView(IPlugView* view, ViewRect* newSize) {
    if (!view || !newSize) return kInvalidArgument;
    // The window is resized before the view hears of it. The callback takes a size, not edges:
    // left 10, right 650 gives width 640.
    if (resize_) resize_(newSize->right - newSize->left, newSize->bottom - newSize->top);
    view->onSize(newSize);
    return kResultOk;
}

}  // namespace vst_host::vst3
