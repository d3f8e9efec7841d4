#include "QlnetHost.h"

#include "qlrt.h"

#include <stdexcept>

namespace qlnet {

QlnetHost::QlnetHost() {
    if (DllEnsureInit() != 0) throw std::runtime_error("the .NET runtime could not be started");
    QLServer* server = QLCreateServer(nullptr, nullptr);
    if (!server) throw std::runtime_error("the default domain's server could not be made");
    LStrHandle error = nullptr;
    if (int32_t code = QLInitializeServer(server, kDomain, &m_setup, &error))
        throw std::runtime_error("initialising the server failed (" + std::to_string(code) +
                                 "): " + takeText(error));
}

std::string QlnetHost::takeText(LStrHandle& handle) {
    if (!handle) return {};
    std::string text(reinterpret_cast<const char*>((*handle)->str), static_cast<std::size_t>((*handle)->cnt));
    DSDisposeHandle(reinterpret_cast<UHandle>(handle));
    handle = nullptr;
    return text;
}

EntryFailure::EntryFailure(const std::string& entry, int32_t code, const std::string& text)
    : std::runtime_error(entry + " failed with code " + std::to_string(code) +
                         (text.empty() ? "" : ": " + text)),
      m_code(code) {}

void checkEntry(const char* entry, int32_t code, LStrHandle& error) {
    if (code == 0) return;
    std::string text = QlnetHost::takeText(error);
    throw EntryFailure(entry, code, text);
}

std::u16string toUtf16(const std::string& text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        char32_t cp = 0xFFFD;
        std::size_t extra = byte < 0x80 ? 0 : byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        if (byte < 0x80) {
            cp = byte;
        } else if (extra && i + extra < text.size()) {
            cp = byte & (0x3F >> extra);
            for (std::size_t k = 1; k <= extra; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string toUtf8(const char16_t* text) {
    std::string out;
    if (!text) return out;
    for (const char16_t* p = text; *p; ++p) {
        char32_t cp = *p;
        if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

} // namespace qlnet
