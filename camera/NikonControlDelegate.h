#pragma once
// How camera control reports to the application: received images, shots that could
// not be released and the end of a bracketing series.
//
// Every method is called on the main thread, never while the reporting thread waits.
// NikonControl calls a method only when the delegate answers it (answers() returns
// true for it at the moment of delivery); a method that is not answered is skipped
// without notice. The image data is the receive buffer itself, handed over without a
// copy; the delegate may keep it.

#include <QByteArray>

class NikonControl;

class NikonControlDelegate {
public:
    enum class Method {
        DidCaptureRAWImage,
        DidCaptureJPEGImage,
        DidCaptureTIFFImage,
        DidCaptureRAWAndJPEGImage,
        DidFinishBracketing,
        DidNotCaptureImage,
        DidNotCaptureImageWithReason,
    };

    // Why a shot gave no picture, for the optional
    // controlDidNotCaptureImageWithReason(). A delegate that does not answer it hears
    // every one of these through controlDidNotCaptureImageWithOutOfFocus() instead,
    // with `outOfFocus` true for OutOfFocus only. NotReleased, OutOfFocus, MemoryFull, CameraGone
    // and CameraGoneBetweenShots end the counted or bracketing series in progress: its
    // other shots are not taken and no controlDidFinishBracketing() follows.
    enum class CaptureFailure {
        NotReleased,            // the camera did not release the shutter
        OutOfFocus,             // the camera could not focus, so it did not release
        NotTaken,               // a requested or queued shot was dropped before it started: the
                                // program quit
        CameraGone,             // the camera went while a shot or its picture was under way; the
                                // series in progress, if any, is over
        CameraGoneBetweenShots, // the camera went while a bracketing or counted series
                                // waited between two shots: no picture was lost, the
                                // shots still to take were dropped
        LeftOnCamera,           // the shutter was released but the picture could not be
                                // transferred; it stays on the camera's card
        MemoryFull,             // the camera's memory (card or buffer) had no room: no picture
                                // was taken
        PartnerMissing // a RAW+JPEG shot whose JPEG never came; its RAW was delivered alone
    };

    virtual ~NikonControlDelegate() = default;

    // Whether this delegate takes `method`.
    virtual bool answers(Method method) const = 0;

    // A RAW, JPEG or TIFF file that arrived on its own.
    virtual void controlDidCaptureRAWImageWithData(NikonControl*, const QByteArray&) {}
    virtual void controlDidCaptureJPEGImageWithData(NikonControl*, const QByteArray&) {}
    virtual void controlDidCaptureTIFFImageWithData(NikonControl*, const QByteArray&) {}
    // Both files of one RAW+JPEG shot, RAW first.
    virtual void controlDidCaptureRAWImageWithDataAndJPEGImageWithData(NikonControl*,
                                                                       const QByteArray& /*raw*/,
                                                                       const QByteArray& /*jpeg*/) {
    }
    // The last shot of a bracketing series completed.
    virtual void controlDidFinishBracketing(NikonControl*) {}
    // A shot could not be released; `outOfFocus` when the camera could not focus.
    virtual void controlDidNotCaptureImageWithOutOfFocus(NikonControl*, bool /*outOfFocus*/) {}
    // Optional: a shot that gave no picture, or gave less than it should, with the
    // reason. Called instead of controlDidNotCaptureImageWithOutOfFocus() when answered.
    virtual void controlDidNotCaptureImageWithReason(NikonControl*, CaptureFailure) {}
};
