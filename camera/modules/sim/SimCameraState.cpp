/*
 * Holds the simulated body's settings as indices into fixed value tables and turns them into the
 * values the rest of the module reports and uses. Text tables back the enumerations that textList
 * exposes. enumIndex hands out pointers to the index fields so callers read and write the current
 * choice in place. exposure() parses the chosen shutter, aperture and ISO texts into numbers, and
 * takePicture, liveViewFrame and exposureStatus all start from it and pass it to the renderers.
 * The free functions look up model entries and derive a live-view model number and frame header
 * size from a camera type.
 */
#include "SimCameraState.h"

#include "MaidInterface.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace simcamera {
namespace {

// Position matters: kDefaultShutter names its entry by index, and exposure() parses the text at
// the stored index, so inserting an entry shifts the meaning of every saved index after it. "Bulb"
// is last and parses to a zero time.
const std::vector<std::string> kShutterSpeeds = {
    "30",     "25",     "20",     "15",     "13",     "10",     "8",      "6",
    "5",      "4",      "3",      "2.5",    "2",      "1.6",    "1.3",    "1",
    "1/1.3",  "1/1.6",  "1/2",    "1/2.5",  "1/3",    "1/4",    "1/5",    "1/6",
    "1/8",    "1/10",   "1/13",   "1/15",   "1/20",   "1/25",   "1/30",   "1/40",
    "1/50",   "1/60",   "1/80",   "1/100",  "1/125",  "1/160",  "1/200",  "1/250",
    "1/320",  "1/400",  "1/500",  "1/640",  "1/800",  "1/1000", "1/1250", "1/1600",
    "1/2000", "1/2500", "1/3200", "1/4000", "1/5000", "1/6400", "1/8000", "Bulb"};
constexpr uint32_t kDefaultShutter = 36; // 1/125

// Each text is parsed as tenths by parseDecimal, so "5.6" becomes 56/10; kDefaultAperture is
// position 7 here.
const std::vector<std::string> kApertures = {"3.5", "4",  "4.5", "5",  "5.6", "6.3",
                                             "7.1", "8",  "9",   "10", "11",  "13",
                                             "14",  "16", "18",  "20", "22"};
constexpr uint32_t kDefaultAperture = 7; // f/8

// The last entry is not numeric; parseIso maps any text starting with "Hi " to 6400.
const std::vector<std::string> kSensitivities = {"100",  "125",  "160",  "200",  "250",  "320",
                                                 "400",  "500",  "640",  "800",  "1000", "1250",
                                                 "1600", "2000", "2500", "3200", "Hi 1"};

// Positions carry meaning elsewhere: 0 to 2 are JPEG only and select takePicture's quality, 3 is
// TIFF, 4 is RAW alone (rawOnly), and 5 to 7 are RAW plus JPEG (rawPlusJpeg).
const std::vector<std::string> kCompressions = {"JPEG Basic",      "JPEG Normal",  "JPEG Fine",
                                                "TIFF (RGB)",      "RAW",          "RAW+JPEG Basic",
                                                "RAW+JPEG Normal", "RAW+JPEG Fine"};

// Index 2 is the fluorescent mode and index 12 the colour temperature, as the application
// expects.
const std::vector<std::string> kWhiteBalanceModes = {
    "Auto",       "Incandescent", "Fluorescent",       "Direct Sunlight", "Flash",
    "Cloudy",     "Shade",        "Preset d-0",        "Preset d-1",      "Preset d-2",
    "Preset d-3", "Preset d-4",   "Choose Color Temp."};

const std::vector<std::string> kZoomRates = {"Full", "2x", "3x", "4x", "6x", "8x"};

// wbTemp indexes this list through enumIndex rather than a text table; its default of 7 selects
// 5000.
const std::vector<uint32_t> kColorTemperatures = {2500, 2700, 3000, 3300, 3600, 4000, 4500,
                                                  5000, 5600, 6300, 7100, 8300, 10000};

// Searched by exact name in modelInfo. The typeCode becomes CameraState::typeCode, and only
// entries marked true list the live-view capabilities on the source.
const std::array<ModelInfo, 12> kModels = {{{"D200", "D200 Module", 0x10, false},
                                            {"D80", "D80 Module", 0x11, false},
                                            {"D40", "D40 Module", 0x12, false},
                                            {"D2X", "D2 Module", 0x13, false},
                                            {"D100", "D100 Module", 0x14, false},
                                            {"D70", "D70 Module", 0x15, false},
                                            {"D50", "D50 Module", 0x16, false},
                                            {"D3", "Type0001 Module", 0x20, true},
                                            {"D300", "Type0002 Module", 0x21, true},
                                            {"D90", "Type0003 Module", 0x29, true},
                                            {"D7000", "Type0006 Module", 0x31, true},
                                            {"D800", "Type0010 Module", 0x35, true}}};

// "1/250" is 1/250 s, "1/1.3" is 10/13 s, "2.5" is 25/10 s.
Rational parseDecimal(const std::string& text) {
    // strtod reads the leading number and stops at the first character it cannot use, so "1/250"
    // reads as 1 here. The value is rounded to tenths, and text with no leading number gives 0/10.
    const double value = std::strtod(text.c_str(), nullptr);
    return {static_cast<uint32_t>(std::lround(value * 10.0)), 10};
}

Rational parseShutter(const std::string& text) {
    Rational time = parseDecimal(text);
    // A "1/" prefix means a fraction of a second: the part after it is parsed and inverted, so
    // "1/250" gives 2500/10 and then 10/2500.
    if (text.rfind("1/", 0) == 0) {
        const Rational denominator = parseDecimal(text.substr(2));
        time = {denominator.denominator, denominator.numerator};
    }
    // Reduces by the greatest common divisor: 10/2500 becomes 1/250 and 25/10 becomes 5/2. "Bulb"
    // parses to 0/10; gcd(0, 10) is 10, so the result is 0/1.
    const uint32_t divisor = std::gcd(time.numerator, time.denominator);
    if (divisor > 1)
        time = {time.numerator / divisor, time.denominator / divisor};
    return time;
}

uint32_t parseIso(const std::string& text) {
    if (text.rfind("Hi ", 0) == 0)
        return 6400;
    // Other texts are read as decimal integers; strtoul gives 0 when no digit leads.
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

} // namespace

// Linear search by exact, case-sensitive match. An unknown name gets type code 0 and an empty
// module string.
ModelInfo modelInfo(const std::string& name) {
    for (const ModelInfo& model : kModels) {
        if (model.name == name)
            return model;
    }
    return {name, std::string(), 0, false};
}

int32_t liveViewModelNumber(uint32_t typeCode, int moduleIndex) {
    // Module index 1 yields 3 whatever the type code. Otherwise each listed code maps as shown,
    // and an unlisted code yields 0, for which liveViewHeaderSize returns 0.
    if (moduleIndex == 1)
        return 3;
    switch (typeCode) {
    case 0x20:
    case 0x25:
    case 0x26:
    case 0x2C:
        return 1;
    case 0x2B:
        return 2;
    case 0x21:
    case 0x27:
        return 4;
    case 0x2A:
        return 5;
    case 0x31:
        return 6;
    case 0x29:
        return 7;
    case 0x2F:
        return 8;
    case 0x34:
        return 9;
    case 0x33:
        return 10;
    case 0x24:
    case 0x2D:
        return 11;
    case 0x2E:
        return 12;
    case 0x35:
        return 13;
    case 0x30:
        return 14;
    case 0x32:
        return 15;
    case 0x28:
        return 16;
    default:
        return 0;
    }
}

uint32_t liveViewHeaderSize(int32_t modelNumber) {
    static const std::array<uint32_t, 16> sizes = {64,  128, 64, 64,  64,  384, 128, 384,
                                                   384, 384, 64, 384, 384, 384, 384, 128};
    // Numbers outside 1 to 16, including the 0 returned for an unknown type, give size 0.
    // Otherwise the table is indexed from 1: number 3 gives 64 and 6 gives 384.
    if (modelNumber < 1 || modelNumber > 16)
        return 0;
    return sizes[static_cast<size_t>(modelNumber - 1)];
}

// typeCode is read from model after model has been moved in, which relies on model being declared
// before typeCode in the class. The remaining indices take their in-class defaults.
CameraState::CameraState(ModelInfo info)
    : model(std::move(info)), typeCode(model.typeCode), shutter(kDefaultShutter),
      aperture(kDefaultAperture) {}

// The returned pointers refer to static tables that live for the whole program. Image size and
// colour temperature have indices in enumIndex but no entry here; their values come from
// imageSizeTexts and colorTemperatures.
const std::vector<std::string>* CameraState::textList(uint32_t capability) const {
    switch (capability) {
    case CNkCapShutterSpeed:
        return &kShutterSpeeds;
    case CNkCapAperture:
        return &kApertures;
    case CNkCapSensitivity:
        return &kSensitivities;
    case CNkCapCompressionLevel:
        return &kCompressions;
    case CNkCapWBMode:
        return &kWhiteBalanceModes;
    case CNkCapLiveViewImageZoomRate:
        return &kZoomRates;
    default:
        return nullptr;
    }
}

// The pointer refers into this object, so it is valid only while this CameraState lives. No range
// check is made on what callers store through it.
uint32_t* CameraState::enumIndex(uint32_t capability) {
    switch (capability) {
    case CNkCapShutterSpeed:
        return &shutter;
    case CNkCapAperture:
        return &aperture;
    case CNkCapSensitivity:
        return &sensitivity;
    case CNkCapCompressionLevel:
        return &compression;
    case CNkCapWBMode:
        return &wbMode;
    case CNkCapLiveViewImageZoomRate:
        return &zoom;
    case CNkCapImageSize:
        return &imageSize;
    case CNkCapWBTuneColorTemp:
        return &wbTemp;
    default:
        return nullptr;
    }
}

const std::vector<uint32_t>& CameraState::colorTemperatures() {
    return kColorTemperatures;
}

// Full, three-quarter and half size, in the same order that takePicture reads imageSize. With the
// default 960x640 they are "960x640", "720x480" and "480x320"; integer division truncates odd
// results.
std::vector<std::string> CameraState::imageSizeTexts() const {
    const auto text = [](uint32_t w, uint32_t h) {
        return std::to_string(w) + "x" + std::to_string(h);
    };
    return {text(largeWidth, largeHeight), text(largeWidth * 3 / 4, largeHeight * 3 / 4),
            text(largeWidth / 2, largeHeight / 2)};
}

bool CameraState::rawOnly() const {
    return compression == 4;
}

bool CameraState::rawPlusJpeg() const {
    return compression >= 5;
}

// Compares the table text, so shutter must hold a valid index.
bool CameraState::shutterIsBulb() const {
    return kShutterSpeeds[shutter] == "Bulb";
}

Exposure CameraState::exposure() const {
    Exposure e;
    e.exposureTime = parseShutter(kShutterSpeeds[shutter]);
    e.fNumber = parseDecimal(kApertures[aperture]);
    e.iso = parseIso(kSensitivities[sensitivity]);
    // Focal length is fixed at 50 for every model.
    e.focalLength = 50.0;
    e.model = model.name;
    return e;
}

double CameraState::exposureStatus() const {
    return exposureIndicator(exposure());
}

// JPEG and TIFF follow imageSize, but the RAW file always uses the full largeWidth by largeHeight.
std::vector<ImageFile> CameraState::takePicture() const {
    const Exposure e = exposure();
    uint32_t width = largeWidth, height = largeHeight;
    if (imageSize == 1) {
        width = width * 3 / 4;
        height = height * 3 / 4;
    } else if (imageSize == 2) {
        width /= 2;
        height /= 2;
    }
    const auto share = [](std::vector<uint8_t> bytes) {
        return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    };
    // Qualities for Basic, Normal and Fine. Compression 0 to 2 indexes this directly, and RAW+JPEG
    // indexes it with compression less 5, so RAW+JPEG Fine (7) also uses 92.
    static const int kQualities[] = {50, 75, 92};
    std::vector<ImageFile> files;
    if (compression <= 2) {
        files.push_back(
            {MAIDFileDataTypeJPEG, share(renderJpeg(width, height, e, kQualities[compression]))});
    } else if (compression == 3) {
        files.push_back({MAIDFileDataTypeTIFF, share(renderTiff(width, height, e))});
    } else {
        if (rawPlusJpeg())
            files.push_back({MAIDFileDataTypeJPEG,
                             share(renderJpeg(width, height, e, kQualities[compression - 5]))});
        files.push_back({MAIDFileDataTypeRAW, share(renderRaw(largeWidth, largeHeight, e))});
    }
    return files;
}

// Builds a header of headerSize zero bytes, marked "LV" when it has room, followed by a 320x212
// JPEG without EXIF. A header size of 0 gives the bare JPEG.
std::vector<uint8_t> CameraState::liveViewFrame(uint32_t headerSize) const {
    std::vector<uint8_t> frame(headerSize, 0);
    if (headerSize >= 2) {
        frame[0] = 'L';
        frame[1] = 'V';
    }
    const std::vector<uint8_t> jpeg = renderLiveViewJpeg(320, 212, exposure());
    frame.insert(frame.end(), jpeg.begin(), jpeg.end());
    return frame;
}

} // namespace simcamera
