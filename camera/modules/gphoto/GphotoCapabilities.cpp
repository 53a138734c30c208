// The capabilities of the libgphoto2 module's objects: which the attached body offers (by
// the configuration widgets it has), and reading and setting their values through the
// widgets.
#include "CapabilityValues.h"
#include "GphotoModule.h"
#include "GphotoTexts.h"

#include <gphoto2/gphoto2-result.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace gphotomodule {
namespace {

using maidmodule::capInfo;
using maidmodule::copyString;
using maidmodule::kGetSet;

// The key under which the capture-target widget is kept; it backs no capability.
constexpr uint32_t kCaptureTarget = 0;
// Reported as the module object's CNkCapModuleAsyncRate in getValue; it is the only capability the
// module object answers there.
constexpr uint32_t kAsyncRateMs = 250;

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

// These capabilities are handled as a list of the widget's choices by index: getCamera packs the
// choices into m_lastLists, getArrayValue hands that list out, and setCamera sets the choice at
// the index it is given.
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

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Only `text` is lowered, so `word` must already be lower case for a match.
bool contains(const std::string& text, const char* word) {
    return lower(text).find(word) != std::string::npos;
}

// The text the interface shows for a body's choice (it adds units and "F" itself, and names
// the open-shutter speeds in its own words).
std::string displayText(uint32_t capability, const std::string& choice) {
    // openShutterText returns its input unchanged when the choice is not one it renames, so any
    // other speed falls through to the tests below.
    if (capability == CNkCapShutterSpeed)
        if (std::string open = openShutterText(choice); open != choice)
            return open;
    // rfind with position 0 is a prefix test: "f/5.6" or "F/5.6" becomes "5.6".
    if (capability == CNkCapAperture && (choice.rfind("f/", 0) == 0 || choice.rfind("F/", 0) == 0))
        return choice.substr(2);
    // Some bodies' shutter speeds carry their unit ("0.0100s", "30s").
    if (capability == CNkCapShutterSpeed && choice.size() > 1 && choice.back() == 's' &&
        std::isdigit(static_cast<unsigned char>(choice[choice.size() - 2])))
        return choice.substr(0, choice.size() - 1);
    return choice;
}

// Each choice is converted in place and in order, so an index into the packed list is still the
// body's radio index that setCamera uses.
std::vector<char> packed(uint32_t capability, const std::vector<std::string>& choices) {
    std::vector<std::string> texts;
    for (const std::string& choice : choices)
        texts.push_back(displayText(capability, choice));
    return maidmodule::packStrings(texts);
}

// Metering modes as the interface numbers them: 0 matrix, 1 center, 2 spot.
int meteringValue(const std::string& shown) {
    // The word tests run on what englishText returns, and their order decides overlaps: "Multi
    // Spot" holds "multi" and gives 0, and "Center Spot" holds "center" and gives 1, never 2.
    const std::string choice =
        englishText(shown, {"Matrix", "Evaluative", "Multi", "Multi Spot", "Center", "Centre",
                            "Center Weighted", "Center-weighted", "Center Spot", "Spot"});
    if (contains(choice, "matrix") || contains(choice, "evaluative") || contains(choice, "multi"))
        return 0;
    if (contains(choice, "center") || contains(choice, "centre"))
        return 1;
    if (contains(choice, "spot"))
        return 2;
    // getCamera reports -1 as MAIDResultUnexpected.
    return -1;
}

// Focus modes as the interface numbers them: 1 AF-S, 2 AF-C, 3 AF-A, 0 manual.
uint32_t focusValue(const std::string& shown) {
    const std::string choice =
        englishText(shown, {"Manual", "Automatic", "Automatic Macro", "AF-S", "AF-C", "AF-A"});
    // Tested in order: "Automatic" and "Automatic Macro" reach the "auto" test and give 3, and a
    // label matching none, "Manual" among them, falls through to 0.
    if (contains(choice, "af-s") || contains(choice, "single"))
        return 1;
    if (contains(choice, "af-c") || contains(choice, "continuous"))
        return 2;
    if (contains(choice, "af-a") || contains(choice, "auto"))
        return 3;
    return 0;
}

// "Nikon DSC D750" -> "D750": the interface writes "Nikon" itself.
std::string cameraName(const std::string& model) {
    // Each prefix is stripped at most once and in this order: "Nikon DSC D750" loses both, but
    // "DSC Nikon X" loses only "DSC " and stays "Nikon X".
    std::string name = model;
    for (const char* prefix : {"Nikon ", "DSC "})
        if (name.rfind(prefix, 0) == 0)
            name = name.substr(std::strlen(prefix));
    return name;
}

} // namespace

// For each table entry the first name the session has wins. The stored name points into the static
// table, so it stays valid. A widget that readRadio cannot read counts as writable.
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

// Null when findWidgets found none of the capability's widget names on the body.
const char* Module::widgetFor(uint32_t capability) const {
    const auto it = m_widgets.find(capability);
    return it == m_widgets.end() ? nullptr : it->second;
}

// Starts from the protocol's common list for the object kind and adds the module's own entries.
// Items get the Saved flag. The source gets AF Capture when the session can trigger, one entry per
// found widget typed by its capability, and live view when the session can preview.
std::vector<tagNkMAIDCapInfo> Module::capabilities(uint32_t kind) {
    std::vector<tagNkMAIDCapInfo> list = maidmodule::protocolCapabilities(kind);
    if (kind == MAIDObjectTypeItem)
        list.push_back(capInfo(CNkCapItemSaved, MAIDCapTypeUnsigned, MAIDOperationSet, "Saved"));
    if (kind == MAIDObjectTypeSource) {
        if (m_session && m_session->canTrigger())
            list.push_back(
                capInfo(CNkCapAFCapture, MAIDCapTypeProcess, MAIDOperationStart, "AF Capture"));
        // Widgets of capture target and live view match no branch here and add nothing; live view
        // is listed below only when the session can preview.
        for (const auto& [capability, name] : m_widgets) {
            // findWidgets fills both maps for the same keys, so this lookup finds an existing
            // entry. A read-only widget loses MAIDOperationSet but keeps its Get operations.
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
    }
    return list;
}

// Module objects answer only the async rate and source objects go to getCamera. Any other object
// is matched to a picture by id: an item by its own id, anything else by its parent's.
int32_t Module::getValue(const ObjectState& state, uint32_t capabilityId, uint32_t dataType,
                         MAIDData data) {
    const auto putUnsigned = [&](uint32_t value) {
        return maidmodule::putUnsigned(dataType, data, value);
    };
    if (state.kind == MAIDObjectTypeModule)
        return capabilityId == CNkCapModuleAsyncRate ? putUnsigned(kAsyncRateMs)
                                                     : MAIDResultNotSupported;
    if (!m_session)
        return MAIDResultNoSource;
    if (state.kind == MAIDObjectTypeSource)
        return getCamera(capabilityId, dataType, data);
    // When the parent is no longer found, itemState is null and the search below matches no
    // picture, giving MAIDResultBadObject.
    const ObjectState* itemState = state.kind == MAIDObjectTypeItem ? &state : find(state.parent);
    const auto picture = std::find_if(m_pictures.begin(), m_pictures.end(), [&](const Picture& p) {
        return itemState && p.id == itemState->id;
    });
    if (picture == m_pictures.end())
        return MAIDResultBadObject;
    const auto has = [&](uint32_t kind) {
        return std::any_of(picture->files.begin(), picture->files.end(),
                           [kind](const CameraFileRef& f) { return f.kind == kind; });
    };
    // A picture is an image when at least one of its files has a kind fileKind recognises (not 0).
    if (capabilityId == CNkCapItemDataTypes)
        return putUnsigned(std::any_of(picture->files.begin(), picture->files.end(),
                                       [](const CameraFileRef& f) { return f.kind != 0; })
                               ? MAID_ITEM_DATA_IMAGE
                               : 0u);
    // 1 only when the picture holds both a RAW and a JPEG file.
    if (capabilityId == CNkCapRawJpegImageStatus)
        return putUnsigned(has(MAIDFileDataTypeRAW) && has(MAIDFileDataTypeJPEG) ? 1u : 0u);
    return MAIDResultNotSupported;
}

int32_t Module::getCamera(uint32_t capabilityId, uint32_t dataType, MAIDData data) {
    const auto putEnum = [&](uint32_t elementType, uint32_t count, uint32_t current,
                             uint16_t bytes) {
        return maidmodule::putEnum(dataType, data, elementType, count, current, bytes);
    };
    // Null for capabilities without a widget, such as source children, name and live view; only
    // the cases that read the body use it.
    const char* widget = widgetFor(capabilityId);
    if (isTextEnum(capabilityId)) {
        Radio radio;
        if (const int result = m_session->readRadio(widget, radio); result != GP_OK)
            return failure(result);
        if (radio.current < 0 || radio.choices.empty())
            return MAIDResultUnexpected;
        // Kept per capability because getArrayValue copies it out in a later call. The count
        // passed is the byte size of the packed list, with 1-byte elements.
        std::vector<char>& bytes = m_lastLists[capabilityId];
        bytes = packed(capabilityId, radio.choices);
        return putEnum(MAIDElementTypePackedString, uint32_t(bytes.size()), uint32_t(radio.current),
                       1);
    }
    switch (capabilityId) {
    case CNkCapSourceChildren:
        // Counts the pictures still held; stepTransfer removes a picture from m_pictures once its
        // transfer succeeds.
        return putEnum(MAIDElementTypeUnsigned, uint32_t(m_pictures.size()), 0, 4);
    case CNkCapSourceName:
        return maidmodule::putString(dataType, data, cameraName(m_session->model()));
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
        // current was just checked to be non-negative and is used as an index into the body's
        // choices.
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
        // Two widget forms: a radio of numeric texts, tried first, or a float range widget read
        // after the radio read fails.
        auto* range = reinterpret_cast<MAIDRangeValue*>(data);
        *range = MAIDRangeValue{};
        Radio radio;
        if (m_session->readRadio(widget, radio) == GP_OK) {
            if (radio.current < 0 || radio.choices.size() < 2)
                return MAIDResultUnexpected;
            // The bounds are the first and last choices as listed, parsed by strtod: with choices
            // "-3" to "3" in 19 entries, lower is -3, upper 3 and steps 19. A text without a
            // number reads as 0.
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
        // Refuses a zero or negative step and an empty range before dividing by step.
        if (step <= 0 || upper <= lower)
            return MAIDResultUnexpected;
        range->lower = lower;
        range->upper = upper;
        // Example: lower -5, upper 5, step 0.3333 gives round(30.003) + 1 = 31 steps, and a value
        // of 1 gives currentStep round(18.002) = 18.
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
        // Frames are fetched only while live view is switched on; a read with live view off
        // answers busy.
        if (!m_liveView)
            return MAIDResultBusy;
        // The frame stays in m_liveViewFrame and only its size is put. On failure the buffer is
        // emptied so no earlier frame remains.
        if (const int result = m_session->preview(m_liveViewFrame); result != GP_OK) {
            m_liveViewFrame.clear();
            return failure(result);
        }
        maidmodule::putByteArray(data, uint32_t(m_liveViewFrame.size()));
        return MAIDResultOK;
    }
    default:
        return MAIDResultNotSupported;
    }
}

// Hands out the list packed by the most recent getCamera of the same capability. With no such
// call, operator[] makes an empty entry and an empty list goes out.
int32_t Module::getArrayValue(uint32_t capabilityId, uint32_t dataType, MAIDData data) {
    if (isTextEnum(capabilityId)) {
        const std::vector<char>& bytes = m_lastLists[capabilityId];
        return maidmodule::fillArray(dataType, data, bytes.data(), uint32_t(bytes.size()), 1,
                                     MAIDDataTypeEnumPointer);
    }
    return ProtocolModule::getArrayValue(capabilityId, dataType, data);
}

int32_t Module::setValue(tagNkMAIDObject* object, const ObjectState& state, uint32_t capabilityId,
                         uint32_t dataType, MAIDData data) {
    if (state.kind == MAIDObjectTypeItem && capabilityId == CNkCapItemSaved) {
        if (dataType != MAIDDataTypeUnsigned)
            return MAIDResultBadDataType;
        // Only 1 deletes the delivered picture; any other unsigned value is accepted and does
        // nothing.
        if (data == 1)
            deleteDelivered(state.id);
        return MAIDResultOK;
    }
    if (state.kind != MAIDObjectTypeSource)
        return MAIDResultNotSupported;
    if (!m_session)
        return MAIDResultNoSource;
    if (dataType != MAIDDataTypeUnsigned)
        return MAIDResultBadDataType;
    // Refuses values beyond 32 bits before the narrowing cast to uint32_t.
    if (data > UINT32_MAX)
        return MAIDResultBadParameter;
    const int32_t result = setCamera(capabilityId, static_cast<uint32_t>(data));
    // Switching live view raises no value-change event.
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
    // Handled before the widget check below, since live view works without a widget.
    if (capabilityId == CNkCapLiveViewStatus) {
        // Bodies without a viewfinder switch give preview frames on request alone.
        if (widget)
            if (const int result = m_session->setToggle(widget, value != 0); result != GP_OK)
                return failure(result);
        // The stored state changes only after the widget, when there is one, accepted the switch.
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
            // Metering takes the interface's number (0, 1 or 2) and sets the first body choice
            // that maps to it. The other capabilities take the value as an index into the body's
            // choices.
            if (capabilityId == CNkCapMeteringMode) {
                for (const std::string& choice : radio.choices)
                    if (meteringValue(choice) == static_cast<int>(value))
                        return setChoice(choice);
                return MAIDResultBadParameter;
            }
            // Example: with 5 choices, values 0 to 4 are set and 5 is refused.
            if (value >= radio.choices.size())
                return MAIDResultBadParameter;
            return setChoice(radio.choices[value]);
        }
        // Only exposure compensation falls back to a range widget when the radio read fails; for
        // the rest the read error is mapped and returned.
        if (capabilityId != CNkCapExposureComp)
            return failure(read);
        float lower = 0, upper = 0, step = 0, current = 0;
        if (const int result = m_session->readRange(widget, lower, upper, step, current);
            result != GP_OK)
            return failure(result);
        // The value counts steps from lower: lower -5, step 1/3 and value 15 give 0. The half-step
        // slack above upper lets float rounding at the top end pass.
        const float target = lower + step * static_cast<float>(value);
        if (target > upper + step / 2)
            return MAIDResultBadParameter;
        const int result = m_session->setRange(widget, target);
        return result == GP_OK ? int32_t(MAIDResultOK) : failure(result);
    }
    // Focus mode, lens, focal length and battery are read-only and end here.
    return MAIDResultNotSupported;
}

} // namespace gphotomodule
