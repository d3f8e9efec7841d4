#include "TypeNameTable.h"

#include "Utf8.h"

#include <cstdint>
#include <cstring>
#include <mutex>

namespace qlrt {
namespace {

// The library names a class by the same text at the same address each time, so each thread remembers where
// it last saw a few names; a hit is still checked against the kept text, length and bytes, since the memory
// at an address may hold another name by now.
struct RecentName {
    const void* table = nullptr;
    const char16_t* text = nullptr;
    const void* name = nullptr;
};
constexpr std::size_t kRecentNames = 64;
thread_local RecentName t_recentNames[kRecentNames];

RecentName& recentSlot(const char16_t* text) {
    // Mixed, so that the few addresses of one event's names, often a fixed distance apart, do not collide.
    constexpr unsigned kShift = 64 - 6;
    static_assert(kRecentNames == std::size_t{1} << (64 - kShift));
    return t_recentNames[(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(text)) *
                          0x9E3779B97F4A7C15ull) >>
                         kShift];
}

bool sameText(const char16_t* text, std::size_t length, const std::u16string& kept) {
    return length == kept.size() && std::memcmp(text, kept.data(), length * sizeof(char16_t)) == 0;
}

} // namespace

const TypeNameTable::Name* TypeNameTable::find(const char16_t* text) {
    const std::u16string_view view(text);
    RecentName& recent = recentSlot(text);
    if (recent.table == this && recent.text == text) {
        const auto* name = static_cast<const Name*>(recent.name);
        if (sameText(text, view.size(), name->utf16)) return name;
    }
    const Name* found = nullptr;
    {
        std::shared_lock lock(m_mutex);
        auto it = m_names.find(view);
        if (it == m_names.end()) return nullptr;
        found = it->second.get();
    }
    recent = RecentName{this, text, found};
    return found;
}

const TypeNameTable::Name* TypeNameTable::make(const char16_t* text) {
    auto made = std::make_unique<Name>();
    made->utf16.assign(text);
    made->utf8 = std::make_shared<const std::string>(*qlrt::utf8Of(text));
    const Name* kept = nullptr;
    {
        std::unique_lock lock(m_mutex);
        if (auto it = m_names.find(std::u16string_view(made->utf16)); it != m_names.end()) {
            kept = it->second.get(); // another thread's, made meanwhile
        } else {
            if (m_names.size() >= kBound) return nullptr;
            kept = made.get();
            m_names.emplace(std::u16string_view(made->utf16), std::move(made));
        }
    }
    recentSlot(text) = RecentName{this, text, kept};
    return kept;
}

TypeNameTable::Utf8 TypeNameTable::utf8Of(const char16_t* text) {
    if (!text) return nullptr;
    const Name* name = find(text);
    if (!name) name = make(text);
    if (name) return name->utf8;
    return std::make_shared<const std::string>(*qlrt::utf8Of(text));
}

const std::string* TypeNameTable::kept(const char16_t* text) {
    if (!text) return nullptr;
    const Name* name = find(text);
    if (!name) name = make(text);
    return name ? name->utf8.get() : nullptr;
}

const std::string* TypeNameTable::known(const char16_t* text) {
    if (!text) return nullptr;
    const Name* name = find(text);
    return name ? name->utf8.get() : nullptr;
}

} // namespace qlrt
