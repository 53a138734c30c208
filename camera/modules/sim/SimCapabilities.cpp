// The capability lists of the simulated module's objects and their listing commands.
#include "CapabilityValues.h"
#include "SimModule.h"

namespace simcamera {
namespace {

using maidmodule::capInfo;
using maidmodule::kEnumOps;
using maidmodule::kGetSet;

// Id of the extra capability that churn toggles in and out of every object kind's list.
constexpr uint32_t kChurnCapability = 0x8FFF;

} // namespace

// ---- Capabilities ----------------------------------------------------------------------

std::vector<tagNkMAIDCapInfo> Module::capabilities(uint32_t kind) {
    // Starts from the protocol capabilities common to the kind, then appends the simulated body's
    // own in the order written here.
    std::vector<tagNkMAIDCapInfo> list = maidmodule::protocolCapabilities(kind);
    switch (kind) {
    case MAIDObjectTypeModule:
        list.push_back(capInfo(CNkCapModuleMode, MAIDCapTypeUnsigned, kGetSet, "Module Mode"));
        break;
    case MAIDObjectTypeSource: {
        // With no camera attached m_camera is null. The source still lists its capabilities, but
        // live view, the image-size unavailable flag and the settable white-balance sub-settings
        // all take their off state.
        const bool liveView = m_camera && m_camera->model.liveView;
        list.push_back(capInfo(CNkCapCapture, MAIDCapTypeProcess, MAIDOperationStart, "Capture"));
        list.push_back(
            capInfo(CNkCapSourceAutoFocus, MAIDCapTypeProcess, MAIDOperationStart, "AutoFocus"));
        // AF Capture is left out when m_index is 10, 13, 15 or 16.
        const bool afCapture = !(m_index == 10 || m_index == 13 || m_index == 15 || m_index == 16);
        if (afCapture)
            list.push_back(
                capInfo(CNkCapAFCapture, MAIDCapTypeProcess, MAIDOperationStart, "AF Capture"));
        list.push_back(
            capInfo(CNkCapBatteryLevel, MAIDCapTypeInteger, MAIDOperationGet, "Battery Level"));
        list.push_back(
            capInfo(CNkCapExposureStatus, MAIDCapTypeFloat, MAIDOperationGet, "Exposure Status"));
        list.push_back(
            capInfo(CNkCapCompressionLevel, MAIDCapTypeEnum, kEnumOps, "Compression Level"));
        list.push_back(capInfo(CNkCapShutterSpeed, MAIDCapTypeEnum, kEnumOps, "Shutter Speed"));
        list.push_back(capInfo(CNkCapAperture, MAIDCapTypeEnum, kEnumOps, "Aperture"));
        list.push_back(
            capInfo(CNkCapExposureComp, MAIDCapTypeRange, kGetSet, "Exposure Compensation"));
        list.push_back(capInfo(CNkCapMeteringMode, MAIDCapTypeUnsigned, kGetSet, "Metering Mode"));
        list.push_back(capInfo(CNkCapSensitivity, MAIDCapTypeEnum, kEnumOps, "Sensitivity"));
        list.push_back(capInfo(CNkCapWBMode, MAIDCapTypeEnum, kEnumOps, "White Balance"));
        list.push_back(
            capInfo(CNkCapFocusMode, MAIDCapTypeUnsigned, MAIDOperationGet, "Focus Mode"));
        list.push_back(
            capInfo(CNkCapFocalLength, MAIDCapTypeFloat, MAIDOperationGet, "Focal Length"));
        list.push_back(capInfo(CNkCapLensInfo, MAIDCapTypeString, MAIDOperationGet, "Lens"));
        tagNkMAIDCapInfo size = capInfo(CNkCapImageSize, MAIDCapTypeEnum, kEnumOps, "Image Size");
        // With compression at RAW alone, image size stays listed but is flagged unavailable.
        if (m_camera && m_camera->rawOnly())
            size.visibility |= MAIDVisibilityUnavailable;
        list.push_back(size);
        // In the white-balance table, 12 is "Choose Color Temp." and 2 is "Fluorescent". Only in
        // those modes can the matching sub-setting be set; otherwise it is read-only.
        const bool tempMode = m_camera && m_camera->wbMode == 12;
        const bool fluorescentMode = m_camera && m_camera->wbMode == 2;
        list.push_back(
            capInfo(CNkCapWBTuneColorTemp, MAIDCapTypeEnum,
                    tempMode ? kEnumOps : uint32_t(MAIDOperationGet | MAIDOperationGetArray),
                    "Color Temperature"));
        list.push_back(capInfo(CNkCapWBFluorescentType, MAIDCapTypeUnsigned,
                               fluorescentMode ? kGetSet : uint32_t(MAIDOperationGet),
                               "Fluorescent Type"));
        list.push_back(
            capInfo(CNkCapCameraType, MAIDCapTypeUnsigned, MAIDOperationGet, "Camera Type"));
        if (liveView) {
            list.push_back(
                capInfo(CNkCapLiveViewStatus, MAIDCapTypeUnsigned, kGetSet, "Live View"));
            list.push_back(
                capInfo(CNkCapLiveViewImageZoomRate, MAIDCapTypeEnum, kEnumOps, "Live View Zoom"));
            list.push_back(capInfo(CNkCapGetLiveViewImage, MAIDCapTypeArray,
                                   MAIDOperationGet | MAIDOperationGetArray, "Live View Image"));
        }
        break;
    }
    default:
        break;
    }
    if (churnExtra)
        list.push_back(capInfo(kChurnCapability, MAIDCapTypeUnsigned, MAIDOperationGet, "Vendor"));
    // Removal runs after the churn entry is added, so that entry can itself be removed. It also
    // runs before the overrides, so an override on a removed capability has no effect.
    std::erase_if(list, [&](const tagNkMAIDCapInfo& info) {
        return removedCapabilities.count({kind, info.id}) != 0;
    });
    // Overrides replace the fields outright rather than adding bits, so a visibility override on
    // image size discards the unavailable flag set above.
    for (tagNkMAIDCapInfo& info : list) {
        if (auto it = operationOverrides.find({kind, info.id}); it != operationOverrides.end())
            info.operations = it->second;
        if (auto it = visibilityOverrides.find({kind, info.id}); it != visibilityOverrides.end())
            info.visibility = it->second;
    }
    return list;
}

// Counting the capabilities is where a churning body changes its list: every count of the
// next churnTimes adds or takes away one capability.
int32_t Module::getCount(tagNkMAIDObject* object, uint32_t dataType, MAIDData data) {
    // The toggle happens only after a successful count, and after the base count is taken, so it
    // changes the lists built after this call. Three successful counts with churnTimes 3 flip
    // churnExtra three times, leaving it opposite to where it started.
    const int32_t result = ProtocolModule::getCount(object, dataType, data);
    if (result == MAIDResultOK && churnTimes > 0) {
        --churnTimes;
        churnExtra = !churnExtra;
    }
    return result;
}

} // namespace simcamera
