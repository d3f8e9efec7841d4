/*
 * Starts the runtime and the default domain's server once per process, and gives the other files
 * the entry table, error checking and text conversion they call the library with. A nonzero code
 * from an entry goes through checkEntry, which takes the library's text and throws it as an
 * EntryFailure. brokenUtf8 and requireUtf8 test text strictly, while toUtf16 substitutes U+FFFD
 * where it finds no usable sequence.
 */
#include "QlnetHost.h"

#include "CodeSentences.h"
#include "LibraryTrace.h"
#include "qlrt.h"

#include <stdexcept>

namespace qlnet {
namespace {

// Lives as one static inside the QlnetHost constructor. The steps depend on their order: trace
// capture is on before the runtime starts, and the server must exist before it can fill in setup.
// The member is zeroed before the constructor body runs.
struct SharedServer {
    SharedServer() {
        LibraryTrace::capture();
        if (DllEnsureInit() != 0) throw std::runtime_error("the .NET runtime could not be started");
        QLServer* server = QLCreateServer(nullptr, nullptr);
        if (!server) throw std::runtime_error("the default domain's server could not be made");
        LStrHandle error = nullptr;
        if (int32_t code = QLInitializeServer(server, QlnetHost::kDomain, &setup, &error))
            throw std::runtime_error("initialising the server failed (" + std::to_string(code) +
                                     "): " + QlnetHost::takeText(error));
    }
    QLAppDomainSetup setup{};
};

// With everything present the line reads "doing: entry answered code (sentence): text"; an empty
// doing or text drops out together with its colon.
std::string oneLine(const std::string& entry, int32_t code, const std::string& text,
                    const std::string& doing) {
    std::string line = doing.empty() ? "" : doing + ": ";
    line += entry + " answered " + std::to_string(code) + " (" + codeSentence(code) + ")";
    return text.empty() ? line : line + ": " + text;
}

} // namespace

QlnetHost::QlnetHost() {
    // A failed start is tried again by the next host, as a function-local static's initialisation is.
    static SharedServer server;
    // Points into the static, so the table stays valid after this host object is gone.
    m_setup = &server.setup;
}

// The length comes from cnt, not from a terminator. The bytes are copied before the handle is
// disposed, and the handle is then nulled, so a second call yields empty text instead of disposing
// twice.
std::string QlnetHost::takeText(LStrHandle& handle) {
    if (!handle) return {};
    std::string text(reinterpret_cast<const char*>((*handle)->str), static_cast<std::size_t>((*handle)->cnt));
    DSDisposeHandle(reinterpret_cast<UHandle>(handle));
    handle = nullptr;
    return text;
}

// The base class is initialised first, so oneLine reads doing before it is moved into m_doing. The
// trace is taken at construction, which ties it to the entry that has just failed.
EntryFailure::EntryFailure(const std::string& entry, int32_t code, const std::string& text, Subject subject,
                           std::string doing)
    : std::runtime_error(oneLine(entry, code, text, doing)), m_entry(entry), m_code(code), m_text(text),
      m_subject(std::move(subject)), m_doing(std::move(doing)), m_trace(LibraryTrace::takeNew()) {}

void checkEntry(const char* entry, int32_t code, LStrHandle& error, const Subject& subject) {
    if (code == 0) return;
    std::string text = QlnetHost::takeText(error);
    throw EntryFailure(entry, code, text, subject);
}

std::optional<std::size_t> brokenUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        // least is the smallest code point that needs a sequence of this length. The bytes C0 AF
        // decode to 0x2F, which is below 0x80, so they are rejected as overlong.
        char32_t cp = byte, least = 0;
        if (byte < 0x80) {
        } else if ((byte & 0xE0) == 0xC0) {
            extra = 1, cp = byte & 0x1F, least = 0x80;
        } else if ((byte & 0xF0) == 0xE0) {
            extra = 2, cp = byte & 0x0F, least = 0x800;
        } else if ((byte & 0xF8) == 0xF0) {
            extra = 3, cp = byte & 0x07, least = 0x10000;
        } else {
            // A continuation byte without a lead, or a byte from 0xF8 up.
            return i;
        }
        // The sequence is cut off by the end of the text. As in the checks below, the offset
        // returned is that of the lead byte, not of the byte that is missing or wrong.
        if (extra && i + extra >= text.size()) return i;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return i;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (cp < least || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return i;
        i += extra + 1;
    }
    return std::nullopt;
}

void requireUtf8(const std::string& text, const std::string& what) {
    const auto at = brokenUtf8(text);
    if (!at) return;
    static const char* kHex = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(text[*at]);
    // Everything before the offset has passed the check, so it can be quoted in the message as it
    // is.
    std::string where = *at ? " after '" + text.substr(0, *at) + "'" : " at its start";
    throw UsageError(what + " is not UTF-8 text: byte 0x" + kHex[byte >> 4] + kHex[byte & 15] + where);
}

std::u16string toUtf16(const std::string& text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        char32_t cp = 0xFFFD;
        // A continuation byte (0x80 to 0xBF) gets 0 here and, not being ASCII, keeps the U+FFFD
        // set above.
        std::size_t extra = byte < 0x80 ? 0 : byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        if (byte < 0x80) {
            cp = byte;
        } else if (extra && i + extra < text.size()) {
            // The shift yields the payload mask of the lead byte: 0x1F, 0x0F or 0x07 for 1, 2 or 3
            // further bytes.
            cp = byte & (0x3F >> extra);
            for (std::size_t k = 1; k <= extra; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        // Moves on by the announced length even if the sequence was cut off; that ends the loop,
        // so a truncated tail gives a single U+FFFD.
        i += extra + 1;
        if (cp >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D
            // and lower bits 0x200 give DE00.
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
        // Reading p[1] stays in bounds because *p is not the terminator, so at least the
        // terminator follows.
        if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            // U+00E9 becomes C3 A9: the upper bits are 3, the lower six are 0x29. The longer forms
            // below go on in the same six-bit steps.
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
