/*
 * Turns a type text into a tree of host types, and that tree into canonical text, host descriptors
 * or a .NET type name. A recursive descent parser drops white space first, then builds the tree in
 * one pass, each dims group wrapping whatever stands to its left. The other operations walk the
 * finished tree recursively and share one table that ties a scalar's name to its type code and
 * .NET type. Descriptors are made from the leaves up, because an array or cluster descriptor is
 * built from those of its parts.
 */
#include "CompoundTypes.h"

#include "qlrt.h"

#include <cctype>
#include <charconv>
#include <stdexcept>

namespace qlnet {

const std::map<std::string, ScalarHostType>& scalarHostTypes() {
    static const std::map<std::string, ScalarHostType> types = {
        {"int8", {QL_TYPE_I8, "System.SByte"}},
        {"int16", {QL_TYPE_I16, "System.Int16"}},
        {"int32", {QL_TYPE_I32, "System.Int32"}},
        {"int64", {QL_TYPE_I64, "System.Int64"}},
        {"uint8", {QL_TYPE_U8, "System.Byte"}},
        {"uint16", {QL_TYPE_U16, "System.UInt16"}},
        {"uint32", {QL_TYPE_U32, "System.UInt32"}},
        {"uint64", {QL_TYPE_U64, "System.UInt64"}},
        {"single", {QL_TYPE_FLOAT32, "System.Single"}},
        {"double", {QL_TYPE_FLOAT64, "System.Double"}},
        {"bool", {QL_TYPE_BOOLEAN, "System.Boolean"}},
        {"string", {QL_TYPE_STRING, "System.String"}},
        {"path", {QL_TYPE_PATH, "System.String"}},
        {"substring", {QL_TYPE_SUBSTRING, "System.String"}},
        {"timestamp", {QL_TYPE_MEASURE, "System.DateTime"}},
    };
    return types;
}

// One comma fewer than the rank: rank 3 gives "[,,]". A rank of 1 or below gives "[]", so the
// count handed to the string constructor never goes negative.
std::string rankBrackets(int32_t rank) {
    return "[" + std::string(static_cast<std::size_t>(rank > 0 ? rank - 1 : 0), ',') + "]";
}

// Recursive descent over the text with spaces removed; every fault names its position in that text.
class HostTypeParser {
  public:
    explicit HostTypeParser(const std::string& text) {
        // The cast matters: std::isspace is undefined for a negative char, which a byte above 127
        // can be.
        for (char c : text)
            if (!std::isspace(static_cast<unsigned char>(c))) m_text += c;
    }

    HostType parseAll() {
        HostType type = parseType();
        // parseType stops at the first character it cannot use, so leftover text, such as the "]"
        // of "int32]", has to be turned down here.
        if (m_at != m_text.size()) fail("unexpected '" + m_text.substr(m_at) + "'");
        return type;
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("host type '" + m_text + "' at position " + std::to_string(m_at) + ": " +
                                 what);
    }
    bool take(char c) {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail(std::string("expected '") + c + "'");
    }

    HostType parseType() {
        HostType type = parsePrimary();
        // Each pass wraps the type built so far. For "double[][2,3]" the first makes an array of
        // doubles, the second a 2 x 3 array with that array as its element, so the last group is
        // the outermost.
        while (take('['))
            type = parseDims(std::move(type));
        return type;
    }

    HostType parsePrimary() {
        const std::size_t start = m_at;
        while (m_at < m_text.size() && (std::isalnum(static_cast<unsigned char>(m_text[m_at]))))
            ++m_at;
        const std::string word = m_text.substr(start, m_at - start);
        if (word.empty()) fail("expected a type name");
        HostType type;
        if (word == "cluster") {
            expect('(');
            type.m_kind = HostType::Kind::Cluster;
            type.m_code = QL_TYPE_CLUSTER;
            // "cluster()" is a valid, empty cluster. elementTextsOf in ConvertCommands.cpp builds
            // exactly this text for a .NET array of length 0.
            if (!take(')')) {
                do {
                    type.m_parts.push_back(parseType());
                    if (type.m_parts.back().m_code == QL_TYPE_SUBSTRING)
                        fail("sub-strings cannot be cluster elements: the library reads them but never "
                             "writes them");
                } while (take(','));
                expect(')');
            }
            return type;
        }
        auto known = scalarHostTypes().find(word);
        if (known == scalarHostTypes().end()) {
            // Steps back so that the fault names where the unknown word begins, not where it ends.
            m_at = start;
            fail("'" + word + "' is not a host type");
        }
        type.m_code = known->second.code;
        type.m_name = word;
        return type;
    }

    // After '[': "]", commas, or sizes.
    HostType parseDims(HostType element) {
        if (element.m_code == QL_TYPE_SUBSTRING)
            fail("sub-strings cannot be array elements: the library reads them but never writes them");
        HostType array;
        array.m_kind = HostType::Kind::Array;
        array.m_code = QL_TYPE_ARRAY;
        array.m_rank = 1;
        // The character after "[" decides the form. A digit starts a list of sizes whose count is
        // the rank, so "[2,3]" has rank 2; otherwise each comma adds one to rank 1, so "[,]" also
        // has rank 2 but leaves m_sizes empty.
        if (m_at < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at]))) {
            do
                array.m_sizes.push_back(parseSize());
            while (take(','));
            array.m_rank = static_cast<int32_t>(array.m_sizes.size());
        } else {
            while (take(','))
                ++array.m_rank;
        }
        expect(']');
        array.m_parts.push_back(std::move(element));
        return array;
    }

    int32_t parseSize() {
        int32_t size = 0;
        const char* begin = m_text.data() + m_at;
        // from_chars stops at the first character that is no digit and leaves the "," or "]" to
        // the caller. "[2,]" fails here because no digits follow the comma, and 2147483648 because
        // it does not fit an int32_t.
        auto [end, error] = std::from_chars(begin, m_text.data() + m_text.size(), size);
        if (error != std::errc()) fail("a dimension size must be a whole number below 2^31");
        m_at += static_cast<std::size_t>(end - begin);
        return size;
    }

    std::string m_text;
    std::size_t m_at = 0;
};

HostType HostType::parse(const std::string& text) {
    return HostTypeParser(text).parseAll();
}

std::string HostType::text() const {
    switch (m_kind) {
    case Kind::Scalar:
        return m_name;
    case Kind::Cluster: {
        std::string out = "cluster(";
        for (std::size_t i = 0; i < m_parts.size(); ++i)
            out += (i ? "," : "") + m_parts[i].text();
        return out + ")";
    }
    case Kind::Array:
        break;
    }
    if (m_sizes.empty()) return element().text() + rankBrackets(m_rank);
    std::string dims;
    for (int32_t size : m_sizes)
        dims += (dims.empty() ? "" : ",") + std::to_string(size);
    return element().text() + "[" + dims + "]";
}

// The result points back at this HostType, and its parts at the elements of m_parts, so the
// HostType must stay alive and in place for as long as the result is used.
DescribedType HostType::describe(int32_t rule, bool view) const {
    DescribedType described{this, nullptr, {}};
    std::vector<IqlTypeDescriptor*> parts;
    for (const HostType& part : m_parts) {
        described.parts.push_back(part.describe(rule));
        // Only lends the pointer to the host calls below; described.parts keeps the owner.
        parts.push_back(described.parts.back().td.get());
    }
    IqlTypeDescriptor* made = nullptr;
    switch (m_kind) {
    case Kind::Scalar:
        made = m_code == QL_TYPE_MEASURE ? QLRTTypeNewTimestamp(rule) : QLRTTypeNew(m_code, rule);
        break;
    case Kind::Array:
        made = QLRTTypeNewArray(parts.front(), m_rank, view ? 1 : 0, 0, rule);
        break;
    case Kind::Cluster:
        made = QLRTTypeNewCluster(static_cast<int32_t>(parts.size()), parts.data(), rule);
        break;
    }
    if (!made) throw std::runtime_error("the host made no descriptor for '" + text() + "'");
    described.td.reset(made);
    described.view = view && m_kind == Kind::Array;
    return described;
}

std::string HostType::dotnetType() const {
    switch (m_kind) {
    case Kind::Scalar:
        return scalarHostTypes().at(m_name).dotnet;
    case Kind::Cluster:
        return "System.Object[]";
    case Kind::Array:
        break;
    }
    // Fixed sizes show only through the rank: "double[][2,3]" gives "System.Double[][,]".
    return element().dotnetType() + rankBrackets(m_rank);
}

} // namespace qlnet
