// Reading and setting capability values of the simulated module's objects.
#include "SimModule.h"

#include <algorithm>
#include <cstring>

namespace simcamera {
namespace {

constexpr uint32_t kFocusModeAFS = 1;
constexpr double kFocalLength = 50.0;
constexpr const char* kLens = "18-200mm f/3.5-5.6";
constexpr uint32_t kMeteringModes = 3;
constexpr uint32_t kFluorescentTypes = 7;

bool isCallback(uint32_t capability) {
    return capability == CNkCapProgressProc || capability == CNkCapEventProc ||
           capability == CNkCapUIRequestProc || capability == CNkCapImageDataProc;
}

MAIDCallbackRecord* callbackSlot(ObjectState& state, uint32_t capability) {
    switch (capability) {
    case CNkCapProgressProc:
        return &state.progressProc;
    case CNkCapEventProc:
        return &state.eventProc;
    case CNkCapUIRequestProc:
        return &state.uiRequestProc;
    case CNkCapImageDataProc:
        return &state.dataProc;
    default:
        return nullptr;
    }
}

std::vector<char> packed(const std::vector<std::string>& texts) {
    std::vector<char> bytes;
    for (const std::string& text : texts) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back('\0');
    }
    return bytes;
}

void copyString(MAIDData data, const std::string& text) {
    char* buffer = reinterpret_cast<char*>(data);
    const size_t n = std::min(text.size(), size_t(MAID_STRING_SIZE - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

double exposureCompValue(uint32_t step) {
    return -5.0 + step / 3.0;
}

} // namespace

int32_t Module::get(tagNkMAIDObject* object, uint32_t capabilityId, uint32_t dataType,
                    MAIDData data) {
    ObjectState* state = find(object);
    if (!state)
        return MAIDResultBadObject;
    const std::optional<tagNkMAIDCapInfo> info = capability(state->kind, capabilityId);
    if (!info || !(info->operations & MAIDOperationGet))
        return MAIDResultNotSupported;
    if (!data)
        return MAIDResultBadParameter;
    if (isCallback(capabilityId)) {
        if (dataType != MAIDDataTypeCallbackPointer)
            return MAIDResultBadDataType;
        *reinterpret_cast<MAIDCallbackRecord*>(data) = *callbackSlot(*state, capabilityId);
        return MAIDResultOK;
    }
    const auto putUnsigned = [&](uint32_t value) {
        if (dataType != MAIDDataTypeUnsignedPointer)
            return int32_t(MAIDResultBadDataType);
        *reinterpret_cast<uint32_t*>(data) = value;
        return int32_t(MAIDResultOK);
    };
    switch (state->kind) {
    case MAIDObjectTypeModule:
        if (capabilityId == CNkCapModuleAsyncRate)
            return putUnsigned(asyncRate);
        if (capabilityId == CNkCapModuleMode)
            return putUnsigned(m_moduleMode);
        return putUnsigned(0);
    case MAIDObjectTypeSource:
        if (!m_camera)
            return MAIDResultNoSource;
        return getCamera(capabilityId, dataType, data);
    case MAIDObjectTypeItem:
        if (!m_camera)
            return MAIDResultNoSource;
        return putUnsigned(capabilityId == CNkCapItemDataTypes ? MAID_ITEM_DATA_IMAGE : 0);
    case MAIDObjectTypeDataObject: {
        if (!m_camera)
            return MAIDResultNoSource;
        if (capabilityId != CNkCapRawJpegImageStatus)
            return putUnsigned(0);
        const ObjectState* item = find(state->parent);
        const auto picture =
            std::find_if(m_pictures.begin(), m_pictures.end(),
                         [&](const Picture& p) { return item && p.id == item->id; });
        if (picture == m_pictures.end())
            return MAIDResultBadObject;
        return putUnsigned(picture->files.size() == 2 ? 1 : 0);
    }
    default:
        return MAIDResultNotSupported;
    }
}

int32_t Module::getCamera(uint32_t capabilityId, uint32_t dataType, MAIDData data) {
    CameraState& camera = *m_camera;
    const auto putUnsigned = [&](uint32_t value) {
        if (dataType != MAIDDataTypeUnsignedPointer)
            return int32_t(MAIDResultBadDataType);
        *reinterpret_cast<uint32_t*>(data) = value;
        return int32_t(MAIDResultOK);
    };
    const auto putFloat = [&](double value) {
        if (dataType != MAIDDataTypeFloatPointer)
            return int32_t(MAIDResultBadDataType);
        *reinterpret_cast<double*>(data) = value;
        return int32_t(MAIDResultOK);
    };
    const auto putString = [&](const std::string& text) {
        if (dataType != MAIDDataTypeStringPointer)
            return int32_t(MAIDResultBadDataType);
        copyString(data, text);
        return int32_t(MAIDResultOK);
    };
    const auto putEnum = [&](uint32_t elementType, uint32_t count, uint32_t current,
                             uint16_t bytes) {
        if (dataType != MAIDDataTypeEnumPointer)
            return int32_t(MAIDResultBadDataType);
        auto* value = reinterpret_cast<MAIDEnumValue*>(data);
        value->elementType = elementType;
        value->elementCount = count;
        value->currentIndex = current;
        value->defaultIndex = 0;
        value->bytesPerElement = bytes;
        value->padding = 0;
        return int32_t(MAIDResultOK);
    };
    if (const std::vector<std::string>* texts = camera.textList(capabilityId))
        return putEnum(MAIDElementTypePackedString, uint32_t(packed(*texts).size()),
                       *camera.enumIndex(capabilityId), 1);
    switch (capabilityId) {
    case CNkCapSourceChildren:
        return putEnum(MAIDElementTypeUnsigned, uint32_t(m_pictures.size()), 0, 4);
    case CNkCapSourceName:
        return putString(camera.model.name);
    case CNkCapLensInfo:
        return putString(kLens);
    case CNkCapBatteryLevel:
        if (dataType != MAIDDataTypeIntegerPointer)
            return MAIDResultBadDataType;
        *reinterpret_cast<int32_t*>(data) = camera.battery;
        return MAIDResultOK;
    case CNkCapExposureStatus:
        return putFloat(camera.exposureStatus());
    case CNkCapFocalLength:
        return putFloat(kFocalLength);
    case CNkCapImageSize:
        return putEnum(MAIDElementTypePackedString,
                       uint32_t(packed(camera.imageSizeTexts()).size()), camera.imageSize, 1);
    case CNkCapWBTuneColorTemp:
        return putEnum(MAIDElementTypeUnsigned, uint32_t(CameraState::colorTemperatures().size()),
                       camera.wbTemp, 4);
    case CNkCapExposureComp: {
        if (dataType != MAIDDataTypeRangePointer)
            return MAIDResultBadDataType;
        auto* range = reinterpret_cast<MAIDRangeValue*>(data);
        range->currentValue = exposureCompValue(camera.exposureCompStep);
        range->defaultValue = 0.0;
        range->currentStep = camera.exposureCompStep;
        range->defaultStep = 15;
        range->lower = -5.0;
        range->upper = 5.0;
        range->steps = CameraState::kExposureCompSteps;
        return MAIDResultOK;
    }
    case CNkCapMeteringMode:
        return putUnsigned(camera.metering);
    case CNkCapFocusMode:
        return putUnsigned(kFocusModeAFS);
    case CNkCapCameraType:
        return putUnsigned(camera.typeCode);
    case CNkCapWBFluorescentType:
        return putUnsigned(camera.fluorescent);
    case CNkCapLiveViewStatus:
        return putUnsigned(camera.liveViewOn);
    case CNkCapGetLiveViewImage: {
        if (dataType != MAIDDataTypeArrayPointer)
            return MAIDResultBadDataType;
        if (!camera.liveViewOn)
            return MAIDResultBusy;
        m_liveViewFrame =
            camera.liveViewFrame(liveViewHeaderSize(liveViewModelNumber(camera.typeCode, m_index)));
        auto* array = reinterpret_cast<tagNkMAIDArray*>(data);
        array->elementType = MAIDElementTypeBytes;
        array->elementCount = uint32_t(m_liveViewFrame.size());
        array->dimSize1 = uint32_t(m_liveViewFrame.size());
        array->dimSize2 = 0;
        array->dimSize3 = 0;
        array->bytesPerElement = 1;
        array->reserved = 0;
        return MAIDResultOK;
    }
    default:
        return putUnsigned(0);
    }
}

int32_t Module::getArray(tagNkMAIDObject* object, uint32_t capabilityId, uint32_t dataType,
                         MAIDData data) {
    ObjectState* state = find(object);
    if (!state)
        return MAIDResultBadObject;
    const std::optional<tagNkMAIDCapInfo> info = capability(state->kind, capabilityId);
    if (!info || !(info->operations & MAIDOperationGetArray))
        return MAIDResultNotSupported;
    if (state->kind != MAIDObjectTypeSource)
        return MAIDResultNotSupported;
    if (!m_camera)
        return MAIDResultNoSource;
    if (!data)
        return MAIDResultBadParameter;
    const auto fill = [&](const void* bytes, uint32_t count, uint16_t bytesPerElement,
                          uint32_t wantedType) {
        if (dataType != wantedType)
            return int32_t(MAIDResultBadDataType);
        uint32_t recordCount = 0, recordBytes = 0;
        void* target = nullptr;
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
        if (recordCount != count || recordBytes != bytesPerElement || !target)
            return int32_t(MAIDResultBadParameter);
        std::memcpy(target, bytes, size_t(count) * bytesPerElement);
        return int32_t(MAIDResultOK);
    };
    CameraState& camera = *m_camera;
    if (const std::vector<std::string>* texts = camera.textList(capabilityId)) {
        const std::vector<char> bytes = packed(*texts);
        return fill(bytes.data(), uint32_t(bytes.size()), 1, MAIDDataTypeEnumPointer);
    }
    switch (capabilityId) {
    case CNkCapImageSize: {
        const std::vector<char> bytes = packed(camera.imageSizeTexts());
        return fill(bytes.data(), uint32_t(bytes.size()), 1, MAIDDataTypeEnumPointer);
    }
    case CNkCapSourceChildren: {
        std::vector<uint32_t> ids;
        for (const Picture& p : m_pictures)
            ids.push_back(p.id);
        return fill(ids.data(), uint32_t(ids.size()), 4, MAIDDataTypeEnumPointer);
    }
    case CNkCapWBTuneColorTemp: {
        const std::vector<uint32_t>& values = CameraState::colorTemperatures();
        return fill(values.data(), uint32_t(values.size()), 4, MAIDDataTypeEnumPointer);
    }
    case CNkCapGetLiveViewImage:
        if (m_liveViewFrame.empty())
            return MAIDResultBusy;
        return fill(m_liveViewFrame.data(), uint32_t(m_liveViewFrame.size()), 1,
                    MAIDDataTypeArrayPointer);
    default:
        return MAIDResultNotSupported;
    }
}

int32_t Module::set(tagNkMAIDObject* object, uint32_t capabilityId, uint32_t dataType,
                    MAIDData data) {
    ObjectState* state = find(object);
    if (!state)
        return MAIDResultBadObject;
    const std::optional<tagNkMAIDCapInfo> info = capability(state->kind, capabilityId);
    if (!info || !(info->operations & MAIDOperationSet))
        return MAIDResultNotSupported;
    if (isCallback(capabilityId)) {
        MAIDCallbackRecord* slot = callbackSlot(*state, capabilityId);
        if (dataType == MAIDDataTypeNull) {
            *slot = MAIDCallbackRecord{nullptr, nullptr};
            return MAIDResultOK;
        }
        if (dataType != MAIDDataTypeCallbackPointer)
            return MAIDResultBadDataType;
        if (!data)
            return MAIDResultBadParameter;
        *slot = *reinterpret_cast<const MAIDCallbackRecord*>(data);
        return MAIDResultOK;
    }
    if (state->kind == MAIDObjectTypeModule) {
        if (dataType != MAIDDataTypeUnsigned)
            return MAIDResultBadDataType;
        m_moduleMode = static_cast<uint32_t>(data);
        return MAIDResultOK;
    }
    if (state->kind != MAIDObjectTypeSource)
        return MAIDResultNotSupported;
    if (!m_camera)
        return MAIDResultNoSource;
    return setCamera(capabilityId, dataType, data);
}

int32_t Module::setCamera(uint32_t capabilityId, uint32_t dataType, MAIDData data) {
    if (dataType != MAIDDataTypeUnsigned)
        return MAIDResultBadDataType;
    CameraState& camera = *m_camera;
    const uint64_t value = data;
    tagNkMAIDObject* source = findById(MAIDObjectTypeSource, MAID_SOURCE_ID);
    const auto changed = [&](uint32_t id) {
        if (source)
            queueEvent(source, MAIDEventValueChanged, id);
    };
    const bool wasRawOnly = camera.rawOnly();
    const uint32_t oldMode = camera.wbMode;
    uint32_t limit = 0;
    uint32_t* slot = camera.enumIndex(capabilityId);
    if (const std::vector<std::string>* texts = camera.textList(capabilityId)) {
        limit = uint32_t(texts->size());
    } else {
        switch (capabilityId) {
        case CNkCapImageSize:
            limit = 3;
            break;
        case CNkCapWBTuneColorTemp:
            limit = uint32_t(CameraState::colorTemperatures().size());
            break;
        case CNkCapExposureComp:
            limit = CameraState::kExposureCompSteps;
            slot = &camera.exposureCompStep;
            break;
        case CNkCapMeteringMode:
            limit = kMeteringModes;
            slot = &camera.metering;
            break;
        case CNkCapWBFluorescentType:
            limit = kFluorescentTypes;
            slot = &camera.fluorescent;
            break;
        case CNkCapLiveViewStatus:
            limit = 2;
            slot = &camera.liveViewOn;
            break;
        default:
            return MAIDResultNotSupported;
        }
    }
    if (!slot || value >= limit)
        return MAIDResultBadParameter;
    *slot = static_cast<uint32_t>(value);
    changed(capabilityId);
    if (capabilityId == CNkCapShutterSpeed || capabilityId == CNkCapAperture ||
        capabilityId == CNkCapSensitivity)
        changed(CNkCapExposureStatus);
    if (camera.rawOnly() != wasRawOnly)
        reportCapabilityChanged(CNkCapImageSize);
    if ((oldMode == 12) != (camera.wbMode == 12))
        reportCapabilityChanged(CNkCapWBTuneColorTemp);
    if ((oldMode == 2) != (camera.wbMode == 2))
        reportCapabilityChanged(CNkCapWBFluorescentType);
    if (capabilityId == CNkCapLiveViewStatus && value == 0)
        m_liveViewFrame.clear();
    return MAIDResultOK;
}

} // namespace simcamera
