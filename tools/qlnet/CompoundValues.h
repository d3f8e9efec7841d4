#pragma once
// Host data of any qlnet host type (CompoundTypes.h) made from a JSON value and read back as JSON and bytes:
// arrays as nested lists (one level per dimension), clusters as lists of their elements, numbers as JSON
// numbers, Booleans as true/false (or a number for the raw byte), strings, paths and timestamps as JSON
// strings. null leaves a value at its default: a null handle for strings and arrays.
#include "CompoundTypes.h"

#include <nlohmann/json.hpp>
#include <string>

namespace qlnet {

// Writes `value` into the data slot at `slot`, which holds the type's InitData default; what it allocates
// belongs to the slot (the descriptor's DisposeData releases it). Throws std::runtime_error naming the
// place in the value ("value[1][0]") that does not fit the type.
void writeHostData(const DescribedType& type, uint8_t* slot, const nlohmann::json& value);

// Makes the array view in `viewSlot` (of `view`, the view form of `array`'s type) over the elements of the
// array handle in `arraySlot`, densely in row-major order. A null handle leaves the view slot null.
void makeHostView(const DescribedType& array, const uint8_t* arraySlot, const DescribedType& view,
                  uint8_t* viewSlot);

// The number of elements of the array in the slot (handle form); 0 for a null handle.
int64_t hostArrayCount(const DescribedType& array, const uint8_t* slot);

// The value in the slot as JSON, in the shape writeHostData takes.
nlohmann::json readHostData(const DescribedType& type, const uint8_t* slot);

// The bytes of the slot in hex, where every handle or pointer stands as "<...>" holding the bytes of its
// block (strings, arrays) or its text (paths), "null" when null, and an array view as its sizes and
// distances followed by its elements.
std::string renderHostBytes(const DescribedType& type, const uint8_t* slot);

// Two hex digits a byte, separated by spaces.
std::string hexOf(const uint8_t* bytes, std::size_t n);

} // namespace qlnet
