#pragma once
// Named values in write order, as a serialisable object writes them, with a byte form that crosses
// domain and process boundaries.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ql {

class SerializedForm {
  public:
    using Nested = std::shared_ptr<const SerializedForm>;
    // monostate is a null value.
    using Value = std::variant<std::monostate, std::int32_t, std::u16string, Nested>;

    void add(std::string key, Value value);
    void addText(std::string key, const std::optional<std::u16string>& text);
    // The value stored under `key`; raises SerializationException-style std::runtime_error when absent.
    const Value& get(const std::string& key) const;
    std::int32_t getInt32(const std::string& key) const;
    std::optional<std::u16string> getText(const std::string& key) const;
    Nested getNested(const std::string& key) const;

    const std::vector<std::pair<std::string, Value>>& entries() const { return m_entries; }

    std::vector<std::uint8_t> toBytes() const;
    // Raises std::runtime_error for a malformed form.
    static SerializedForm fromBytes(const std::vector<std::uint8_t>& bytes);

  private:
    std::vector<std::pair<std::string, Value>> m_entries;
};

} // namespace ql
