#pragma once
// The shared-ownership block behind every object this host hands a plug-in:
// an atomic count, and answers for FUnknown and the object's own interface.
#include <atomic>
#include <cstdint>

#include "vst_host/vst3/abi.h"

namespace vst_host::vst3 {

template <class Derived, class Interface, const Iid& kOwnIid>
class RefCounted : public Interface {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        if (kFUnknownIid.matches(iid) || kOwnIid.matches(iid)) {
            addRef();
            *obj = static_cast<Interface*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    std::uint32_t addRef() override { return ++refs_; }
    std::uint32_t release() override {
        const std::uint32_t left = --refs_;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

protected:
    RefCounted() = default;
    ~RefCounted() = default;

private:
    std::atomic<std::uint32_t> refs_{1};
};

// Holds one reference to a plug-in or host object; releases it when dropped.
template <class T>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller already holds.
    explicit Ref(T* adopted) : p_(adopted) {}
    Ref(const Ref& other) : p_(other.p_) {
        if (p_) p_->addRef();
    }
    Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() {
        if (p_) p_->release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() { *this = Ref(); }

private:
    T* p_ = nullptr;
};

// Asks `object` for another interface; empty when it has none.
template <class T>
Ref<T> query(FUnknown* object, const Iid& iid) {
    void* out = nullptr;
    if (!object || object->queryInterface(iid.bytes, &out) != kResultOk || !out) return {};
    return Ref<T>(static_cast<T*>(out));
}

}  // namespace vst_host::vst3
