#include "QlnetHost.h"

#include "qlrt.h"

#include <stdexcept>

namespace qlnet {

QlnetHost::QlnetHost() {
    if (DllEnsureInit() != 0) throw std::runtime_error("the .NET runtime could not be started");
    QLServer* server = QLCreateServer(nullptr, nullptr);
    if (!server) throw std::runtime_error("the default domain's server could not be made");
    LStrHandle error = nullptr;
    if (int32_t code = QLInitializeServer(server, 1, &m_setup, &error))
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
