// How a camera module writes capability descriptions and values into the client's records:
// the capability table entries, packed string lists, and the value records of the get and
// array commands. Every function checks the data type the client asked for and leaves the
// record untouched when it is not the one the value needs.
#pragma once

#include "MaidInterface.h"

#include <string>
#include <vector>

namespace maidmodule {

inline constexpr uint32_t kGetSet = MAIDOperationGet | MAIDOperationSet;
inline constexpr uint32_t kEnumOps = MAIDOperationGet | MAIDOperationGetArray | MAIDOperationSet;

// One entry of a capability table; `text` is cut to the record's description.
tagNkMAIDCapInfo capInfo(uint32_t id, uint32_t type, uint32_t operations, const char* text);

// The entries every object of its kind has, whatever the camera: the callbacks, the
// module's polling rate, the source's pictures and name, the item's data types and the data
// object's transfer. A module appends its camera's own entries after them.
std::vector<tagNkMAIDCapInfo> protocolCapabilities(uint32_t kind);

// Texts as a packed string list: each followed by its NUL.
std::vector<char> packStrings(const std::vector<std::string>& texts);

// Copies `text` into a string record of MAID_STRING_SIZE bytes, cut to fit and terminated.
void copyString(MAIDData data, const std::string& text);

// Value writers of the get command: MAIDResultOK, or MAIDResultBadDataType for a record of
// another type.
int32_t putUnsigned(uint32_t dataType, MAIDData data, uint32_t value);
int32_t putFloat(uint32_t dataType, MAIDData data, double value);
int32_t putString(uint32_t dataType, MAIDData data, const std::string& text);
// An enumeration's header; its elements are read with the array command.
int32_t putEnum(uint32_t dataType, MAIDData data, uint32_t elementType, uint32_t count,
                uint32_t current, uint16_t bytesPerElement);

// The header of a byte array of `size` bytes (a live-view frame); the caller has checked
// that `data` is an array record. Its buffer pointer is kept.
void putByteArray(MAIDData data, uint32_t size);

// The array command: copies `count` elements of `bytesPerElement` bytes into the buffer of
// the client's enumeration or array record. The record must be of `wantedType` and announce
// exactly that many elements of that size (as the get command gave them), else nothing is
// copied.
int32_t fillArray(uint32_t dataType, MAIDData data, const void* bytes, uint32_t count,
                  uint16_t bytesPerElement, uint32_t wantedType);

} // namespace maidmodule
