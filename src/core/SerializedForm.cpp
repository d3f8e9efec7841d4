/*
 * Converts a list of keyed values to a flat byte sequence and back. A form is its entry count,
 * then for each entry the key length, key bytes, a tag byte and the tag's payload; counts, lengths
 * and integers take 32 bits, low byte first. write and writeValue call each other for nested
 * forms, and Reader::form and Reader::value mirror them, so a change to one side needs its match
 * in the other. Malformed input, absent members and members of the wrong kind throw
 * std::runtime_error.
 */
#include "SerializedForm.h"

// g++ 12 reports std::variant<..., std::u16string> moves as maybe-uninitialized (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cstring>
#include <stdexcept>

namespace ql {
namespace {

// These values are stored in the bytes, so reordering them would make bytes written earlier read
// as another kind.
enum Tag : std::uint8_t { kNull, kInt32, kText, kNested };

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void write(std::vector<std::uint8_t>& out, const SerializedForm& form);

void writeValue(std::vector<std::uint8_t>& out, const SerializedForm::Value& value) {
    if (std::holds_alternative<std::monostate>(value)) {
        out.push_back(kNull);
    } else if (auto* i = std::get_if<std::int32_t>(&value)) {
        out.push_back(kInt32);
        putU32(out, static_cast<std::uint32_t>(*i));
    } else if (auto* s = std::get_if<std::u16string>(&value)) {
        out.push_back(kText);
        // Counts UTF-16 units, not bytes: a text of two units is the length 2 and then four bytes.
        putU32(out, static_cast<std::uint32_t>(s->size()));
        for (char16_t c : *s) {
            out.push_back(static_cast<std::uint8_t>(c));
            out.push_back(static_cast<std::uint8_t>(c >> 8));
        }
    } else {
        const auto& nested = std::get<SerializedForm::Nested>(value);
        // A null pointer is written like an empty value and comes back as std::monostate, which
        // getNested turns into null again.
        if (!nested) {
            out.push_back(kNull);
        } else {
            out.push_back(kNested);
            write(out, *nested);
        }
    }
}

void write(std::vector<std::uint8_t>& out, const SerializedForm& form) {
    putU32(out, static_cast<std::uint32_t>(form.entries().size()));
    for (const auto& [key, value] : form.entries()) {
        putU32(out, static_cast<std::uint32_t>(key.size()));
        out.insert(out.end(), key.begin(), key.end());
        writeValue(out, value);
    }
}

class Reader {
  public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}

    SerializedForm form(int depth) {
        // Bounds the recursion through value(): the outermost form has depth 0, so 64 levels below
        // it are read and one more fails.
        if (depth > 64) fail();
        SerializedForm result;
        std::uint32_t count = u32();
        // Nothing is reserved for `count`: an entry takes at least five bytes (key length and
        // tag), so a count too large fails once the bytes run out.
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t keyLength = u32();
            need(keyLength);
            std::string key(reinterpret_cast<const char*>(&m_bytes[m_pos]), keyLength);
            m_pos += keyLength;
            result.add(std::move(key), value(depth));
        }
        return result;
    }

    bool atEnd() const { return m_pos == m_bytes.size(); }

  private:
    SerializedForm::Value value(int depth) {
        need(1);
        switch (m_bytes[m_pos++]) {
        case kNull:
            return std::monostate{};
        case kInt32:
            return static_cast<std::int32_t>(u32());
        case kText: {
            std::uint32_t length = u32();
            // Halving what is left avoids doubling `length`, where 0x80000000 would wrap to 0 in
            // 32 bits, and the test comes before the allocation. With five bytes left, at most two
            // units pass.
            if (length > (m_bytes.size() - m_pos) / 2) fail();
            std::u16string text(length, u'\0');
            for (auto& c : text) {
                c = static_cast<char16_t>(m_bytes[m_pos] | (m_bytes[m_pos + 1] << 8));
                m_pos += 2;
            }
            return text;
        }
        case kNested:
            return std::make_shared<const SerializedForm>(form(depth + 1));
        default:
            fail();
        }
    }
    std::uint32_t u32() {
        need(4);
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(m_bytes[m_pos + i]) << (8 * i);
        m_pos += 4;
        return v;
    }
    void need(std::size_t n) const {
        // m_pos never passes the end, so the subtraction cannot wrap.
        if (m_bytes.size() - m_pos < n) fail();
    }
    [[noreturn]] static void fail() { throw std::runtime_error("malformed serialised form"); }

    // Held by reference, so the vector must outlive the reader and stay unchanged meanwhile.
    const std::vector<std::uint8_t>& m_bytes;
    std::size_t m_pos = 0;
};

} // namespace

void SerializedForm::add(std::string key, Value value) {
    m_entries.emplace_back(std::move(key), std::move(value));
}

void SerializedForm::addText(std::string key, const std::optional<std::u16string>& text) {
    if (text)
        add(std::move(key), *text);
    else
        add(std::move(key), std::monostate{});
}

// add() accepts repeated keys; the first one added wins here, while toBytes() writes them all.
const SerializedForm::Value& SerializedForm::get(const std::string& key) const {
    for (const auto& entry : m_entries)
        if (entry.first == key) return entry.second;
    throw std::runtime_error("member '" + key + "' was not found");
}

std::int32_t SerializedForm::getInt32(const std::string& key) const {
    const auto* value = std::get_if<std::int32_t>(&get(key));
    if (!value) throw std::runtime_error("member '" + key + "' is not an integer");
    return *value;
}

std::optional<std::u16string> SerializedForm::getText(const std::string& key) const {
    const Value& value = get(key);
    // Null and empty text stay apart: a null gives nullopt, a zero-length string an empty text,
    // and an absent key has already thrown in get().
    if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
    const auto* text = std::get_if<std::u16string>(&value);
    if (!text) throw std::runtime_error("member '" + key + "' is not a string");
    return *text;
}

SerializedForm::Nested SerializedForm::getNested(const std::string& key) const {
    const Value& value = get(key);
    if (std::holds_alternative<std::monostate>(value)) return nullptr;
    const auto* nested = std::get_if<Nested>(&value);
    if (!nested) throw std::runtime_error("member '" + key + "' is not an object");
    return *nested;
}

std::vector<std::uint8_t> SerializedForm::toBytes() const {
    std::vector<std::uint8_t> out;
    write(out, *this);
    return out;
}

SerializedForm SerializedForm::fromBytes(const std::vector<std::uint8_t>& bytes) {
    Reader reader(bytes);
    SerializedForm form = reader.form(0);
    // Bytes left over after the outermost form mean the input is not exactly one form, so it is
    // refused.
    if (!reader.atEnd()) throw std::runtime_error("malformed serialised form");
    return form;
}

} // namespace ql
