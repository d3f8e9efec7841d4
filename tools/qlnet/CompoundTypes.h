#pragma once
// Host types written as text, as qlnet convert takes them:
//
//   type    := primary dims*
//   primary := scalar-name | "cluster(" [type ("," type)*] ")"
//   dims    := "[]" | "[" ","+ "]" | "[" size ("," size)* "]"
//
// Each dims group makes an array of what stands to its left, of rank (commas + 1); sizes fix the shape the
// value must have, otherwise the value decides it. "double[][2,3]" is a 2 x 3 array whose elements are
// arrays of doubles. Spaces are ignored.
#include "HostValues.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qlnet {

struct ScalarHostType {
    int32_t code;
    const char* dotnet; // the .NET type the conversion makes when nothing steers it
};

// The scalar host types by their qlnet name ("int32", "string", "timestamp", ...).
const std::map<std::string, ScalarHostType>& scalarHostTypes();

struct DescribedType;

class HostType {
  public:
    enum class Kind { Scalar, Array, Cluster };

    // Throws std::runtime_error naming the position of the first fault.
    static HostType parse(const std::string& text);

    Kind kind() const { return m_kind; }
    bool isCompound() const { return m_kind != Kind::Scalar; }
    int32_t code() const { return m_code; }
    // Array: one part, the element type. Cluster: its elements in order.
    const std::vector<HostType>& parts() const { return m_parts; }
    const HostType& element() const { return m_parts.front(); }
    int32_t rank() const { return m_rank; }
    // The fixed dimension sizes, or empty when the value gives them.
    const std::vector<int32_t>& sizes() const { return m_sizes; }

    // The canonical text: no spaces.
    std::string text() const;

    // New descriptors of this type and its parts under the alignment rule; `view` makes this array an array
    // view (arrays inside it stay handles). Throws when the host refuses to make one.
    DescribedType describe(int32_t rule, bool view = false) const;

    // The .NET type the conversion makes by its rules when no type is requested and every array is
    // non-empty. Arrays take their first element's type, clusters become object arrays.
    std::string dotnetType() const;

  private:
    HostType() = default;

    Kind m_kind = Kind::Scalar;
    int32_t m_code = 0;
    std::string m_name; // scalar types
    std::vector<HostType> m_parts;
    int32_t m_rank = 0;
    std::vector<int32_t> m_sizes;

    friend class HostTypeParser;
};

// A host type with the descriptors of it and of each of its parts, in the order of HostType::parts().
struct DescribedType {
    const HostType* type;
    TdOwner td;
    std::vector<DescribedType> parts;
    bool view = false; // an array in view form
};

// "[]", "[,]", ... for a rank.
std::string rankBrackets(int32_t rank);

} // namespace qlnet
