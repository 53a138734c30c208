// The capabilities of the libgphoto2 module's objects: which the attached body offers (by
// the configuration widgets it has), and reading and setting their values through the
// widgets.
#include "GphotoModule.h"

#include <gphoto2/gphoto2-result.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace gphotomodule {
namespace {

// The key under which the capture-target widget is kept; it backs no capability.
constexpr uint32_t kCaptureTarget = 0;
constexpr uint32_t kAsyncRateMs = 250;
constexpr uint32_t kGetSet = MAIDOperationGet | MAIDOperationSet;

// Widget names differ between bodies and libgphoto2 versions; the first one found is used.
const SettingWidget kSettingWidgets[] = {
    {kCaptureTarget, {"capturetarget"}},
    {CNkCapShutterSpeed, {"shutterspeed2", "shutterspeed"}},
    {CNkCapAperture, {"f-number", "aperture"}},
    {CNkCapSensitivity, {"iso", "isospeed"}},
    {CNkCapWBMode, {"whitebalance"}},
    {CNkCapCompressionLevel, {"imagequality", "imageformat"}},
    {CNkCapImageSize, {"imagesize"}},
    {CNkCapExposureComp, {"exposurecompensation"}},
    {CNkCapMeteringMode, {"exposuremetermode", "meteringmode"}},
    {CNkCapFocusMode, {"focusmode"}},
    {CNkCapLensInfo, {"lensname"}},
    {CNkCapFocalLength, {"focallength"}},
    {CNkCapBatteryLevel, {"batterylevel"}},
    {CNkCapLiveViewStatus, {"viewfinder"}},
};

bool isTextEnum(uint32_t capability) {
    switch (capability) {
    case CNkCapShutterSpeed:
    case CNkCapAperture:
    case CNkCapSensitivity:
    case CNkCapWBMode:
    case CNkCapCompressionLevel:
    case CNkCapImageSize:
        return true;
    default:
        return false;
    }
}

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

tagNkMAIDCapInfo capInfo(uint32_t id, uint32_t type, uint32_t operations, const char* text) {
    tagNkMAIDCapInfo info{};
    info.id = id;
    info.type = type;
    info.operations = operations;
    std::strncpy(info.description, text, sizeof(info.description) - 1);
    return info;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool contains(const std::string& text, const char* word) {
    return lower(text).find(word) != std::string::npos;
}

// The text the interface shows for a body's choice (it adds units and "F" itself).
std::string displayText(uint32_t capability, const std::string& choice) {
    if (capability == CNkCapAperture && (choice.rfind("f/", 0) == 0 || choice.rfind("F/", 0) == 0))
        return choice.substr(2);
    // Some bodies' shutter speeds carry their unit ("0.0100s", "30s").
    if (capability == CNkCapShutterSpeed && choice.size() > 1 && choice.back() == 's' &&
        std::isdigit(static_cast<unsigned char>(choice[choice.size() - 2])))
        return choice.substr(0, choice.size() - 1);
    return choice;
}

std::vector<char> packed(uint32_t capability, const std::vector<std::string>& choices) {
    std::vector<char> bytes;
    for (const std::string& choice : choices) {
        const std::string text = displayText(capability, choice);
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back('\0');
    }
    return bytes;
}

// Metering modes as the interface numbers them: 0 matrix, 1 center, 2 spot.
int meteringValue(const std::string& choice) {
    if (contains(choice, "matrix") || contains(choice, "evaluative") || contains(choice, "multi"))
        return 0;
    if (contains(choice, "center") || contains(choice, "centre"))
        return 1;
    if (contains(choice, "spot"))
        return 2;
    return -1;
}

// Focus modes as the interface numbers them: 1 AF-S, 2 AF-C, 3 AF-A, 0 manual.
uint32_t focusValue(const std::string& choice) {
    if (contains(choice, "af-s") || contains(choice, "single"))
        return 1;
    if (contains(choice, "af-c") || contains(choice, "continuous"))
        return 2;
    if (contains(choice, "af-a") || contains(choice, "auto"))
        return 3;
    return 0;
}

void copyString(MAIDData data, const std::string& text) {
    char* buffer = reinterpret_cast<char*>(data);
    const size_t n = std::min(text.size(), size_t(MAID_STRING_SIZE - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// "Nikon DSC D750" -> "D750": the interface writes "Nikon" itself.
std::string cameraName(const std::string& model) {
    std::string name = model;
    for (const char* prefix : {"Nikon ", "DSC "})
        if (name.rfind(prefix, 0) == 0)
            name = name.substr(std::strlen(prefix));
    return name;
}

} // namespace

void Module::findWidgets() {
    m_widgets.clear();
    m_widgetReadOnly.clear();
    for (const SettingWidget& setting : kSettingWidgets) {
        for (const char* name : setting.names) {
            if (!m_session->hasWidget(name))
                continue;
            m_widgets[setting.capability] = name;
            Radio radio;
            m_widgetReadOnly[setting.capability] =
                m_session->readRadio(name, radio) == GP_OK && radio.readOnly;
            break;
        }
    }
}

const char* Module::widgetFor(uint32_t capability) const {
    const auto it = m_widgets.find(capability);
    return it == m_widgets.end() ? nullptr : it->second;
}

std::vector<tagNkMAIDCapInfo> Module::capabilities(uint32_t kind) {
    std::vector<tagNkMAIDCapInfo> list;
    list.push_back(capInfo(CNkCapProgressProc, MAIDCapTypeCallback, kGetSet, "Progress"));
    list.push_back(capInfo(CNkCapEventProc, MAIDCapTypeCallback, kGetSet, "Event"));
    switch (kind) {
    case MAIDObjectTypeModule:
        list.push_back(
            capInfo(CNkCapModuleAsyncRate, MAIDCapTypeUnsigned, MAIDOperationGet, "Async Rate"));
        list.push_back(capInfo(CNkCapUIRequestProc, MAIDCapTypeCallback, kGetSet, "UI Request"));
        break;
    case MAIDObjectTypeSource: {
        list.push_back(capInfo(CNkCapSourceChildren, MAIDCapTypeEnum,
                               MAIDOperationGet | MAIDOperationGetArray, "Children"));
        list.push_back(capInfo(CNkCapSourceName, MAIDCapTypeString, MAIDOperationGet, "Name"));
        if (m_session && m_session->canTrigger())
            list.push_back(
                capInfo(CNkCapAFCapture, MAIDCapTypeProcess, MAIDOperationStart, "AF Capture"));
        for (const auto& [capability, name] : m_widgets) {
            const uint32_t set = m_widgetReadOnly[capability] ? 0u : uint32_t(MAIDOperationSet);
            if (isTextEnum(capability))
                list.push_back(capInfo(capability, MAIDCapTypeEnum,
                                       MAIDOperationGet | MAIDOperationGetArray | set, name));
            else if (capability == CNkCapExposureComp)
                list.push_back(capInfo(capability, MAIDCapTypeRange, MAIDOperationGet | set, name));
            else if (capability == CNkCapMeteringMode)
                list.push_back(
                    capInfo(capability, MAIDCapTypeUnsigned, MAIDOperationGet | set, name));
            else if (capability == CNkCapFocusMode)
                list.push_back(capInfo(capability, MAIDCapTypeUnsigned, MAIDOperationGet, name));
            else if (capability == CNkCapLensInfo)
                list.push_back(capInfo(capability, MAIDCapTypeString, MAIDOperationGet, name));
            else if (capability == CNkCapFocalLength)
                list.push_back(capInfo(capability, MAIDCapTypeFloat, MAIDOperationGet, name));
            else if (capability == CNkCapBatteryLevel)
                list.push_back(capInfo(capability, MAIDCapTypeInteger, MAIDOperationGet, name));
        }
        if (m_session && m_session->canPreview()) {
            list.push_back(
                capInfo(CNkCapLiveViewStatus, MAIDCapTypeUnsigned, kGetSet, "Live View"));
            list.push_back(capInfo(CNkCapGetLiveViewImage, MAIDCapTypeArray,
                                   MAIDOperationGet | MAIDOperationGetArray, "Live View Image"));
        }
        break;
    }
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

std::optional<tagNkMAIDCapInfo> Module::capability(uint32_t kind, uint32_t id) {
    for (const tagNkMAIDCapInfo& info : capabilities(kind))
        if (info.id == id)
            return info;
    return std::nullopt;
}

int32_t Module::getCount(tagNkMAIDObject* object, uint32_t dataType, MAIDData data) {
    ObjectState* state = find(object);
    if (!state)
        return MAIDResultBadObject;
    if (dataType != MAIDDataTypeUnsignedPointer || !data)
        return MAIDResultBadDataType;
    *reinterpret_cast<uint32_t*>(data) = static_cast<uint32_t>(capabilities(state->kind).size());
    return MAIDResultOK;
}

int32_t Module::getInfo(tagNkMAIDObject* object, uint32_t count, uint32_t dataType, MAIDData data) {
    ObjectState* state = find(object);
    if (!state)
        return MAIDResultBadObject;
    if (dataType != MAIDDataTypeCapabilityInfoPointer || !data)
        return MAIDResultBadDataType;
    const std::vector<tagNkMAIDCapInfo> list = capabilities(state->kind);
    if (list.size() != count)
        return MAIDResultBufferSize;
    std::memcpy(reinterpret_cast<void*>(data), list.data(), list.size() * sizeof(list[0]));
    return MAIDResultOK;
}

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
    if (state->kind == MAIDObjectTypeModule)
        return capabilityId == CNkCapModuleAsyncRate ? putUnsigned(kAsyncRateMs)
                                                     : MAIDResultNotSupported;
    if (!m_session)
        return MAIDResultNoSource;
    if (state->kind == MAIDObjectTypeSource)
        return getCamera(capabilityId, dataType, data);
    const ObjectState* itemState = state->kind == MAIDObjectTypeItem ? state : find(state->parent);
    const auto picture = std::find_if(m_pictures.begin(), m_pictures.end(), [&](const Picture& p) {
        return itemState && p.id == itemState->id;
    });
    if (picture == m_pictures.end())
        return MAIDResultBadObject;
    const auto has = [&](uint32_t kind) {
        return std::any_of(picture->files.begin(), picture->files.end(),
                           [kind](const CameraFileRef& f) { return f.kind == kind; });
    };
    if (capabilityId == CNkCapItemDataTypes)
        return putUnsigned(std::any_of(picture->files.begin(), picture->files.end(),
                                       [](const CameraFileRef& f) { return f.kind != 0; })
                               ? MAID_ITEM_DATA_IMAGE
                               : 0u);
    if (capabilityId == CNkCapRawJpegImageStatus)
        return putUnsigned(has(MAIDFileDataTypeRAW) && has(MAIDFileDataTypeJPEG) ? 1u : 0u);
    return MAIDResultNotSupported;
}

int32_t Module::getCamera(uint32_t capabilityId, uint32_t dataType, MAIDData data) {
    const auto putEnum = [&](uint32_t elementType, uint32_t count, uint32_t current,
                             uint16_t bytes) {
        if (dataType != MAIDDataTypeEnumPointer)
            return int32_t(MAIDResultBadDataType);
        auto* value = reinterpret_cast<MAIDEnumValue*>(data);
        *value = MAIDEnumValue{elementType, count, current, 0, bytes, 0, value->data};
        return int32_t(MAIDResultOK);
    };
    const char* widget = widgetFor(capabilityId);
    if (isTextEnum(capabilityId)) {
        Radio radio;
        if (const int result = m_session->readRadio(widget, radio); result != GP_OK)
            return failure(result);
        if (radio.current < 0 || radio.choices.empty())
            return MAIDResultUnexpected;
        std::vector<char>& bytes = m_lastLists[capabilityId];
        bytes = packed(capabilityId, radio.choices);
        return putEnum(MAIDElementTypePackedString, uint32_t(bytes.size()), uint32_t(radio.current),
                       1);
    }
    switch (capabilityId) {
    case CNkCapSourceChildren:
        return putEnum(MAIDElementTypeUnsigned, uint32_t(m_pictures.size()), 0, 4);
    case CNkCapSourceName:
        if (dataType != MAIDDataTypeStringPointer)
            return MAIDResultBadDataType;
        copyString(data, cameraName(m_session->model()));
        return MAIDResultOK;
    case CNkCapLensInfo: {
        if (dataType != MAIDDataTypeStringPointer)
            return MAIDResultBadDataType;
        std::string text;
        if (const int result = m_session->readText(widget, text); result != GP_OK)
            return failure(result);
        copyString(data, text);
        return MAIDResultOK;
    }
    case CNkCapFocalLength: {
        if (dataType != MAIDDataTypeFloatPointer)
            return MAIDResultBadDataType;
        double value = 0;
        if (const int result = m_session->readNumber(widget, value); result != GP_OK)
            return failure(result);
        *reinterpret_cast<double*>(data) = value;
        return MAIDResultOK;
    }
    case CNkCapBatteryLevel: {
        if (dataType != MAIDDataTypeIntegerPointer)
            return MAIDResultBadDataType;
        double value = 0;
        if (const int result = m_session->readNumber(widget, value); result != GP_OK)
            return failure(result);
        *reinterpret_cast<int32_t*>(data) = static_cast<int32_t>(std::lround(value));
        return MAIDResultOK;
    }
    case CNkCapMeteringMode:
    case CNkCapFocusMode: {
        if (dataType != MAIDDataTypeUnsignedPointer)
            return MAIDResultBadDataType;
        Radio radio;
        if (const int result = m_session->readRadio(widget, radio); result != GP_OK)
            return failure(result);
        if (radio.current < 0)
            return MAIDResultUnexpected;
        const std::string& choice = radio.choices[static_cast<size_t>(radio.current)];
        if (capabilityId == CNkCapFocusMode) {
            *reinterpret_cast<uint32_t*>(data) = focusValue(choice);
            return MAIDResultOK;
        }
        const int value = meteringValue(choice);
        if (value < 0)
            return MAIDResultUnexpected; // a mode the interface has no name for
        *reinterpret_cast<uint32_t*>(data) = static_cast<uint32_t>(value);
        return MAIDResultOK;
    }
    case CNkCapExposureComp: {
        if (dataType != MAIDDataTypeRangePointer)
            return MAIDResultBadDataType;
        auto* range = reinterpret_cast<MAIDRangeValue*>(data);
        *range = MAIDRangeValue{};
        Radio radio;
        if (m_session->readRadio(widget, radio) == GP_OK) {
            if (radio.current < 0 || radio.choices.size() < 2)
                return MAIDResultUnexpected;
            range->lower = std::strtod(radio.choices.front().c_str(), nullptr);
            range->upper = std::strtod(radio.choices.back().c_str(), nullptr);
            range->steps = uint32_t(radio.choices.size());
            range->currentStep = uint32_t(radio.current);
            range->currentValue =
                std::strtod(radio.choices[static_cast<size_t>(radio.current)].c_str(), nullptr);
            return MAIDResultOK;
        }
        float lower = 0, upper = 0, step = 0, value = 0;
        if (const int result = m_session->readRange(widget, lower, upper, step, value);
            result != GP_OK)
            return failure(result);
        if (step <= 0 || upper <= lower)
            return MAIDResultUnexpected;
        range->lower = lower;
        range->upper = upper;
        range->steps = uint32_t(std::lround((upper - lower) / step)) + 1;
        range->currentStep = uint32_t(std::lround((value - lower) / step));
        range->currentValue = value;
        return MAIDResultOK;
    }
    case CNkCapLiveViewStatus:
        if (dataType != MAIDDataTypeUnsignedPointer)
            return MAIDResultBadDataType;
        *reinterpret_cast<uint32_t*>(data) = m_liveView ? 1 : 0;
        return MAIDResultOK;
    case CNkCapGetLiveViewImage: {
        if (dataType != MAIDDataTypeArrayPointer)
            return MAIDResultBadDataType;
        if (!m_liveView)
            return MAIDResultBusy;
        if (const int result = m_session->preview(m_liveViewFrame); result != GP_OK) {
            m_liveViewFrame.clear();
            return failure(result);
        }
        auto* array = reinterpret_cast<tagNkMAIDArray*>(data);
        const auto size = uint32_t(m_liveViewFrame.size());
        *array = tagNkMAIDArray{MAIDElementTypeBytes, size, size, 0, 0, 1, 0, array->data};
        return MAIDResultOK;
    }
    default:
        return MAIDResultNotSupported;
    }
}

int32_t Module::getArray(tagNkMAIDObject* object, uint32_t capabilityId, uint32_t dataType,
                         MAIDData data) {
    ObjectState* state = find(object);
    if (!state)
        return MAIDResultBadObject;
    const std::optional<tagNkMAIDCapInfo> info = capability(state->kind, capabilityId);
    if (!info || !(info->operations & MAIDOperationGetArray) || state->kind != MAIDObjectTypeSource)
        return MAIDResultNotSupported;
    if (!m_session)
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
        if (count > 0)
            std::memcpy(target, bytes, size_t(count) * bytesPerElement);
        return int32_t(MAIDResultOK);
    };
    if (isTextEnum(capabilityId)) {
        const std::vector<char>& bytes = m_lastLists[capabilityId];
        return fill(bytes.data(), uint32_t(bytes.size()), 1, MAIDDataTypeEnumPointer);
    }
    if (capabilityId == CNkCapSourceChildren) {
        std::vector<uint32_t> ids;
        for (const Picture& p : m_pictures)
            ids.push_back(p.id);
        return fill(ids.data(), uint32_t(ids.size()), 4, MAIDDataTypeEnumPointer);
    }
    if (capabilityId == CNkCapGetLiveViewImage) {
        if (m_liveViewFrame.empty())
            return MAIDResultBusy;
        return fill(m_liveViewFrame.data(), uint32_t(m_liveViewFrame.size()), 1,
                    MAIDDataTypeArrayPointer);
    }
    return MAIDResultNotSupported;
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
    if (state->kind != MAIDObjectTypeSource)
        return MAIDResultNotSupported;
    if (!m_session)
        return MAIDResultNoSource;
    if (dataType != MAIDDataTypeUnsigned)
        return MAIDResultBadDataType;
    if (data > UINT32_MAX)
        return MAIDResultBadParameter;
    const int32_t result = setCamera(capabilityId, static_cast<uint32_t>(data));
    if (result == MAIDResultOK && capabilityId != CNkCapLiveViewStatus) {
        queueEvent(object, MAIDEventValueChanged, capabilityId);
        // Reported here already: the body's echo of the change is no news.
        std::string value;
        if (readSetting(capabilityId, value))
            m_settingValues[capabilityId] = value;
    }
    return result;
}

int32_t Module::setCamera(uint32_t capabilityId, uint32_t value) {
    const char* widget = widgetFor(capabilityId);
    if (capabilityId == CNkCapLiveViewStatus) {
        // Bodies without a viewfinder switch give preview frames on request alone.
        if (widget)
            if (const int result = m_session->setToggle(widget, value != 0); result != GP_OK)
                return failure(result);
        m_liveView = value != 0;
        if (!m_liveView)
            m_liveViewFrame.clear();
        return MAIDResultOK;
    }
    if (!widget)
        return MAIDResultNotSupported;
    const auto setChoice = [&](const std::string& choice) {
        const int result = m_session->setRadio(widget, choice);
        return result == GP_OK ? int32_t(MAIDResultOK) : failure(result);
    };
    if (isTextEnum(capabilityId) || capabilityId == CNkCapExposureComp ||
        capabilityId == CNkCapMeteringMode) {
        Radio radio;
        const int read = m_session->readRadio(widget, radio);
        if (read == GP_OK) {
            if (capabilityId == CNkCapMeteringMode) {
                for (const std::string& choice : radio.choices)
                    if (meteringValue(choice) == static_cast<int>(value))
                        return setChoice(choice);
                return MAIDResultBadParameter;
            }
            if (value >= radio.choices.size())
                return MAIDResultBadParameter;
            return setChoice(radio.choices[value]);
        }
        if (capabilityId != CNkCapExposureComp)
            return failure(read);
        float lower = 0, upper = 0, step = 0, current = 0;
        if (const int result = m_session->readRange(widget, lower, upper, step, current);
            result != GP_OK)
            return failure(result);
        const float target = lower + step * static_cast<float>(value);
        if (target > upper + step / 2)
            return MAIDResultBadParameter;
        const int result = m_session->setRange(widget, target);
        return result == GP_OK ? int32_t(MAIDResultOK) : failure(result);
    }
    return MAIDResultNotSupported;
}

} // namespace gphotomodule
