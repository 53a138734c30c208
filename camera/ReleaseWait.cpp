/*
 * Turns a shutter-speed text into a ShutterTime, then into the longest wait for a release's
 * pictures. The text is lowercased and trimmed, open speeds are caught by name, one unit suffix is
 * cut, and a plain number or a fraction is read through number(). Anything unreadable comes back
 * Unknown.
 */
#include "ReleaseWait.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

namespace camera {
namespace {

// Only spaces and tabs are trimmed; a text of nothing but blanks gives an empty string.
std::string lowerTrimmed(std::string_view text) {
    std::string out;
    for (char c : text)
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    const auto first = out.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = out.find_last_not_of(" \t");
    return out.substr(first, last - first + 1);
}

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A whole positive finite number, or nothing.
std::optional<double> number(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

} // namespace

ShutterTime shutterTime(std::string_view speed) {
    std::string text = lowerTrimmed(speed);
    if (text == "bulb" || text == "time" || text == "b" || text == "t")
        return {ShutterTime::Kind::Open, 0};
    // Only the first matching suffix is cut: " sec" is tried before "sec" and "s", so "1/250 sec"
    // leaves "1/250".
    for (std::string_view unit : {" sec", "sec", "s", "\""})
        if (endsWith(text, unit)) {
            text.resize(text.size() - unit.size());
            break;
        }
    std::optional<double> seconds;
    // Both sides of a fraction must read as positive numbers: "1/4" gives 0.25 s, while "1/0" or
    // "/250" leave the speed Unknown.
    if (const auto slash = text.find('/'); slash != std::string::npos) {
        const auto over = number(std::string_view(text).substr(0, slash));
        const auto under = number(std::string_view(text).substr(slash + 1));
        if (over && under)
            seconds = *over / *under;
    } else {
        seconds = number(text);
    }
    if (!seconds)
        return {};
    return {ShutterTime::Kind::Timed, *seconds};
}

std::optional<std::chrono::milliseconds> releaseWaitLimit(const ShutterTime& shutter,
                                                          bool noiseReduction) {
    if (shutter.kind == ShutterTime::Kind::Open)
        return std::nullopt;
    double seconds =
        shutter.kind == ShutterTime::Kind::Timed ? shutter.seconds : kLongestTimedExposureSeconds;
    // No body exposes longer than an hour on a timed speed; a wild text stays bounded.
    seconds = std::min(seconds, 3600.0);
    // Worked: "2.5s" gives 2500 ms, or 5000 ms with noise reduction, so a limit of 50000 ms after
    // the margin; an Unknown speed counts as 30 s.
    if (noiseReduction)
        seconds *= 2;
    return kReleaseMargin + std::chrono::milliseconds(std::llround(std::ceil(seconds * 1000)));
}

} // namespace camera
