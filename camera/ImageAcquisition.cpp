#include "ImageAcquisition.h"

#include "CameraWorker.h"
#include "MaidClient.h"

#include <QtGlobal>

#include <syslog.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// The reference of one acquire start's completion procedure. Freed exactly once: by
// the completion when the module has called it, otherwise by the acquisition.
struct AcquireCompletionRecord {
    ImageAcquisition* acquisition;
    // The waiting attempt's counter, or null once it has stopped waiting: a late
    // completion then touches nothing but the record.
    int32_t* counter;
};

// The most pictures a camera listing is taken to name.
constexpr uint32_t kMaxListedPictures = 1u << 20;
// The largest picture file taken: far above any camera's RAW file.
constexpr uint64_t kMaxFileBytes = uint64_t{2} << 30;
// The most reserved for a file before its bytes arrive.
constexpr uint64_t kMaxReservedBytes = uint64_t{256} << 20;

bool isTransferSuccess(int32_t result) {
    return result == MAIDResultOK || result == MAIDResultPending;
}

} // namespace

ImageAcquisition::ImageAcquisition(CameraWorker& worker) : m_worker(worker) {}

void ImageAcquisition::cameraGone() {
    m_givenUp.clear();
    m_handled.clear();
    m_expected = 0;
    m_leftovers = false;
}

void ImageAcquisition::pictureAdded(tagRefObj* source, uint32_t id) {
    m_expected = id;
    if (m_active) {
        m_relist = true;
        return;
    }
    // Active from here: a capture-complete event that arrives while the picture is
    // opened below waits for the acquisition's end.
    m_active = true;
    m_worker.acquisitionStarted();
    if (maidChildWithID(source, id) == nullptr && maidOpenChild(source, id)) {
        if (tagRefObj* item = maidChildWithID(source, id))
            maidEnumerateChildren(item->object);
    }
    run(source, true);
}

void ImageAcquisition::acquireLeftovers() {
    if (m_active)
        return;
    m_active = true;
    m_worker.acquisitionStarted();
    run(m_worker.sourceNode(), false);
}

void ImageAcquisition::run(tagRefObj* source, bool endsShot) {
    bool listed = true;
    if (source != nullptr) {
        do {
            m_relist = false;
            // A listing that fails is asked for once more at once.
            listed = transferListed(source) || transferListed(source);
        } while (listed && m_relist);
    }
    // Tried again once, at the module's next poll; a picture that the camera cannot
    // name then either is reported, as one left on the camera.
    m_leftovers = endsShot && source != nullptr && !listed;
    if (!endsShot && !listed && source != nullptr) {
        m_worker.pictureLost();
        m_worker.pictureDone();
    }
    m_active = false;
    m_worker.acquisitionEnded(endsShot);
}

bool ImageAcquisition::transferListed(tagRefObj* source) {
    if (!maidCapabilitySupports(source, CNkCapSourceChildren, MAIDOperationGet))
        return true;
    MAIDEnumValue list{};
    if (!maidGetCapability(source->object, CNkCapSourceChildren, MAIDDataTypeEnumPointer,
                           reinterpret_cast<MAIDData>(&list)))
        return false;
    // A listing that names nothing (no items, items of another size, more items than
    // any card holds) fails, unless the picture reported last has been dealt with
    // already, so that nothing is missing from it.
    const bool expectedHandled = m_expected == 0 || m_handled.count(m_expected) != 0;
    if (list.elementCount == 0) {
        syslog(LOG_NOTICE, "%s", "value.ulElements == 0");
        return expectedHandled;
    }
    if (list.bytesPerElement != sizeof(uint32_t) || list.elementCount > kMaxListedPictures)
        return expectedHandled;
    auto* block = static_cast<uint32_t*>(std::calloc(list.elementCount, sizeof(uint32_t)));
    if (block == nullptr)
        return false;
    list.data = block;
    if (!maidGetCapabilityArray(source->object, CNkCapSourceChildren, MAIDDataTypeEnumPointer,
                                reinterpret_cast<MAIDData>(&list))) {
        std::free(block);
        return false;
    }
    const std::vector<uint32_t> ids(block, block + list.elementCount);
    std::free(block);

    // Oldest first, so that a picture left behind goes before the newer ones.
    for (const uint32_t id : ids) {
        if (id == 0 || m_givenUp.count(id) != 0)
            continue;
        m_cameraWent = false;
        Outcome outcome = transfer(source, id);
        if (outcome == Outcome::Failed)
            outcome = transfer(source, id);
        if (outcome == Outcome::Failed) {
            m_givenUp.insert(id);
            m_worker.pictureLost(m_cameraWent);
        }
        m_handled.insert(id);
        m_worker.pictureDone();
    }
    return true;
}

ImageAcquisition::Outcome ImageAcquisition::transfer(tagRefObj* source, uint32_t id) {
    tagRefObj* item = maidChildWithID(source, id);
    if (item == nullptr) {
        maidOpenChild(source, id);
        item = maidChildWithID(source, id);
    }
    if (item == nullptr)
        return Outcome::Failed;
    uint32_t dataTypes = 0;
    if (item->capabilities == nullptr) {
        // Its capabilities could not be listed (the camera kept changing them).
        maidCloseChild(source, id);
        return Outcome::Failed;
    }
    if (!maidCapabilitySupports(item, CNkCapItemDataTypes, MAIDOperationGet)) {
        maidCloseChild(source, id);
        return Outcome::NoImage;
    }
    if (!maidGetCapability(item->object, CNkCapItemDataTypes, MAIDDataTypeUnsignedPointer,
                           reinterpret_cast<MAIDData>(&dataTypes))) {
        maidCloseChild(source, id);
        return Outcome::Failed;
    }
    if ((dataTypes & MAID_ITEM_DATA_IMAGE) == 0) {
        maidCloseChild(source, id);
        return Outcome::NoImage;
    }

    tagRefObj* dataObject = maidChildWithID(item, MAID_DATA_OBJECT_ID);
    if (dataObject == nullptr) {
        maidOpenChild(item, MAID_DATA_OBJECT_ID);
        dataObject = maidChildWithID(item, MAID_DATA_OBJECT_ID);
    }
    const Outcome outcome = dataObject != nullptr ? receiveFrom(dataObject) : Outcome::Failed;
    // A module that keeps a picture on the camera until the program has it deletes it once
    // told the picture is saved: only after the main thread has run the delivery and kept
    // every file of it whole on disk. A picture saved nowhere, or one whose delivery the
    // main thread no longer runs (the program quits), stays on the camera.
    const bool delivered = outcome == Outcome::Whole && m_worker.waitForMainThread();
    const bool saved = delivered && m_worker.deliveryKept();
    // Looked up again rather than trusting the old pointers: the module's events during
    // the transfer may have closed them.
    if (tagRefObj* again = maidChildWithID(source, id)) {
        if (maidCapabilitySupports(again, CNkCapItemSaved, MAIDOperationSet)) {
            if (saved)
                maidSetCapability(again->object, CNkCapItemSaved, MAIDDataTypeUnsigned, 1);
            else if (delivered)
                m_worker.report(NikonControlDelegate::CaptureFailure::LeftOnCamera);
        }
        maidCloseChild(again, MAID_DATA_OBJECT_ID);
        maidCloseChild(source, id);
    }
    return outcome;
}

ImageAcquisition::Outcome ImageAcquisition::receiveFrom(tagRefObj* dataObject) {
    // Whether this picture is a RAW+JPEG pair is known for this picture only.
    bool pair = false;
    uint32_t status = 0;
    if (maidCapabilitySupports(dataObject, CNkCapRawJpegImageStatus, MAIDOperationGet) &&
        maidGetCapability(dataObject->object, CNkCapRawJpegImageStatus, MAIDDataTypeUnsignedPointer,
                          reinterpret_cast<MAIDData>(&status))) {
        pair = status == 1;
        NikonControl* control = m_worker.control();
        m_worker.post([control, pair] { control->setRawjpeg(pair); });
    }

    MAIDCallbackRecord proc{reinterpret_cast<MAIDProc>(&ImageAcquisition::dataProc), this};
    if (!maidCapabilitySupports(dataObject, CNkCapImageDataProc, MAIDOperationSet) ||
        !maidSetCapability(dataObject->object, CNkCapImageDataProc, MAIDDataTypeCallbackPointer,
                           reinterpret_cast<MAIDData>(&proc)))
        return Outcome::Failed;

    m_data.reset();
    m_files.clear();
    m_pairTransfer = pair;
    m_overrun = false;
    m_partial = false;
    m_endResult = MAIDResultUnexpected;
    int32_t counter = 0;
    if (maidCapabilitySupports(dataObject, CNkCapImageAcquire, MAIDOperationStart)) {
        auto* record = new AcquireCompletionRecord{this, &counter};
        const bool started = maidStartCapability(dataObject->object, CNkCapImageAcquire,
                                                 &ImageAcquisition::completion, record);
        if (started) {
            if (counter == 0)
                maidWaitForCompletion(dataObject->object, &counter, 1, &m_progress);
            if (counter == 0) {
                // Still owed (the wait ran out or the pump failed): the record stays
                // with the module, and its late completion must not reach this
                // attempt any more.
                record->counter = nullptr;
                m_data.reset();
            }
        } else if (counter == 0) {
            // The module refused the start without calling the completion.
            delete record;
        }
    }
    if (maidCapabilitySupports(dataObject, CNkCapImageDataProc, MAIDOperationSet))
        maidSetCapability(dataObject->object, CNkCapImageDataProc, MAIDDataTypeNull, 0);

    const bool whole = counter > 0 && isTransferSuccess(m_endResult) && !m_partial && !m_overrun &&
                       !m_files.empty();
    std::vector<File> files = std::move(m_files);
    m_files.clear();
    NikonControl* control = m_worker.control();
    m_worker.post([control] {
        control->setData(QByteArray());
        control->setData2(QByteArray());
    });
    if (!whole)
        return Outcome::Failed; // received again by the retry, or lost with the picture
    deliver(std::move(files), pair);
    return Outcome::Whole;
}

void ImageAcquisition::deliver(std::vector<File> files, bool pair) {
    NikonControl* control = m_worker.control();
    bool partnerMissing = false;
    if (pair) {
        // The pair, whichever of its files came first.
        auto raw = files.end();
        auto jpeg = files.end();
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (it->kind == MAIDFileDataTypeRAW && raw == files.end())
                raw = it;
            else if (it->kind == MAIDFileDataTypeJPEG && jpeg == files.end())
                jpeg = it;
        }
        if (raw != files.end() && jpeg != files.end()) {
            m_worker.post(
                [control, rawBytes = std::move(raw->bytes), jpegBytes = std::move(jpeg->bytes)] {
                    control->didCaptureRAWImageWithDataAndJPEGImageWithData(rawBytes, jpegBytes);
                });
            raw->kind.reset();
            jpeg->kind.reset();
        } else {
            // One file of the pair never came: what did come is delivered alone below,
            // and the shot reported as incomplete.
            partnerMissing = true;
        }
    }
    // Every other file goes alone, by its kind; row data and unknown kinds are dropped.
    for (File& file : files) {
        if (!file.kind)
            continue;
        switch (*file.kind) {
        case MAIDFileDataTypeJPEG:
            m_worker.post([control, bytes = std::move(file.bytes)] {
                control->didCaptureJPEGImageWithData(bytes);
            });
            break;
        case MAIDFileDataTypeTIFF:
            m_worker.post([control, bytes = std::move(file.bytes)] {
                control->didCaptureTIFFImageWithData(bytes);
            });
            break;
        case MAIDFileDataTypeRAW:
            m_worker.post([control, bytes = std::move(file.bytes)] {
                control->didCaptureRAWImageWithData(bytes);
            });
            break;
        default:
            break;
        }
    }
    if (partnerMissing)
        m_worker.report(NikonControlDelegate::CaptureFailure::PartnerMissing);
}

int32_t ImageAcquisition::dataProc(MAIDRef reference, const tagNkMAIDDataInfo* info,
                                   const void* bytes) noexcept {
    auto* self = static_cast<ImageAcquisition*>(reference);
    if (self == nullptr || info == nullptr)
        return MAIDResultOK;
    try {
        self->receive(*info, bytes);
    } catch (...) {
        // Out of memory for a buffer: the transfer cannot be whole any more.
        self->m_data.reset();
        self->m_overrun = true;
    }
    return MAIDResultOK;
}

void ImageAcquisition::receive(const tagNkMAIDDataInfo& info, const void* bytes) {
    ++m_progress;
    if (m_overrun)
        return;
    // 64-bit: a row count times a row length can exceed 32 bits.
    uint64_t total = 0;
    uint64_t chunk = 0;
    std::optional<uint32_t> kind;
    if (info.type & MAIDDataInfoTypeFile) {
        const auto& file = reinterpret_cast<const tagNkMAIDFileInfo&>(info);
        total = file.totalLength;
        chunk = file.length;
        kind = file.fileDataType;
    } else {
        const auto& image = reinterpret_cast<const MAIDImageInfo&>(info);
        total = uint64_t{image.rowBytes} * image.totalHeight;
        chunk = uint64_t{image.rowBytes} * image.blockHeight;
    }
    if (total > kMaxFileBytes || (m_data && total != m_total)) {
        // Larger than any picture file, or a total that changed within the file: its
        // chunks cannot be trusted, so the file and the rest of the transfer are dropped
        // (and the picture tried again).
        m_data.reset();
        m_overrun = true;
        return;
    }
    if (!m_data) {
        m_data.emplace();
        m_total = total;
        // Grows beyond this by appending; the announcement alone reserves no more.
        m_data->reserve(static_cast<qsizetype>(std::min(total, kMaxReservedBytes)));
        m_lastBuffer.store(m_data->constData());
    }
    if (chunk > total - static_cast<uint64_t>(m_data->size())) {
        // More bytes than the file announced: never write past the buffer; the file
        // is dropped like one that ends short, and so is the rest of the transfer,
        // whose chunks can no longer be told apart.
        m_data.reset();
        m_overrun = true;
        return;
    }
    if (chunk > 0 && bytes != nullptr)
        m_data->append(static_cast<const char*>(bytes), static_cast<qsizetype>(chunk));
    if (static_cast<uint64_t>(m_data->size()) != total)
        return;
    // Shown as the `data` property (and, for the JPEG of a pair waiting for its RAW, as
    // `data2`) until the transfer ends; the buffer is shared, not copied.
    NikonControl* control = m_worker.control();
    const QByteArray complete = *m_data;
    const bool heldJpeg = m_pairTransfer && kind == MAIDFileDataTypeJPEG &&
                          std::none_of(m_files.begin(), m_files.end(),
                                       [](const File& f) { return f.kind == MAIDFileDataTypeRAW; });
    m_worker.post([control, complete, heldJpeg] {
        control->setData(complete);
        if (heldJpeg)
            control->setData2(complete);
    });
    m_files.push_back({kind, std::move(*m_data)});
    m_data.reset();
}

void ImageAcquisition::completion(tagNkMAIDObject* /*object*/, uint32_t command, uint32_t param,
                                  uint32_t /*dataType*/, MAIDData /*data*/, MAIDRef reference,
                                  int32_t result) noexcept {
    auto* record = static_cast<AcquireCompletionRecord*>(reference);
    if (record == nullptr)
        return;
    ImageAcquisition* self = record->acquisition;
    int32_t* counter = record->counter;
    delete record;
    if (counter == nullptr)
        return; // an attempt that has stopped waiting
    ++*counter;
    if (command == MAIDCommandStartCapability && param == CNkCapImageAcquire)
        self->transferEnded(result);
}

void ImageAcquisition::transferEnded(int32_t result) {
    m_endResult = result;
    if (result == MAIDResultNoSource)
        m_cameraWent = true;
    // A file that was not completed is dropped.
    m_partial = m_data.has_value();
    m_data.reset();
}
