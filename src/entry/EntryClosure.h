#pragma once
// A native-callable function pointer bound to one server: a libffi closure that calls an entry function
// with the server and the host's arguments. Owns the closure; the pointer is valid while this lives.
#include <cstdint>
#include <ffi.h>
#include <memory>
#include <type_traits>
#include <utility>

namespace ql {

class CrossDomainServer;

class EntryClosure {
  public:
    EntryClosure() = default;
    ~EntryClosure();
    EntryClosure(EntryClosure&& other) noexcept;
    EntryClosure& operator=(EntryClosure&& other) noexcept;
    EntryClosure(const EntryClosure&) = delete;
    EntryClosure& operator=(const EntryClosure&) = delete;

    // A closure calling Fn(server, args...) for the host's args. Raises std::bad_alloc when libffi cannot
    // make one.
    template <auto Fn> static EntryClosure bind(CrossDomainServer* server);

    void* code() const { return m_code; }

  private:
    using Handler = void (*)(ffi_cif*, void*, void**, void*);
    EntryClosure(CrossDomainServer* server, Handler handler, ffi_type** argTypes, unsigned argCount);

    template <auto Fn> struct Thunk;
    template <typename T> static ffi_type* ffiTypeOf() {
        if constexpr (std::is_pointer_v<T>)
            return &ffi_type_pointer;
        else if constexpr (std::is_same_v<T, std::int32_t>)
            return &ffi_type_sint32;
        else {
            static_assert(std::is_same_v<T, std::uint32_t>,
                          "entry arguments are pointers or 32-bit integers");
            return &ffi_type_uint32;
        }
    }

    ffi_closure* m_closure = nullptr;
    void* m_code = nullptr;
    std::unique_ptr<ffi_cif> m_cif;
};

template <typename... A, std::int32_t (*Fn)(CrossDomainServer&, A...) noexcept>
struct EntryClosure::Thunk<Fn> {
    static void handle(ffi_cif*, void* result, void** args, void* server) {
        *static_cast<ffi_sarg*>(result) =
            call(static_cast<CrossDomainServer*>(server), args, std::index_sequence_for<A...>{});
    }
    template <std::size_t... I>
    static std::int32_t call(CrossDomainServer* server, void** args, std::index_sequence<I...>) {
        return Fn(*server, *static_cast<A*>(args[I])...);
    }
    static inline ffi_type* argTypes[sizeof...(A) + 1] = {ffiTypeOf<A>()..., nullptr};
};

template <auto Fn> EntryClosure EntryClosure::bind(CrossDomainServer* server) {
    using T = Thunk<Fn>;
    return EntryClosure(server, &T::handle, T::argTypes, static_cast<unsigned>(std::size(T::argTypes) - 1));
}

} // namespace ql
