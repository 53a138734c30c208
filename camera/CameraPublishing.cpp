/*
 * Reads the attached camera's capabilities through the MAID helpers and publishes them on the
 * CameraWorker, as status texts and as setting triples of Values, Selected and Editable. Two
 * constant tables drive it: kTexts gives each status text's key, capability and read kind, and
 * kSettings each setting's key prefix, capability, read kind and display format.
 * publishCameraProperties walks both tables in order, and publishDefaultProperties writes the
 * no-camera values under the same keys. sourceEventProc, the module's event callback, hands new
 * pictures to the worker's acquisition, republishes a property when its capability or its value
 * changes, and drops the event when the calling thread has no current worker.
 */
#include "CameraPublishing.h"

#include "CameraTexts.h"
#include "CameraWorker.h"
#include "MaidClient.h"
#include "NikonControl.h"

#include <QStringList>

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

namespace camera {
namespace {

// The kind chooses the MAID data type a text is read as and the function that formats it.
enum class TextKind { String, Float, FocusMode, Battery };

struct TextCapability {
    const char* key;
    uint32_t capability;
    TextKind kind;
};

// The status texts in publishing order.
constexpr TextCapability kTexts[] = {
    {"name", CNkCapSourceName, TextKind::String},
    {"lens", CNkCapLensInfo, TextKind::String},
    {"focalLength", CNkCapFocalLength, TextKind::Float},
    {"focusMode", CNkCapFocusMode, TextKind::FocusMode},
    {"exposure", CNkCapExposureStatus, TextKind::Float},
    {"battery", CNkCapBatteryLevel, TextKind::Battery},
};

enum class SettingKind {
    Strings,           // enumeration of packed texts
    ColorTemperatures, // enumeration of 32-bit kelvin values
    Range,
    Unsigned,
};

enum class Format { Plain, Shutter, Aperture, ImageSize, Lamps, Metering };

struct SettingCapability {
    const char* name; // the triple's key prefix
    uint32_t capability;
    SettingKind kind;
    Format format;
};

// The setting triples in publishing order; wbspec follows the mirror.
constexpr SettingCapability kSettings[] = {
    {"shutter", CNkCapShutterSpeed, SettingKind::Strings, Format::Shutter},
    {"aperture", CNkCapAperture, SettingKind::Strings, Format::Aperture},
    {"exposureComp", CNkCapExposureComp, SettingKind::Range, Format::Plain},
    {"wbmode", CNkCapWBMode, SettingKind::Strings, Format::Plain},
    {"wbtype", CNkCapWBFluorescentType, SettingKind::Unsigned, Format::Lamps},
    {"wbtemp", CNkCapWBTuneColorTemp, SettingKind::ColorTemperatures, Format::Plain},
    {"sensitivity", CNkCapSensitivity, SettingKind::Strings, Format::Plain},
    {"compression", CNkCapCompressionLevel, SettingKind::Strings, Format::Plain},
    {"size", CNkCapImageSize, SettingKind::Strings, Format::ImageSize},
    {"metering", CNkCapMeteringMode, SettingKind::Unsigned, Format::Metering},
    {"liveViewZoom", CNkCapLiveViewImageZoomRate, SettingKind::Strings, Format::Plain},
};

// Joins a table prefix and a suffix: key("shutter", "Values") gives "shutterValues"; the empty
// default suffix gives the prefix alone.
QString key(const char* name, const char* suffix = "") {
    return QLatin1String(name) + QLatin1String(suffix);
}

// A linear search of kTexts that returns null for an unlisted capability; the refresh functions
// dereference the result only for capabilities that are listed in the table.
const TextCapability* findText(uint32_t capability) {
    for (const TextCapability& text : kTexts) {
        if (text.capability == capability)
            return &text;
    }
    return nullptr;
}

const SettingCapability* findSetting(uint32_t capability) {
    for (const SettingCapability& setting : kSettings) {
        if (setting.capability == capability)
            return &setting;
    }
    return nullptr;
}

bool readable(tagRefObj* node, uint32_t capability) {
    return maidCapabilitySupports(node, capability, MAIDOperationGet);
}

// Asks the module only when the node's capability list allows a Get, so an unsupported capability
// fails without a call. The caller must pass storage that matches dataType.
template <typename T> bool get(tagRefObj* node, uint32_t capability, uint32_t dataType, T* value) {
    return readable(node, capability) &&
           maidGetCapability(node->object, capability, dataType, reinterpret_cast<MAIDData>(value));
}

// Reads a text capability and publishes its display text; publishes nothing when
// the camera lacks it or the read fails.
void publishText(CameraWorker& worker, tagRefObj* node, const TextCapability& text) {
    QString display;
    switch (text.kind) {
    case TextKind::String: {
        // The buffer starts zeroed and moduleString is given its full size.
        char buffer[MAID_STRING_SIZE] = {};
        if (!get(node, text.capability, MAIDDataTypeStringPointer, buffer))
            return;
        const QString value = moduleString(buffer, sizeof buffer);
        // The only two String entries are the camera name and the lens, so any String text other
        // than the source name is formatted as a lens.
        display = text.capability == CNkCapSourceName ? nameText(value) : lensText(value);
        break;
    }
    case TextKind::Float: {
        double value = 0.0;
        if (!get(node, text.capability, MAIDDataTypeFloatPointer, &value))
            return;
        display =
            text.capability == CNkCapFocalLength ? focalLengthText(value) : exposureText(value);
        break;
    }
    case TextKind::FocusMode: {
        uint32_t value = 0;
        if (!get(node, text.capability, MAIDDataTypeUnsignedPointer, &value))
            return;
        display = focusModeText(value);
        break;
    }
    case TextKind::Battery: {
        int32_t value = 0;
        if (!get(node, text.capability, MAIDDataTypeIntegerPointer, &value))
            return;
        display = batteryText(value);
        break;
    }
    }
    // Reached only after a successful read, because every failed read returns above; the
    // previously published text therefore stays in place.
    worker.publish(QLatin1String(text.key), display);
}

// One setting as read from the camera: its display texts and current index. A setting
// whose camera offers more values than a menu can hold is unsupported: it shows no
// values and cannot be changed.
struct SettingRead {
    // For Range and Unsigned settings, texts is the whole list of choices and selected is an index
    // into it.
    QStringList texts;
    uint32_t selected = 0;
    bool unsupported = false;
};

// The most bytes of packed texts, and the most values, taken from one camera list.
constexpr uint32_t kMaxListBytes = 64 * 1024;
// For kelvin lists the limit counts 4-byte values (10000); for packed texts, whose elements are
// single bytes, it counts bytes (64 KiB).
constexpr uint32_t kMaxListValues = 10000;

struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};

// An enumeration: the record, then its element array. Fails on an element size
// other than the expected one, an empty list, or a failed read or allocation.
// With `withTexts` false only the current index is kept.
std::optional<SettingRead> readEnumeration(tagRefObj* node, const SettingCapability& setting,
                                           bool withTexts) {
    MAIDEnumValue record{};
    if (!get(node, setting.capability, MAIDDataTypeEnumPointer, &record))
        return std::nullopt;
    // Kelvin lists hold 4-byte values and text lists hold single bytes; a camera that reports any
    // other size is refused.
    const uint16_t elementSize = setting.kind == SettingKind::ColorTemperatures ? 4 : 1;
    if (record.bytesPerElement != elementSize || record.elementCount == 0)
        return std::nullopt;
    const uint32_t limit =
        setting.kind == SettingKind::ColorTemperatures ? kMaxListValues : kMaxListBytes;
    // An over-long list is not a failure: the unsupported marker lets publishTriple clear the
    // setting and mark it not editable.
    if (record.elementCount > limit)
        return SettingRead{{}, 0, true};
    // After the limit check the block is at most 65536 bytes for texts or 40000 bytes for kelvins.
    const std::size_t length = std::size_t{record.elementCount} * elementSize;
    std::unique_ptr<void, FreeDeleter> block(std::malloc(length));
    if (!block)
        return std::nullopt;
    // The first read fills in only the record; this second call, with data pointing into the
    // block, fetches the elements themselves.
    record.data = block.get();
    if (!maidGetCapabilityArray(node->object, setting.capability, MAIDDataTypeEnumPointer,
                                reinterpret_cast<MAIDData>(&record)))
        return std::nullopt;

    SettingRead read;
    read.selected = record.currentIndex;
    // refreshValue takes this path, because it needs only the current index and skips building
    // texts.
    if (!withTexts)
        return read;
    if (setting.kind == SettingKind::ColorTemperatures) {
        const auto* kelvins = static_cast<const uint32_t*>(block.get());
        for (uint32_t i = 0; i < record.elementCount; ++i)
            read.texts.append(colorTemperatureText(kelvins[i]));
        return read;
    }
    const QStringList strings = unpackStrings(static_cast<const char*>(block.get()), length);
    // Image sizes are formatted as a whole list in one call, and the other formats convert each
    // string on its own.
    if (setting.format == Format::ImageSize) {
        read.texts = imageSizeTexts(strings);
        return read;
    }
    for (const QString& string : strings) {
        switch (setting.format) {
        case Format::Shutter:
            read.texts.append(shutterText(string));
            break;
        case Format::Aperture:
            read.texts.append(apertureText(string));
            break;
        // Plain settings keep the text exactly as the camera gives it.
        default:
            read.texts.append(string);
            break;
        }
    }
    return read;
}

std::optional<SettingRead> readRange(tagRefObj* node, const SettingCapability& setting) {
    MAIDRangeValue range{};
    // A range with fewer than two steps counts as a failed read.
    if (!get(node, setting.capability, MAIDDataTypeRangePointer, &range) || range.steps < 2)
        return std::nullopt;
    if (range.steps > kMaxListValues)
        return SettingRead{{}, 0, true};
    return SettingRead{exposureCompTexts(range.lower, range.upper, range.steps), range.currentStep,
                       false};
}

std::optional<SettingRead> readUnsigned(tagRefObj* node, const SettingCapability& setting) {
    uint32_t value = 0;
    if (!get(node, setting.capability, MAIDDataTypeUnsignedPointer, &value))
        return std::nullopt;
    // The camera gives only the chosen index; the names come from fixed lists, with lamp names for
    // Lamps and metering names otherwise.
    return SettingRead{setting.format == Format::Lamps ? lampNames() : meteringNames(), value,
                       false};
}

// withTexts matters only for enumerations; ranges and unsigned values always come back with their
// texts.
std::optional<SettingRead> readSetting(tagRefObj* node, const SettingCapability& setting,
                                       bool withTexts) {
    switch (setting.kind) {
    case SettingKind::Strings:
    case SettingKind::ColorTemperatures:
        return readEnumeration(node, setting, withTexts);
    case SettingKind::Range:
        return readRange(node, setting);
    case SettingKind::Unsigned:
        return readUnsigned(node, setting);
    }
    // Reached only for a kind outside the enum.
    return std::nullopt;
}

void publishEditable(CameraWorker& worker, tagRefObj* node, const SettingCapability& setting) {
    // Editable reports whether the node's capability list allows a Set.
    worker.publish(key(setting.name, "Editable"),
                   maidCapabilitySupports(node, setting.capability, MAIDOperationSet));
}

// Values and index when the whole read succeeds, then the editable flag.
void publishTriple(CameraWorker& worker, tagRefObj* node, const SettingCapability& setting) {
    const std::optional<SettingRead> read = readSetting(node, setting, true);
    // Publishes the same three no-camera values as publishDefaultProperties, so an over-long
    // setting looks as if no camera were attached.
    if (read && read->unsupported) {
        worker.publish(key(setting.name, "Values"));
        worker.publish(key(setting.name, "Selected"), 0u);
        worker.publish(key(setting.name, "Editable"), false);
        return;
    }
    // When the read fails, the earlier Values and Selected stay as they were; only the editable
    // flag is refreshed.
    if (read) {
        worker.publish(key(setting.name, "Values"), read->texts);
        worker.publish(key(setting.name, "Selected"), static_cast<uint>(read->selected));
    }
    publishEditable(worker, node, setting);
}

bool imageSizeUnavailable(tagRefObj* node) {
    const tagNkMAIDCapInfo* info = maidFindCapabilityInfo(node, CNkCapImageSize);
    // The size counts as unavailable only when its info is present and flagged; missing info
    // counts as available.
    return info != nullptr && (info->visibility & MAIDVisibilityUnavailable) != 0;
}

} // namespace

void publishCameraProperties(CameraWorker& worker, tagRefObj* source) {
    for (const TextCapability& text : kTexts)
        publishText(worker, source, text);
    for (const SettingCapability& setting : kSettings) {
        // An image size that does not apply keeps the no-camera values.
        if (setting.capability == CNkCapImageSize && imageSizeUnavailable(source))
            continue;
        publishTriple(worker, source, setting);
    }
}

void publishDefaultProperties(CameraWorker& worker) {
    worker.publish(QStringLiteral("name"), kNoName);
    worker.publish(QStringLiteral("lens"), kNoLens);
    worker.publish(QStringLiteral("focalLength"), kNoFocalLength);
    worker.publish(QStringLiteral("focusMode"), kNoFocusMode);
    worker.publish(QStringLiteral("exposure"), kNoExposure);
    worker.publish(QStringLiteral("battery"), kNoBattery);
    for (const SettingCapability& setting : kSettings) {
        worker.publish(key(setting.name, "Values"));
        worker.publish(key(setting.name, "Selected"), 0u);
        worker.publish(key(setting.name, "Editable"), false);
    }
}

void refreshCapability(CameraWorker& worker, tagRefObj* source, uint32_t capability) {
    // The node's cached list is freed and enumerated afresh before anything is republished, so the
    // support and visibility lookups below, which take the node, see the changed list.
    std::free(source->capabilities);
    source->capabilities = nullptr;
    source->capabilityCount = 0;
    maidEnumerateCapabilities(source->object, &source->capabilityCount, &source->capabilities);

    // Texts and four settings are republished in full, image size as its full triple or its
    // no-camera values, and the other six settings get only their Editable flag; capabilities not
    // listed here, the camera name among them, change nothing.
    switch (capability) {
    case CNkCapLensInfo:
    case CNkCapFocalLength:
    case CNkCapFocusMode:
    case CNkCapExposureStatus:
        publishText(worker, source, *findText(capability));
        return;
    case CNkCapShutterSpeed:
    case CNkCapAperture:
    case CNkCapExposureComp:
    case CNkCapSensitivity:
        publishTriple(worker, source, *findSetting(capability));
        return;
    case CNkCapImageSize:
        // Unlike publishCameraProperties, which skips an unavailable size, this path actively
        // resets the size triple to its no-camera values.
        if (imageSizeUnavailable(source)) {
            worker.publish(QStringLiteral("sizeValues"));
            worker.publish(QStringLiteral("sizeSelected"), 0u);
            worker.publish(QStringLiteral("sizeEditable"), false);
        } else {
            publishTriple(worker, source, *findSetting(capability));
        }
        return;
    case CNkCapCompressionLevel:
    case CNkCapMeteringMode:
    case CNkCapWBMode:
    case CNkCapWBTuneColorTemp:
    case CNkCapWBFluorescentType:
    case CNkCapLiveViewImageZoomRate:
        publishEditable(worker, source, *findSetting(capability));
        return;
    default:
        return;
    }
}

// Battery appears here but not in refreshCapability: a change in its value republishes its text.
void refreshValue(CameraWorker& worker, tagRefObj* source, uint32_t capability) {
    switch (capability) {
    case CNkCapLensInfo:
    case CNkCapFocalLength:
    case CNkCapFocusMode:
    case CNkCapExposureStatus:
    case CNkCapBatteryLevel:
        publishText(worker, source, *findText(capability));
        return;
    default:
        break;
    }
    const SettingCapability* setting = findSetting(capability);
    if (setting == nullptr)
        return;
    // Reads without texts, so only the new index is published and the values list stays as it was.
    const std::optional<SettingRead> read = readSetting(source, *setting, false);
    if (read && !read->unsupported)
        worker.publish(key(setting->name, "Selected"), static_cast<uint>(read->selected));
}

std::optional<QString> currentShutterSpeed(tagRefObj* source) {
    if (source == nullptr || !maidCapabilitySupports(source, CNkCapShutterSpeed, MAIDOperationGet))
        return std::nullopt;
    // The Plain format returns the camera's own wording instead of shutterText's display form.
    const SettingCapability plain{"shutter", CNkCapShutterSpeed, SettingKind::Strings,
                                  Format::Plain};
    const std::optional<SettingRead> read = readEnumeration(source, plain, true);
    // An index past the end of the list gives nullopt rather than a read out of range.
    if (!read || read->selected >= static_cast<uint32_t>(read->texts.size()))
        return std::nullopt;
    return read->texts.at(static_cast<qsizetype>(read->selected));
}

} // namespace camera

namespace {
void sourceEvent(CameraWorker& worker, tagRefObj* source, uint32_t event, MAIDData data);
} // namespace

// The function is noexcept, so an escaping exception would end the program; every exception from
// sourceEvent is therefore caught, and the event is dropped.
void sourceEventProc(MAIDRef reference, uint32_t event, MAIDData data) noexcept {
    auto* context = static_cast<MAIDProcContext*>(reference);
    // The reference is the MAIDProcContext; an event with a missing context, control or node is
    // ignored.
    if (context == nullptr || context->control == nullptr || context->node == nullptr)
        return;
    // The worker comes from the calling thread, not from the context.
    CameraWorker* worker = CameraWorker::current();
    if (worker == nullptr)
        return;
    tagRefObj* source = context->node;
    try {
        sourceEvent(*worker, source, event, data);
    } catch (...) {
        // Out of memory while publishing or delivering: the event is lost.
    }
}

namespace {

void sourceEvent(CameraWorker& worker, tagRefObj* source, uint32_t event, MAIDData data) {
    // data carries a child id or a capability id, depending on the event, and is cast to uint32_t
    // for each handler.
    switch (event) {
    case MAIDEventChildAdded:
        // A new picture: image acquisition opens it, lists its data object and
        // transfers it.
        worker.acquisition().pictureAdded(source, static_cast<uint32_t>(data));
        return;
    case MAIDEventCaptureComplete:
        worker.captureComplete();
        return;
    case MAIDEventChildRemoved:
        // A removed child is closed on this source node.
        maidCloseChild(source, static_cast<uint32_t>(data));
        return;
    case MAIDEventCapabilityChanged:
        camera::refreshCapability(worker, source, static_cast<uint32_t>(data));
        return;
    case MAIDEventValueChanged:
        camera::refreshValue(worker, source, static_cast<uint32_t>(data));
        return;
    default:
        return;
    }
}

} // namespace
