#include "ImageAcquisition.h"

#include "CameraWorker.h"
#include "MaidClient.h"
#include "ModuleLoader.h"

#include <QtGlobal>

#include <syslog.h>

#include <cstdlib>

namespace {

// The reference of one acquire start's completion procedure. Freed exactly once: by
// the completion when the module has called it, otherwise by acquire().
struct AcquireCompletionRecord {
    ImageAcquisition* acquisition;
    // The waiting acquire()'s counter, or null once it has stopped waiting.
    int32_t* counter;
};

bool endsShotWithTransfer(int32_t module) {
    return module == kModuleIndexD200 || module == kModuleIndexD80 || module == kModuleIndexD40 ||
           module == kModuleIndexD70;
}

} // namespace

ImageAcquisition::ImageAcquisition(CameraWorker& worker) : m_worker(worker) {}

void ImageAcquisition::acquire() {
    m_worker.publish(QStringLiteral("busy"), true);
    tagRefObj* source = m_worker.sourceNode();
    if (!maidCapabilitySupports(source, CNkCapSourceChildren, MAIDOperationGet))
        return;
    MAIDEnumValue list{};
    if (!maidGetCapability(source->object, CNkCapSourceChildren, MAIDDataTypeEnumPointer,
                           reinterpret_cast<MAIDData>(&list)))
        return;
    if (list.elementCount == 0) {
        syslog(LOG_NOTICE, "%s", "value.ulElements == 0");
        return;
    }
    if (list.bytesPerElement != sizeof(uint32_t))
        return;
    auto* ids = static_cast<uint32_t*>(std::calloc(list.elementCount, sizeof(uint32_t)));
    if (ids == nullptr)
        return;
    list.data = ids;
    if (!maidGetCapabilityArray(source->object, CNkCapSourceChildren, MAIDDataTypeEnumPointer,
                                reinterpret_cast<MAIDData>(&list))) {
        std::free(ids);
        return;
    }
    // The first listed picture, whichever one the event named.
    const uint32_t itemId = ids[0];
    std::free(ids);
    if (itemId == 0)
        return;

    tagRefObj* item = maidChildWithID(source, itemId);
    if (item == nullptr) {
        maidOpenChild(source, itemId);
        item = maidChildWithID(source, itemId);
    }
    uint32_t dataTypes = 0;
    if (item == nullptr || !maidCapabilitySupports(item, CNkCapItemDataTypes, MAIDOperationGet) ||
        !maidGetCapability(item->object, CNkCapItemDataTypes, MAIDDataTypeUnsignedPointer,
                           reinterpret_cast<MAIDData>(&dataTypes)) ||
        (dataTypes & MAID_ITEM_DATA_IMAGE) == 0) {
        if (item != nullptr)
            maidCloseChild(source, itemId);
        return;
    }

    tagRefObj* dataObject = maidChildWithID(item, MAID_DATA_OBJECT_ID);
    if (dataObject == nullptr) {
        maidOpenChild(item, MAID_DATA_OBJECT_ID);
        dataObject = maidChildWithID(item, MAID_DATA_OBJECT_ID);
    }
    if (dataObject != nullptr) {
        uint32_t status = 0;
        if (maidCapabilitySupports(dataObject, CNkCapRawJpegImageStatus, MAIDOperationGet) &&
            maidGetCapability(dataObject->object, CNkCapRawJpegImageStatus,
                              MAIDDataTypeUnsignedPointer, reinterpret_cast<MAIDData>(&status)))
            m_rawjpeg = status == 1;

        MAIDCallbackRecord proc{reinterpret_cast<MAIDProc>(&ImageAcquisition::dataProc), this};
        if (maidCapabilitySupports(dataObject, CNkCapImageDataProc, MAIDOperationSet) &&
            maidSetCapability(dataObject->object, CNkCapImageDataProc, MAIDDataTypeCallbackPointer,
                              reinterpret_cast<MAIDData>(&proc))) {
            if (maidCapabilitySupports(dataObject, CNkCapImageAcquire, MAIDOperationStart)) {
                int32_t counter = 0;
                m_overrun = false;
                auto* record = new AcquireCompletionRecord{this, &counter};
                const bool started = maidStartCapability(dataObject->object, CNkCapImageAcquire,
                                                         &ImageAcquisition::completion, record);
                if (started) {
                    if (counter == 0)
                        maidWaitForCompletion(dataObject->object, &counter, 1);
                    // A completion still owed (the pump failed) must not reach this
                    // function's counter any more; the record stays with the module.
                    if (counter == 0)
                        record->counter = nullptr;
                } else if (counter == 0) {
                    // The module refused the start without calling the completion.
                    delete record;
                }
            }
            if (maidCapabilitySupports(dataObject, CNkCapImageDataProc, MAIDOperationSet))
                maidSetCapability(dataObject->object, CNkCapImageDataProc, MAIDDataTypeNull, 0);
        }
        // The capture-complete step above may have closed nothing, but a detach may have:
        // look the nodes up again rather than trusting the old pointers.
        if (tagRefObj* again = maidChildWithID(source, itemId))
            maidCloseChild(again, MAID_DATA_OBJECT_ID);
    }
    if (maidChildWithID(source, itemId) != nullptr)
        maidCloseChild(source, itemId);
}

int32_t ImageAcquisition::dataProc(MAIDRef reference, const tagNkMAIDDataInfo* info,
                                   const void* bytes) noexcept {
    auto* self = static_cast<ImageAcquisition*>(reference);
    if (self == nullptr || info == nullptr)
        return MAIDResultOK;
    try {
        self->receive(*info, bytes);
    } catch (...) {
        // Out of memory for a buffer: this file is lost, the next one starts afresh.
        self->m_data.reset();
    }
    return MAIDResultOK;
}

void ImageAcquisition::receive(const tagNkMAIDDataInfo& info, const void* bytes) {
    if (m_overrun)
        return;
    qsizetype total = 0;
    qsizetype chunk = 0;
    std::optional<uint32_t> kind;
    if (info.type & MAIDDataInfoTypeFile) {
        const auto& file = reinterpret_cast<const tagNkMAIDFileInfo&>(info);
        total = file.totalLength;
        chunk = file.length;
        kind = file.fileDataType;
    } else {
        const auto& image = reinterpret_cast<const MAIDImageInfo&>(info);
        total = qsizetype(image.rowBytes) * image.totalHeight;
        chunk = qsizetype(image.rowBytes) * image.blockHeight;
    }
    if (!m_data) {
        m_data.emplace();
        m_data->reserve(total);
        m_lastBuffer.store(m_data->constData());
    }
    if (chunk > total - m_data->size()) {
        // More bytes than the file announced: never write past the buffer; the file
        // is dropped like one that ends short, and so is the rest of the transfer,
        // whose chunks can no longer be told apart.
        m_data.reset();
        m_overrun = true;
        return;
    }
    if (chunk > 0 && bytes != nullptr)
        m_data->append(static_cast<const char*>(bytes), chunk);
    if (m_data->size() != total)
        return;
    route(kind);
    m_data.reset();
}

void ImageAcquisition::route(std::optional<uint32_t> kind) {
    NikonControl* control = m_worker.control();
    QByteArray file = std::move(*m_data);
    m_data.reset();
    if (m_rawjpeg) {
        if (!m_data2 && kind == MAIDFileDataTypeJPEG) {
            m_data2 = std::move(file);
            return;
        }
        if (m_data2 && kind == MAIDFileDataTypeRAW) {
            QByteArray jpeg = std::move(*m_data2);
            m_data2.reset();
            m_worker.post([control, raw = std::move(file), jpeg = std::move(jpeg)] {
                control->didCaptureRAWImageWithDataAndJPEGImageWithData(raw, jpeg);
            });
            return;
        }
        m_data2.reset();
        return;
    }
    if (!kind)
        return;
    switch (*kind) {
    case MAIDFileDataTypeJPEG:
        m_worker.post(
            [control, file = std::move(file)] { control->didCaptureJPEGImageWithData(file); });
        return;
    case MAIDFileDataTypeTIFF:
        m_worker.post(
            [control, file = std::move(file)] { control->didCaptureTIFFImageWithData(file); });
        return;
    case MAIDFileDataTypeRAW:
        m_worker.post(
            [control, file = std::move(file)] { control->didCaptureRAWImageWithData(file); });
        return;
    default:
        return;
    }
}

void ImageAcquisition::completion(tagNkMAIDObject* /*object*/, uint32_t command, uint32_t param,
                                  uint32_t /*dataType*/, MAIDData /*data*/, MAIDRef reference,
                                  int32_t /*result*/) noexcept {
    auto* record = static_cast<AcquireCompletionRecord*>(reference);
    if (record == nullptr)
        return;
    if (record->counter != nullptr)
        ++*record->counter;
    ImageAcquisition* self = record->acquisition;
    delete record;
    try {
        self->transferEnded(command, param);
    } catch (...) {
    }
}

void ImageAcquisition::transferEnded(uint32_t command, uint32_t param) {
    if (command == MAIDCommandStartCapability && param == CNkCapImageAcquire) {
        // A file that was not completed is dropped.
        m_data.reset();
        m_overrun = false;
    }
    if (endsShotWithTransfer(activeModuleIndex))
        m_worker.captureComplete();
}
