// Reading and setting capability values of the simulated module's objects.
#include "CapabilityValues.h"
#include "SimModule.h"

#include <algorithm>

namespace simcamera {
namespace {

using maidmodule::fillArray;
using maidmodule::packStrings;

// The focus mode, focal length and lens are fixed answers, whatever the camera's state.
constexpr uint32_t kFocusModeAFS = 1;
constexpr double kFocalLength = 50.0;
constexpr const char* kLens = "18-200mm f/3.5-5.6";
// Count of metering and fluorescent-type values, used as exclusive upper bounds in setCamera.
constexpr uint32_t kMeteringModes = 3;
constexpr uint32_t kFluorescentTypes = 7;

// Exposure compensation in thirds of an EV. Step 0 gives -5.0, step 15 gives 0.0 (the default
// step), and step 30 gives +5.0.
double exposureCompValue(uint32_t step) {
    return -5.0 + step / 3.0;
}

} // namespace

// Answers a read by object kind. The module object knows only its async rate and mode, and gives 0
// for anything else. Source, item and data objects all answer NoSource once the camera is gone.
int32_t Module::getValue(const ObjectState& state, uint32_t capabilityId, uint32_t dataType,
                         MAIDData data) {
    const auto putUnsigned = [&](uint32_t value) {
        return maidmodule::putUnsigned(dataType, data, value);
    };
    switch (state.kind) {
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
        // The data object's parent item is matched to a picture by id. A missing parent or picture
        // gives BadObject. The status is 1 only when that picture has exactly two files.
        const ObjectState* item = find(state.parent);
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

// Assumes a camera is attached, because both callers check m_camera first.
int32_t Module::getCamera(uint32_t capabilityId, uint32_t dataType, MAIDData data) {
    CameraState& camera = *m_camera;
    const auto putUnsigned = [&](uint32_t value) {
        return maidmodule::putUnsigned(dataType, data, value);
    };
    const auto putFloat = [&](double value) { return maidmodule::putFloat(dataType, data, value); };
    const auto putString = [&](const std::string& text) {
        return maidmodule::putString(dataType, data, text);
    };
    const auto putEnum = [&](uint32_t elementType, uint32_t count, uint32_t current,
                             uint16_t bytes) {
        return maidmodule::putEnum(dataType, data, elementType, count, current, bytes);
    };
    // Any capability with a text list is answered as an enum. Its count is the byte length of the
    // packed strings, with one byte per element, and its current value comes from the camera's
    // enum index for that capability.
    if (const std::vector<std::string>* texts = camera.textList(capabilityId))
        return putEnum(MAIDElementTypePackedString, uint32_t(packStrings(*texts).size()),
                       *camera.enumIndex(capabilityId), 1);
    switch (capabilityId) {
    case CNkCapSourceChildren:
        return putEnum(MAIDElementTypeUnsigned, uint32_t(m_pictures.size()), 0, 4);
    case CNkCapSourceName:
        return putString(camera.model.name);
    case CNkCapLensInfo:
        return putString(kLens);
    case CNkCapBatteryLevel:
        // The battery level is signed, so it is written directly into an integer pointer rather
        // than through putUnsigned.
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
                       uint32_t(packStrings(camera.imageSizeTexts()).size()), camera.imageSize, 1);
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
        // The frame is kept in m_liveViewFrame so it outlives this call. Its header size depends
        // on the camera's type code and this module's index. It is cleared when live view is
        // switched off and on disconnect.
        m_liveViewFrame =
            camera.liveViewFrame(liveViewHeaderSize(liveViewModelNumber(camera.typeCode, m_index)));
        maidmodule::putByteArray(data, uint32_t(m_liveViewFrame.size()));
        return MAIDResultOK;
    }
    default:
        // Capabilities not listed above read as 0 instead of failing.
        return putUnsigned(0);
    }
}

// Supplies the element arrays behind the enums that getCamera reports. Text lists and image sizes
// are sent as packed bytes, and colour temperatures as 4-byte values. Everything else falls
// through to the base protocol's handling. It assumes a camera is attached.
int32_t Module::getArrayValue(uint32_t capabilityId, uint32_t dataType, MAIDData data) {
    const auto fill = [&](const void* bytes, uint32_t count, uint16_t bytesPerElement,
                          uint32_t wantedType) {
        return fillArray(dataType, data, bytes, count, bytesPerElement, wantedType);
    };
    CameraState& camera = *m_camera;
    if (const std::vector<std::string>* texts = camera.textList(capabilityId)) {
        const std::vector<char> bytes = packStrings(*texts);
        return fill(bytes.data(), uint32_t(bytes.size()), 1, MAIDDataTypeEnumPointer);
    }
    switch (capabilityId) {
    case CNkCapImageSize: {
        const std::vector<char> bytes = packStrings(camera.imageSizeTexts());
        return fill(bytes.data(), uint32_t(bytes.size()), 1, MAIDDataTypeEnumPointer);
    }
    case CNkCapWBTuneColorTemp: {
        const std::vector<uint32_t>& values = CameraState::colorTemperatures();
        return fill(values.data(), uint32_t(values.size()), 4, MAIDDataTypeEnumPointer);
    }
    default:
        return ProtocolModule::getArrayValue(capabilityId, dataType, data);
    }
}

int32_t Module::setValue(tagNkMAIDObject*, const ObjectState& state, uint32_t capabilityId,
                         uint32_t dataType, MAIDData data) {
    if (state.kind == MAIDObjectTypeModule) {
        if (dataType != MAIDDataTypeUnsigned)
            return MAIDResultBadDataType;
        // For the unsigned data type, the MAIDData argument carries the value itself, not a
        // pointer to it.
        m_moduleMode = static_cast<uint32_t>(data);
        return MAIDResultOK;
    }
    if (state.kind != MAIDObjectTypeSource)
        return MAIDResultNotSupported;
    if (!m_camera)
        return MAIDResultNoSource;
    return setCamera(capabilityId, dataType, data);
}

// Every settable capability takes an unsigned index, checked against an exclusive limit before it
// is stored. Example: metering has limit 3, so a value of 3 gives BadParameter and nothing
// changes.
int32_t Module::setCamera(uint32_t capabilityId, uint32_t dataType, MAIDData data) {
    if (dataType != MAIDDataTypeUnsigned)
        return MAIDResultBadDataType;
    CameraState& camera = *m_camera;
    // The value is widened to 64 bits before the range check. A value above 32 bits is therefore
    // rejected, not truncated into range.
    const uint64_t value = data;
    tagNkMAIDObject* source = findById(MAIDObjectTypeSource, MAID_SOURCE_ID);
    const auto changed = [&](uint32_t id) {
        if (source)
            queueEvent(source, MAIDEventValueChanged, id);
    };
    // The raw-only state and white-balance mode are recorded before the write. Capabilities that
    // depend on them are re-announced only when the write actually flips them.
    const bool wasRawOnly = camera.rawOnly();
    const uint32_t oldMode = camera.wbMode;
    uint32_t limit = 0;
    // Capabilities with a text list use the camera's own enum slot. Image size and colour
    // temperature also rely on this slot, and give BadParameter if it is null.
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
    // Exposure status is derived from shutter, aperture and sensitivity, so a change to any of
    // them also reports it as changed.
    if (capabilityId == CNkCapShutterSpeed || capabilityId == CNkCapAperture ||
        capabilityId == CNkCapSensitivity)
        changed(CNkCapExposureStatus);
    // A capability-changed event tells the client to re-read that capability's list or
    // availability. A value-changed event reports only a new current value.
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
