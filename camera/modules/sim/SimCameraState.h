// The simulated camera body: its model, its settings with the value lists it offers, and
// the exposure and files a shot with those settings gives. Owned by the module's thread.
#pragma once

#include "SimImages.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace simcamera {

struct ModelInfo {
    std::string name;
    std::string module; // the module that reports this model
    uint32_t typeCode;  // CNkCapCameraType
    bool liveView;
};

// A known model's entry, or one without live view on no particular module.
ModelInfo modelInfo(const std::string& name);

// Live-view model number of a camera type on a module, as the application derives it, and
// the header size that frames of that model carry.
int32_t liveViewModelNumber(uint32_t typeCode, int moduleIndex);
uint32_t liveViewHeaderSize(int32_t modelNumber);

struct ImageFile {
    uint32_t kind; // MAIDFileDataType
    std::shared_ptr<const std::vector<uint8_t>> bytes;
};

class CameraState {
public:
    explicit CameraState(ModelInfo model);

    ModelInfo model;
    uint32_t typeCode;
    int32_t battery = 87;
    uint32_t largeWidth = 960;
    uint32_t largeHeight = 640;

    // Current element indices.
    uint32_t shutter;
    uint32_t aperture;
    uint32_t sensitivity = 0;
    uint32_t compression = 2; // JPEG Fine
    uint32_t imageSize = 0;
    uint32_t wbMode = 0;
    uint32_t wbTemp = 7;
    uint32_t fluorescent = 2;
    uint32_t metering = 0;
    uint32_t zoom = 0;
    uint32_t exposureCompStep = 15;
    uint32_t liveViewOn = 0;

    // The texts of an enumeration of texts, or null for another capability.
    const std::vector<std::string>* textList(uint32_t capability) const;
    // The current index of an enumeration (texts or colour temperatures).
    uint32_t* enumIndex(uint32_t capability);
    static const std::vector<uint32_t>& colorTemperatures();
    static constexpr uint32_t kExposureCompSteps = 31; // -5 EV .. +5 EV in thirds

    std::vector<std::string> imageSizeTexts() const;
    // RAW alone: the image size does not apply.
    bool rawOnly() const;
    bool rawPlusJpeg() const;
    // Bulb cannot be released remotely.
    bool shutterIsBulb() const;

    Exposure exposure() const;
    double exposureStatus() const;

    // The files of one shot at the current settings: one, or JPEG then RAW for RAW+JPEG.
    std::vector<ImageFile> takePicture() const;
    std::vector<uint8_t> liveViewFrame(uint32_t headerSize) const;
};

} // namespace simcamera
