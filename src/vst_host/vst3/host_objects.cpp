/*
 * Answers the calls a plug-in makes on its host: it names the application, creates messages and
 * attribute lists, gathers parameter edits and serves state bytes from memory. Edits collect in
 * the handler until they are taken, while a separate atomic flag records that something changed.
 * Objects made here start with one reference, which passes to the caller or, for parameter queues,
 * stays with the list that made them.
 */
#include "vst_host/vst3/host_objects.h"

#include <algorithm>
#include <cstring>

namespace vst_host::vst3 {

tresult HostApp::getName(char16* name) {
    if (!name) return kInvalidArgument;
    static constexpr char16 kName[] = u"Velmora";
    // The range includes the terminator, so the caller's buffer must hold at least 8 units.
    std::copy(std::begin(kName), std::end(kName), name);
    return kResultOk;
}

tresult HostApp::createInstance(TUID cid, TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid) return kInvalidArgument;
    // Both ids must name the same interface; a message class asked for through another interface
    // ends in kResultFalse with a null object.
    if (kMessageIid.matches(cid) && kMessageIid.matches(iid)) {
        *obj = static_cast<IMessage*>(new HostMessage);
        return kResultOk;
    }
    if (kAttributeListIid.matches(cid) && kAttributeListIid.matches(iid)) {
        *obj = static_cast<IAttributeList*>(new AttributeList);
        return kResultOk;
    }
    return kResultFalse;
}

tresult ComponentHandler::performEdit(ParamID id, ParamValue valueNormalized) {
    // A repeated edit replaces the value but keeps the first position: 7=0.1, 3=0.5, 7=0.9 leaves
    // (7, 0.9), (3, 0.5).
    const auto it = std::find_if(edits_.begin(), edits_.end(), [id](const Edit& e) { return e.first == id; });
    if (it != edits_.end()) {
        it->second = valueNormalized;
    } else {
        edits_.emplace_back(id, valueNormalized);
    }
    changed_ = true;
    return kResultOk;
}

tresult ComponentHandler::endEdit(ParamID) {
    changed_ = true;
    return kResultOk;
}

tresult ComponentHandler::restartComponent(std::int32_t) {
    changed_ = true;
    return kResultOk;
}

IParamValueQueue* ParamChanges::getParameterData(std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= queues_.size()) return nullptr;
    return queues_[index];
}

// Returns the existing queue for the parameter or appends a new one. The pointer is borrowed: the
// list keeps the queue's first reference until clear().
IParamValueQueue* ParamChanges::addParameterData(const ParamID* id, std::int32_t* index) {
    if (!id) return nullptr;
    auto it = std::find_if(queues_.begin(), queues_.end(), [id](auto* q) { return q->getParameterId() == *id; });
    if (it == queues_.end()) {
        queues_.push_back(new ParamValueQueue(*id));
        it = queues_.end() - 1;
    }
    if (index) *index = static_cast<std::int32_t>(it - queues_.begin());
    return *it;
}

void ParamChanges::clear() {
    for (auto* queue : queues_) queue->release();
    queues_.clear();
}

tresult MemoryStream::read(void* buffer, std::int32_t numBytes, std::int32_t* numBytesRead) {
    const auto length = static_cast<std::int64_t>(bytes_.size());
    // Reading past the end is a short read, not an error: with 10 bytes, position 8 and numBytes
    // 5, n is 2 and the position becomes 10. A position beyond the end is pulled back to it.
    const std::int64_t from = std::min(position_, length);
    const std::int64_t n = std::min<std::int64_t>(std::max(numBytes, 0), length - from);
    if (buffer && n > 0) std::memcpy(buffer, bytes_.data() + from, static_cast<std::size_t>(n));
    position_ = from + n;
    if (numBytesRead) *numBytesRead = static_cast<std::int32_t>(n);
    return kResultOk;
}

tresult MemoryStream::write(void* buffer, std::int32_t numBytes, std::int32_t* numBytesWritten) {
    if (!buffer || numBytes < 0) return kInvalidArgument;
    const std::int64_t end = position_ + numBytes;
    if (end > static_cast<std::int64_t>(bytes_.size())) {
        // The limit is checked before anything changes, so a refused write leaves bytes and
        // position as they were.
        if (end > kMaxBytes) return kOutOfMemory;
        // Zeros also fill a gap left by seeking past the end: 4 bytes, position 6 and a 3-byte
        // write give 9 bytes, with zeros at 4 and 5.
        bytes_.resize(static_cast<std::size_t>(end), '\0');
    }
    std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(numBytes));
    position_ = end;
    if (numBytesWritten) *numBytesWritten = numBytes;
    return kResultOk;
}

tresult MemoryStream::seek(std::int64_t pos, std::int32_t mode, std::int64_t* result) {
    std::int64_t target = 0;
    switch (mode) {
        case 0:
            target = pos;
            break;
        case 1:
            target = position_ + pos;
            break;
        // Counts from the end, so pos is usually negative: -4 on 10 bytes gives 6.
        case 2:
            target = static_cast<std::int64_t>(bytes_.size()) + pos;
            break;
        default:
            return kInvalidArgument;
    }
    if (target < 0) return kInvalidArgument;
    position_ = target;
    if (result) *result = target;
    return kResultOk;
}

tresult MemoryStream::tell(std::int64_t* pos) {
    if (!pos) return kInvalidArgument;
    *pos = position_;
    return kResultOk;
}

}  // namespace vst_host::vst3
