/*
 * Fills the client's MAID records for capability tables and values. The put functions check the
 * data type first and write only when it matches. fillArray also checks the element count and size
 * the client announced before it copies anything.
 */
#include "CapabilityValues.h"

#include <algorithm>
#include <cstring>

namespace maidmodule {

tagNkMAIDCapInfo capInfo(uint32_t id, uint32_t type, uint32_t operations, const char* text) {
    tagNkMAIDCapInfo info{};
    info.id = id;
    info.type = type;
    info.operations = operations;
    // The record is zeroed above and at most its size less one byte is copied, so the description
    // always ends in a NUL, even for a long text.
    std::strncpy(info.description, text, sizeof(info.description) - 1);
    return info;
}

std::vector<tagNkMAIDCapInfo> protocolCapabilities(uint32_t kind) {
    std::vector<tagNkMAIDCapInfo> list;
    // The two callback entries come first for every kind; an unknown kind gets only these two.
    list.push_back(capInfo(CNkCapProgressProc, MAIDCapTypeCallback, kGetSet, "Progress"));
    list.push_back(capInfo(CNkCapEventProc, MAIDCapTypeCallback, kGetSet, "Event"));
    switch (kind) {
    case MAIDObjectTypeModule:
        list.push_back(
            capInfo(CNkCapModuleAsyncRate, MAIDCapTypeUnsigned, MAIDOperationGet, "Async Rate"));
        list.push_back(capInfo(CNkCapUIRequestProc, MAIDCapTypeCallback, kGetSet, "UI Request"));
        break;
    case MAIDObjectTypeSource:
        list.push_back(capInfo(CNkCapSourceChildren, MAIDCapTypeEnum,
                               MAIDOperationGet | MAIDOperationGetArray, "Children"));
        list.push_back(capInfo(CNkCapSourceName, MAIDCapTypeString, MAIDOperationGet, "Name"));
        break;
    case MAIDObjectTypeItem:
        list.push_back(
            capInfo(CNkCapItemDataTypes, MAIDCapTypeUnsigned, MAIDOperationGet, "Data Types"));
        break;
    case MAIDObjectTypeDataObject:
        list.push_back(capInfo(CNkCapImageDataProc, MAIDCapTypeCallback, kGetSet, "Data Proc"));
        list.push_back(
            capInfo(CNkCapImageAcquire, MAIDCapTypeProcess, MAIDOperationStart, "Acquire"));
        list.push_back(
            capInfo(CNkCapRawJpegImageStatus, MAIDCapTypeUnsigned, MAIDOperationGet, "RAW+JPEG"));
        break;
    default:
        break;
    }
    return list;
}

// Worked: {"a", "bc"} gives the five bytes a, NUL, b, c, NUL; an empty list gives no bytes.
std::vector<char> packStrings(const std::vector<std::string>& texts) {
    std::vector<char> bytes;
    for (const std::string& text : texts) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back('\0');
    }
    return bytes;
}

void copyString(MAIDData data, const std::string& text) {
    char* buffer = reinterpret_cast<char*>(data);
    // At most MAID_STRING_SIZE - 1 bytes are copied, leaving room for the terminator written
    // below.
    const size_t n = std::min(text.size(), size_t(MAID_STRING_SIZE - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

int32_t putUnsigned(uint32_t dataType, MAIDData data, uint32_t value) {
    if (dataType != MAIDDataTypeUnsignedPointer)
        return MAIDResultBadDataType;
    *reinterpret_cast<uint32_t*>(data) = value;
    return MAIDResultOK;
}

int32_t putFloat(uint32_t dataType, MAIDData data, double value) {
    if (dataType != MAIDDataTypeFloatPointer)
        return MAIDResultBadDataType;
    *reinterpret_cast<double*>(data) = value;
    return MAIDResultOK;
}

int32_t putString(uint32_t dataType, MAIDData data, const std::string& text) {
    if (dataType != MAIDDataTypeStringPointer)
        return MAIDResultBadDataType;
    copyString(data, text);
    return MAIDResultOK;
}

int32_t putEnum(uint32_t dataType, MAIDData data, uint32_t elementType, uint32_t count,
                uint32_t current, uint16_t bytesPerElement) {
    if (dataType != MAIDDataTypeEnumPointer)
        return MAIDResultBadDataType;
    // The whole header is rewritten, but the client's own data pointer is carried over, so the
    // array command later copies into the buffer the client supplied.
    auto* value = reinterpret_cast<MAIDEnumValue*>(data);
    *value = MAIDEnumValue{elementType, count, current, 0, bytesPerElement, 0, value->data};
    return MAIDResultOK;
}

void putByteArray(MAIDData data, uint32_t size) {
    auto* array = reinterpret_cast<tagNkMAIDArray*>(data);
    *array = tagNkMAIDArray{MAIDElementTypeBytes, size, size, 0, 0, 1, 0, array->data};
}

int32_t fillArray(uint32_t dataType, MAIDData data, const void* bytes, uint32_t count,
                  uint16_t bytesPerElement, uint32_t wantedType) {
    if (dataType != wantedType)
        return MAIDResultBadDataType;
    uint32_t recordCount = 0, recordBytes = 0;
    void* target = nullptr;
    // The header is read as whichever record `dataType` names, since enumerations and arrays keep
    // their count, size and buffer in different records.
    if (dataType == MAIDDataTypeEnumPointer) {
        auto* value = reinterpret_cast<MAIDEnumValue*>(data);
        recordCount = value->elementCount;
        recordBytes = value->bytesPerElement;
        target = value->data;
    } else {
        auto* array = reinterpret_cast<tagNkMAIDArray*>(data);
        recordCount = array->elementCount;
        recordBytes = array->bytesPerElement;
        target = array->data;
    }
    // Worked: three picture ids of 4 bytes each need a record announcing 3 elements of 4 bytes,
    // and then 12 bytes are copied. Any other count or size, or a missing buffer, copies nothing.
    if (recordCount != count || recordBytes != bytesPerElement || !target)
        return MAIDResultBadParameter;
    // With zero elements, nothing is copied but the result is still OK.
    if (count > 0)
        std::memcpy(target, bytes, size_t(count) * bytesPerElement);
    return MAIDResultOK;
}

} // namespace maidmodule
