#pragma once

#include <cstddef>
#include <utility>

#include "platform/webview2/com.h"

namespace webview2 {

// Owns one reference to a COM-style object.
template <class T>
class com_ptr {
public:
    com_ptr() = default;
    com_ptr(std::nullptr_t) {}
    com_ptr(const com_ptr& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    com_ptr(com_ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    com_ptr& operator=(com_ptr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~com_ptr() { reset(); }

    // Takes over a reference the caller already holds (as from a getter's out parameter).
    static com_ptr attach(T* p) {
        com_ptr r;
        r.p_ = p;
        return r;
    }
    // Adds a reference of its own.
    static com_ptr copy(T* p) {
        if (p) p->AddRef();
        return attach(p);
    }

    void reset() {
        if (auto* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* release() { return std::exchange(p_, nullptr); }

    // The out parameter of a getter: drops what is held first.
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // QueryInterface for U, as the object answers it (a success may still leave out empty).
    template <class U>
    HRESULT query(com_ptr<U>& out) const {
        if (!p_) return E_POINTER;
        return p_->QueryInterface(U::iid, out.put_void());
    }

private:
    T* p_ = nullptr;
};

}  // namespace webview2
