// The UTF-8 form of the .NET type names the library hands this host (the slot names of event records and
// the type names that variants are prepared for), kept per name: each class's name arrives with every event
// and every variant, and encoding it (and allocating for it) each time costs more than the rest of a slot.
#pragma once

#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qlrt {

class TypeNameTable {
  public:
    using Utf8 = std::shared_ptr<const std::string>;

    // The UTF-8 of zero-terminated UTF-16 text (null: none), as utf8Of encodes it. Kept names are shared;
    // past the table's bound a fresh copy is made. Throws std::bad_alloc.
    Utf8 utf8Of(const char16_t* text);
    // The kept UTF-8 of text, made and kept when missing; null for null text or a full table. Valid for the
    // process's life. Throws std::bad_alloc.
    const std::string* kept(const char16_t* text);
    // The same without making one: null also for a name not kept yet.
    const std::string* known(const char16_t* text);

  private:
    struct Name {
        std::u16string utf16;
        Utf8 utf8;
    };
    static constexpr std::size_t kBound = 16384;

    const Name* find(const char16_t* text);
    const Name* make(const char16_t* text);

    std::shared_mutex m_mutex;
    std::unordered_map<std::u16string_view, std::unique_ptr<Name>> m_names; // keys view the names' own text
};

} // namespace qlrt
