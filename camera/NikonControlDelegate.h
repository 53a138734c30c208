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
};
