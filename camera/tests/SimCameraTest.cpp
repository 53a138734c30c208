// The simulated camera module through the client layer: attach, settings, events, shots,
// transfers in blocks, the files it delivers (read back with exiv2, libtiff, libjpeg and
// LibRaw) and its injected faults.
#include "SimCameraFixture.h"

#include <exiv2/exiv2.hpp>
#include <jpeglib.h>
#include <libraw/libraw.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Indices into the loaded module list, passed to attachCamera, control and openModule along with
// the kModuleIndex constants.
constexpr int kSimD3Module = 0;
constexpr int kType0002 = 1;
constexpr int kType0003 = 2;
constexpr int kType0006 = 5;

// Reads an enumerated capability as text in two calls. The first call fills in the element count
// and size, and the second copies the values into a buffer of that many bytes. The buffer holds
// NUL-terminated strings back to back, which are split here in order: 1/250, NUL, 1/125, NUL gives
// two entries. current, when given, receives the selected index. Returns an empty list if either
// call fails.
std::vector<std::string> readTexts(tagRefObj* source, uint32_t capability,
                                   uint32_t* current = nullptr) {
    MAIDEnumValue value{};
    if (!maidGetCapability(source->object, capability, MAIDDataTypeEnumPointer,
                           reinterpret_cast<MAIDData>(&value)))
        return {};
    std::vector<char> bytes(value.elementCount * value.bytesPerElement);
    value.data = bytes.data();
    if (!maidGetCapabilityArray(source->object, capability, MAIDDataTypeEnumPointer,
                                reinterpret_cast<MAIDData>(&value)))
        return {};
    if (current)
        *current = value.currentIndex;
    std::vector<std::string> texts;
    for (size_t at = 0; at < bytes.size();) {
        texts.emplace_back(&bytes[at]);
        at += texts.back().size() + 1;
    }
    return texts;
}

// An enumerated capability is set by position in its offered list. A text that is not offered
// fails the test and yields 0, so the set that follows still selects the first entry.
uint32_t indexOf(tagRefObj* source, uint32_t capability, const std::string& text) {
    const std::vector<std::string> texts = readTexts(source, capability);
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == text)
            return static_cast<uint32_t>(i);
    ADD_FAILURE() << text << " not offered";
    return 0;
}

// The index is taken from the list the camera offers at this moment, so it stays right when that
// list differs between models or settings.
void setText(tagRefObj* source, uint32_t capability, const std::string& text) {
    EXPECT_TRUE(maidSetCapability(source->object, capability, MAIDDataTypeUnsigned,
                                  indexOf(source, capability, text)))
        << text;
}

// Parses the file from memory with exiv2 and maps each Exif key to its text form, for example
// Exif.Photo.ExposureTime to 1/250. Tests read it with at, so a missing tag throws and fails the
// test.
std::map<std::string, std::string> readExif(const std::vector<uint8_t>& file) {
    std::map<std::string, std::string> tags;
    auto image = Exiv2::ImageFactory::open(file.data(), file.size());
    image->readMetadata();
    for (const auto& datum : image->exifData())
        tags[datum.key()] = datum.toString();
    return tags;
}

struct DecodedJpeg {
    uint32_t width = 0;
    uint32_t height = 0;
    double meanLevel = 0.0;
};

// Decodes the whole image from memory with libjpeg, one scanline at a time into a reused row
// buffer, and sums every sample of every component. Example: a 960 by 640 RGB image sums 960 times
// 3 times 640 samples.
DecodedJpeg decodeJpeg(const uint8_t* bytes, size_t length) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(length));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    DecodedJpeg decoded{cinfo.output_width, cinfo.output_height, 0.0};
    std::vector<uint8_t> row(cinfo.output_width * cinfo.output_components);
    double sum = 0.0;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rowPointer = row.data();
        jpeg_read_scanlines(&cinfo, &rowPointer, 1);
        for (uint8_t v : row)
            sum += v;
    }
    // The mean is taken per sample, so brightness can be compared between images of any size,
    // which the bracketing test relies on.
    decoded.meanLevel = sum / (double(row.size()) * cinfo.output_height);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return decoded;
}

class SimCamera : public SimCameraTest {
protected:
    // A D200 on its own module: shots with autofocus and capture, end of shot = end of transfer.
    tagRefObj* d200() { return attachCamera(kModuleIndexD200, "D200"); }

    // Sets the file format, releases with release and transfers the new picture. An id of 0 is
    // reported as a failure and is still passed to acquire.
    Transfer shoot(tagRefObj* source, const std::string& compression,
                   uint32_t release = CNkCapCapture) {
        setText(source, CNkCapCompressionLevel, compression);
        const uint32_t id = capture(source, release);
        EXPECT_NE(id, 0u);
        return acquire(source, id);
    }
};

// Loads every module up front so each module's control can be queried. It then checks that
// attaching on the D200 module leaves all the others without a camera.
TEST_F(SimCamera, EveryModuleKeepsItsOwnCamera) {
    loadModules();
    tagRefObj* source = d200();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(control(kModuleIndexD200).isAttached(), 1);
    for (int other : {kModuleIndexD80, kModuleIndexD40, kSimD3Module})
        EXPECT_EQ(control(other).isAttached(), 0) << other;
    char name[MAID_STRING_SIZE] = {};
    ASSERT_TRUE(maidGetCapability(source->object, CNkCapSourceName, MAIDDataTypeStringPointer,
                                  reinterpret_cast<MAIDData>(name)));
    EXPECT_STREQ(name, "D200");
}

// The D3 module starts at 1/125 with Bulb as its last speed. The colour temperature becomes
// settable only after the white balance is set to index 12, Choose Color Temp.
TEST_F(SimCamera, CameraOffersBelievableSettings) {
    tagRefObj* source = attachCamera(kSimD3Module, "D3");
    ASSERT_NE(source, nullptr);
    uint32_t current = 99;
    const std::vector<std::string> shutter = readTexts(source, CNkCapShutterSpeed, &current);
    ASSERT_GT(shutter.size(), 40u);
    EXPECT_EQ(shutter[current], "1/125");
    EXPECT_EQ(shutter.back(), "Bulb");
    const std::vector<std::string> wb = readTexts(source, CNkCapWBMode);
    ASSERT_GE(wb.size(), 13u);
    EXPECT_EQ(wb[2], "Fluorescent");
    EXPECT_EQ(wb[12], "Choose Color Temp.");

    MAIDEnumValue temps{};
    ASSERT_TRUE(maidGetCapability(source->object, CNkCapWBTuneColorTemp, MAIDDataTypeEnumPointer,
                                  reinterpret_cast<MAIDData>(&temps)));
    EXPECT_EQ(temps.bytesPerElement, 4u);
    MAIDRangeValue comp{};
    ASSERT_TRUE(maidGetCapability(source->object, CNkCapExposureComp, MAIDDataTypeRangePointer,
                                  reinterpret_cast<MAIDData>(&comp)));
    EXPECT_EQ(comp.lower, -5.0);
    EXPECT_EQ(comp.upper, 5.0);
    EXPECT_EQ(comp.steps, 31u);
    int32_t battery = 0;
    ASSERT_TRUE(maidGetCapability(source->object, CNkCapBatteryLevel, MAIDDataTypeIntegerPointer,
                                  reinterpret_cast<MAIDData>(&battery)));
    EXPECT_EQ(battery, 87);

    // The colour temperature can be set only in its white-balance mode; the camera says so.
    EXPECT_FALSE(maidCapabilitySupports(source, CNkCapWBTuneColorTemp, MAIDOperationSet));
    ASSERT_TRUE(maidSetCapability(source->object, CNkCapWBMode, MAIDDataTypeUnsigned, 12));
    ASSERT_TRUE(pumpUntil(source->object, [&] {
        for (const RecordedEvent& e : eventsOf(MAIDEventCapabilityChanged))
            if (e.data == CNkCapWBTuneColorTemp)
                return true;
        return false;
    }));
    // The capability list is cached on the node, so it is freed and listed again to see the new
    // operations.
    free(source->capabilities);
    ASSERT_TRUE(
        maidEnumerateCapabilities(source->object, &source->capabilityCount, &source->capabilities));
    EXPECT_TRUE(maidCapabilitySupports(source, CNkCapWBTuneColorTemp, MAIDOperationSet));
    EXPECT_FALSE(maidSetCapability(source->object, CNkCapShutterSpeed, MAIDDataTypeUnsigned,
                                   shutter.size())); // out of range
}

TEST_F(SimCamera, SettingAValueReportsItAndTheExposureIndicator) {
    tagRefObj* source = attachCamera(kSimD3Module, "D3");
    ASSERT_NE(source, nullptr);
    double before = 0.0, after = 0.0;
    ASSERT_TRUE(maidGetCapability(source->object, CNkCapExposureStatus, MAIDDataTypeFloatPointer,
                                  reinterpret_cast<MAIDData>(&before)));
    setText(source, CNkCapShutterSpeed, "1/30"); // two stops more than 1/125
    // Changed from the camera side rather than by the client, and it still has to be reported.
    control(kSimD3Module).changeValue(CNkCapMeteringMode, 2);
    // Three events are expected, in this order: the speed that was set, the exposure indicator it
    // moved, and the metering mode changed through the control API.
    ASSERT_TRUE(
        pumpUntil(source->object, [&] { return eventsOf(MAIDEventValueChanged).size() >= 3; }));
    std::vector<MAIDData> changed;
    for (const RecordedEvent& e : eventsOf(MAIDEventValueChanged))
        changed.push_back(e.data);
    EXPECT_EQ(changed, (std::vector<MAIDData>{CNkCapShutterSpeed, CNkCapExposureStatus,
                                              CNkCapMeteringMode}));
    ASSERT_TRUE(maidGetCapability(source->object, CNkCapExposureStatus, MAIDDataTypeFloatPointer,
                                  reinterpret_cast<MAIDData>(&after)));
    // 1/125 to 1/30 is about a factor of four, which is two stops. The tolerance covers nominal
    // speeds that are not exact powers of two.
    EXPECT_NEAR(after - before, 2.0, 0.1); // nominal speeds
    uint32_t metering = 0;
    ASSERT_TRUE(maidGetCapability(source->object, CNkCapMeteringMode, MAIDDataTypeUnsignedPointer,
                                  reinterpret_cast<MAIDData>(&metering)));
    EXPECT_EQ(metering, 2u);
}

TEST_F(SimCamera, RawOnlyMakesTheImageSizeUnavailable) {
    tagRefObj* source = attachCamera(kSimD3Module, "D3");
    ASSERT_NE(source, nullptr);
    // Unavailability is one bit of the visibility flags. It is clear before RAW and set once the
    // CapabilityChanged event for the image size has arrived and the list has been read again.
    EXPECT_EQ(maidFindCapabilityInfo(source, CNkCapImageSize)->visibility &
                  MAIDVisibilityUnavailable,
              0u);
    setText(source, CNkCapCompressionLevel, "RAW");
    ASSERT_TRUE(
        pumpUntil(source->object, [&] { return !eventsOf(MAIDEventCapabilityChanged).empty(); }));
    EXPECT_EQ(eventsOf(MAIDEventCapabilityChanged).front().data, MAIDData(CNkCapImageSize));
    free(source->capabilities);
    ASSERT_TRUE(
        maidEnumerateCapabilities(source->object, &source->capabilityCount, &source->capabilities));
    EXPECT_NE(maidFindCapabilityInfo(source, CNkCapImageSize)->visibility &
                  MAIDVisibilityUnavailable,
              0u);
}

TEST_F(SimCamera, JpegCarriesTheExifOfItsExposure) {
    tagRefObj* source = d200();
    ASSERT_NE(source, nullptr);
    setText(source, CNkCapShutterSpeed, "1/250");
    setText(source, CNkCapAperture, "5.6");
    setText(source, CNkCapSensitivity, "400");
    const Transfer t = shoot(source, "JPEG Fine");
    EXPECT_EQ(t.result, MAIDResultOK);
    ASSERT_EQ(t.files.size(), 1u);
    EXPECT_EQ(t.files[0].kind, uint32_t(MAIDFileDataTypeJPEG));

    const auto exif = readExif(t.files[0].bytes);
    // Exif stores FNumber as a rational, so f/5.6 reads back as 56/10.
    EXPECT_EQ(exif.at("Exif.Image.Make"), "NIKON CORPORATION");
    EXPECT_EQ(exif.at("Exif.Image.Model"), "D200");
    EXPECT_EQ(exif.at("Exif.Photo.ExposureTime"), "1/250");
    EXPECT_EQ(exif.at("Exif.Photo.FNumber"), "56/10");
    EXPECT_EQ(exif.at("Exif.Photo.ISOSpeedRatings"), "400");

    const DecodedJpeg image = decodeJpeg(t.files[0].bytes.data(), t.files[0].bytes.size());
    // No image size is set in this test, so these are the module's starting dimensions, the same
    // ones the RAW test expects.
    EXPECT_EQ(image.width, 960u);
    EXPECT_EQ(image.height, 640u);
    EXPECT_EQ(control(kModuleIndexD200).pictureCount(), 0u); // transferred, off the camera
}

TEST_F(SimCamera, BracketedShotsAreGenuinelyDifferentExposures) {
    tagRefObj* source = d200();
    ASSERT_NE(source, nullptr);
    std::vector<double> levels;
    for (const char* speed : {"1/2000", "1/250", "1/30"}) {
        setText(source, CNkCapShutterSpeed, speed);
        const Transfer t = shoot(source, "JPEG Normal");
        ASSERT_EQ(t.files.size(), 1u);
        levels.push_back(decodeJpeg(t.files[0].bytes.data(), t.files[0].bytes.size()).meanLevel);
        EXPECT_EQ(readExif(t.files[0].bytes).at("Exif.Photo.ExposureTime"), std::string(speed));
    }
    // Each step, from 1/2000 to 1/250 and from 1/250 to 1/30, gives about three stops more light,
    // so each mean must rise by more than 10 levels.
    EXPECT_LT(levels[0] + 10.0, levels[1]);
    EXPECT_LT(levels[1] + 10.0, levels[2]);
}

TEST_F(SimCamera, TiffIsReadableAndCarriesExif) {
    tagRefObj* source = d200();
    ASSERT_NE(source, nullptr);
    // A smaller size keeps the TIFF small, and the dimensions checked below follow from this
    // choice.
    setText(source, CNkCapImageSize, "480x320");
    const Transfer t = shoot(source, "TIFF (RGB)");
    ASSERT_EQ(t.files.size(), 1u);
    EXPECT_EQ(t.files[0].kind, uint32_t(MAIDFileDataTypeTIFF));
    // No speed is set here, so the expected time is the speed the camera starts with.
    EXPECT_EQ(readExif(t.files[0].bytes).at("Exif.Photo.ExposureTime"), "1/125");

    // libtiff opens a path, so the bytes are written to a temporary file that is removed at the
    // end.
    const std::string path = writeTemporaryFile(t.files[0].bytes, ".tiff");
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    EXPECT_EQ(width, 480u);
    EXPECT_EQ(height, 320u);
    std::vector<uint32_t> raster(size_t(width) * height);
    // TIFFReadRGBAImage returns 1 when the whole image decodes into the raster.
    EXPECT_EQ(TIFFReadRGBAImage(tiff, width, height, raster.data(), 0), 1);
    TIFFClose(tiff);
    std::remove(path.c_str());
}

TEST_F(SimCamera, RawFileOpensWithLibRaw) {
    tagRefObj* source = d200();
    ASSERT_NE(source, nullptr);
    setText(source, CNkCapShutterSpeed, "1/60");
    const Transfer t = shoot(source, "RAW");
    ASSERT_EQ(t.files.size(), 1u);
    EXPECT_EQ(t.files[0].kind, uint32_t(MAIDFileDataTypeRAW));
    EXPECT_EQ(readExif(t.files[0].bytes).at("Exif.Photo.ExposureTime"), "1/60");

    LibRaw raw;
    // open_buffer takes a non-const pointer, hence the cast.
    ASSERT_EQ(
        raw.open_buffer(const_cast<uint8_t*>(t.files[0].bytes.data()), t.files[0].bytes.size()),
        LIBRAW_SUCCESS);
    ASSERT_EQ(raw.unpack(), LIBRAW_SUCCESS);
    EXPECT_EQ(raw.imgdata.sizes.raw_width, 960);
    EXPECT_EQ(raw.imgdata.sizes.raw_height, 640);
    EXPECT_EQ(std::string(raw.imgdata.idata.normalized_make), "Nikon");
    EXPECT_NEAR(raw.imgdata.other.shutter, 1.0 / 60, 1e-6);
    EXPECT_EQ(raw.imgdata.other.iso_speed, 100.0f);
    unsigned maxValue = 0;
    const unsigned short* pixels = raw.imgdata.rawdata.raw_image;
    ASSERT_NE(pixels, nullptr);
    // Scans every raw sample; the highest value must reach 4095, the top of a 12-bit range, so the
    // scene has to contain clipped highlights.
    for (size_t i = 0; i < size_t(960) * 640; ++i)
        maxValue = std::max<unsigned>(maxValue, pixels[i]);
    EXPECT_EQ(maxValue, 4095u); // the sun clips
    // Full processing has to succeed as well, not only unpacking.
    EXPECT_EQ(raw.dcraw_process(), LIBRAW_SUCCESS);
}

TEST_F(SimCamera, RawPlusJpegDeliversTheJpegThenTheRaw) {
    tagRefObj* source = d200();
    ASSERT_NE(source, nullptr);
    setText(source, CNkCapCompressionLevel, "RAW+JPEG Fine");
    const uint32_t id = capture(source, CNkCapCapture);
    ASSERT_TRUE(maidOpenChild(source, id));
    tagRefObj* item = maidChildWithID(source, id);
    ASSERT_TRUE(maidOpenChild(item, MAID_DATA_OBJECT_ID));
    // Before any transfer, the data object reports status 1 for a RAW+JPEG picture. It is closed
    // again afterwards so that acquire finds the item open but not its data object.
    uint32_t status = 0;
    EXPECT_TRUE(maidGetCapability(maidChildWithID(item, MAID_DATA_OBJECT_ID)->object,
                                  CNkCapRawJpegImageStatus, MAIDDataTypeUnsignedPointer,
                                  reinterpret_cast<MAIDData>(&status)));
    EXPECT_EQ(status, 1u);
    maidCloseChild(item, MAID_DATA_OBJECT_ID);

    const Transfer t = acquire(source, id);
    ASSERT_EQ(t.files.size(), 2u);
    EXPECT_EQ(t.files[0].kind, uint32_t(MAIDFileDataTypeJPEG));
    EXPECT_EQ(t.files[1].kind, uint32_t(MAIDFileDataTypeRAW));
    // Both files arrive within one acquire that completes once.
    EXPECT_EQ(t.completions, 1);
}

TEST_F(SimCamera, DataArrivesInBlocksThatAddUp) {
    tagRefObj* source = d200();
    ASSERT_NE(source, nullptr);
    control(kModuleIndexD200).setChunkSize(1000);
    const Transfer t = shoot(source, "JPEG Basic");
    ASSERT_EQ(t.files.size(), 1u);
    const ReceivedFile& f = t.files[0];
    ASSERT_GT(f.blockLengths.size(), 2u);
    // Each block must begin where the previous one ended, and every block but the last has the
    // chunk size. Example: a 2500-byte file arrives at 0, 1000 and 2000 with lengths 1000, 1000
    // and 500.
    uint32_t expectedStart = 0;
    for (size_t i = 0; i < f.blockLengths.size(); ++i) {
        EXPECT_EQ(f.blockStarts[i], expectedStart);
        if (i + 1 < f.blockLengths.size()) {
            EXPECT_EQ(f.blockLengths[i], 1000u);
        }
        expectedStart += f.blockLengths[i];
    }
    EXPECT_EQ(expectedStart, f.announcedTotal);
    // FF D8 is the JPEG start-of-image marker, so the blocks were joined in order.
    EXPECT_EQ(f.bytes[0], 0xFF);
    EXPECT_EQ(f.bytes[1], 0xD8);
}

TEST_F(SimCamera, ShortTransferNeverCompletesItsFile) {
    tagRefObj* source = d200();
    ASSERT_NE(source, nullptr);
    control(kModuleIndexD200).injectShortTransfer(10);
    const Transfer t = shoot(source, "JPEG Fine");
    EXPECT_TRUE(t.files.empty());
    EXPECT_EQ(t.completions, 1);
    EXPECT_NE(t.result, MAIDResultOK);
    // The 10 given to injectShortTransfer is the number of bytes withheld. The partial file stays
    // that far short of its announced total and never moves to files.
    EXPECT_EQ(t.partial.bytes.size() + 10, t.partial.announcedTotal);
    EXPECT_EQ(control(kModuleIndexD200).pictureCount(), 1u); // still on the camera
}

TEST_F(SimCamera, DetachDuringATransferFailsItAndReportsTheCameraGone) {
    tagRefObj* source = d200();
    ASSERT_NE(source, nullptr);
    SimControl sim = control(kModuleIndexD200);
    sim.setChunkSize(1000);
    // With chunks of 1000 bytes, the detach comes after the third block, which matches the three
    // blocks left in partial.
    sim.injectDetachDuringTransfer(3);
    const Transfer t = shoot(source, "JPEG Fine");
    EXPECT_TRUE(t.files.empty());
    EXPECT_EQ(t.completions, 1);
    EXPECT_EQ(t.result, MAIDResultNoSource);
    EXPECT_EQ(t.partial.blockLengths.size(), 3u);
    ASSERT_TRUE(
        pumpUntil(m_root->object, [&] { return !eventsOf(MAIDEventChildRemoved).empty(); }));
    EXPECT_EQ(eventsOf(MAIDEventChildRemoved).front().data, MAIDData(MAID_SOURCE_ID));
    // The client can still close the source after the camera is gone; afterwards the simulator
    // counts one open object.
    EXPECT_TRUE(maidCloseChild(m_root, MAID_SOURCE_ID));
    EXPECT_EQ(sim.openObjectCount(), 1u);
    EXPECT_EQ(sim.isAttached(), 0);
}

TEST_F(SimCamera, CaptureCompleteComesFromModulesThatDoNotEndShotsWithTheTransfer) {
    struct Case {
        int module;
        const char* model;
        uint32_t release;
        size_t captureCompleteEvents;
    };
    const Case cases[] = {{kModuleIndexD200, "D200", CNkCapCapture, 0},
                          {kSimD3Module, "D3", CNkCapAFCapture, 1}};
    loadModules();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        s_events.clear();
        tagRefObj* source = attachCamera(c.module, c.model);
        ASSERT_NE(source, nullptr);
        const uint32_t id = capture(source, c.release);
        ASSERT_NE(id, 0u);
        acquire(source, id);
        // A few extra pumps give a late CaptureComplete time to arrive before the count.
        for (int i = 0; i < 5; ++i)
            maidAsync(source->object);
        EXPECT_EQ(eventsOf(MAIDEventCaptureComplete).size(), c.captureCompleteEvents);
        currentModuleIndex = m_rootIndex;
        maidCloseObjectTree(m_root);
        free(m_root);
        m_root = nullptr;
    }
}

TEST_F(SimCamera, D200FamilyHasNoFocusAndReleaseInOne) {
    tagRefObj* source = d200();
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(maidCapabilitySupports(source, CNkCapAFCapture, MAIDOperationStart));
    EXPECT_TRUE(maidCapabilitySupports(source, CNkCapSourceAutoFocus, MAIDOperationStart));
    EXPECT_TRUE(maidCapabilitySupports(source, CNkCapCapture, MAIDOperationStart));
}

TEST_F(SimCamera, InjectedStartResultsReachTheCaller) {
    tagRefObj* source = attachCamera(kSimD3Module, "D3");
    ASSERT_NE(source, nullptr);
    SimControl sim = control(kSimD3Module);
    const auto start = [&](uint32_t capability) {
        return maidDispatch(source->object, MAIDCommandStartCapability, capability,
                            MAIDDataTypeNull, 0, nullptr, nullptr);
    };
    // Judging by the calls below, the last argument of injectResult is how many starts receive the
    // injected result. Here that is one focus failure; later it is two retries, after which the
    // third start is pending and takes a picture.
    sim.injectResult(MAIDCommandStartCapability, CNkCapAFCapture, MAIDResultOutOfFocus, 1);
    EXPECT_EQ(start(CNkCapAFCapture), MAIDResultOutOfFocus);
    EXPECT_EQ(sim.pictureCount(), 0u);

    sim.injectResult(MAIDCommandStartCapability, CNkCapAFCapture, MAIDResultRetry, 2);
    int calls = 1;
    int32_t result = start(CNkCapAFCapture);
    // The cap of 10 keeps a start that keeps returning Retry from looping forever.
    while (result == MAIDResultRetry && calls < 10) {
        result = start(CNkCapAFCapture);
        ++calls;
    }
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(result, MAIDResultPending);
    EXPECT_EQ(sim.pictureCount(), 1u);
}

TEST_F(SimCamera, LiveViewFramesCarryTheModelsHeader) {
    struct Case {
        int module;
        const char* model;
        uint32_t header;
    };
    // Each model's live-view frame begins with a header of the given length, followed by a JPEG
    // that starts with its FF D8 marker.
    const Case cases[] = {
        {kType0006, "D7000", 384}, {kType0002, "D300", 64}, {kType0003, "D90", 128}};
    loadModules();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        s_events.clear();
        tagRefObj* source = attachCamera(c.module, c.model);
        ASSERT_NE(source, nullptr);
        EXPECT_TRUE(maidCapabilitySupports(source, CNkCapGetLiveViewImage, MAIDOperationGet));
        ASSERT_TRUE(
            maidSetCapability(source->object, CNkCapLiveViewStatus, MAIDDataTypeUnsigned, 1));
        tagNkMAIDArray frame{};
        // The caller owns frame.data and frees it once the frame is decoded.
        ASSERT_TRUE(maidReadArrayCapability(source, CNkCapGetLiveViewImage, &frame));
        const auto* bytes = static_cast<const uint8_t*>(frame.data);
        ASSERT_GT(frame.elementCount, c.header + 2);
        EXPECT_EQ(bytes[c.header], 0xFF);
        EXPECT_EQ(bytes[c.header + 1], 0xD8);
        const DecodedJpeg image = decodeJpeg(bytes + c.header, frame.elementCount - c.header);
        EXPECT_EQ(image.width, 320u);
        free(frame.data);
        currentModuleIndex = m_rootIndex;
        maidCloseObjectTree(m_root);
        free(m_root);
        m_root = nullptr;
    }
}

TEST_F(SimCamera, EnvironmentAttachesACameraOnItsModuleAfterTheDelay) {
    // Set before loading, so the module takes the model, the attach delay and the battery level
    // from it. The camera must not appear on the first pump, only after the one-second delay.
    ScopedEnv env("GLIMMERBOX_SIM_CAMERA", "model=D80;attach=1.0;battery=-1");
    loadModules();
    tagRefObj* root = openModule(kModuleIndexD80);
    maidAsync(root->object);
    EXPECT_TRUE(eventsOf(MAIDEventChildAdded).empty()); // not yet
    ASSERT_TRUE(pumpUntil(root->object, [&] { return !eventsOf(MAIDEventChildAdded).empty(); }));
    ASSERT_TRUE(maidOpenChild(root, MAID_SOURCE_ID));
    int32_t battery = 0;
    ASSERT_TRUE(maidGetCapability(maidChildWithID(root, MAID_SOURCE_ID)->object, CNkCapBatteryLevel,
                                  MAIDDataTypeIntegerPointer,
                                  reinterpret_cast<MAIDData>(&battery)));
    EXPECT_EQ(battery, -1);
    // The attach goes to the D80 module only; the D200 module gets no camera.
    EXPECT_EQ(control(kModuleIndexD200).isAttached(), 0);
}

} // namespace
