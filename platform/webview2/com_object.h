#pragma once

#include <atomic>
#include <tuple>
#include <type_traits>

#include "platform/webview2/com.h"

namespace webview2 {

// Reference counting and QueryInterface for an object that implements Interfaces (each a
// COM-style interface; a versioned interface also answers for the ones it extends, which it
// lists with `using base = ...`). Made with `new`; ends when the last reference is released.
template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
public:
    HRESULT QueryInterface(const IID& riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid == IUnknown::iid) {
            *object = static_cast<IUnknown*>(static_cast<First*>(this));
        } else {
            (try_interface<Interfaces>(riid, object) || ...);
        }
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

    template <class I>
    bool try_interface(const IID& riid, void** object) {
        return match<I, I>(riid, object);
    }
    // Answers for I and, through I::base where it declares one, for what I extends.
    template <class I, class Level>
    bool match(const IID& riid, void** object) {
        if (riid == Level::iid) {
            *object = static_cast<Level*>(static_cast<I*>(this));
            return true;
        }
        if constexpr (requires { typename Level::base; }) return match<I, typename Level::base>(riid, object);
        return false;
    }

    std::atomic<ULONG> refs_{1};
};

}  // namespace webview2
