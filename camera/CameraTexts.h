#pragma once
// The display texts of camera control: every text that the interface shows for
// the camera is formatted here from the module's raw values, so the interface
// never sees a capability, a raw value or a camera unit.

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace camera {

// The texts that stand for no camera.
inline const QString kNoName = QStringLiteral("Camera: --");
inline const QString kNoLens = QStringLiteral("Lens: --");
inline const QString kNoFocalLength = QStringLiteral("Focal Length: --");
inline const QString kNoFocusMode = QStringLiteral("Focus Mode: --");
inline const QString kNoExposure = QStringLiteral("Exposure: --");
inline const QString kNoBattery = QStringLiteral("Battery: --");

// Why live view is not running, for the live-view panel.
inline const QString kNoLiveView = QStringLiteral("This camera has no live view.");
inline const QString kLiveViewFailed =
    QStringLiteral("Live view stopped: the camera gave no live-view picture. It may not allow "
                   "live view in its current mode, or be busy. Capture is available again.");

// The alert of a shot that the camera could not store because its memory is full.
inline const QString kMemoryFullTitle = QStringLiteral("The camera's memory is full");
inline const QString kMemoryFullMessage =
    QStringLiteral("The camera could not store the picture, so it was not taken. Delete pictures "
                   "on the camera or put in a memory card with room, then try again.");

// The joined status line: the four texts with five blanks between two.
QString statusLine(const QString& lens, const QString& focalLength, const QString& focusMode,
                   const QString& exposure);

// An exposure value in EV as sign, whole part and reduced twelfths: 0.5 gives
// "1/2", -1.3333 gives "-1 1/3", 2.0 gives "2"; anything that rounds to 0 twelfths
// gives "0" without a sign.
QString exposureValueString(double ev);

// A NUL-terminated text from a module buffer of `size` bytes; a text without a
// NUL is cut at the end of the buffer.
QString moduleString(const char* buffer, std::size_t size);

// The texts of a packed list: NUL-terminated strings back to back in `length`
// bytes. A last string that runs to the end of the buffer is cut there; nothing
// beyond `length` is read.
QStringList unpackStrings(const char* buffer, std::size_t length);

QString nameText(const QString& cameraName);
QString lensText(const QString& lensDescription);
QString focalLengthText(double millimetres);
QString focusModeText(std::uint32_t mode);
QString exposureText(double ev);
// -1 is mains power; any other level is a percentage.
QString batteryText(std::int32_t level);

// Shutter speeds read "1/250 sec", but "Bulb", "Time", "Hi" and "Lo" stay as they are.
QString shutterText(const QString& speed);
// Apertures read "F5.6", but "Lo" and "Hi" stay as they are.
QString apertureText(const QString& aperture);
QString colorTemperatureText(std::uint32_t kelvin);
// "%+.1f EV" of each of `steps` evenly spaced values from lower to upper; empty
// for fewer than 2 steps.
QStringList exposureCompTexts(double lower, double upper, std::uint32_t steps);

// The fluorescent-lamp names by value 0 to 6.
QStringList lampNames();
// The metering-mode names by value 0 to 2.
QStringList meteringNames();
// The image sizes, whatever texts the camera gives for them.
QStringList imageSizeNames();
// The texts of the image sizes a camera offers: "L", "M" and "S" when it names three sizes
// ("6016x4016"), the largest first; otherwise its own texts, since a place in the list then
// says nothing of the size.
QStringList imageSizeTexts(const QStringList& cameraTexts);

// The live-view model number of a camera, from its module and its camera type
// code (nullopt when it could not be read, which keeps `current`). A camera on
// module 1 is always model 3.
int liveViewModelIndex(int moduleIndex, std::optional<std::uint32_t> cameraType, int current);

} // namespace camera
