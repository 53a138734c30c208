#pragma once
// How long a release may take before its shot counts as failed: the exposure that a shutter
// speed asks for, and the wait for the camera's pictures that it allows. Plain C++ on values,
// shared by camera control and the libgphoto2 module; any thread.

#include <chrono>
#include <optional>
#include <string_view>

namespace camera {

// A shutter speed as a time. `Timed` speeds have `seconds`; `Open` ones (Bulb, Time) last as
// long as the photographer holds the shutter; `Unknown` is a text that names no speed.
struct ShutterTime {
    enum class Kind { Timed, Open, Unknown };
    Kind kind = Kind::Unknown;
    double seconds = 0;
};

// Reads a speed as the cameras and libgphoto2 write it: "1/250", "0.3", "30", "2.5s",
// "30\"", "1/250 sec", "Bulb", "Time".
ShutterTime shutterTime(std::string_view speed);

// The longest timed exposure a body offers; an unknown speed is waited for as this one.
inline constexpr double kLongestTimedExposureSeconds = 30;
// Beyond the exposure (and its noise reduction): the body writing a large RAW file and
// announcing it. It is the whole wait of a short exposure, as long as before exposures
// were counted.
inline constexpr std::chrono::milliseconds kReleaseMargin{45000};

// The wait for a release's pictures: the exposure, twice over with long-exposure noise
// reduction (the body then takes a dark frame as long as the exposure), plus the margin.
// nullopt for an open shutter: no fixed limit, the shot is waited for as long as the camera
// is there and the program runs.
std::optional<std::chrono::milliseconds> releaseWaitLimit(const ShutterTime& shutter,
                                                          bool noiseReduction);

} // namespace camera
